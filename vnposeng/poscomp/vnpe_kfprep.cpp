// The filter's per-epoch preparation of the measurement table: which satellites are usable, the
// whole milliseconds and bit edge of each pseudorange, the smoothing and the multipath table.
#include <cmath>

#include "vnconst.h"
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kfpack.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

static const char kModule[] = "vnpe_kfprep";

namespace
{

typedef VnPeMsmtEntry E;

bool IsTableId(u16 svId)
{
    return svId >= VnPeMsmtMgr::kFirstId && svId <= VnPeMsmtMgr::kLastId;
}

// An ephemeris must stay valid this far past the epoch, ms.
const u32 kEphAheadMs = 300000;
// An SBAS record counts within this many seconds of the epoch's time of day.
const f64 kSbasRecordAgeS = 360.0;
// Doppler uncertainty up to which the range rate is usable (fraction), and the received-time
// uncertainty a weak-Doppler satellite takes at least, s.
const f64 kRrDopplerUncMax = 1.45e-8;
const f64 kWeakDopplerRxUnc = 3.34e-7;
// Range rates of satellites weaker than this are not strong before the tenth fix, dBm.
const f64 kRrStrongLevel = -135.0;
const u32 kRrStrongFixes = 10;
// A weak-Doppler satellite below this level is no pseudorange, dBm.
const f64 kWeakPrLevel = -154.0;
// Moving faster than this (cm/s, a single-precision constant), satellites below kMovingLevel
// are dropped.
const f64 kMovingSpeedCmps = 419.99997;
const f64 kMovingLevel = -155.0;
// Whole-millisecond continuity: ages by oscillator uncertainty, and the ambiguous jumps.
const f64 kOscUncertain = 300e-9;
const u32 kWholeMsAgeUncertainMs = 30000;
const u32 kWholeMsAgeMs = 60000;
const f64 kAmbiguousLow = 0.25;
// Sigmas of the clock's predicted change that must fit within the unambiguous jump.
const f64 kClockSigmas = 3.0;
// Received-time continuity without bit lock: age limit (ms) and tolerance (ms).
const u32 kPrContAgeMs = 180000;
const f64 kPrContTolMs = 0.25;
// The detail word smoothing gives a satellite with multipath.
const u32 kDetailMultipath = 3;
// Milliseconds of a navigation bit.
const f64 kBitMs = 20.0;
// Epochs are usable while the time uncertainty is below 60 s, us; the time offset is set from
// received times when it is this uncertain, us, or its variance exceeds kDtsVarMax, s^2.
const u32 kUsableTimeUncUs = 60000000;
const u32 kCoarseTimeUncUs = 12000;
const f64 kDtsVarMax = 1e-8;
// Automatic initial-position mode; the mode that wants bits.
const u32 kModeAuto = 0;
const u32 kModeAutoBits = 4;

bool IsGpsId(u16 id)
{
    return id >= 1 && id <= 32;
}

f64 FoldDay(f64 s)
{
    return ModWithMode(s, VNPE_S_PER_DAY, VN_PE_MOD_NEAREST);
}

// The table slot of a satellite, else the one whose entry is oldest (empty ones first).
template <class T> T* SlotFor(T* slots, u32 count, u16 svId, u32 now)
{
    T* oldest = slots;
    for (u32 i = 0; i < count; ++i)
    {
        if (slots[i].svId == svId)
        {
            return &slots[i];
        }
        if (slots[i].svId == 0 && oldest->svId != 0)
        {
            oldest = &slots[i];
        }
        else if ((slots[i].svId != 0) == (oldest->svId != 0) &&
                 now - slots[i].time > now - oldest->time)
        {
            oldest = &slots[i];
        }
    }
    return oldest;
}

} // namespace

void VnPeKfPrep::Reset()
{
    // Plain data throughout: zero bytes are the cleared form.
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    altMeas.Reset();
    cityBox = kNoCityBox;
}

f64 VnPeRangeMsMod1000(u32 epochTime, f64 rxTimeS)
{
    const f64 wholeS = std::floor(rxTimeS);
    const f64 fracMs = (rxTimeS - wholeS) * 1000.0;
    const i64 wholeMs = static_cast<i64>(wholeS) * 1000;
    i64 d = (static_cast<i64>(epochTime) - wholeMs) % 1000;
    if (d < 0)
    {
        d += 1000;
    }
    return static_cast<f64>(d) - fracMs;
}

i32 VnPeContinueWholeMs(i32 prevWhole, f64 prevSub, u32 prevTime, f64 newSub, u32 newTime,
                        u32 maxAgeMs, u16 svId, f64 clockMs, f64 clockSigmaMs)
{
    if (prevWhole < 0 || newTime - prevTime > maxAgeMs)
    {
        return -1;
    }
    // A drifting clock moves every range alike: 0.75 ms of it over the gap would otherwise be
    // taken as the opposite whole-millisecond step.
    const f64 d = newSub - prevSub - clockMs;
    const f64 n = std::round(d);
    if (std::fabs(d - n) + kClockSigmas * clockSigmaMs > kAmbiguousLow)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> delPrMs too large for SvId ");
        VNPE_LOG(kSkfErr, "%d, change from %4.1fms to %.1fms in time[%d] to [%d]\n", svId, prevSub,
                 newSub, static_cast<int>(prevTime), static_cast<int>(newTime));
        return -1;
    }
    return prevWhole - static_cast<i32>(n);
}

VnPeMeasPacker::VnPeMeasPacker(VnPePackHost& host, const VnPePackStores& stores)
    : m_host(host), m_stores(stores), m_msmt(nullptr)
{
}

void VnPeMeasPacker::PrepareSkfMeas(const VnPePackInputs& in)
{
    VN_ASSERT(kModule, m_msmt != nullptr);
    VnPeKfPrep& p = m_stPrep;
    m_host.PackAltPresent(false);
    p.altUsed = 0;
    m_msmt->SetEpochUsable(false);
    m_msmt->PackedSet().Clear();
    for (u16 id = VnPeMsmtMgr::kFirstId; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        m_msmt->GetEntry(id).status = 0;
        m_msmt->GetEntry(id).elevation = 0;
    }
    p.mpMarked.Clear();
    p.weakDoppler.Clear();
    p.frameLockSeen = 0;
    if (!m_msmt->HasMeas())
    {
        return;
    }
    const u32 epoch = m_msmt->GetMeasTime();
    f64 oscOffset = 0.0;
    f64 oscUnc = 0.0;
    if (m_stores.osc)
    {
        m_stores.osc->GetOscOff(&oscOffset, &oscUnc);
    }
    const u32 maxAge = oscUnc > kOscUncertain ? kWholeMsAgeUncertainMs : kWholeMsAgeMs;
    VnSet tow;
    const VnSet present = m_msmt->PresentSet();
    for (u16 id = 1; id < VnSet::kMaxIds; ++id)
    {
        if (present.IsMember(id))
        {
            PrepareSv(in, id, epoch, maxAge, &tow);
        }
    }
    if (!p.bitsNeeded.IsEmpty())
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> bitsNeeded for SvIds: ");
        LogSet(p.bitsNeeded);
    }
    u32 timeUncUs = m_host.PackTimeFromStore();
    if (p.frameLockSeen &&
        (timeUncUs >= kCoarseTimeUncUs || (in.updateTimeValid && in.timeVar > kDtsVarMax)))
    {
        timeUncUs = m_host.PackTimeFromTow(tow);
    }
    m_msmt->SetEpochUsable(timeUncUs < kUsableTimeUncUs);
}

bool VnPeMeasPacker::SvOrbitUsable(u16 id, u32 epoch) const
{
    if (IsGpsId(id))
    {
        return m_stores.eph && m_stores.eph->IsEphValid(id, epoch + kEphAheadMs);
    }
    if (!m_stores.time || !m_stores.time->IsTimeValid() || !m_stores.waas)
    {
        return false;
    }
    const VnPeWaasMgr::GeoEph* geo = m_stores.waas->GetGeoEph(id);
    if (!geo)
    {
        return false;
    }
    VnGpsTime now;
    m_stores.time->GetGpsTime(epoch, &now);
    const f64 tod = ModWithMode(now.ms * 0.001, VNPE_S_PER_DAY, VN_PE_MOD_FLOOR);
    return std::fabs(FoldDay(tod - geo->t0)) <= kSbasRecordAgeS && geo->valid;
}

u32 VnPeMeasPacker::InitialStatus(const VnMeasSv& m, u32 fixCount)
{
    const u32 fixes = fixCount;
    u32 s = 0;
    bool weak = false;
    if (m.dopplerUnc <= kRrDopplerUncMax)
    {
        s = E::kRrUsable | E::kRrStrong;
        if (fixes < kRrStrongFixes && m.strength < kRrStrongLevel)
        {
            s &= ~static_cast<u32>(E::kRrStrong);
        }
    }
    else if (fixes > 0)
    {
        weak = true;
        m_stPrep.weakDoppler.Add(m.svId);
    }
    s |= E::kPrUsable | E::kPrUsable2;
    if (weak && m.strength < kWeakPrLevel)
    {
        s &= ~static_cast<u32>(E::kPrUsable | E::kPrUsable2);
    }
    return s;
}

bool VnPeMeasPacker::PrContinuity(const VnMeasSv& m, u32 epoch)
{
    VnPePrContEntry* t = m_stPrep.prCont;
    const u32 n = VnPeKfPrep::kPrContEntries;
    if (m.flags & VN_MEAS_BL)
    {
        VnPePrContEntry* slot = SlotFor(t, n, m.svId, epoch);
        slot->svId = static_cast<u8>(m.svId);
        slot->rxTime = m.rxTime;
        slot->time = epoch;
        return true;
    }
    for (u32 i = 0; i < n; ++i)
    {
        if (t[i].svId != m.svId)
        {
            continue;
        }
        const u32 age = epoch - t[i].time;
        if (age > kPrContAgeMs)
        {
            return false;
        }
        // The received time moved by whole milliseconds, as the Doppler predicts.
        const f64 moved = ModWithMode((t[i].rxTime - m.rxTime) * 1000.0, 1.0, VN_PE_MOD_NEAREST);
        return std::fabs(moved + age * m.doppler) < kPrContTolMs;
    }
    return false;
}

bool VnPeMeasPacker::WantsBits() const
{
    const VnPePrepInputs& in = m_stPrep.in;
    if (!in.initRejected && in.initMode != kModeAuto)
    {
        return in.initMode == kModeAutoBits;
    }
    return true;
}

void VnPeMeasPacker::PrepareSv(const VnPePackInputs& in, u16 id, u32 epoch, u32 maxAgeMs,
                               VnSet* tow)
{
    VnPeKfPrep& p = m_stPrep;
    if (!IsTableId(id))
    {
        return;
    }
    const VnMeasSv& m = m_msmt->GetSvMeas(id);
    if (!(m.flags & VN_MEAS_CL) || !SvOrbitUsable(id, epoch))
    {
        return;
    }
    const VnPeMsmtEntry& prev = m_msmt->GetEntry(id);
    VnPeMsmtEntry e = prev;
    e.status = InitialStatus(m, in.fixCount);
    const f64 t = VnPeRangeMsMod1000(epoch, m.rxTime);
    const f64 sub = ModWithMode(t, 1.0, VN_PE_MOD_FLOOR);
    // The clock's change since the previous entry, from the filter's drift (m/s) and its sigma.
    const f64 gapS = static_cast<f64>(epoch - prev.time) * 0.001;
    const f64 clockMs = in.drift * gapS / VNPE_M_PER_MS;
    const f64 clockSigmaMs = std::sqrt(std::max(in.driftVar, 0.0)) * gapS / VNPE_M_PER_MS;
    e.wholeMs = VnPeContinueWholeMs(prev.wholeMs, prev.subMsPr, prev.time, sub, epoch, maxAgeMs, id,
                                    clockMs, clockSigmaMs);
    e.subMsPr = sub;
    e.time = epoch;
    e.bitEdgeMs = -1;
    if (PrContinuity(m, epoch))
    {
        e.bitEdgeMs = static_cast<i32>(ModWithMode(t, kBitMs, VN_PE_MOD_FLOOR));
    }
    if (!in.updateTimeValid && WantsBits())
    {
        if (e.bitEdgeMs < 0)
        {
            p.bitsNeeded.Add(id);
        }
        else
        {
            p.bitsNeeded.Remove(id);
        }
    }
    bool multipath = false;
    if (!SmoothPr(in, m, epoch, &e, &multipath))
    {
        return;
    }
    if (multipath)
    {
        e.Clear(E::kRrStrong);
    }
    if (in.hasSolution && in.trackSpeed * 100.0 > kMovingSpeedCmps && m.strength < kMovingLevel &&
        e.Has(E::kPrUsable))
    {
        e.Clear(E::kPrUsable | E::kPrUsable2 | E::kRrUsable | E::kRrStrong);
    }
    e.timeInTrack = m.epochCount;
    m_msmt->GetEntry(id) = e;
    m_msmt->PackedSet().Add(id);
    if ((m.flags & (VN_MEAS_FL | VN_MEAS_BL)) == (VN_MEAS_FL | VN_MEAS_BL))
    {
        p.frameLockSeen = 1;
        tow->Add(id);
    }
    if (SvDetail(id) == kDetailMultipath)
    {
        RecordMultipath(in, id, epoch, e);
    }
}

void VnPeMeasPacker::RecordMultipath(const VnPePackInputs& in, u16 id, u32 epoch,
                                     const VnPeMsmtEntry& e)
{
    VnPeKfPrep& p = m_stPrep;
    VnPeMpEntry* slot = nullptr;
    for (u32 i = 0; i < p.mpCount; ++i)
    {
        if (p.mp[i].svId == id)
        {
            slot = &p.mp[i];
        }
    }
    if (!slot && p.mpCount < VnPeKfPrep::kMpEntries)
    {
        slot = &p.mp[p.mpCount++];
    }
    if (!slot)
    {
        slot = SlotFor(p.mp, p.mpCount, id, epoch);
    }
    slot->svId = static_cast<u8>(id);
    slot->time = epoch;
    slot->lat1e6 = VnRoundToI32(std::trunc(in.trackLla[0] * 1e6));
    slot->lon1e6 = VnRoundToI32(std::trunc(in.trackLla[1] * 1e6));
    slot->residM = VnRoundToI32(std::trunc(e.subMsPr * VNPE_M_PER_MS - e.smoothedRange));
}

bool VnPeMeasPacker::IsPrepared(u16 id) const
{
    return m_msmt && m_msmt->HasMeas() && m_msmt->PackedSet().IsMember(id) &&
           m_msmt->PresentSet().IsMember(id);
}

bool VnPeMeasPacker::BitLockedNow(u16 id) const
{
    return IsPrepared(id) && (m_msmt->GetSvMeas(id).flags & VN_MEAS_BL) != 0;
}

u32 VnPeMeasPacker::SvDetail(u16 id) const
{
    if (m_stPrep.mpMarked.IsMember(id))
    {
        return kDetailMultipath;
    }
    return m_msmt->GetSvMeas(id).detail;
}

f64 VnPeMeasPacker::SvRxUnc(const VnMeasSv& m) const
{
    if (m_stPrep.weakDoppler.IsMember(m.svId))
    {
        return std::fmax(m.rxTimeUnc, kWeakDopplerRxUnc);
    }
    return m.rxTimeUnc;
}

void VnPeMeasPacker::LogSet(const VnSet& set)
{
    for (u16 id = 1; id < VnSet::kMaxIds; ++id)
    {
        if (set.IsMember(id))
        {
            VNPE_LOG(kSkfDebug, "%d ", id);
        }
    }
    VNPE_LOG(kSkfDebug, "\n");
}
