// Measurement manager: reports merged into the satellite states, the alternate-scan report and
// the satellite states themselves.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clkinput.h"
#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace
{
const char kModule[] = "vnme_msmtmgr";
// Shared by the input and merged-state lines written by LogSigMeas.
const VnLogLevel kDspLevel = LOG_DEV02 + LOG_DEBUG; // 71: report and state lines
const f32 kBitLockAgeS = 180.0f;                    // bit lock kept this long without BM
// One above kBitLockAgeS, so a state with no known bit-lock second always fails MergeBitLock's age
// test and keeps bit lock only through a report with BM.
const f32 kNoBitLockAgeS = 181.0f;                  // age when no bit-lock second is known
// Growth compounds. After three peak reports without a Doppler, a kept uncertainty is 1.05^3 =
// 1.157625 times its last measured value.
const f64 kDopplerUncGrowth = 1.05;                 // per report without a Doppler
const f64 kNoStateTime = 4294967295.0;              // eviction starts above every time tag
const u32 kKindWritten = 5;                         // "dm" writes this kind as kKindAlias
const u32 kKindAlias = 2;
const u32 kReacqTrackedMs = 2000; // a signal tracked at least this long...
const f32 kReacqMarginDb = 10.0f; // ...that an alternate scan beats by more: re-acquire it
const f64 kNoOffsetUnc = 5e-6;    // clock input of a scan without a Doppler

// Returns the upper-case label when the flag bit is set and the lower-case one when it is clear.
// The log lines build their flag column from these labels.
const char* Text(u32 flags, u32 bit, const char* set, const char* clear)
{
    return (flags & bit) ? set : clear;
}
} // namespace

// Starts a report with no measurement. Every uncertainty is at its maximum, so a test such as
// dopplerUnc < DBL_MAX in AddAltScanMeas treats the value as absent. The channel is left for the
// caller to set.
void VnMeMsmtMgr::InitSigMeas(VnMeSigMeas* out, u8 svId)
{
    out->svId = svId;
    out->group = 0;
    out->flags = 0;
    out->flagsHigh = 0;
    out->detail = 0;
    out->strength = 0.0f;
    out->epochCount = 0;
    out->doppler = 0.0;
    out->dopplerUnc = DBL_MAX;
    out->carrierPhase = 0.0;
    out->carrierPhaseUnc = FLT_MAX;
    out->peakOffset = 0.0f;
    out->peakOffsetUnc = FLT_MAX;
    out->propagation = 0.0;
    out->timeTag = 0.0;
    out->kind = 0;
}

// Signal strength goes to the link statistics before the id gate, so reports of unknown ids still
// count there. Only peak reports change the measurement fields. Other reports refresh only detail,
// kind, group and channel.
void VnMeMsmtMgr::AddSigMeas(const VnMeSigMeas& r)
{
    if (r.flags & VNME_SIG_SS)
    {
        m_linkStats->AddSignalStrength(r.strength, r.channel, r.svId);
    }
    if (!IsKnownSv(r.svId))
    {
        return;
    }
    WriteDmRecord(r);
    LogSigMeas(r, "IN");

    u32* lastBitLockS = 0;
    VnMeSigMeas* s = MergeTarget(r, &lastBitLockS);
    if (!s)
    {
        return;
    }
    s->detail = r.detail;
    s->kind = r.kind;
    if (r.flags & VNME_SIG_PK)
    {
        MergePeak(s, r);
        MergeBitLock(s, lastBitLockS, r);
    }
    if (!(r.flags & VNME_SIG_ALT))
    {
        VnMeClkMeas& t = m_otMeClkMeas;
        // The first report sets the latest time directly. After that, LaterS keeps whichever of
        // the two time tags is later.
        t.latestS = t.latestKnown ? VnMeTime::LaterS(r.timeTag, t.latestS) : r.timeTag;
        t.latestKnown = 1;
        if (m_groupSet.IsMember(r.svId))
        {
            t.latestGroupS =
                t.latestGroupKnown ? VnMeTime::LaterS(r.timeTag, t.latestGroupS) : r.timeTag;
            t.latestGroupKnown = 1;
        }
    }
    LogSigMeas(*s, "ST");
}

// Alternate scans share the single m_altScan slot, which is reset on each report, so it holds only
// the latest scan. They leave lastBitLockS null. Tracked reports create the state if needed and
// mark the satellite pending.
VnMeSigMeas* VnMeMsmtMgr::MergeTarget(const VnMeSigMeas& r, u32** lastBitLockS)
{
    if (r.flags & VNME_SIG_ALT)
    {
        InitSigMeas(&m_altScan, r.svId);
        m_altScan.channel = r.channel;
        return &m_altScan;
    }
    VnMeSvState* state = GetSvState(r.svId, 0);
    VN_ASSERT(kModule, state && state->meas.svId == r.svId);
    m_pendingSet.Add(r.svId);
    state->meas.group = r.group;
    state->meas.channel = r.channel;
    // Membership is only ever added here. A later report with group 0 does not remove the
    // satellite from m_groupSet.
    if (r.group > 0)
    {
        m_groupSet.Add(r.svId);
    }
    *lastBitLockS = &state->lastBitLockS;
    return &state->meas;
}

// Requires a valid time tag. A Doppler that a report lacks is kept with a growing uncertainty. A
// missing carrier phase is dropped instead. The epoch count is taken from the report or zeroed on
// every merge.
void VnMeMsmtMgr::MergePeak(VnMeSigMeas* s, const VnMeSigMeas& r)
{
    VN_ASSERT(kModule, r.flags & VNME_SIG_TMT);
    s->timeTag = r.timeTag;
    s->flags |= VNME_SIG_TMT;
    if (r.flags & VNME_SIG_SS)
    {
        s->strength = r.strength;
        s->flags |= VNME_SIG_SS;
    }
    s->epochCount = (r.flags & VNME_SIG_EP) ? r.epochCount : 0;
    s->flags = (s->flags & ~static_cast<u32>(VNME_SIG_EP)) | (r.flags & VNME_SIG_EP);
    if (r.flags & VNME_SIG_DOP)
    {
        s->doppler = r.doppler;
        s->dopplerUnc = r.dopplerUnc;
        s->flags |= VNME_SIG_DOP;
    }
    else if (s->flags & VNME_SIG_DOP)
    {
        s->dopplerUnc *= kDopplerUncGrowth;
    }
    else
    {
        s->doppler = 0.0;
        s->dopplerUnc = DBL_MAX;
    }
    if (r.flags & VNME_SIG_CP)
    {
        s->carrierPhase = r.carrierPhase;
        s->carrierPhaseUnc = r.carrierPhaseUnc;
        s->flags |= VNME_SIG_CP;
    }
    else if (s->flags & VNME_SIG_CP)
    {
        s->carrierPhase = 0.0;
        s->carrierPhaseUnc = FLT_MAX;
        s->flags &= ~static_cast<u32>(VNME_SIG_CP);
    }
    s->propagation = 0.0;
    s->peakOffset = r.peakOffset;
    s->peakOffsetUnc = r.peakOffsetUnc;
    s->flags = (s->flags | VNME_SIG_PK) & ~static_cast<u32>(VNME_SIG_RSV1);
}

// There are three outcomes. A BM report sets BM and BL, takes NAV from the report and stores the
// new bit-lock time. A BL report within the age limit keeps the old BM and refreshes BL and NAV.
// Anything else clears all three. For example, an age of 150 keeps lock and an age of 200 clears
// it.
void VnMeMsmtMgr::MergeBitLock(VnMeSigMeas* s, u32* lastBitLockS, const VnMeSigMeas& r)
{
    const u32 lockBits = VNME_SIG_BM | VNME_SIG_BL | VNME_SIG_NAV;
    const f32 age = (!lastBitLockS || *lastBitLockS == VnMeSvState::kNoBitLock)
                        ? kNoBitLockAgeS
                        : static_cast<f32>(VnMeTime::SinceS(s->timeTag, *lastBitLockS));
    if (r.flags & VNME_SIG_BM)
    {
        VN_ASSERT(kModule, r.flags & VNME_SIG_BL);
        s->flags = (s->flags & ~lockBits) | VNME_SIG_BM | VNME_SIG_BL | (r.flags & VNME_SIG_NAV);
        if (lastBitLockS)
        {
            *lastBitLockS = VnMeTime::CounterMs(s->timeTag);
        }
        return;
    }
    if (age <= kBitLockAgeS && (r.flags & VNME_SIG_BL))
    {
        s->flags =
            (s->flags & ~static_cast<u32>(VNME_SIG_NAV)) | VNME_SIG_BL | (r.flags & VNME_SIG_NAV);
        return;
    }
    s->flags &= ~lockBits;
}

VnMeSvState* VnMeMsmtMgr::GetSvState(u8 svId, u8 lookupOnly)
{
    VN_ASSERT(kModule, IsKnownSv(svId));
    if (VnMeSvState* s = static_cast<VnMeSvState*>(m_otMsmtArray.Find(svId)))
    {
        return s;
    }
    if (lookupOnly)
    {
        return 0;
    }
    // The array is full, so the state with the oldest time tag makes room before the new id is
    // added.
    if (m_otMsmtArray.Count() == kStates)
    {
        EvictOldest();
    }
    VnMeSvState* s = static_cast<VnMeSvState*>(m_otMsmtArray.Add(svId));
    // Returns null if the add still fails. MergeTarget asserts on that, and GetSigMeas treats it
    // as having no measurement.
    if (!s)
    {
        return 0;
    }
    InitSigMeas(&s->meas, svId);
    s->meas.channel = 0;
    s->svId = svId;
    s->lastBitLockS = VnMeSvState::kNoBitLock;
    m_frameMgr.InitSv(&s->frame, svId, &m_frameMgr, m_winMgr);
    return s;
}

// Until a victim is chosen, the first entry is taken unconditionally. After that, an entry
// replaces the victim only when its time tag is earlier.
void VnMeMsmtMgr::EvictOldest()
{
    f64 oldest = kNoStateTime;
    u32 victim = 0;
    for (VnArrayIter it(m_otMsmtArray); it.HasMore();)
    {
        const u32 id = it.Next();
        const VnMeSvState* s = static_cast<const VnMeSvState*>(m_otMsmtArray.Find(id));
        if (victim == 0 || VnMeTime::SinceS(s->meas.timeTag, oldest) < 0.0)
        {
            oldest = s->meas.timeTag;
            victim = id;
        }
    }
    VnMeSvState* s = static_cast<VnMeSvState*>(m_otMsmtArray.Find(victim));
    // The frame manager counts satellites in search: the evicted state leaves its care first.
    m_frameMgr.Release(&s->frame);
    m_otMsmtArray.Remove(victim);
}

// Setting ALT routes the report into m_altScan. The scan is then compared with the tracked state
// at the same millisecond, and its Doppler is handed to the clock model as an oscillator-offset
// input.
void VnMeMsmtMgr::AddAltScanMeas(VnMeSigMeas* r)
{
    r->flags |= VNME_SIG_ALT;
    AddSigMeas(*r);
    const u32 t = VnMeTime::CounterMs(r->timeTag * 1000.0);
    const VnMeAidSv* a = m_aidTm->GetAid(r->svId, t);
    if (!a)
    {
        return;
    }
    f64 sysTimeUnc = 0.0;
    m_aidTm->GetAidSysTm(t, &sysTimeUnc);
    // Both calls fill the same m_otMeSigMeas buffer, so the alternate result must be copied before
    // the second call overwrites it.
    const VnMeasSv alt = *GetSigMeas(r->svId, t, 0, 1);
    const VnMeasSv& sig = *GetSigMeas(r->svId, t, 0, 0);
    // For example, a signal tracked for 2500 ms at -150 dBm, beaten by a scan at -138 dBm, differs
    // by 12 dB. That exceeds 10 dB, so the satellite is queued for re-acquisition.
    if (sig.epochCount > kReacqTrackedMs && alt.strength - sig.strength > kReacqMarginDb)
    {
        m_reacqSet.Add(r->svId);
        if (VnLog* log = VnMeLogAt(kDspLevel))
        {
            log->Printf(kDspLevel, "<AltScan><SV%i,TM%i><SS:alt=%i,sig=%i><REACQ SIGNAL>\n",
                        r->svId, static_cast<int>(t), static_cast<int>(alt.strength),
                        static_cast<int>(sig.strength));
        }
    }
    // Without a scan Doppler, the input carries no valid flag. Its offset is 0 with uncertainty
    // kNoOffsetUnc.
    VnMeClkInput in = VnMeClkInput::Empty(t);
    in.flags = 0;
    in.offset = 0.0;
    in.offsetUnc = kNoOffsetUnc;
    in.bias = 0.0;
    in.biasUnc = DBL_MAX;
    if (alt.dopplerUnc < DBL_MAX)
    {
        in.flags = OSCOFFSET_VALID;
        // The offset is the negative of the measured Doppler minus the aided Doppler. For example,
        // 1.2e-6 measured against 1.0e-6 aided gives -2e-7, with the two uncertainties added.
        in.offset = -(alt.doppler - a->doppler);
        in.offsetUnc = alt.dopplerUnc + a->dopplerUnc;
    }
    m_clkMod->InputMeas(&in);
}

// The order of the Put calls defines the record layout. Changing it breaks readers of this record
// version.
void VnMeMsmtMgr::WriteDmRecord(const VnMeSigMeas& r) const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord rec(VN_SLOG_DM, kDmRecordVersion);
    rec.PutU16(r.svId);
    rec.PutU32(r.flags);
    rec.PutU32(r.flagsHigh);
    rec.PutU8(static_cast<u8>(r.detail));
    rec.PutF32(r.strength);
    rec.PutI32(static_cast<i32>(r.epochCount));
    rec.PutF64(r.doppler);
    rec.PutF64(r.dopplerUnc);
    rec.PutF64(r.carrierPhase);
    rec.PutF32(r.carrierPhaseUnc);
    rec.PutF32(r.peakOffset);
    rec.PutF32(r.peakOffsetUnc);
    rec.PutF64(r.propagation);
    rec.PutF64(r.timeTag);
    rec.PutU8(r.channel);
    rec.PutU8(static_cast<u8>(r.kind == kKindWritten ? kKindAlias : r.kind));
    rec.Emit(0);
}

// Peak time is printed in ms as time tag plus peak offset, and the offset alone in ns. Doppler and
// its error are in ppb. NAV or DCD is shown only under bit lock, otherwise nbq.
void VnMeMsmtMgr::LogSigMeas(const VnMeSigMeas& m, const char* tag) const
{
    VnLog* log = VnMeLogAt(kDspLevel);
    if (!log)
    {
        return;
    }
    const u32 f = m.flags;
    log->Printf(kDspLevel,
                "<iDbgDsp(sv%i,ch%i)><%s> <SS=%i> <PKlms=%.9f, POns=%f> <DOP(ppb)=%f,err=%f> "
                "<EP=%i> <%s|%s|%s|%s|%s|%s|%s|%s|%s|%s>\n",
                m.svId, m.channel, tag, VnMeClkLogInt(m.strength),
                (m.peakOffset + m.timeTag) * 1000.0, m.peakOffset * 1e9, m.doppler * 1e9,
                m.dopplerUnc * 1e9, static_cast<int>(m.epochCount),
                Text(f, VNME_SIG_SS, "SS", "ss"), Text(f, VNME_SIG_TMT, "TMT", "tmt"),
                Text(f, VNME_SIG_PK, "PK", "pk"), Text(f, VNME_SIG_DOP, "DOP", "dop"),
                Text(f, VNME_SIG_CP, "CP", "cp"), Text(f, VNME_SIG_EP, "EP", "ep"),
                Text(f, VNME_SIG_BM, "BM", "bm"), Text(f, VNME_SIG_BL, "BL", "bl"),
                (f & VNME_SIG_BL) ? Text(f, VNME_SIG_NAV, "NAV", "DCD") : "nbq",
                Text(f, VNME_SIG_ALT, "ALT", "alt"));
}
