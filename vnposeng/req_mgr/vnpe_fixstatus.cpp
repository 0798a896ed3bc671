// Fix status: the satellite table with its smoothed levels, and the solution from the filter.
#include "vnposeng/req_mgr/vnpe_fixstatus.h"

#include "vnchipms.h"
#include "vnconst.h"

#include <cmath>
#include <cstring>

#include "vnmeas.h"
#include "vnset.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_raidentry.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_fixrecord.h"
#include "vninc_intconv.h"
#include "vnposeng/req_mgr/vnpe_lookangles.h"
#include "vnposeng/req_mgr/vnpe_satmask.h"

static const char kModule[] = "vnpe_fixstatus";

namespace
{
// HDOP of a builder that has not seen a fix.
const f64 kNoFixHdop = 99.0;
// The 95 % accuracy from the filter's one-sigma figure.
const f64 kAccuracy95PerSigma = 1.9;
// Knots per m/s, degrees per radian.
const f64 kKnotsPerMps = 1.9438445;
const f64 kDegPerRad = 57.29577951308238;
const f64 kFullCircleDeg = 360.0;
// Below this speed (knots) a walking user's levels are taken unsmoothed.
const f64 kStandingKnots = 0.001;
// Smoothing weights of a rising and a falling level, per second.
const f64 kRiseWeight = 1.0;
const f64 kFallWeight = 0.1;
const f64 kSecondsPerMs = 0.001;
// A smoothed level at or above this (dBm) keeps an unmeasured satellite present.
const f32 kPresentDbm = -163.0f;
// The level given to a held satellite that was not measured (dBm).
const i32 kUnmeasuredDbm = -170;
// A held satellite measured less than this long ago (ms) still counts as used.
const u32 kRecentMs = 2001;
// Range-aid source of an almanac-based entry: not good enough to count as used.
const i32 kAlmanacSource = 3;
// Doppler uncertainty (fraction) of a fine Doppler measurement.
const f64 kFineDoppler = 2e-8;
// The level offsets of the entry: dBm + 174, tenths + 1740; -200 dBm not measured.
const i32 kLevelOffset = 174;
const i32 kTenthsOffset = 1740;
const i16 kNotMeasuredDbm = -200;
// Sort key parts: weights of the used flag and the smoothing result, the range-aid base.
const u32 kKeyUnit = 1024;
const u32 kKeyWithEntry = 0x200;
const u32 kKeyPresentNoEntry = 2048;
// The table may end at an absent low satellite from this entry on, below this elevation.
const u32 kFirstEarlyEnd = 8;
const i16 kLowElevation = 5;
// Ppb per fraction.
const f64 kUsPerS = 1e6;

i16 RoundedI16(f64 x)
{
    return VnTruncI16(x < 0.0 ? x - 0.5 : x + 0.5);
}
} // namespace

VnPeFixStatus::VnPeFixStatus(const VnPeRangeAidView* rangeAid, const VnPeTimeIf* time,
                             const VnPeOscMgr* osc, const VnPeDynamicsIf* dynamics)
    : m_rangeAid(rangeAid), m_time(time), m_osc(osc), m_dynamics(dynamics)
{
    std::memset(&m_status, 0, sizeof(m_status));
    m_status.hdop = kNoFixHdop;
    for (u32 i = 0; i < kSats; ++i)
    {
        m_level[i] = 0.0f;
        m_stamp[i] = 0;
    }
}

bool VnPeFixStatus::SmoothLevel(u32 sat, i32 dbm, u32 now, bool isNew)
{
    VN_ASSERT(kModule, sat >= kFirstSat && sat <= kLastSat);
    const u32 k = sat - kFirstSat;
    f64 level = dbm;
    const bool standing = m_dynamics->GetDynamicsModel() == kWalking &&
                          std::fabs(m_status.speedKnots) < kStandingKnots;
    if (!standing)
    {
        const f64 previous = m_level[k];
        const f64 weight = level > previous ? kRiseWeight : kFallWeight;
        if (m_stamp[k] != 0 && VnLmsDiff(now, m_stamp[k]) > 0)
        {
            f64 a = (now - m_stamp[k]) * kSecondsPerMs * weight;
            a = a < 1.0 ? a : 1.0;
            level = (level - previous) * a + previous;
        }
    }
    m_level[k] = VnTruncI16(level);
    if (isNew)
    {
        m_stamp[k] = now;
    }
    return m_level[k] >= kPresentDbm || isNew;
}

f32 VnPeFixStatus::SmoothedLevel(u32 sat) const
{
    VN_ASSERT(kModule, sat >= kFirstSat && sat <= kLastSat);
    return m_level[sat - kFirstSat];
}

u32 VnPeFixStatus::SortKey(u32 sat, bool used, bool smoothed) const
{
    const VnPeRangeAidEntry* entry = m_rangeAid->GetEntry(sat);
    if (!entry)
    {
        return smoothed ? kKeyPresentNoEntry : 0;
    }
    return ((used ? 1u : 0u) + 2u * (smoothed ? 1u : 0u)) * kKeyUnit + kKeyWithEntry +
           (static_cast<u16>(entry->elevation) & 0xFFu);
}

void VnPeFixStatus::SetMeasuredMasks(u32 sat, const VnMeasSv& meas)
{
    if (!(meas.flags & VN_MEAS_CL))
    {
        return;
    }
    VnPeSatAddToMasks(sat, &m_status.gpsMeasMask, &m_status.sbasMeasMask);
    if (meas.dopplerUnc <= kFineDoppler)
    {
        VnPeSatAddToMasks(sat, &m_status.gpsFineDopplerMask, &m_status.sbasFineDopplerMask);
    }
}

u32 VnPeFixStatus::AddMeasured(const VnPeMsmtMgr& table, u32 prevTime, Candidate* out)
{
    u32 count = 0;
    for (VnSetIter it(table.PresentSet()); !it.AtEnd() && count < VN_FIX_STATUS::kMaxSv; it.Next())
    {
        const u32 sat = it.Index();
        const VnMeasSv& meas = table.GetSvMeas(sat);
        SetMeasuredMasks(sat, meas);
        const bool smoothed = SmoothLevel(sat, VnTruncI32(meas.strength), prevTime, true);
        const VnPeRangeAidEntry* entry = m_rangeAid->GetEntry(sat);
        const bool used = entry && entry->source != kAlmanacSource;
        Candidate& c = out[count++];
        c.sat = static_cast<u16>(sat);
        c.present = smoothed ? 1 : 0;
        c.used = used ? 1 : 0;
        c.measured = 1;
        c.measuredDbm = meas.strength;
        c.key = SortKey(sat, used, smoothed);
    }
    return count;
}

u32 VnPeFixStatus::AddHeld(const VnPeMsmtMgr& table, u32 prevTime, Candidate* out, u32 count)
{
    const VnSet held = m_rangeAid->HeldSet();
    for (VnSetIter it(held); !it.AtEnd() && count < VN_FIX_STATUS::kMaxSv; it.Next())
    {
        const u32 sat = it.Index();
        if (sat < kFirstSat || sat > kLastSat || table.PresentSet().IsMember(sat))
        {
            continue;
        }
        const bool smoothed = SmoothLevel(sat, kUnmeasuredDbm, prevTime, false);
        const VnPeRangeAidEntry* entry = m_rangeAid->GetEntry(sat);
        const bool used =
            smoothed && entry && entry->source != kAlmanacSource &&
            VnLmsDiff(prevTime, m_stamp[sat - kFirstSat]) < static_cast<i32>(kRecentMs);
        Candidate& c = out[count++];
        c.sat = static_cast<u16>(sat);
        c.present = smoothed ? 1 : 0;
        c.used = used ? 1 : 0;
        c.measured = 0;
        c.measuredDbm = 0.0f;
        c.key = SortKey(sat, used, smoothed);
    }
    return count;
}

void VnPeFixStatus::SetSvTable(const VnPeMsmtMgr& table)
{
    m_status.gpsMeasMask = 0;
    m_status.gpsFineDopplerMask = 0;
    m_status.sbasMeasMask = 0;
    m_status.sbasFineDopplerMask = 0;
    const u32 prevTime = m_status.measTimeMs;
    Candidate candidates[VN_FIX_STATUS::kMaxSv];
    u32 count = AddMeasured(table, prevTime, candidates);
    count = AddHeld(table, prevTime, candidates, count);
    // Highest key first; equal keys keep their id order.
    for (u32 i = 1; i < count; ++i)
    {
        const Candidate c = candidates[i];
        u32 j = i;
        for (; j > 0 && candidates[j - 1].key < c.key; --j)
        {
            candidates[j] = candidates[j - 1];
        }
        candidates[j] = c;
    }
    m_status.svUsedCount = 0;
    m_status.gpsUsedMask = 0;
    m_status.sbasUsedMask = 0;
    m_status.measTimeMs = table.GetMeasTime();
    m_status.svCount = static_cast<u16>(count);
    for (u32 i = 0; i < count; ++i)
    {
        FillEntry(m_status.svTable[i], candidates[i]);
    }
    EndTableEarly();
}

void VnPeFixStatus::FillEntry(VnFixSvEntry& e, const Candidate& c)
{
    const VnPeRangeAidEntry* entry = m_rangeAid->GetEntry(c.sat);
    e.present = c.present;
    e.prn = static_cast<i16>(c.sat);
    e.elevationDeg = entry ? entry->elevation : VNPE_NO_LOOK_ELEVATION_DEG;
    e.azimuthDeg = entry ? static_cast<i16>(entry->azimuth) : VNPE_NO_LOOK_AZIMUTH_DEG;
    if (c.present)
    {
        const i16 level = static_cast<i16>(m_level[c.sat - kFirstSat]);
        e.smoothedLevelPlus174 = static_cast<i16>(level + kLevelOffset);
        e.smoothedLevelDbm = level;
    }
    e.measuredLevelDbm = kNotMeasuredDbm;
    if (c.measured)
    {
        e.measuredLevelDbm = RoundedI16(c.measuredDbm);
        const i16 tenths = RoundedI16(c.measuredDbm * 10.0);
        e.measuredTenthsPlus1740 = static_cast<i16>(tenths + kTenthsOffset);
        e.measuredTenths = tenths;
    }
    if (c.present && c.used)
    {
        ++m_status.svUsedCount;
        VnPeSatAddToMasks(c.sat, &m_status.gpsUsedMask, &m_status.sbasUsedMask);
    }
}

void VnPeFixStatus::EndTableEarly()
{
    for (u32 i = kFirstEarlyEnd; i < m_status.svCount; ++i)
    {
        const VnFixSvEntry& e = m_status.svTable[i];
        if (!e.present && e.elevationDeg < kLowElevation)
        {
            m_status.svCount = static_cast<u16>(i + 1);
            return;
        }
    }
}

bool VnPeFixStatus::Update(const VnPeFixRecord& fix)
{
    VN_FIX_STATUS& s = m_status;
    s.posValid = fix.valid;
    s.speedValid = fix.speedValid;
    s.courseValid = fix.headingValid;
    s.latitude = fix.latitude;
    s.longitude = fix.longitude;
    s.altitude = fix.altitude;
    s.hdop = fix.hdop;
    s.estAccuracy = fix.estAccuracy;
    s.holdTerm = fix.holdTerm;
    s.timeOffsetMs = fix.timeOffsetMs;
    s.timeOffsetUncUs = fix.timeUncUs;
    s.gpsPrMask = fix.gpsPrMask;
    s.gpsRrMask = fix.gpsRrMask;
    s.sbasPrMask = fix.sbasPrMask;
    s.sbasRrMask = fix.sbasRrMask;
    s.elapsedReqS = fix.elapsedReqS;
    s.estAccuracy95 = kAccuracy95PerSigma * fix.estAccuracy;
    s.fixSource = 0;

    s.speedKnots = fix.speed * kKnotsPerMps;
    const f64 course = fix.heading * kDegPerRad;
    s.courseDeg = course - std::floor(course / kFullCircleDeg) * kFullCircleDeg;
    if (s.courseDeg >= kFullCircleDeg)
    {
        s.courseDeg = 0.0; // a tiny negative heading reduces to 360 in floating point
    }

    s.clockBias = fix.clockBias;
    s.clockBiasUs = VnLow16(fix.clockBias * kUsPerS);
    s.svUsedCount = static_cast<i16>(fix.svUsed);
    s.fixFlags = fix.holdBits & (VnPeFixRecord::kHoldSpeed | VnPeFixRecord::kHoldHeading);

    f64 offset = 0.0;
    f64 unc = 0.0;
    m_osc->GetOscOff(&offset, &unc);
    s.oscOffsetPpb = VnRoundI32(offset * VN_PPB_PER_UNIT);
    s.oscUncPpb = VnLow16(unc * VN_PPB_PER_UNIT + 0.5);

    // The position belongs to the time the filter's clock correction gives: a host time a
    // fraction of a second off would otherwise label every fix with the wrong instant.
    f64 correction = 0.0;
    m_time->GetPreciseGpsTime(s.measTimeMs, &s.gpsTime, &correction);
    s.timeUncUs = StampUtc(s);
    return s.posValid != 0;
}

u32 VnPeFixStatus::StampUtc(VN_FIX_STATUS& s)
{
    VnUtcTime utc;
    VnPeTimeManager::GpsToUtcCalendar(s.gpsTime, &utc);
    s.utcYear = utc.year;
    s.utcMonth = utc.month;
    s.utcDay = utc.day;
    s.utcHour = utc.hour;
    s.utcMinute = utc.minute;
    s.utcSecond = utc.second;
    s.utcMillisecond = utc.millisecond;
    s.utcMicrosecond = utc.microsecond;
    return utc.unc;
}

void VnPeFixStatus::SetFixMode(u8 active, u8 allSats)
{
    m_status.powerMode = !active ? 0u : (allSats ? 1u : 2u);
}
