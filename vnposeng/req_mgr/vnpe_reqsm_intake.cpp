// Request state machine: the host's assistance, kept in the input block until the machine applies
// it (records always, time and position only while the chip runs), and the pass-throughs to the
// request handlers and the performance monitor.
#include "vnposeng/req_mgr/vnpe_reqsm.h"

#include "vnconst.h"
#include "vninc_intconv.h"

#include <math.h>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"

namespace
{
const VnLogLevel kAsstLevel = LOG_VNLAPI + LOG_INFO;
const f64 kMaxLatDeg = 90.0; // a host fix beyond these is not a position
const f64 kMaxLonDeg = 180.0;
// A reference position lies on or near the ground: below the edge of space (100 km), above the
// deepest sea floor (11 km).
const f64 kMaxRefAltM = 100000.0;
const f64 kMinRefAltM = -11000.0;
const u32 kHostFixWait = 0; // T14 re-armed with this: the user wait ends at the next pump run

u32 EngineMs()
{
    VnLog* log = VnLog::Get();
    return log ? log->UpdateTime() : 0;
}

// |now - stamp| as a signed 32-bit difference: the time an input waited.
u32 WaitedMs(u32 stampMs)
{
    const i32 d = static_cast<i32>(EngineMs() - stampMs);
    return d < 0 ? static_cast<u32>(-static_cast<i64>(d)) : static_cast<u32>(d);
}

// Millisecond of week plus a wait, into the next week when it reaches the week's end.
VnPeWeekMs Aged(u16 week, u32 msOfWeek, u32 waitedMs, bool countWeek)
{
    VnPeWeekMs t = {week, msOfWeek + waitedMs};
    if (t.ms >= VNPE_MS_PER_WEEK)
    {
        t.ms -= VNPE_MS_PER_WEEK;
        if (countWeek)
        {
            ++t.week;
        }
    }
    return t;
}

bool InRange(f64 value, f64 limit)
{
    return isfinite(value) && fabs(value) <= limit;
}

long RoundPpb(f64 fraction)
{
    return VnRoundI32(fraction * VN_PPB_PER_UNIT);
}
} // namespace

// --- Setters ------------------------------------------------------------------------------

bool VnReqSm::SetAsstEph(const VnAsstEph& eph)
{
    // Host records never stop the engine: an index outside the GPS range is refused.
    if (eph.svIndex > kMaxAsstPrnIndex)
    {
        VNPE_LOG(kAsstLevel, "VnReqSm::SetAsstEph: PRN index %lu refused\n", VnLu(eph.svIndex));
        return false;
    }
    m_in.eph = eph;
    m_in.ephPrns.Add(eph.svIndex);
    RaiseInputs(kEphFlag);
    return true;
}

bool VnReqSm::SetAsstAlm(const VnAsstAlm& alm)
{
    if (alm.svIndex > kMaxAsstPrnIndex)
    {
        VNPE_LOG(kAsstLevel, "VnReqSm::SetAsstAlm: PRN index %lu refused\n", VnLu(alm.svIndex));
        return false;
    }
    m_in.alm = alm;
    m_in.almPrns.Add(alm.svIndex);
    RaiseInputs(kAlmFlag);
    return true;
}

bool VnReqSm::SetAsstIono(const VnAsstIono& iono)
{
    m_in.iono = iono;
    RaiseInputs(kIonoFlag);
    return true;
}

bool VnReqSm::SetAsstUtc(const VnAsstUtc& utc)
{
    m_in.utc = utc;
    RaiseInputs(kUtcFlag);
    return true;
}

bool VnReqSm::SetAsstAcq(const VnAsstAcq& acq)
{
    m_in.acq = acq;
    m_in.acqStampMs = EngineMs();
    RaiseInputs(kAcqFlag);
    return true;
}

bool VnReqSm::SetAsstPos(const VnAsstPos& pos)
{
    // Outside input: a position off the globe would reach the SBAS grid window as a cell index.
    if (!InRange(pos.latitudeDeg, kMaxLatDeg) || !InRange(pos.longitudeDeg, kMaxLonDeg) ||
        !isfinite(pos.altitudeM) || pos.altitudeM > kMaxRefAltM || pos.altitudeM < kMinRefAltM)
    {
        VNPE_LOG(kAsstLevel, "VnReqSm::SetAsstPos: position refused\n");
        return false;
    }
    m_in.pos = pos;
    RaiseInputs(kPosFlag);
    return true;
}

bool VnReqSm::SetAsstTime(const VnAsstTime& time)
{
    m_in.time = time;
    m_in.timeStampMs = EngineMs();
    RaiseInputs(kTimeFlag);
    return true;
}

// The instance has given a status-4 record to the CNTIN manager first.
void VnReqSm::RefFreqStatus(const VnRefFreqStatus& status)
{
    m_in.refFreq = status;
    RaiseInputs(kRefFreqFlag);
}

bool VnReqSm::SetFixStatus(const VN_FIX_STATUS* fix)
{
    if (!fix)
    {
        return false;
    }
    // Outside input: a table longer than the record or a position off the globe is refused.
    if (fix->svCount > VN_FIX_STATUS::kMaxSv || !InRange(fix->latitude, kMaxLatDeg) ||
        !InRange(fix->longitude, kMaxLonDeg) || !isfinite(fix->altitude))
    {
        VNPE_LOG(kAsstLevel, "VnReqSm::SetFixStatus: fix status refused\n");
        return false;
    }
    VNPE_LOG(kAsstLevel, "SetFixStatus [  %f %f %f ]\n", fix->latitude, fix->longitude,
             fix->altitude);
    EmitNmea(*fix, false);
    m_fan->SetHostFixStatus(*fix);
    m_in.flags[0] |= kHostFixFlag;
    m_in.fix = *fix;
    m_in.fixStampMs = EngineMs();
    Send(US2PE_ASSTDATA, 0);
    m_bag.Update();
    if (m_t14.IsArmed())
    {
        m_t14.FireIn(this, PE2PE_WAIT_FOR_USER_TIMEOUT, 0, kHostFixWait);
    }
    return true;
}

// --- Pass-throughs ------------------------------------------------------------------------

bool VnReqSm::SetGpsTime(const VnGpsTime& time, u32 direction)
{
    m_fan->SetGpsTime(time, direction);
    return true;
}

void VnReqSm::SetSyncinEvent(u32 event, f64 value)
{
    m_fan->SetSyncinEvent(event, value);
}

void VnReqSm::SetDataSubFrame(const VnNavSubFrame& subFrame)
{
    m_fan->SetDataSubFrame(subFrame);
    m_pfm.CountSubframe(subFrame);
}

void VnReqSm::SetPpsAiding(u8 enable, i32 offsetUs, u32 width)
{
    m_ppsEnable = enable;
    m_ppsOffsetUs = offsetUs;
    m_ppsWidth = width;
    m_ppsPending = 1;
}

// --- Applying -----------------------------------------------------------------------------

// Records first, in every state; time, acquisition assistance, position, frequency and the host's
// fix only while the chip runs, when its millisecond count gives them a time base.
void VnReqSm::ApplyAsst(bool withTimePos)
{
    ApplyRecords();
    if (withTimePos)
    {
        ApplyTimed();
    }
}

void VnReqSm::ApplyRecords()
{
    u32& flags = m_in.flags[0];
    VnPeAsstMgr* asst = m_l.asst;
    if (flags & kEphFlag)
    {
        asst->m_eph.SetAsstEph(m_in.eph, 1);
        flags &= ~kEphFlag;
    }
    if (flags & kAlmFlag)
    {
        asst->m_alm.SetAsstAlm(m_in.alm);
        flags &= ~kAlmFlag;
    }
    if (flags & kIonoFlag)
    {
        asst->m_iono.SetAsstIono(m_in.iono);
        flags &= ~kIonoFlag;
    }
    if (flags & kUtcFlag)
    {
        asst->m_utc.SetAsstUtc(m_in.utc);
        flags &= ~kUtcFlag;
    }
}

// Each step reports whether it set the time: then the stored files are read again.
void VnReqSm::ApplyTimed()
{
    u32& flags = m_in.flags[0];
    bool changed = false;
    bool timeSet = false;
    bool rangeAidFed = false;
    if (flags & kTimeFlag)
    {
        timeSet = ApplyTime();
        changed = true;
        flags &= ~kTimeFlag;
    }
    if (flags & kAcqFlag)
    {
        timeSet = ApplyAcq() || timeSet;
        changed = true;
        rangeAidFed = true;
        flags &= ~kAcqFlag;
    }
    if (flags & kPosFlag)
    {
        m_l.asst->m_refPos.SetRefPos(m_in.pos, VNPE_REFPOS_HOST, 0);
        changed = true;
        flags &= ~kPosFlag;
    }
    if (flags & kHostFixFlag)
    {
        timeSet = ApplyHostFix() || timeSet;
        changed = true;
        flags &= ~kHostFixFlag;
    }
    if (flags & kRefFreqFlag)
    {
        changed = ApplyRefFreq() || changed;
        flags &= ~kRefFreqFlag;
    }
    if (changed && !rangeAidFed)
    {
        m_l.rangeAid->RecomputeNow(m_l.time->GetCurrentLms(), 0);
    }
    if (timeSet)
    {
        ReadStoresAgain();
    }
}

bool VnReqSm::ApplyTime()
{
    const VnAsstTime& in = m_in.time;
    const VnPeWeekMs t = Aged(in.week, in.msOfWeek, WaitedMs(m_in.timeStampMs), true);
    m_l.time->SetAsstTime(t, VnPeTimeManager::kSrcHost);
    m_l.asst->m_bitAid.SetItems(in);
    return true;
}

// The assistance's own time only while GPS time is unknown; its week is not known.
bool VnReqSm::ApplyAcq()
{
    bool timeSet = false;
    if (!m_l.time->IsTimeValid())
    {
        const VnPeWeekMs t = Aged(0, m_in.acq.msOfWeek, WaitedMs(m_in.acqStampMs), false);
        m_l.time->SetAsstTime(t, VnPeTimeManager::kSrcAcqAsst);
        timeSet = true;
    }
    m_l.rangeAid->SetAsstAcq(m_in.acq);
    return timeSet;
}

// The host's fix: a reference position at its own time, and that time aged by the wait.
bool VnReqSm::ApplyHostFix()
{
    const VN_FIX_STATUS& f = m_in.fix;
    const VnAsstPos pos = {f.latitude, f.longitude, f.altitude, f.estAccuracy, f.estAccuracy95};
    VnPeWeekMs at = {f.gpsTime.week, f.gpsTime.ms};
    if (at.week == 0 && at.ms == 0)
    {
        const VnUtcTime utc = {f.utcYear,        f.utcMonth,       f.utcDay,
                               f.utcHour,        f.utcMinute,      f.utcSecond,
                               f.utcMillisecond, f.utcMicrosecond, f.timeUncUs};
        VnGpsTime gps;
        if (!VnPeTimeManager::UtcToGpsTime(utc, &gps))
        {
            // No date either: the position is still worth having, the time is not.
            VNPE_LOG(kAsstLevel, "VnReqSm::SetFixStatus: host fix without a time\n");
            m_l.asst->m_refPos.SetRefPos(pos, VNPE_REFPOS_HOST, 0);
            return false;
        }
        at.week = gps.week;
        at.ms = gps.ms;
    }
    m_l.asst->m_refPos.SetRefPos(pos, VNPE_REFPOS_HOST, &at);
    const VnPeWeekMs now = Aged(at.week, at.ms, WaitedMs(m_in.fixStampMs), true);
    m_l.time->SetAsstTime(now, VnPeTimeManager::kSrcHost);
    return true;
}

// Applied only when better than what the oscillator store holds, and only if it takes it.
bool VnReqSm::ApplyRefFreq()
{
    VnPeOscMgr& osc = m_l.asst->m_osc;
    f64 offset = 0.0;
    f64 unc = 0.0;
    osc.GetOscOff(&offset, &unc);
    const VnRefFreqStatus& in = m_in.refFreq;
    const f64 newUnc = in.uncertaintyPpb / VN_PPB_PER_UNIT;
    if (unc > newUnc && osc.SetOscOff(in.offsetPpb / VN_PPB_PER_UNIT, newUnc))
    {
        VNPE_LOG(kAsstLevel, "Applied RefFreqStatus(%ld, %d)\n", static_cast<long>(in.offsetPpb),
                 static_cast<int>(in.uncertaintyPpb));
        return true;
    }
    VNPE_LOG(kAsstLevel, "Ignored RefFreqStatus(%ld, %d) was (%ld, %d)\n",
             static_cast<long>(in.offsetPpb), static_cast<int>(in.uncertaintyPpb), RoundPpb(offset),
             static_cast<int>(RoundPpb(unc)));
    return false;
}

// Predicted orbits and NV records are kept by GPS time: read them again now that it is known.
void VnReqSm::ReadStoresAgain()
{
    if (!m_l.reads)
    {
        return;
    }
    m_pfm.SetXeoStatus(m_l.reads->ReadXeo() != 0 ? 1 : 0);
    m_pfm.SetStoStatus(m_l.reads->ReadNv() != 0 ? 1 : 0);
}
