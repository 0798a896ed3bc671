// Packing one update's filter measurements: the time offset, the best pseudoranges, the altitude
// and the best range rates, with satellites on multipath probation held back.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kfpack.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

// Module name passed to every assertion and log call in this file.
static const char kModule[] = "vnpe_kfpack";

namespace
{

// Short name for the table entry type whose status bits (usable, packed, strong) the packing reads
// and sets.
typedef VnPeMsmtEntry E;

// Room of a full packing and its parts.
const u32 kPrRoom = 12;
// The bit-sync restriction waits for this many bit-synchronised satellites (a first fix's four
// pseudoranges and one to check them with) while at least kUsableToLift are usable.
const u32 kBitSyncedForFix = 5;
// Used in ApplyBitSyncRestriction: with 7 usable and 3 bit-synchronised the restriction is lifted,
// while with 4 usable and 3 synchronised it stays.
const u32 kUsableToLift = 5;
// When the room is below this, the pseudoranges get half of what remains after the two fixed
// records, for example room 10 gives (10 - 2) / 2 = 4; otherwise they get kPrRoom.
const u32 kSmallRoom = 14;   // below it the pseudoranges take half
const u32 kFixedRecords = 2; // time and altitude
// Time-offset variance above which the time record is packed, s^2.
const f64 kDtsVarMax = 1e-8;
// Strong satellites (dBm), and how many candidates probation leaves: with few strong ones, and
// otherwise.
const f64 kStrongLevel = -130.0;
// A strong candidate is one above kStrongLevel. With fewer than four of them, probation removal
// stops once 8 candidates are left; with four or more it stops at 6.
const u32 kStrongNeeded = 4;
const u32 kKeepWeak = 8;
const u32 kKeepStrong = 6;
// Multipath probation: how long (ms) and how near (m).
const u32 kProbationMs = 300000;
// Compared against the horizontal distance between the place a multipath entry was recorded and
// the current track position.
const f64 kProbationDistM = 150.0;
// A satellite that is present with this detail now is taken off probation at once.
const u32 kDetailClean = 1;
// Score terms (lower is better).
const f64 kScoreYoung = 100000.0; // time in track below kYoungMs
const u32 kYoungMs = 2000;
const f64 kScoreWeak = 10000.0; // detail 0 at or below kWeakLevel
const f64 kWeakLevel = -144.0;
const f64 kScoreVeryWeak = 1000000.0; // below kVeryWeakLevel
const f64 kVeryWeakLevel = -154.0;
const f64 kScoreSbasWeak = 1000.0; // SBAS below kSbasWeakLevel
const f64 kSbasWeakLevel = -133.0;
const f64 kScoreMultipath = 100.0; // range rate, detail 3
const f64 kScoreProbationStep = 100.0;
// Probation age is counted in units of 10 s, rounded and clamped to 1..9. The term (10 - a) * 100
// gives 0 off probation. For an entry 34 s old, a = 3 and the term is 700, so newer probation
// costs more.
const f64 kProbationAgeUnitMs = 10000.0;
const i32 kProbationNone = 10;
// First fix with detail 2 or more: sigma cap and the shortening of long-tracked ranges, m.
const f64 kFirstFixSigmaCap = 10.0;
const f64 kFirstFixShortenM = 10.0;
const u32 kFirstFixLongTrackMs = 10000;
const u32 kDetailHigh = 2;
// Altitude measurement: sigmas (m) and distances.
const f64 kAltSigmaFar = 2000.0;
// This is 40 km squared. Beyond that distance from the initial position the altitude sigma is
// fixed at kAltSigmaFar.
const f64 kAltFarDist2 = 1.6e9;
const f64 kAltSigmaMin = 100.0;
const f64 kAltSigmaCap = 400.0;
// The sigma grows as sqrt(sigma0^2 + d^2 * 0.01). With sigma0 = 100 m and d = 1000 m it is
// sqrt(10000 + 10000), about 141 m, and it is capped at max(sigma0, 400).
const f64 kAltGrowth = 0.01;
const f64 kAltSigmaNoSolution = 400.0;
// A time uncertainty above this sets t = 1 in DecideAltMeas, which raises each satellite-count
// threshold by one.
const u32 kCoarseTimeUncUs = 12000;
const f64 kFastSpeed = 20.0; // m/s
const u32 kDetailMultipathScore = 3;
// The update counts the time as known below this uncertainty, us.
const u32 kTimeOkUs = 20000;
// IDs 1..32 are counted as GPS for the frame-lock count and 33..51 as SBAS.
const u16 kLastGps = 32;
const u16 kFirstSbas = 33;
const u16 kLastSbas = 51;

bool IsSbasId(u16 id)
{
    return id >= kFirstSbas && id <= kLastSbas;
}

// (score, id) pairs sorted ascending; ties keep id order.
struct Ranked
{
    // Lower scores rank first.
    f64 score;
    u16 svId;
};

// Insertion sort that shifts only on a strictly greater score, so equal scores keep their
// insertion order. The callers insert in ascending ID, which gives the tie order by ID.
void SortRanked(Ranked* r, u32 n)
{
    for (u32 i = 1; i < n; ++i)
    {
        const Ranked x = r[i];
        u32 j = i;
        for (; j > 0 && r[j - 1].score > x.score; --j)
        {
            r[j] = r[j - 1];
        }
        r[j] = x;
    }
}

// Adds the penalties that apply to both pseudoranges and range rates. Detail 0 at -150 dBm scores
// 10000, and at -155 dBm it scores 1010000 because the weak and very-weak terms both apply. An
// SBAS satellite at -140 dBm scores 1000.
f64 ScoreTerms(const VnMeasSv& m, u32 detail)
{
    f64 s = 0.0;
    if (m.epochCount < kYoungMs)
    {
        s += kScoreYoung;
    }
    if (detail == 0 && m.strength <= kWeakLevel)
    {
        s += kScoreWeak;
    }
    if (m.strength < kVeryWeakLevel)
    {
        s += kScoreVeryWeak;
    }
    if (IsSbasId(m.svId) && m.strength < kSbasWeakLevel)
    {
        s += kScoreSbasWeak;
    }
    return s;
}

// Removes id from the first n of r; true when it was there.
bool RemoveRanked(Ranked* r, u32* n, u16 id)
{
    // Shifts the later entries down one place, so the remaining ranking keeps its order.
    for (u32 i = 0; i < *n; ++i)
    {
        if (r[i].svId == id)
        {
            for (u32 j = i + 1; j < *n; ++j)
            {
                r[j - 1] = r[j];
            }
            --*n;
            return true;
        }
    }
    return false;
}

} // namespace

// The score is the probation term, plus the shared penalties, plus the receiver uncertainty
// converted to metres by the speed of light. Only the first probation entry with a matching ID
// counts.
f64 VnPeMeasPacker::PrScore(const VnMeasSv& m, const VnPeMpProbation* probation, u32 count,
                            u32 measTime) const
{
    i32 a = kProbationNone;
    for (u32 i = 0; i < count; ++i)
    {
        if (probation[i].svId == m.svId)
        {
            // The u32 difference is cast to i32, so a wrap of the chip-millisecond counter still
            // gives a small age. A negative age clamps to a = 1.
            const f64 age = static_cast<i32>(measTime - probation[i].time) / kProbationAgeUnitMs;
            a = VnRoundToI32(age);
            a = a < 1 ? 1 : (a > 9 ? 9 : a);
            break;
        }
    }
    return (kProbationNone - a) * kScoreProbationStep + ScoreTerms(m, SvDetail(m.svId)) +
           SvRxUnc(m) * VN_PE_SPEED_OF_LIGHT;
}

// Detail 3 adds the multipath penalty. The Doppler uncertainty times the speed of light adds to
// the shared penalties.
f64 VnPeMeasPacker::RrScore(const VnMeasSv& m) const
{
    const u32 detail = SvDetail(m.svId);
    return (detail == kDetailMultipathScore ? kScoreMultipath : 0.0) + ScoreTerms(m, detail) +
           m.dopplerUnc * VN_PE_SPEED_OF_LIGHT;
}

// Keeps the multipath entries recorded less than 300 s ago and within 150 m of the track position.
// It drops any satellite that is present now with clean detail. The result in out is ordered
// newest first and, at equal time, by smaller residual; the return value is the count.
u32 VnPeMeasPacker::GetMpProbation(const VnPePackInputs& in, VnPeMpProbation* out)
{
    VN_ASSERT(kModule, out != nullptr);
    const VnPeKfPrep& p = m_stPrep;
    const u32 now = in.measTime;
    // Both points carry zero altitude, so only the horizontal position decides the distance.
    const f64 track[3] = {in.trackLla[0], in.trackLla[1], 0.0};
    u32 n = 0;
    for (u32 i = 0; i < p.mpCount; ++i)
    {
        const VnPeMpEntry& mp = p.mp[i];
        // The difference is unsigned, so an entry time ahead of now wraps to a large value and the
        // entry is skipped.
        if (now - mp.time >= kProbationMs)
        {
            continue;
        }
        if (m_msmt && m_msmt->HasMeas() && m_msmt->PresentSet().IsMember(mp.svId) &&
            SvDetail(mp.svId) == kDetailClean)
        {
            continue;
        }
        const f64 where[3] = {mp.lat1e6 * 1e-6, mp.lon1e6 * 1e-6, 0.0};
        if (HorizDist(where, track) >= kProbationDistM)
        {
            continue;
        }
        // Newest first, then by residual.
        VnPeMpProbation x = {mp.svId, mp.time, mp.residM};
        // Moves earlier entries back while x is strictly newer, or equally new with a smaller
        // residual. Entries that are fully equal keep their arrival order.
        u32 j = n++;
        for (; j > 0; --j)
        {
            const VnPeMpProbation& y = out[j - 1];
            const i32 newer = static_cast<i32>(x.time - y.time);
            if (newer < 0 || (newer == 0 && x.residM >= y.residM))
            {
                break;
            }
            out[j] = y;
        }
        out[j] = x;
    }
    if (n > 0)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Mp Probation SvIds:");
        for (u32 i = 0; i < n; ++i)
        {
            VNPE_LOG(kSkfDebug, "%d ", out[i].svId);
        }
        VNPE_LOG(kSkfDebug, "\n");
    }
    return n;
}

// Returns false, leaving meas untouched, when there is no table, no measurement or the satellite
// is absent. SBAS takes the raw sub-millisecond range and the receiver uncertainty. The other
// satellites take the smoothed range and sigma held in the table entry.
bool VnPeMeasPacker::PackOnePr(SkfMeas* meas, u16 svId, u32 fixCount)
{
    VN_ASSERT(kModule, meas != nullptr && svId >= 1 && svId <= VnPeMsmtMgr::kLastId);
    if (!m_msmt || !m_msmt->HasMeas() || !m_msmt->PresentSet().IsMember(svId))
    {
        return false;
    }
    const VnMeasSv& m = m_msmt->GetSvMeas(svId);
    const VnPeMsmtEntry& e = m_msmt->GetEntry(svId);
    meas->Reset();
    meas->kind = SKF_MEAS_PR;
    meas->time = m_msmt->GetMeasTime();
    meas->svId = svId;
    if (IsSbasId(svId))
    {
        meas->value = e.subMsPr * VNPE_M_PER_MS;
        meas->sigma = SvRxUnc(m) * VN_PE_SPEED_OF_LIGHT;
    }
    else
    {
        meas->value = e.smoothedRange;
        meas->sigma = e.smoothedSigma;
    }
    meas->signal = m.strength;
    meas->use = 1;
    meas->use2 = 1;
    meas->prIntMs = e.wholeMs;
    // The 20-ms alignment trusts only a bit edge of the current bit lock.
    meas->bitEdgeMs = BitLockedNow(svId) ? e.bitEdgeMs : -1;
    // On the first fix, a satellite with detail 2 or more gets its sigma capped at 10 m. A
    // satellite tracked longer than kFirstFixLongTrackMs also has 10 m taken off its range.
    if (SvDetail(svId) >= kDetailHigh && fixCount == 0)
    {
        meas->sigma = std::fmin(meas->sigma, kFirstFixSigmaCap);
        if (m.epochCount > kFirstFixLongTrackMs)
        {
            meas->value -= kFirstFixShortenM;
        }
    }
    return true;
}

// Fills a range-rate record from the Doppler with its sign reversed and scaled by the speed of
// light. use2 follows the entry's strong bit, and PackRrMeas only widens records with use2 set.
bool VnPeMeasPacker::PackOneRr(SkfMeas* meas, u16 svId)
{
    VN_ASSERT(kModule, meas != nullptr && svId >= 1 && svId <= VnPeMsmtMgr::kLastId);
    if (!m_msmt || !m_msmt->HasMeas() || !m_msmt->PresentSet().IsMember(svId))
    {
        return false;
    }
    const VnMeasSv& m = m_msmt->GetSvMeas(svId);
    meas->Reset();
    meas->kind = SKF_MEAS_RR;
    meas->value = m.doppler * -VN_PE_SPEED_OF_LIGHT;
    meas->sigma = m.dopplerUnc * VN_PE_SPEED_OF_LIGHT;
    meas->use = 1;
    meas->use2 = m_msmt->GetEntry(svId).Has(E::kRrStrong) ? 1 : 0;
    meas->signal = m.strength;
    meas->svId = svId;
    meas->time = m_msmt->GetMeasTime();
    return true;
}

// Converts the time offset from ms to s and the uncertainty from us to s, so 5000 us becomes a
// 0.005 s sigma. The sigma is kept in the prep as clockTimeSigma.
bool VnPeMeasPacker::PackTimeMeas(const VnPePackInputs& in, SkfMeas* meas)
{
    VN_ASSERT(kModule, meas != nullptr);
    if (!m_msmt || !m_msmt->IsEpochUsable())
    {
        return false;
    }
    meas->Reset();
    meas->kind = SKF_MEAS_TIME;
    meas->value = in.dtsBaseMs * 0.001;
    meas->sigma = in.timeUncUs * 1e-6;
    meas->use = 1;
    meas->use2 = 1;
    meas->time = in.measTime;
    m_stPrep.clockTimeSigma = meas->sigma;
    return true;
}

// Builds the altitude record into m_stPrep.altMeas rather than into a list. PackSkfMeasAll copies
// it in later when in.altPresent is set. The value is always the initial altitude, and only the
// sigma depends on the given position.
void VnPeMeasPacker::PackAltMeas(const VnPePackInputs& in, f64 lat, f64 lon, bool log)
{
    const f64 at[3] = {lat, lon, 0.0};
    const f64 d2 = HorizDist2(at, in.initLla);
    const f64 sigma0 = std::fmax(m_stPrep.in.initAltUnc, kAltSigmaMin);
    f64 sigma = kAltSigmaFar;
    if (d2 <= kAltFarDist2)
    {
        sigma = std::sqrt(sigma0 * sigma0 + d2 * kAltGrowth);
        const f64 cap = std::fmax(sigma0, kAltSigmaCap);
        if (sigma > cap)
        {
            sigma = cap;
        }
    }
    SkfMeas& a = m_stPrep.altMeas;
    a.Reset();
    a.value = in.initLla[2];
    a.sigma = sigma;
    a.kind = SKF_MEAS_ALT;
    a.time = in.measTime;
    a.use = 1;
    a.use2 = 1;
    m_host.PackAltPresent(true);
    m_stPrep.altUsed = 1;
    if (log)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Alt meas:%1.0fm sigma:%1.0fm\n", a.value, a.sigma);
    }
}

// Candidates must be prepared, usable and not already packed, and the host must not leave them
// out. Probation satellites are removed in probation order, newest first, while more than keep
// remain. With 10 candidates, 5 of them strong, keep is 6, so at most 4 are removed. Each packed
// satellite gets its packed bit, so a later call skips it. PackSkfMeasAll asserts the table before
// calling this.
u32 VnPeMeasPacker::PackPrMeas(const VnPePackInputs& in, SkfMeas* list, u32 room,
                               const VnPeMpProbation* probation, u32 count, VnSet* removed)
{
    VN_ASSERT(kModule, list != nullptr && removed != nullptr);
    Ranked r[VnSet::kMaxIds];
    u32 n = 0;
    u32 strong = 0;
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        const VnPeMsmtEntry& e = m_msmt->GetEntry(id);
        if (!IsPrepared(id) || !e.Has(E::kPrUsable) || e.Has(E::kPrPacked) ||
            m_host.PackLeftOut(id))
        {
            continue;
        }
        const VnMeasSv& m = m_msmt->GetSvMeas(id);
        strong += m.strength > kStrongLevel ? 1 : 0;
        r[n].score = PrScore(m, probation, count, in.measTime);
        r[n].svId = id;
        ++n;
    }
    SortRanked(r, n);
    const u32 keep = strong < kStrongNeeded ? kKeepWeak : kKeepStrong;
    for (u32 i = 0; i < count && n > keep; ++i)
    {
        if (RemoveRanked(r, &n, probation[i].svId))
        {
            // The removed set lets PackRrMeas drop the same satellites' range rates.
            removed->Add(probation[i].svId);
            ++m_stPrep.probationRemoved;
        }
    }
    u32 packedCount = 0;
    // A failed PackOnePr leaves its slot free for the next candidate in the ranking.
    for (u32 i = 0; i < n && packedCount < room; ++i)
    {
        if (PackOnePr(&list[packedCount], r[i].svId, in.fixCount))
        {
            m_msmt->GetEntry(r[i].svId).Set(E::kPrPacked);
            ++packedCount;
        }
    }
    if (removed->IsNonEmpty())
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Rmv Mp Probation SvIds: ");
        LogSet(*removed);
    }
    return packedCount;
}

// Works like PackPrMeas, but filters on the range-rate bits, optionally only strong ones. It drops
// only the probation satellites whose pseudoranges were already removed, and it adds nothing to
// the removal count.
u32 VnPeMeasPacker::PackRrMeas(SkfMeas* list, u32 room, bool skipPacked, bool inflate,
                               bool needStrong, const VnPeMpProbation* probation, u32 count,
                               const VnSet& removed)
{
    VN_ASSERT(kModule, list != nullptr);
    Ranked r[VnSet::kMaxIds];
    u32 n = 0;
    u32 strong = 0;
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        const VnPeMsmtEntry& e = m_msmt->GetEntry(id);
        if (!IsPrepared(id) || !e.Has(E::kRrUsable) || (needStrong && !e.Has(E::kRrStrong)) ||
            (skipPacked && e.Has(E::kRrPacked)))
        {
            continue;
        }
        const VnMeasSv& m = m_msmt->GetSvMeas(id);
        strong += m.strength > kStrongLevel ? 1 : 0;
        r[n].score = RrScore(m);
        r[n].svId = id;
        ++n;
    }
    SortRanked(r, n);
    const u32 keep = strong < kStrongNeeded ? kKeepWeak : kKeepStrong;
    for (u32 i = 0; i < count && n > keep; ++i)
    {
        if (removed.IsMember(probation[i].svId))
        {
            RemoveRanked(r, &n, probation[i].svId);
        }
    }
    u32 packedCount = 0;
    for (u32 i = 0; i < n && packedCount < room; ++i)
    {
        if (PackOneRr(&list[packedCount], r[i].svId))
        {
            m_msmt->GetEntry(r[i].svId).Set(E::kRrPacked);
            ++packedCount;
        }
    }
    // Few range rates weigh too much on the velocity: widen the strong ones.
    if (inflate && packedCount >= 1 && packedCount <= 3)
    {
        // One or two range rates get their sigmas tripled; three get them doubled.
        const f64 k = packedCount <= 2 ? 3.0 : 2.0;
        for (u32 i = 0; i < packedCount; ++i)
        {
            if (list[i].use2)
            {
                list[i].sigma *= k;
            }
        }
    }
    return packedCount;
}

// The order is: the time record when its variance exceeds 1e-8 s^2, then the pseudoranges, then
// the altitude copy, then the strong range rates. With room 10 and the time packed, the
// pseudoranges get 4, the altitude makes 6, and the range rates get min(10 - 4 - 2, 10 - 6) = 4.
u32 VnPeMeasPacker::PackSkfMeasAll(const VnPePackInputs& in, SkfMeas* list, u32 room)
{
    VN_ASSERT(kModule, list != nullptr && room >= 1 && m_msmt != nullptr);
    u32 n = 0;
    // Reset here so the removal count covers this packing only.
    m_stPrep.probationRemoved = 0;
    if (in.timeVar > kDtsVarMax && m_msmt->IsEpochUsable() && PackTimeMeas(in, &list[n]))
    {
        ++n;
    }
    VnPeMpProbation probation[VnPeKfPrep::kMpEntries];
    const u32 count = GetMpProbation(in, probation);
    // Half of what the fixed records leave, when the room is small.
    const u32 half = room > kFixedRecords ? (room - kFixedRecords) / 2 : 0;
    u32 prRoom = room < kSmallRoom ? half : kPrRoom;
    prRoom = prRoom < room - n ? prRoom : room - n;
    VnSet removed;
    n += PackPrMeas(in, list + n, prRoom, probation, count, &removed);
    if (in.altPresent && n < room)
    {
        list[n++] = m_stPrep.altMeas;
    }
    // Reserved from the planned pseudorange room rather than the packed count, so room the
    // pseudoranges leave unused does not pass to the range rates.
    const u32 rrRoom0 = room > prRoom + kFixedRecords ? room - prRoom - kFixedRecords : 0;
    const u32 rrRoom = rrRoom0 < room - n ? rrRoom0 : room - n;
    n += PackRrMeas(list + n, rrRoom, true, true, true, probation, count, removed);
    return n;
}

// Counts the prepared, usable pseudoranges into *usable, and the good ones among them (detail
// below 3 and stronger than -144 dBm). It then decides whether to build the altitude record.
void VnPeMeasPacker::DecideAltMeas(const VnPePackInputs& in, u32* usable)
{
    VN_ASSERT(kModule, usable != nullptr && m_msmt != nullptr);
    u32 n = 0;
    u32 good = 0;
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        if (!IsPrepared(id) || !m_msmt->GetEntry(id).Has(E::kPrUsable))
        {
            continue;
        }
        ++n;
        const VnMeasSv& m = m_msmt->GetSvMeas(id);
        good += SvDetail(id) < kDetailMultipathScore && m.strength > kWeakLevel ? 1 : 0;
    }
    *usable = n;
    const u32 t = in.timeUncUs > kCoarseTimeUncUs ? 1 : 0;
    if (!in.hasSolution)
    {
        // Without a solution the altitude is used only with exactly 3 pseudoranges, or 4 when the
        // time is coarse. It is placed at the initial position with a fixed 400 m sigma.
        if ((n == 4 && t) || n == 3)
        {
            PackAltMeas(in, in.initLla[0], in.initLla[1], false);
            m_stPrep.altMeas.sigma = kAltSigmaNoSolution;
        }
        return;
    }
    bool use = false;
    VnPeCityAlt city;
    if (m_stPrep.in.timeStale)
    {
        // With stale time, or with no city altitude, the altitude is used at up to t + 3
        // pseudoranges; the two tests are the same for integers.
        use = n < t + 4;
    }
    else if (!m_host.PackCityAltitude(&city))
    {
        use = n <= t + 3;
    }
    else
    {
        // With a city altitude it is left out only when good exceeds t + 4 and also good exceeds t
        // + 6 or the speed is at least 20 m/s. At t = 0, good 6 at 25 m/s leaves it out, while
        // good 6 when slow uses it.
        use = !((good > t + 6 || in.trackSpeed >= kFastSpeed) && good > t + 4);
    }
    if (n >= 1 && use)
    {
        PackAltMeas(in, in.lla[0], in.lla[1], true);
        f64 alt = 0.0;
        f32 sigma = 0.0f;
        // Altitude assistance replaces the value and sigma only when the time is fresh, after a
        // first fix and when not flying.
        if (!m_stPrep.in.timeStale && in.fixCount > 0 && !m_stPrep.in.flying &&
            m_host.PackAltAsst(&alt, &sigma))
        {
            m_stPrep.altMeas.value = alt;
            m_stPrep.altMeas.sigma = sigma;
        }
        VNPE_LOG(kSkfDebug, "<SKFNAV>numPrGood:%d\n", static_cast<int>(good));
    }
}

// Outside a pending first update with the restriction on, it only zeroes both counts. Otherwise,
// among the usable pseudoranges in the packed set, it marks each satellite without a current bit
// edge as packed so PackPrMeas skips it. SBAS satellites are marked packed as well.
void VnPeMeasPacker::ApplyBitSyncRestriction(u32* bitSynced, u32* usable)
{
    VN_ASSERT(kModule, bitSynced != nullptr && usable != nullptr && m_msmt != nullptr);
    *bitSynced = 0;
    *usable = 0;
    VnPePrepInputs& in = m_stPrep.in;
    if (!in.bitSyncRestriction || !in.firstUpdatePending)
    {
        return;
    }
    const VnSet& packed = m_msmt->PackedSet();
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        VnPeMsmtEntry& e = m_msmt->GetEntry(id);
        if (!packed.IsMember(id) || !e.Has(E::kPrUsable))
        {
            continue;
        }
        ++*usable;
        if (!IsSbasId(id) && e.bitEdgeMs >= 0 && BitLockedNow(id))
        {
            ++*bitSynced;
        }
        else
        {
            e.Set(E::kPrPacked);
        }
    }
    // Too few bit edges for a first fix of their own: use them all and lift the restriction (the
    // whole milliseconds of the others come from the initial position, and the first update's
    // consistency check stands behind them).
    if (*bitSynced < kBitSyncedForFix && *usable >= kUsableToLift)
    {
        // Clears the packed bit on every usable entry in the packed set, including any that
        // carried it before this call.
        for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
        {
            VnPeMsmtEntry& e = m_msmt->GetEntry(id);
            if (packed.IsMember(id) && e.Has(E::kPrUsable))
            {
                e.Clear(E::kPrPacked);
            }
        }
        in.bitSyncRestriction = 0;
    }
}

// Counts the usable pseudoranges and range rates in set that are not yet packed, optionally only
// strong range rates. It also counts the present ones with detail 2 or more, and the present
// frame-locked GPS satellites, whatever their usable bits. A copy is kept in the prep.
void VnPeMeasPacker::CountMeas(const VnPePackInputs& in, const VnSet& set, VnPeMeasCounts* out,
                               bool needStrong)
{
    VN_ASSERT(kModule, out != nullptr && m_msmt != nullptr);
    *out = VnPeMeasCounts();
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        if (!set.IsMember(id))
        {
            continue;
        }
        const VnPeMsmtEntry& e = m_msmt->GetEntry(id);
        const bool present = m_msmt->HasMeas() && m_msmt->PresentSet().IsMember(id);
        if (e.Has(E::kPrUsable) && !e.Has(E::kPrPacked))
        {
            ++out->pr;
            out->prDetail += present && SvDetail(id) >= kDetailHigh ? 1 : 0;
        }
        if (e.Has(E::kRrUsable) && !e.Has(E::kRrPacked) && (!needStrong || e.Has(E::kRrStrong)))
        {
            ++out->rr;
        }
        if (present && id <= kLastGps && (m_msmt->GetSvMeas(id).flags & VN_MEAS_FL))
        {
            ++out->frameLockedGps;
        }
    }
    out->timeOk = in.timeUncUs < kTimeOkUs ? 1 : 0;
    out->alt = in.altPresent ? 1 : 0;
    m_stPrep.counts = *out;
}

// Marking range rates packed makes PackRrMeas with skipPacked, and CountMeas, pass over them.
void VnPeMeasPacker::RemoveRangeRates()
{
    VN_ASSERT(kModule, m_msmt != nullptr);
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        VnPeMsmtEntry& e = m_msmt->GetEntry(id);
        if (m_msmt->PackedSet().IsMember(id) && e.Has(E::kRrUsable))
        {
            e.Set(E::kRrPacked);
        }
    }
}

// Puts back the pseudoranges of set members in the packed set and adds them to out without
// clearing it first. The range-rate packed bit is cleared on every usable entry, whether it is in
// set or not.
void VnPeMeasPacker::RestoreExcluded(VnSet* out, const VnSet& set)
{
    VN_ASSERT(kModule, out != nullptr && m_msmt != nullptr);
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        VnPeMsmtEntry& e = m_msmt->GetEntry(id);
        if (m_msmt->PackedSet().IsMember(id) && e.Has(E::kPrUsable) && set.IsMember(id))
        {
            e.Clear(E::kPrPacked);
            out->Add(id);
        }
        if (e.Has(E::kRrUsable))
        {
            e.Clear(E::kRrPacked);
        }
    }
}
