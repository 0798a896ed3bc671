// Cost of one Kalman filter update with 8 pseudoranges and 8 range rates from the test data's
// real ephemerides (target: at least 5,000 updates per CPU second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "support/navdata/vnpe_exactmeas.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{

// The GPS week and second of week of the test epoch, and the chip's millisecond count at that
// epoch; they are set into the time manager together, so measurements stamped kLms0 fall at kSow0
// of kWeek.
const u32 kWeek = 1316;
const u32 kLms0 = 1000000;
const double kSow0 = 518400.0 + 1800.0;
// Metres that light travels in one millisecond, used to split a pseudorange into whole
// milliseconds and a remainder.
const double kMs = 299792.458;

void BM_SequentialSkf(benchmark::State& state)
{
    std::vector<VnChipSim::NavRecord> ephs =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    VnPeTest::ExactMeasGen gen(ephs);
    VnPeTimeManager time(nullptr, nullptr, nullptr);
    VnSettingsImpl settings;
    VnPeEphMgr eph(&time, &settings, nullptr, nullptr);
    VnPeAlmMgr alm(&time);
    VnPeWaasMgr waas;
    VnPeIonoMgr iono;
    VnPeOscMgr osc(1e-6, &time);
    VnPeSatPos satPos(&time, &eph, &alm, &waas);
    time.SetCurentAsicLms(kLms0);
    time.SetCurentAsicLms(kLms0, kWeek, static_cast<u32>(kSow0 * 1000.0), 1000);
    // Only PRNs for which the generator has an ephemeris at kSow0 are loaded; EphFor's null result
    // skips the rest.
    for (int prn = 1; prn <= 32; ++prn)
    {
        if (const VnChipSim::NavRecord* e = gen.EphFor(prn, kSow0))
        {
            eph.SetAsstEph(VnPeTest::RinexToAsst(*e), 1);
        }
    }
    VnPeTest::ExactTruth truth = {{35.160875, 139.613837, 70.15}, 12345.678, 45.0};
    std::vector<VnPeTest::ExactSv> svs = gen.At(kSow0, truth, 5.0);
    // The update is timed with exactly 8 satellites; resize keeps the first 8 the generator
    // returned.
    if (svs.size() < 8)
    {
        state.SkipWithError("fewer than 8 satellites");
        return;
    }
    svs.resize(8);
    std::vector<SkfMeas> list;
    // Builds 16 measurements: the 8 pseudoranges first, then the 8 range rates, in the same
    // satellite order.
    for (int kind = 0; kind < 2; ++kind)
    {
        for (const VnPeTest::ExactSv& sv : svs)
        {
            SkfMeas m;
            m.Reset();
            m.kind = kind == 0 ? SKF_MEAS_PR : SKF_MEAS_RR;
            // For example, a pseudorange of 21,000,000 m gives whole = 70 (70 × 299792.458 =
            // 20,985,472.06 m), so value = 14,527.94 m and prIntMs = 70.
            const double whole = std::floor(sv.pseudorange / kMs);
            m.value = kind == 0 ? sv.pseudorange - whole * kMs : sv.rangeRate;
            // Range rates carry no whole-millisecond part and get -1.
            m.prIntMs = kind == 0 ? static_cast<i32>(whole) : -1;
            m.sigma = kind == 0 ? 10.0 : 0.1;
            m.time = kLms0;
            m.use = 1;
            m.use2 = 1;
            m.signal = -130.0;
            m.svId = static_cast<u16>(sv.prn);
            list.push_back(m);
        }
    }

    // No range aid, fix status, reference position, storage flags or dead reckoning: the filter
    // alone is timed.
    VnPeKfLinks links = {&settings, &satPos, &time,   &osc,    &eph,    &iono,
                         &waas,     nullptr, nullptr, nullptr, nullptr, nullptr};
    VnPeKf kf(links);
    kf.SetEpoch(kLms0, 0);
    VnPeSkf& s = kf.m_stSKF;
    std::memcpy(s.initLla, truth.lla, sizeof(s.initLla));
    s.initHorizUnc = 100.0f;
    kf.InitializeKf();
    // A running filter: whole milliseconds known, one update a second.
    s.firstUpdate = 0;
    s.fixCount = 10;
    kf.m_qa.m_stQa.raimState = 0;
    std::vector<SkfMeas> work(list.size());
    for (auto _ : state)
    {
        // Refilled from list on every iteration, so each update starts from the same measurements,
        // whatever SequentialSKF leaves in the array it is given.
        work = list;
        s.dt = 1.0;
        // Clears the satellite cache so no iteration starts from what the previous one stored in
        // it.
        std::memset(static_cast<void*>(&kf.m_stSatCache), 0, sizeof(kf.m_stSatCache));
        kf.SequentialSKF(work.data(), static_cast<u32>(work.size()));
        benchmark::DoNotOptimize(s.updateOk);
    }
    // Only the last iteration's outcome is checked.
    if (!s.updateOk)
    {
        state.SkipWithError("the update failed");
    }
}
BENCHMARK(BM_SequentialSkf);

} // namespace
