// Range-aiding generator: the entry array, one satellite's prediction, and the host's and the
// filter's contributions.
#include "vnposeng/asstmgr/vnpe_raidgen.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
// Header uncertainty of empty aiding, s.
const f64 kEmptyTimeUnc = 100.0;
// Marks an almanac stamp that was never set; AlmanacStampAllows treats it as leave to compute and
// stamps the current time.
const u32 kNoStamp = 0xFFFFFFFFu;
const u32 kNoUnc = 0xFFFFFFFFu;
// First guess of the signal's travel time, ms.
const u32 kFirstTravelMs = 77;
// Half the span of the acceleration's central difference, ms.
const u32 kAccelStepMs = 1000;
// An almanac prediction is refreshed inside this age of its stamp; past the second age it is
// stamped anew; between the two it is dropped.
const i32 kAlmRefreshMs = 300000;
// Example with a stamp at 0: at lms 200000 the age is under 300000, so the prediction is allowed;
// at 450000 it is refused; at 700000 it is past 600000, so it is stamped anew and allowed.
const i32 kAlmRestampMs = 600000;
// Almanac prediction's uncertainties: code delay s, range rate s/s.
const f64 kAlmDelayUnc = 0.0009;
const f64 kAlmRateUnc = 1e-7;
// A stored position is at best this good, m (horizontal, vertical).
const f64 kStoredHorizUnc = 3000.0;
// These floors apply only when the reference position comes from VNPE_REFPOS_NV (see
// SetUncertainties).
const f64 kStoredVertUnc = 300.0;
// Range-rate uncertainty per metre of position uncertainty (satellite's angular rate, rad/s).
const f64 kRatePerMetre = 0.00019;
// Rate-uncertainty floors (s/s) by user dynamics: static, moving, high speed, flying.
const f64 kDynamicsFloor[] = {0.0, 1e-7, 3e-7, 2e-6};
// Values of a fixed test entry.
const f64 kFixedDelayUnc = 1.0;
const u16 kFixedAzimuth = 90;
const i16 kFixedElevation = 45;

f64 Dot(const f64 a[3], const f64 b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
} // namespace

// m_entries is a keyed array over m_store. Satellite ids kFirstSat..kFirstSat+kSatRange-1 index
// m_keys, and m_free tracks the kSlots slots. m_roundRobin starts at 1, the first GPS PRN.
VnPeRangeAidGen::VnPeRangeAidGen(VnPeTimeManager* time, VnPeSatPos* satPos, VnPeAsstPosMgr* refPos,
                                 VnPeEphMgr* eph, VnPeAlmMgr* alm, VnPeOscMgr* osc,
                                 VnPeWaasMgr* waas, const VnSettingsImpl* settings)
    : m_time(time), m_satPos(satPos), m_refPos(refPos), m_eph(eph), m_alm(alm), m_osc(osc),
      m_waas(waas), m_settings(settings), m_header(),
      m_entries(m_store, sizeof(VnPeRangeAidEntry), kFirstSat, m_keys, kSatRange, m_free, kSlots),
      m_ephSeen(0), m_lastUnc(kNoUnc), m_roundRobin(1)
{
    // Every slot starts with the free id, so its satellite field matches no real id; FindOrAdd
    // uses that mismatch to tell a newly taken slot from a held one.
    for (VnPeRangeAidEntry& e : m_store)
    {
        e = VnPeRangeAidEntry();
        e.satellite = VNPE_RAID_FREE;
    }
    m_header.timeUnc = kEmptyTimeUnc;
    Reset(1);
}

// Clearing m_ephSeen makes the next AddNewSatellites treat every present ephemeris as fresh.
// Setting m_lastUnc to kNoUnc makes the next CheckUncertainty count any time uncertainty as a
// large gain.
void VnPeRangeAidGen::Reset(u32 freeHost)
{
    m_ephSeen = 0;
    for (u32& stamp : m_almStamp)
    {
        stamp = kNoStamp;
    }
    for (u32 sat = 1; m_satPos && sat <= kMaxGps; ++sat)
    {
        m_satPos->InvalidateSat(sat);
    }
    ClearAiding(freeHost);
    m_lastUnc = kNoUnc;
}

void VnPeRangeAidGen::ClearAiding(u32 freeHost)
{
    // Satellites are collected first and freed after the walk, so m_entries is not changed while
    // VnArrayIter walks it.
    u32 doomed[kSlots];
    u32 count = 0;
    for (VnArrayIter it(m_entries); it.HasMore();)
    {
        u32 sat = it.Next();
        // With freeHost 0, entries whose source is VNPE_SRC_HOST survive. ComputeEntry turns its
        // own host-sourced results into VNPE_SRC_DECODED, so those kept come from SetAsstAcq or
        // AddFixedEntry.
        if (freeHost || Find(sat)->source != VNPE_SRC_HOST)
        {
            doomed[count++] = sat;
        }
    }
    for (u32 k = 0; k < count; ++k)
    {
        Free(doomed[k]);
    }
    // The header goes back to its empty values only when nothing is left; kept host entries keep
    // the time they refer to.
    if (m_entries.Count() == 0)
    {
        m_header.timeOfWeek = 0.0;
        m_header.timeUnc = kEmptyTimeUnc;
    }
}

VnPeRangeAidEntry* VnPeRangeAidGen::Find(u32 sat)
{
    // Only ids 1..51 have a key in m_entries; any other id returns null.
    if (sat < kFirstSat || sat >= kFirstSat + kSatRange)
    {
        return nullptr;
    }
    return static_cast<VnPeRangeAidEntry*>(m_entries.Find(sat));
}

const VnPeRangeAidEntry* VnPeRangeAidGen::GetEntry(u32 sat) const
{
    // The const_cast only lets the const reader share Find, which does not change the array.
    return const_cast<VnPeRangeAidGen*>(this)->Find(sat);
}

VnSet VnPeRangeAidGen::HeldSet() const
{
    VnSet held;
    for (VnArrayIter it(m_entries); it.HasMore();)
    {
        held.Add(it.Next());
    }
    return held;
}

// Returns null for an id outside 1..51, or when m_entries.Add gives no slot. A slot new to this
// satellite is zeroed and tagged with its id, while a held entry is returned with its values.
VnPeRangeAidEntry* VnPeRangeAidGen::FindOrAdd(u32 sat)
{
    if (sat < kFirstSat || sat >= kFirstSat + kSatRange)
    {
        return nullptr;
    }
    VnPeRangeAidEntry* e = static_cast<VnPeRangeAidEntry*>(m_entries.Add(sat));
    if (e && e->satellite != sat)
    {
        *e = VnPeRangeAidEntry();
        e->satellite = static_cast<u16>(sat);
    }
    return e;
}

// Setting the free id lets FindOrAdd see a later reuse of the slot as new. The filter-rate mark is
// removed even when no entry was held.
void VnPeRangeAidGen::Free(u32 sat)
{
    VnPeRangeAidEntry* e = Find(sat);
    if (e)
    {
        e->satellite = VNPE_RAID_FREE;
        m_entries.Remove(sat);
    }
    m_filterRates.Remove(sat);
}

// Only GPS PRNs 1..32 are computed, and only with a reference position that has both ECEF and LLA.
// If Measure fails, the entry is freed, even one held before the call.
bool VnPeRangeAidGen::ComputeEntry(u32 sat, u32 lms, u32 options)
{
    // SBAS satellites are aided from their table only.
    if (sat < 1 || sat > kMaxGps)
    {
        return false;
    }
    VnAsstPos pos;
    u32 posSource = m_refPos->GetRefPos(&pos);
    f64 user[3];
    f64 lla[3];
    if (posSource == VNPE_REFPOS_NONE || !m_refPos->GetEcef(user) || !m_refPos->GetLla(lla))
    {
        return false;
    }
    VnPeRangeAidEntry* e = FindOrAdd(sat);
    if (!e)
    {
        return false;
    }
    // The rate computed here knows the satellite's motion alone.
    m_filterRates.Remove(sat);
    f64 elRad = 0.0;
    if (!Measure(sat, lms, options, user, lla, e, &elRad))
    {
        Free(sat);
        return false;
    }
    if (e->source == VNPE_SRC_ALMANAC)
    {
        e->rangeAccel = 0.0;
        e->codeDelayUnc = kAlmDelayUnc;
        e->rangeRateUnc = kAlmRateUnc;
    }
    else
    {
        SetUncertainties(pos, posSource, elRad, e);
    }
    // Host ephemerides aid like decoded ones: source 1 marks the host's own entries.
    if (e->source == VNPE_SRC_HOST)
    {
        e->source = VNPE_SRC_DECODED;
    }
    // The entry's age starts at 0 here; Propagate adds elapsed time to it and drops it past its
    // age limit.
    e->age = 0;
    e->flags = 0;
    e->reserved = 0;
    return true;
}

namespace
{
// Range (m) from the user and the unit line of sight from the user to the satellite.
f64 RangeLos(const VnPeSvState& s, const f64 user[3], f64 los[3])
{
    VnPeMatrix4d row;
    f64 range = VnPeSatPos::GetRangeLos(s.pos, user, &row);
    for (u16 i = 0; i < 3; ++i)
    {
        los[i] = row.Get(i + 1);
    }
    return range;
}
} // namespace

bool VnPeRangeAidGen::AlmanacStampAllows(u32 sat, u32 lms)
{
    u32& stamp = m_almStamp[sat - 1];
    if (stamp != kNoStamp)
    {
        // The unsigned difference read as i32 keeps the age right across a wrap of the ms count. A
        // negative age, a stamp in the future, falls through to a restamp.
        i32 age = static_cast<i32>(lms - stamp);
        if (age >= 0 && age < kAlmRefreshMs)
        {
            return true;
        }
        if (age >= 0 && age <= kAlmRestampMs)
        {
            return false;
        }
    }
    stamp = lms;
    return true;
}

namespace
{
// The state at lms - travel: evaluated at the nearest whole ms and moved along its velocity by
// the rest.
bool StateAt(VnPeSatPos* satPos, u32 sat, u32 lms, f64 travelS, u32 options, VnPeSvState* s)
{
    // Example: a travel time of 0.0723 s gives 72.3 ms, rounded to 72. The state is evaluated at
    // lms - 72, then rest = (72 - 72.3) / 1000 = -0.0003 s moves it 0.3 ms further back along its
    // velocity.
    f64 travelMs = travelS * 1000.0;
    u32 whole = static_cast<u32>(std::lround(travelMs));
    if (!satPos->GetSatPos(sat, lms - whole, travelS, options, s, true))
    {
        return false;
    }
    f64 rest = (static_cast<f64>(whole) - travelMs) / 1000.0;
    for (int i = 0; i < 3; ++i)
    {
        s->pos[i] += s->vel[i] * rest;
    }
    return true;
}

// Line-of-sight velocity less the clock drift, m/s.
f64 RawRate(const VnPeSvState& s, const f64 los[3])
{
    return Dot(los, s.vel) - s.clockDrift * VN_PE_SPEED_OF_LIGHT;
}
} // namespace

bool VnPeRangeAidGen::Measure(u32 sat, u32 lms, u32 options, const f64 user[3], const f64 lla[3],
                              VnPeRangeAidEntry* e, f64* elRad)
{
    VnPeSvState s;
    // The first state uses the kFirstTravelMs guess with zero travel time; only this state decides
    // whether an almanac stamp is checked.
    if (!m_satPos->GetSatPos(sat, lms - kFirstTravelMs, 0.0, options, &s, true))
    {
        return false;
    }
    if (s.orbitSource == VNPE_SRC_ALMANAC && !AlmanacStampAllows(sat, lms))
    {
        return false;
    }
    f64 los[3];
    f64 travel = 0.0;
    // Two passes refine the travel time: each takes the range from the current state and
    // re-evaluates the state at lms minus that travel. The last travel time is also reused by the
    // acceleration states below.
    for (int pass = 0; pass < 2; ++pass)
    {
        travel = RangeLos(s, user, los) / VN_PE_SPEED_OF_LIGHT;
        if (!StateAt(m_satPos, sat, lms, travel, options, &s))
        {
            return false;
        }
    }
    f64 range = RangeLos(s, user, los);
    // Example: a range of 2.1e7 m with zero clock correction gives a code delay of about -0.07005
    // s.
    e->codeDelay = -(range - s.clockCorr * VN_PE_SPEED_OF_LIGHT) / VN_PE_SPEED_OF_LIGHT;
    e->rangeRate = -RawRate(s, los) / VN_PE_SPEED_OF_LIGHT;
    e->source = static_cast<i32>(s.orbitSource);
    f64 az = 0.0;
    f64 el = 0.0;
    m_satPos->GetAzElRange(s.pos, user, lla, nullptr, nullptr, &az, &el, nullptr);
    // The casts truncate toward zero; the radian elevation is kept for SetUncertainties.
    e->azimuth = static_cast<u16>(az);
    e->elevation = static_cast<i16>(el);
    *elRad = el * VN_PE_DEG2RAD;
    e->rangeAccel = 0.0;
    if (s.orbitSource != VNPE_SRC_ALMANAC)
    {
        VnPeSvState after;
        VnPeSvState before;
        f64 losAfter[3];
        f64 losBefore[3];
        if (!StateAt(m_satPos, sat, lms + kAccelStepMs, travel, options, &after) ||
            !StateAt(m_satPos, sat, lms - kAccelStepMs, travel, options, &before))
        {
            return false;
        }
        RangeLos(after, user, losAfter);
        RangeLos(before, user, losBefore);
        // This is a central difference over a 2 s span, from states at lms ± 1 s: the rate change
        // times 0.5 is per second, and dividing by c gives units of 1/s.
        e->rangeAccel =
            -(RawRate(after, losAfter) - RawRate(before, losBefore)) * 0.5 / VN_PE_SPEED_OF_LIGHT;
    }
    return true;
}

void VnPeRangeAidGen::SetUncertainties(const VnAsstPos& pos, u32 posSource, f64 elRad,
                                       VnPeRangeAidEntry* e) const
{
    // Example: with h 3000 m, v 300 m and elevation 30°, the delay uncertainty is (2598 + 150) m /
    // c ≈ 9.17e-6 s. The rate uncertainty is 3015 m × 0.00019 ≈ 0.573 m/s, ≈ 1.91e-9 s/s, before
    // the dynamics floor raises it.
    f64 h = pos.horizontalUncM;
    f64 v = pos.verticalUncM;
    if (posSource == VNPE_REFPOS_NV)
    {
        h = h < kStoredHorizUnc ? kStoredHorizUnc : h;
        v = v < kStoredVertUnc ? kStoredVertUnc : v;
    }
    // Below the horizon the satellite is dropped at the next pass; its uncertainty stays positive.
    f64 el = elRad < 0.0 ? 0.0 : elRad;
    e->codeDelayUnc = (h * std::cos(el) + v * std::sin(el)) / VN_PE_SPEED_OF_LIGHT;
    e->rangeRateUnc = DynamicsFloor(std::sqrt(h * h + v * v) * kRatePerMetre / VN_PE_SPEED_OF_LIGHT,
                                    m_refPos->GetUserDyn());
}

// A dynamics value past the table gets a floor of 0, as static does. Only a raised rate is logged,
// with the floor in parts per 10^9.
f64 VnPeRangeAidGen::DynamicsFloor(f64 rateUnc, u32 dyn)
{
    f64 floor =
        dyn < sizeof(kDynamicsFloor) / sizeof(kDynamicsFloor[0]) ? kDynamicsFloor[dyn] : 0.0;
    if (rateUnc >= floor)
    {
        return rateUnc;
    }
    VNPE_LOG(LOG_DEV05 + LOG_DEBUG, "<RNGAID> dDopplerUncPpu %1.0fppu\n", floor * 1e9);
    return floor;
}

// All aiding is cleared, including host entries, leaving one host-sourced entry with zero code
// delay, rate and acceleration.
bool VnPeRangeAidGen::AddFixedEntry(u32 sat)
{
    if (sat < kFirstSat || sat >= kFirstSat + kSatRange)
    {
        VNPE_LOG(LOG_DEV01 + LOG_WARNING, "VnPeRangeAidGen: no fixed entry for satellite %lu\n",
                 VnLu(sat));
        return false;
    }
    ClearAiding(1);
    VnPeRangeAidEntry* e = FindOrAdd(sat);
    *e = VnPeRangeAidEntry();
    e->satellite = static_cast<u16>(sat);
    e->codeDelayUnc = kFixedDelayUnc;
    e->azimuth = kFixedAzimuth;
    e->elevation = kFixedElevation;
    e->source = VNPE_SRC_HOST;
    return true;
}

// After the drop, and only with valid time, the satellite is recomputed from almanac only, at the
// header's chip time. A chip time at or below zero becomes 0.
void VnPeRangeAidGen::DropSat(u16 sat)
{
    Free(sat);
    m_satPos->InvalidateSat(sat);
    if (!m_time->IsTimeValid())
    {
        return;
    }
    VnGpsTime gps;
    f64 correction = 0.0;
    m_time->GetPreciseGpsTime(m_header.refLms, &gps, &correction);
    f64 chip = static_cast<f64>(m_header.refLms) - correction;
    ComputeEntry(sat, chip > 0.0 ? static_cast<u32>(chip) : 0u, VNPE_SAT_FROM_ALM);
}

// Only satellites already held take the filter's rate, sign flipped. Their marks spare them the
// dynamics floor at the next Propagate. Moving sets the user dynamics to moving; false leaves them
// unchanged.
void VnPeRangeAidGen::UpdateDopplerAiding(const VnPeDopplerAidItem* items, u32 count, f64 oscOffset,
                                          f64 oscUnc, bool moving)
{
    for (u32 k = 0; k < count; ++k)
    {
        VnPeRangeAidEntry* e = Find(items[k].satellite);
        if (e)
        {
            e->rangeRate = -items[k].rangeRate;
            e->rangeRateUnc = items[k].sigma;
            m_filterRates.Add(items[k].satellite);
        }
    }
    m_osc->SetOscOff(oscOffset, oscUnc);
    if (moving)
    {
        m_refPos->SetUserDyn(VNPE_USR_MOVING);
    }
}

// The time is ignored: the stored delay is returned as last computed or propagated.
bool VnPeRangeAidGen::GetCodeDelay(u16 prn, u32, f64* codeDelay)
{
    const VnPeRangeAidEntry* e = Find(prn);
    if (!e)
    {
        return false;
    }
    *codeDelay = e->codeDelay;
    return true;
}

void VnPeRangeAidGen::WriteLog() const
{
    if (!VnSlogRecord::IsOutputEnabled(nullptr))
    {
        return;
    }
    VnSlogRecord record(VN_SLOG_RA, kLogVersion);
    // The count is written as a u8, followed by each entry's fields in struct order.
    record.PutU8(m_entries.Count());
    record.PutI32(static_cast<i32>(m_header.refLms));
    record.PutF64(m_header.timeOfWeek);
    for (VnArrayIter it(m_entries); it.HasMore();)
    {
        const VnPeRangeAidEntry& e = *GetEntry(it.Next());
        record.PutI16(static_cast<i16>(e.satellite));
        record.PutU32(e.age);
        record.PutU32(e.flags);
        record.PutU32(e.reserved);
        record.PutF64(e.codeDelay);
        record.PutF64(e.codeDelayUnc);
        record.PutF64(e.rangeRate);
        record.PutF64(e.rangeRateUnc);
        record.PutF64(e.rangeAccel);
        record.PutU16(e.azimuth);
        record.PutI16(e.elevation);
        record.PutI32(e.source);
    }
    record.Emit(nullptr);
}
