/*
 * Drives the position engine's filter one epoch at a time over recorded or simulated observations,
 * and measures what it produces. Load reads the observation and navigation data and applies any
 * configured blunder. It then sorts the ephemerides by transmit time, builds the Engine, and gives
 * it the start's time, ionosphere, optional reference position and one periodic request. Each Step
 * turns one epoch into a measurement set, moves the time store to it, feeds the ephemerides
 * transmitted by then, runs ComputeFix and stores a ReplayEpoch through Record. Summarize,
 * NeuError and EcefToLlaExact turn those records into error statistics against the truth.
 */
#include "vnpe_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "../navdata/vnpe_exactmeas.h"
#include "vnconst.h"
#include "vnposeng/api/VnRequest.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace VnPeTest
{
namespace
{

// Scales of the broadcast ionosphere record (IS-GPS-200): alpha 2^-30, 2^-27, 2^-24, 2^-24;
// beta 2^11, 2^14, 2^16, 2^16.
const int kAlphaExp[4] = {-30, -27, -24, -24};
const int kBetaExp[4] = {11, 14, 16, 16};
// The request state machine hands the filter every present satellite.
const u32 kSatsPerSet = 32;
// Period of the periodic request, ms (the epochs come as the file has them).
const u32 kRequestPeriodMs = 1000;
// Vertical uncertainty of the warm start's reference position, m.
const double kRefVertUncM = 100.0;
// One knot is one nautical mile (1852 m) per hour, about 0.514 m/s.
const double kKnotMps = 1852.0 / 3600.0;
const double kMsPerS = 1000.0;
const double kSPerWeek = 604800.0;
const double kSPerHour = 3600.0;
// Share of the solutions within the 95th percentile.
const double kPercentile = 0.95;

// Adapts malloc and free to the allocator signatures VnRequest::CreatePeriodic takes, so the
// request's memory comes from the host heap.
void* HostAlloc(u32 size)
{
    return std::malloc(size);
}

void HostFree(void* block)
{
    std::free(block);
}

// Counts CPU seconds of the calling thread only, so Step's difference around ComputeFix leaves out
// time other threads spend.
double ThreadCpuS()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Turns a header coefficient into its broadcast integer by dividing by the scale 2^exponent and
// rounding. An alpha0 of 1.118e-8 with exponent −30 gives 1.118e-8 × 2^30 ≈ 12.004, stored as 12.
i8 RawIono(double value, int exponent)
{
    return static_cast<i8>(std::lround(std::ldexp(value, -exponent)));
}

// The fix status reads the filter's dynamics model, and the reference-position store hands the
// filter its position, but the filter is built after both: they reach it through these.
struct LateDynamics : VnPeDynamicsIf
{
    // Answers 0 until the Engine constructor sets kf.
    i32 GetDynamicsModel() const override { return kf ? kf->GetDynamicsModel() : 0; }
    const VnPeKf* kf = nullptr;
};

struct LateInitPos : VnPeInitPosSink
{
    void SetInitPos(const VnAsstPos& pos, u32 ageS) override
    {
        // A position that arrives before kf is set is dropped, not queued.
        if (kf)
        {
            kf->SetInitPos(pos, ageS);
        }
    }
    VnPeKf* kf = nullptr;
};

// Takes a copy so it can sort without touching the caller's vector, then returns the value at rank
// ceil(0.95·n). With ten values, k = ceil(9.5) − 1 = 9 picks the largest; with one value, k = 0
// picks it. Empty input gives 0.
double Percentile(std::vector<double> values)
{
    if (values.empty())
    {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t k = static_cast<size_t>(std::ceil(kPercentile * values.size())) - 1;
    return values[std::min(k, values.size() - 1)];
}

// Gives the root of the mean square; an empty vector gives 0 instead of a division by zero.
double Rms(const std::vector<double>& values)
{
    double sum = 0.0;
    for (double v : values)
    {
        sum += v * v;
    }
    return values.empty() ? 0.0 : std::sqrt(sum / values.size());
}

} // namespace

// The stores in the order they depend on each other.
struct Replay::Engine
{
    // Members are built in declaration order and each takes pointers to members above it, so
    // reordering them would hand a constructor a pointer to an object not yet built. The
    // unique_ptr in Replay keeps these addresses fixed.
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    LateInitPos initPos;
    VnPeAsstPosMgr refPos{&initPos, &time};
    VnPeEphMgr eph{&time, &settings, &refPos, nullptr};
    VnPeAlmMgr alm{&time};
    VnPeWaasMgr waas;
    VnPeIonoMgr iono;
    VnPeOscMgr osc{1e-6, &time};
    VnPeSatPos satPos{&time, &eph, &alm, &waas};
    VnPeRangeAidGen rangeAid{&time, &satPos, &refPos, &eph, &alm, &osc, &waas, &settings};
    LateDynamics dynamics;
    VnPeFixStatus fixStatus{&rangeAid, &time, &osc, &dynamics};
    VnPeMsmtMgr table{&eph};
    VnPeReqBag bag;
    VnPeKfLinks links{&settings, &satPos,   &time,      &osc,    &eph,    &iono,
                      &waas,     &rangeAid, &fixStatus, &refPos, nullptr, nullptr};
    VnPeKf kf{links};

    // The filter is the last member, so the two late adapters can be pointed at it only here,
    // after every member is built.
    Engine()
    {
        dynamics.kf = &kf;
        initPos.kf = &kf;
    }
};

// Converts the truth to latitude, longitude and height once; TruthLla hands it to Summarize's
// callers.
Replay::Replay(const ReplayRun& run) : m_run(run), m_navHeader(), m_truthLla()
{
    EcefToLlaExact(m_run.truthEcef, m_truthLla);
}

Replay::~Replay() = default;

// This and the three accessors below dereference m_engine, which exists only after Load has
// succeeded.
VnPeKf& Replay::Filter()
{
    return m_engine->kf;
}

VnPeMsmtMgr& Replay::Table()
{
    return m_engine->table;
}

VnPeFixStatus& Replay::FixStatus()
{
    return m_engine->fixStatus;
}

VnPeTimeManager& Replay::Time()
{
    return m_engine->time;
}

bool Replay::Load(std::string* error)
{
    // Observations given in memory take precedence; obsPath is read only when none are given.
    if (m_run.observations)
    {
        m_obs = *m_run.observations;
    }
    else if (!ReadRinexObs(m_run.obsPath, &m_obs, error))
    {
        return false;
    }
    if (m_obs.epochs.empty())
    {
        *error = "no observation epoch in " + (m_run.observations ? "memory" : m_run.obsPath);
        return false;
    }
    // Adds blunderM to the code of satellite blunderPrn in epochs blunderFirst up to, but not
    // including, blunderFirst + blunderEpochs, clipped to the file. With blunderFirst 5 and
    // blunderEpochs 3, epochs 5, 6 and 7 change.
    for (size_t i = m_run.blunderFirst;
         i < m_obs.epochs.size() && i < m_run.blunderFirst + m_run.blunderEpochs; ++i)
    {
        for (RinexObsSat& sat : m_obs.epochs[i].sats)
        {
            sat.c1.value += sat.prn == m_run.blunderPrn ? m_run.blunderM : 0.0;
        }
    }
    VnChipSim::NavFile nav;
    if (!VnChipSim::ReadRinexNav(m_run.navPath, &nav, error))
    {
        return false;
    }
    m_navs = nav.records;
    m_navHeader = nav.header;
    // Both are needed: the header's ionosphere feeds GiveStartAssistance and the records feed
    // FeedEphemerides.
    if (m_navs.empty() || !HasIonoUtc(m_navHeader))
    {
        *error = "no ephemeris or ionosphere in " + m_run.navPath;
        return false;
    }
    // Orders by absolute GPS time, week × 604800 + transmit time, so records stay in sequence
    // across a week rollover; stable_sort keeps the file's order among equal times.
    // FeedEphemerides relies on this order to stop at the first record not yet transmitted.
    std::stable_sort(
        m_navs.begin(), m_navs.end(),
        [](const VnChipSim::NavRecord& a, const VnChipSim::NavRecord& b)
        { return a.week * kSPerWeek + a.transmitTime < b.week * kSPerWeek + b.transmitTime; });
    const RinexObsEpoch& first = m_obs.epochs.front();
    const double spanS = m_obs.epochs.back().tagSow - first.tagSow;
    // The set builder gets the first tag and the whole span, so its millisecond offset is settled
    // before any epoch is built.
    m_sets.reset(
        new ObsSetBuilder(m_run.sets, ObsSetBuilder::LmsOffsetAcrossWrap(first.tagSow, spanS)));
    // The Engine is made only after both inputs are good, so a failed Load leaves m_engine empty.
    m_engine.reset(new Engine());
    GiveStartAssistance(m_sets->Lms(first));
    return true;
}

void Replay::GiveStartAssistance(u32 lms0)
{
    Engine& e = *m_engine;
    const RinexObsEpoch& first = m_obs.epochs.front();
    // The counter is set alone first, then again with GPS week, time of week in whole milliseconds
    // and its uncertainty. A first tag of 345600.5 s gives 345600500 ms.
    e.time.SetCurentAsicLms(lms0);
    e.time.SetCurentAsicLms(lms0, static_cast<u16>(first.week),
                            static_cast<u32>(std::lround(first.tagSow * kMsPerS)), m_run.timeUncUs);
    VnAsstIono iono;
    for (int k = 0; k < 4; ++k)
    {
        iono.alpha[k] = RawIono(m_navHeader.alpha[k], kAlphaExp[k]);
        iono.beta[k] = RawIono(m_navHeader.beta[k], kBetaExp[k]);
    }
    e.iono.SetAsstIono(iono);
    if (m_run.warm)
    {
        // Warm start only: the reference lies refOffsetM north of the truth, with that offset as
        // its horizontal uncertainty and kRefVertUncM as its vertical one.
        double lla[3];
        const double ned[3] = {m_run.refOffsetM, 0.0, 0.0};
        OffsetLla(lla, m_truthLla, ned);
        const VnAsstPos pos = {lla[0], lla[1], lla[2], m_run.refOffsetM, kRefVertUncM};
        e.refPos.SetRefPos(pos, VNPE_REFPOS_HOST, nullptr);
    }
    VnRequest* request =
        VnRequest::CreatePeriodic(kRequestPeriodMs, nullptr, &HostAlloc, &HostFree);
    // When creation fails, no request enters the bag, but the filter still gets the common
    // accuracy below.
    if (request)
    {
        request->SetAccuracy(m_run.accuracyM);
        e.bag.AddRequest(request, lms0);
    }
    e.kf.SetCommonReqParms(VnPeCommonReqParms{m_run.accuracyM, 0, 0});
}

// Every ephemeris broadcast by the epoch's time, in the order of transmission.
void Replay::FeedEphemerides(const RinexObsEpoch& epoch)
{
    const double now = epoch.week * kSPerWeek + epoch.tagSow;
    // m_nextNav carries over between calls, so each record is handed over once and every call
    // resumes where the last one stopped.
    for (; m_nextNav < m_navs.size(); ++m_nextNav)
    {
        const VnChipSim::NavRecord& nav = m_navs[m_nextNav];
        if (nav.week * kSPerWeek + nav.transmitTime > now)
        {
            break;
        }
        m_engine->eph.SetAsstEph(RinexToAsst(nav), 1);
    }
}

bool Replay::Step()
{
    // Checked before m_engine is used, so Step on a Replay whose Load never ran returns false
    // because its epoch list is empty.
    if (m_nextEpoch >= m_obs.epochs.size())
    {
        return false;
    }
    Engine& e = *m_engine;
    const RinexObsEpoch& epoch = m_obs.epochs[m_nextEpoch++];
    const VnMeas& set = m_sets->Build(epoch);
    // The time store moves to the set's counter before the ephemerides, table and bag see the
    // epoch, so all of them work on this epoch's time.
    e.time.SetCurentAsicLms(set.time);
    FeedEphemerides(epoch);
    e.table.SetMeas(set, kSatsPerSet);
    e.bag.SetTime(set.time);
    e.fixStatus.SetSvTable(e.table);
    if (!m_run.covarianceReset)
    {
        // The re-initialisation fires once per fix count: it looks done for this one.
        e.kf.m_stPm.lastReinitFix = e.kf.m_stSKF.fixCount;
    }
    // Times only ComputeFix itself, not the bookkeeping around it.
    const double before = ThreadCpuS();
    e.kf.ComputeFix(e.bag, e.table);
    const double cpuS = ThreadCpuS() - before;
    // The bag gets the fix status that ComputeFix just produced before Update runs.
    e.bag.SetFixStatus(*e.fixStatus.Record());
    e.bag.Update();
    u32 svs = 0;
    // Counts entries up to the end marker, stopping at kEntries when a full set has none.
    while (svs < VnMeas::kEntries && set.sv[svs].svId != VnMeasSv::kEndId)
    {
        ++svs;
    }
    Record(epoch, set.time, svs, cpuS);
    return true;
}

void Replay::Record(const RinexObsEpoch& epoch, u32 lms, u32 svs, double cpuS)
{
    Engine& e = *m_engine;
    const VnPeSkf& s = e.kf.m_stSKF;
    const VN_FIX_STATUS& fix = *e.fixStatus.Record();
    ReplayEpoch r = {};
    r.tagSow = epoch.tagSow;
    r.lms = lms;
    r.svs = svs;
    // solnTime must equal this epoch's counter, so a solution left from an earlier epoch is not
    // counted as this one's.
    r.updated = s.updateOk && s.solnTime == lms;
    std::copy(s.lla, s.lla + 3, r.ownLla);
    r.reported = fix.posValid != 0;
    r.fixLla[0] = fix.latitude;
    r.fixLla[1] = fix.longitude;
    r.fixLla[2] = fix.altitude;
    r.speedValid = fix.speedValid != 0;
    // For example, 10 knots gives 10 × 1852/3600 ≈ 5.14 m/s.
    r.speedMps = fix.speedKnots * kKnotMps;
    r.cpuS = cpuS;
    // Bit k of the mask marks slot k as valid for this counter and position.
    const u32 slots = e.kf.m_cAtmos.ValidSlots(lms, s.lla);
    for (u32 k = 0; k < CachedAtmosDelays::kSlots; ++k)
    {
        if (slots & (1u << k))
        {
            ++r.ionoSlots;
            // Stored at a measurement time a few ms either side of the epoch.
            const u32 ahead = lms - e.kf.m_cAtmos.SlotTime(k);
            const u32 behind = e.kf.m_cAtmos.SlotTime(k) - lms;
            // One of the two u32 differences wraps around, and min keeps the real distance. For
            // lms 1000 and a slot at 997, ahead is 3 and behind is 2^32 − 3, so the age is 0.003
            // s.
            const double age = std::min(ahead, behind) / kMsPerS;
            r.ionoMaxAgeS = std::max(r.ionoMaxAgeS, age);
            r.ionoMeanAgeS += age;
        }
    }
    // Takes the mean over valid slots only, and 0 when there are none.
    r.ionoMeanAgeS = r.ionoSlots ? r.ionoMeanAgeS / r.ionoSlots : 0.0;
    m_epochs.push_back(r);
}

ReplayStats Summarize(const std::vector<ReplayEpoch>& epochs, const double truthLla[3],
                      ReplaySolution which)
{
    // Skips epochs without a solution of the chosen kind. Times count from the run's first epoch,
    // not from the first solution.
    ReplayStats st = {};
    st.epochs = static_cast<u32>(epochs.size());
    st.firstIndex = -1;
    std::vector<double> horiz, vert;
    // Sums of the up error's fit against time (hours after the first epoch).
    double st1 = 0.0, stt = 0.0, su = 0.0, stu = 0.0;
    for (size_t i = 0; i < epochs.size(); ++i)
    {
        const ReplayEpoch& e = epochs[i];
        const bool own = which == ReplaySolution::kOwn;
        if (!(own ? e.updated : e.reported))
        {
            continue;
        }
        if (st.firstIndex < 0)
        {
            st.firstIndex = static_cast<int>(i);
            st.firstS = e.tagSow - epochs.front().tagSow;
        }
        double neu[3];
        NeuError(own ? e.ownLla : e.fixLla, truthLla, neu);
        const double h = std::hypot(neu[0], neu[1]);
        const double v = neu[2];
        for (int k = 0; k < 3; ++k)
        {
            st.meanNeu[k] += neu[k];
        }
        const double hours = (e.tagSow - epochs.front().tagSow) / kSPerHour;
        st1 += hours;
        stt += hours * hours;
        su += v;
        stu += hours * v;
        horiz.push_back(h);
        // The vertical RMS, 95th percentile and maximum use the magnitude of the up error, while
        // the mean and the trend keep its sign.
        vert.push_back(std::fabs(v));
        st.horizMax = std::max(st.horizMax, h);
        st.vertMax = std::max(st.vertMax, std::fabs(v));
    }
    st.solutions = static_cast<u32>(horiz.size());
    const double n = static_cast<double>(st.solutions);
    for (int k = 0; k < 3 && n > 0.0; ++k)
    {
        st.meanNeu[k] /= n;
    }
    // Slope = (nΣtu − ΣtΣu)/(nΣt² − (Σt)²). With up errors of 0 m at 0 h and 2 m at 1 h, spread =
    // 2·1 − 1 = 1 and slope = (2·2 − 1·2)/1 = 2 m/h. A spread of 0, as with fewer than two
    // distinct times, gives a trend of 0.
    const double spread = n * stt - st1 * st1;
    st.vertTrendMph = spread > 0.0 ? (n * stu - st1 * su) / spread : 0.0;
    st.horizRms = Rms(horiz);
    st.vertRms = Rms(vert);
    st.horiz95 = Percentile(horiz);
    st.vert95 = Percentile(vert);
    return st;
}

// Takes the difference of the two positions in ECEF, then rotates it into north, east and up axes
// at the truth's latitude and longitude.
void NeuError(const double lla[3], const double truthLla[3], double neu[3])
{
    double a[3], b[3];
    LlaToEcefExact(lla, a);
    LlaToEcefExact(truthLla, b);
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double lat = truthLla[0] * M_PI / 180.0;
    const double lon = truthLla[1] * M_PI / 180.0;
    neu[0] = -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] +
             std::cos(lat) * d[2];
    neu[1] = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    neu[2] = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] +
             std::sin(lat) * d[2];
}

// vert keeps its sign: positive when the position is above the truth.
void HorizVertError(const double lla[3], const double truthLla[3], double* horiz, double* vert)
{
    double neu[3];
    NeuError(lla, truthLla, neu);
    *horiz = std::hypot(neu[0], neu[1]);
    *vert = neu[2];
}

void EcefToLlaExact(const double ecef[3], double lla[3])
{
    // WGS-84 semi-major axis and first eccentricity squared.
    const double a = 6378137.0;
    const double e2 = 6.69437999014e-3;
    const double p = std::hypot(ecef[0], ecef[1]);
    // Starts from the latitude for zero height. Each pass recomputes the prime-vertical radius n,
    // then the height, then the latitude; there are ten passes and no convergence test.
    double lat = std::atan2(ecef[2], p * (1.0 - e2));
    double h = 0.0;
    // Fixed-point iteration: converges to far below a millimetre within ten steps.
    for (int k = 0; k < 10; ++k)
    {
        const double n = a / std::sqrt(1.0 - e2 * std::sin(lat) * std::sin(lat));
        h = p / std::cos(lat) - n;
        lat = std::atan2(ecef[2], p * (1.0 - e2 * n / (n + h)));
    }
    lla[0] = lat * 180.0 / M_PI;
    lla[1] = std::atan2(ecef[1], ecef[0]) * 180.0 / M_PI;
    lla[2] = h;
}

} // namespace VnPeTest
