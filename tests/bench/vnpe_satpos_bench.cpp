// Cost of a satellite position through the interpolation cache against a direct evaluation of
// the broadcast ephemeris (PRN 1 of the RINEX test file). Target: a cached position costs at most
// a tenth of a direct one.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ephpos.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const u32 kWeek = 1316;
const u32 kLms0 = 1000000;

// The stores with PRN 1's ephemeris, GPS time known ten minutes before its toe.
struct Stores
{
    Stores()
    {
        std::vector<VnChipSim::NavRecord> all =
            VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
        const VnAsstEph asst = VnPeTest::RinexToAsst(all.front());
        prn = asst.svIndex + 1;
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, kWeek, (asst.toe * 16 - 600) * 1000u, 1000000);
        ok = eph.SetAsstEph(asst, VNPE_SRC_HOST) && eph.GetEph(prn, &unpacked);
    }

    u32 prn = 0;
    bool ok = false;
    VnPeEph unpacked{};
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    VnPeEphMgr eph{&time, &settings, nullptr, nullptr};
    VnPeAlmMgr alm{&time};
    VnPeWaasMgr sbas;
    VnPeSatPos sat{&time, &eph, &alm, &sbas};
};

// Requests inside one slot's span: evaluation only.
void BM_SatPosCached(benchmark::State& state)
{
    Stores s;
    if (!s.ok)
    {
        state.SkipWithError("no ephemeris");
        return;
    }
    VnPeSvState out;
    u32 step = 0;
    for (auto _ : state)
    {
        const u32 lms = kLms0 + (step++ % 300) * 100; // 0..29.9 s
        benchmark::DoNotOptimize(s.sat.GetSatPos(s.prn, lms, 0.075, VNPE_SAT_FROM_EPH, &out, true));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SatPosCached);

// One request a second for an hour: an advance (one ephemeris evaluation) every 30 requests.
void BM_SatPosTracking(benchmark::State& state)
{
    Stores s;
    if (!s.ok)
    {
        state.SkipWithError("no ephemeris");
        return;
    }
    VnPeSvState out;
    u32 step = 0;
    for (auto _ : state)
    {
        const u32 lms = kLms0 + (step++ % 3600) * 1000;
        benchmark::DoNotOptimize(s.sat.GetSatPos(s.prn, lms, 0.075, VNPE_SAT_FROM_EPH, &out, true));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SatPosTracking);

void BM_EphDirect(benchmark::State& state)
{
    Stores s;
    VnPeSvState out;
    u32 step = 0;
    for (auto _ : state)
    {
        const f64 tk = -600.0 + (step++ % 300) * 0.1;
        VnPeEphState(s.unpacked, tk, tk, 0.075, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EphDirect);

} // namespace
