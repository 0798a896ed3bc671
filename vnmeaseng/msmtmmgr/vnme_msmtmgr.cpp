// Measurement manager: construction, time reference, epoch close, user dynamics.
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_minikf.h"
#include "vnpe_peif.h"

namespace
{
const VnLogLevel kSizeLevel = LOG_DEV07 + LOG_DEBUG;  // 111: member sizes
const VnLogLevel kEpochLevel = LOG_DEV02 + LOG_DEBUG; // 71: epoch lines
const f32 kHighAcceleration = 9.9f;                   // m/s^2: above it the user is fast
const u32 kDeferredAfterEpoch = 1;                    // deferred clock-model events, per epoch
const u32 kGpsLast = 32;                              // ids 1..32 are GPS PRNs
const u32 kSbasPrnOffset = 87;                        // SBAS PRN = id + 87
const u32 kKindWeakA = 2;                             // kinds whose strength counts only
const u32 kKindWeakB = 5;                             // during the first fix
} // namespace

// The two id arrays map sparse ids onto fixed slots: SBAS ids from 33 over 19 ids onto 3 frame
// managers, and satellite ids from 1 over 51 ids onto 15 states. The link statistics are shared by
// pointer with the frame manager and are not deleted here.
VnMeMsmtMgr::VnMeMsmtMgr(VnPeIf* pe, VnMeMiniKf* miniKf, VnMeClkModMgr* clkMod, VnMeAidTm* aidTm,
                         VnMeAcqMgr* acqMgr, VnMeLinkStats* linkStats)
    : m_pe(pe), m_miniKf(miniKf), m_clkMod(clkMod), m_aidTm(aidTm), m_acqMgr(acqMgr),
      m_otMeClkMeas(), m_otDataSubFrameMeas(),
      m_waasArray(m_waasMgrs, sizeof(VnMeWaasFrameMgr), kFirstSbas, m_waasKeys, kSbasRange,
                  m_waasSlots, kSbasMgrs),
      m_otMsmtArray(m_otMeSlots, sizeof(VnMeSvState), kFirstSv, m_svKeys, kSvRange, m_svSlots,
                    kStates),
      m_linkStats(linkStats), m_frameMgr(pe, linkStats), m_maxVelocity(0), m_maxAcceleration(0.0f),
      m_highAccel(0), m_epochClosed(0), m_lastTarget(0), m_winMgr(0)
{
    m_otMeMeas.Clear();
    m_otMeSigMeas.Reset(VnMeasSv::kEndId);
    InitSigMeas(&m_altScan, kNoSv);
    // Every state slot starts empty: no satellite id, no frame state, no bit lock and a cleared
    // frame record.
    for (VnMeSvState& slot : m_otMeSlots)
    {
        InitSigMeas(&slot.meas, kNoSv);
        slot.meas.channel = 0;
        std::memset(&slot.frame, 0, sizeof(slot.frame));
        slot.frame.state = VnMeFrameMgr::kNoState;
        slot.svId = kNoSv;
        slot.lastBitLockS = VnMeSvState::kNoBitLock;
    }
    for (VnMeWaasFrameMgr& waas : m_waasMgrs)
    {
        waas.SetPeIf(pe);
    }
    // Member sizes are logged once, at construction.
    if (VnLog* log = VnMeLogAt(kSizeLevel))
    {
        log->Printf(kSizeLevel, "Size,m_otMeMeas,%ld\n", static_cast<long>(sizeof(m_otMeMeas)));
        log->Printf(kSizeLevel, "Size,m_otMeClkMeas,%ld\n",
                    static_cast<long>(sizeof(m_otMeClkMeas)));
        log->Printf(kSizeLevel, "Size,m_otMeSigMeas,%ld\n",
                    static_cast<long>(sizeof(m_otMeSigMeas)));
        log->Printf(kSizeLevel, "Size,m_otDataSubFrameMeas,%ld\n",
                    static_cast<long>(sizeof(m_otDataSubFrameMeas)));
        log->Printf(kSizeLevel, "Size,m_otMsmtArray,%ld\n",
                    static_cast<long>(sizeof(m_otMsmtArray)));
        log->Printf(kSizeLevel, "Size,m_otMeSlots,%ld\n", static_cast<long>(sizeof(m_otMeSlots)));
    }
}

// Held fault lines are flushed first, so a fault episode that is still open is told before the
// summary that counts it.
VnMeMsmtMgr::~VnMeMsmtMgr()
{
    m_linkStats->FlushLineFaults();
    m_linkStats->PrintSummary();
}

void VnMeMsmtMgr::SetTimeRef(const VnMeTimeRef& ref)
{
    m_otMeClkMeas.ref = ref;
    // The heartbeat record goes out only when structured-log output 0 is on; the drift update runs
    // either way.
    if (VnSlogRecord::IsOutputEnabled(0))
    {
        VnSlogRecord record(VN_SLOG_HB, kHbRecordVersion);
        record.PutI32(static_cast<i32>(ref.tick));
        record.PutF64(ref.heartbeatS);
        record.PutF64(ref.referenceS);
        record.Emit(0);
    }
    m_linkStats->UpdateHeartbeat(ref.heartbeatS, ref.referenceS);
}

const VnMeTimeRef* VnMeMsmtMgr::GetTimeRef(VnMeTimeRef* out) const
{
    *out = m_otMeClkMeas.ref;
    return out;
}

// Until a report sets latestKnown, only the heartbeat time counts.
i64 VnMeMsmtMgr::CurrentTimeMs() const
{
    const f64 h = m_otMeClkMeas.ref.heartbeatS;
    const f64 latest = m_otMeClkMeas.latestKnown ? VnMeTime::LaterS(h, m_otMeClkMeas.latestS) : h;
    return static_cast<i64>(VnMeTime::CounterMs(latest * 1000.0));
}

// Every pending satellite is closed into the set in the order the set's iterator gives. The filter
// is finished or propagated exactly once per epoch, either here when nothing is pending or on the
// last pending satellite.
void VnMeMsmtMgr::MsmtsComplete(u32 targetMs, u16 intervalMs, u8 report)
{
    if (VnLog* log = VnMeLogAt(kEpochLevel))
    {
        // The logged gap is -1 before the first closed epoch and 0 when the target went back.
        const i32 dt = !m_epochClosed            ? -1
                       : targetMs < m_lastTarget ? 0
                                                 : static_cast<i32>(targetMs - m_lastTarget);
        log->Printf(kEpochLevel, "<MsmtsComplete><ENTRY<dT=%i,TargetTm:%i,ReportInt:%i>\n", dt,
                    static_cast<int>(targetMs), intervalMs);
    }
    m_epochClosed = 1;
    m_lastTarget = targetMs;
    m_otMeMeas.Clear();
    if (m_pendingSet.IsEmpty())
    {
        m_miniKf->Propagate(targetMs);
    }
    u32 entries = 0;
    bool filterTook = false;
    while (m_pendingSet.IsNonEmpty())
    {
        const u16 id = VnSetIter(m_pendingSet).Index();
        if (m_miniKf->TakeMeas(id, targetMs))
        {
            m_clkMod->SetMkfTime(targetMs);
            filterTook = true;
        }
        // On the last pending satellite the filter closes its epoch. It is finished when any
        // satellite's measurement was taken and only propagated otherwise, and this happens before
        // that last satellite is closed.
        if (m_pendingSet.Count() == 1)
        {
            if (filterTook)
            {
                m_miniKf->Finish(targetMs);
            }
            else
            {
                m_miniKf->Propagate(targetMs);
            }
        }
        CloseSv(id, targetMs, intervalMs, &entries);
        // Removing the id from both sets ends the loop and clears its group membership for the
        // next epoch.
        m_groupSet.Remove(id);
        m_pendingSet.Remove(id);
    }

    m_clkMod->CheckTimeout(targetMs);
    m_otMeMeas.time = targetMs;
    WriteMeRecord();
    if (report)
    {
        m_pe->SetSIGMeasuement(m_otMeMeas);
    }
    m_otMeMeas.Log();
    m_clkMod->SendDeferredEvent(kDeferredAfterEpoch);
    // The report time is set before the performance record is handed on, so the record carries
    // this epoch's target.
    m_linkStats->SetReportTime(targetMs);
    if (report)
    {
        m_pe->SetPfmData(m_linkStats->GetPfmData());
    }
}

// An entry propagated longer than the interval is dropped when the satellite is in the group set
// or has epoch counts. With a 1000 ms interval, 1200 ms drops a group member, but a satellite
// outside the group with no epoch count is kept.
void VnMeMsmtMgr::CloseSv(u16 svId, u32 targetMs, u16 intervalMs, u32* entries)
{
    // Bit lock in the set is a found bit edge, whether the chip decoded it or the navigation
    // bits aligned it: the filter takes full ranges only from bit-locked satellites, so asking
    // for aligned bits here leaves a cold start without them until its first fix.
    const VnMeasSv& m = *GetSigMeas(svId, targetMs, 0, 0);
    const bool late = m.propagation > static_cast<i32>(intervalMs);
    const bool group = m_groupSet.IsMember(svId);
    if (late && (group || m.epochCount > 0))
    {
        if (VnLog* log = VnMeLogAt(kEpochLevel))
        {
            log->Printf(kEpochLevel,
                        group ? "<MsmtsComplete><DROPPED GRP MSMT 4 PRN%i - PROP TM = %i/%i>\n"
                              : "<MsmtsComplete><DROPPED ~GRP MSMT 4 PRN%i - PROP TM = %i/%i>\n",
                        PrnOf(svId), static_cast<int>(m.propagation), intervalMs);
        }
        return;
    }
    VnMeasSv entry = m;
    const VnMeSvState* state = GetSvState(static_cast<u8>(svId), 1);
    // When IsFirstFix is false, which includes having no acquisition manager, kinds 2 and 5 lose
    // their strength flag. Only the set's copy changes, not the stored state.
    if (state && !IsFirstFix() &&
        (state->meas.kind == kKindWeakA || state->meas.kind == kKindWeakB))
    {
        entry.flags &= ~static_cast<u32>(VN_MEAS_SS);
    }
    PutEntry(m_otMeMeas.sv, kMaxEntries, entries, entry);
}

void VnMeMsmtMgr::PutEntry(VnMeasSv* entries, u32 capacity, u32* count, const VnMeasSv& m)
{
    // More satellites pending than a set holds (a late heartbeat). Most of them are evicted
    // states, closed with their id alone; the position engine passes over an entry without a
    // code peak, so those are the ones the set does without.
    const bool live = (m.flags & VN_MEAS_CL) != 0;
    // With capacity 3 and entries A live, B empty and C live, a live m finds B at index 1. C moves
    // down and m is appended, giving A, C, m.
    if (*count >= capacity)
    {
        u32 empty = 0;
        while (empty < *count && (entries[empty].flags & VN_MEAS_CL))
        {
            ++empty;
        }
        if (!live || empty == *count)
        {
            // An empty m is left out silently; only a dropped live entry is logged.
            VnLog* log = live ? VnMeLogAt(kEpochLevel) : 0;
            if (log)
            {
                log->Printf(kEpochLevel, "<MsmtsComplete><SET FULL, DROPPED PRN%i>\n",
                            PrnOf(m.svId));
            }
            return;
        }
        // Given up where it stands, so the ids stay ascending.
        for (u32 i = empty + 1; i < *count; ++i)
        {
            entries[i - 1] = entries[i];
        }
        --*count;
    }
    entries[(*count)++] = m;
}

// Ids 1..32 are their own PRN and SBAS ids 33..51 become 120..138; any other id gives 255.
u8 VnMeMsmtMgr::PrnOf(u32 svId)
{
    if (svId >= kFirstSv && svId <= kGpsLast)
    {
        return static_cast<u8>(svId);
    }
    if (IsSbasSv(svId))
    {
        return static_cast<u8>(svId + kSbasPrnOffset);
    }
    return kNoSv;
}

// Entries are written in one fixed layout up to and including the terminator, whose id goes out as
// 0xFFFF. A set without a terminator writes all kEntries.
void VnMeMsmtMgr::WriteMeRecord() const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    const VnMeas& m = m_otMeMeas;
    VnSlogRecord r(VN_SLOG_ME, kMeRecordVersion);
    for (int i = 0; i < 4; ++i)
    {
        r.PutI16(m.reserved0[i]);
    }
    r.PutI32(static_cast<i32>(m.time));
    r.PutI16(m.reserved1);
    r.PutF32(m.reserved2);
    for (int i = 0; i < VnMeas::kEntries; ++i)
    {
        const VnMeasSv& sv = m.sv[i];
        const bool end = sv.svId == VnMeasSv::kEndId;
        r.PutU16(end ? 0xFFFF : sv.svId);
        r.PutU32(sv.flags);
        r.PutU32(sv.flagsHigh);
        r.PutU8(static_cast<u8>(sv.detail));
        r.PutU32(static_cast<u32>(sv.propagation));
        r.PutF32(sv.strength);
        r.PutI32(static_cast<i32>(sv.epochCount));
        r.PutF64(sv.rxTime);
        r.PutF64(sv.rxTimeUnc);
        r.PutF64(sv.doppler);
        r.PutF64(sv.dopplerUnc);
        r.PutF64(sv.carrierPhase);
        r.PutU32(sv.trailing[0]);
        r.PutU32(sv.trailing[1]);
        if (end)
        {
            break;
        }
    }
    r.Emit(0);
}

// (30, 0) stores both limits and leaves the flag as it was. (70, 12) only sets the flag, and (30,
// 5) clears it and stores nothing.
void VnMeMsmtMgr::SetUserDynamics(u16 maxVelocity, f32 maxAcceleration)
{
    if (maxVelocity != kDynamicsAnyVelocity && maxAcceleration == 0.0f)
    {
        m_maxVelocity = maxVelocity;
        m_maxAcceleration = maxAcceleration;
        return;
    }
    m_highAccel = maxAcceleration > kHighAcceleration ? 1 : 0;
}

bool VnMeMsmtMgr::IsFirstFix() const
{
    // No acquisition manager counts as not the first fix.
    return m_acqMgr && m_acqMgr->IsFirstFix();
}
