// The whole engine in process against the sky of the test data's station: the position engine
// through its host interface, the measurement engine inside it, the chip simulator behind an
// in-process port, on a virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/e2e/E2eRun.h"
#include "support/e2e/E2eSweep.h"

namespace
{

using VnE2e::Fix;
using VnE2e::Gga;
using VnE2e::RunResult;
using VnE2e::Scenario;
using VnE2e::StartKind;

const u32 kScenarioWeek = 3364; // the file's week 1316, two 10-bit rollovers on
const u16 kScenarioYear = 2044; // its Saturday, 2044-07-02
const double kLeapS = 13.0;     // GPS - UTC in the file's header
// GPS - UTC the engine assumes until it has UTC parameters.
const double kEngineStartLeapS = 15.0;
const double kSecondsPerDay = 86400.0;
const double kAssistedTimeS = 2.0; // the warm start's time error bound
const double kReportLagS = 1.5;    // a report follows its measurement epoch by up to this
const double kFixHorizM = 10.0;
const double kFixVertM = 20.0;
const double kStillMps = 0.5;  // "speed near 0"
const double kGgaMetres = 0.5; // GGA's 4 decimals of minutes and 0.1 m of height
const double kGgaUtcS = 0.006; // GGA's UTC in hundredths, rounded
const double kMetresPerDeg = 111320.0;

RunResult RunFor(StartKind kind, u32 seconds, u32 seed = 1, u32 rfType = 1)
{
    Scenario s;
    s.rfType = rfType;
    s.start = kind;
    s.runS = seconds;
    s.seed = seed;
    return VnE2e::RunScenario(s);
}

// The GGA sentence of a report: the one sent with it (one per report, in order), at the same
// time and on the report's UTC time of day.
const Gga* GgaOf(const RunResult& run, size_t report)
{
    const Fix& fix = run.fixes[report];
    if (run.ggas.size() != run.fixes.size() || run.ggas[report].tS != fix.tS)
    {
        return nullptr;
    }
    const Gga& g = run.ggas[report];
    return std::fabs(g.utcS - fix.utcS) < kGgaUtcS ? &g : nullptr;
}

// GPS - UTC as the engine applied it to a report, whole seconds.
double UtcOffsetOf(const Fix& fix)
{
    return std::round(std::fmod(fix.gpsMs / 1000.0 - fix.utcS + kSecondsPerDay, kSecondsPerDay));
}

// The offsets a start's reports use: the file's from the first report when the host gave the UTC
// parameters; a cold start uses the engine's own until it reads the UTC page, then the file's.
void ExpectUtcOffsets(const RunResult& run, StartKind kind)
{
    bool paged = kind != StartKind::kCold;
    for (const Fix& f : run.fixes)
    {
        const double offset = UtcOffsetOf(f);
        paged = paged || offset == kLeapS;
        EXPECT_EQ(offset, paged ? kLeapS : kEngineStartLeapS) << f.tS;
    }
}

TEST(EngineE2e, ColdEngineBringsTheChipUpAndReportsEverySecond)
{
    const RunResult run = RunFor(StartKind::kCold, 20);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(run.simulatedS, 20.0);
    // The chip comes up within about 3 s; from then on one report a second.
    ASSERT_GE(run.fixes.size(), 17u);
    EXPECT_LE(run.fixes.front().tS, 3.0);
    for (size_t i = 1; i < run.fixes.size(); ++i)
    {
        EXPECT_NEAR(run.fixes[i].tS - run.fixes[i - 1].tS, 1.0, 0.01) << i;
    }
    // Every report comes with a GGA that reads: no position yet, none claimed.
    EXPECT_EQ(run.ggas.size(), run.fixes.size());
    for (size_t i = 0; i < run.fixes.size(); ++i)
    {
        const Gga* g = GgaOf(run, i);
        ASSERT_NE(g, nullptr) << run.fixes[i].tS;
        EXPECT_TRUE(g->checksumOk) << g->text;
        EXPECT_EQ(g->quality, 0u) << g->text;
    }
    ExpectUtcOffsets(run, StartKind::kCold);
    EXPECT_EQ(run.engineStops, 1u); // the normal stop of Destroy
    EXPECT_EQ(run.leakedBlocks, 0u);
}

TEST(EngineE2e, WarmStartRunsOnTheScenarioWeekAndItsCalendar)
{
    const RunResult run = RunFor(StartKind::kWarm, 8);
    ASSERT_EQ(run.error, "");
    ASSERT_FALSE(run.fixes.empty());
    for (const Fix& f : run.fixes)
    {
        EXPECT_EQ(f.gpsWeek, kScenarioWeek);
        EXPECT_EQ(f.utcYear, kScenarioYear);
        EXPECT_EQ(f.utcMonth, 7);
        EXPECT_EQ(f.utcDay, 2);
        const double late = f.trueSow - f.gpsMs / 1000.0;
        EXPECT_GT(late, -kAssistedTimeS) << f.tS;
        EXPECT_LT(late, kAssistedTimeS + kReportLagS) << f.tS;
    }
    for (size_t i = 0; i < run.fixes.size(); ++i)
    {
        ASSERT_NE(GgaOf(run, i), nullptr) << run.fixes[i].tS;
    }
    ExpectUtcOffsets(run, StartKind::kWarm);
    EXPECT_EQ(run.leakedBlocks, 0u);
}

TEST(EngineE2e, SameSeedSameReports)
{
    const RunResult a = RunFor(StartKind::kHot, 12, 5);
    const RunResult b = RunFor(StartKind::kHot, 12, 5);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.fixes.size(), b.fixes.size());
    for (size_t i = 0; i < a.fixes.size(); ++i)
    {
        EXPECT_EQ(a.fixes[i].tS, b.fixes[i].tS);
        EXPECT_EQ(a.fixes[i].gpsMs, b.fixes[i].gpsMs);
        EXPECT_EQ(a.fixes[i].valid, b.fixes[i].valid);
        EXPECT_EQ(a.fixes[i].lla[0], b.fixes[i].lla[0]);
        EXPECT_EQ(a.fixes[i].lla[1], b.fixes[i].lla[1]);
        EXPECT_EQ(a.fixes[i].lla[2], b.fixes[i].lla[2]);
        EXPECT_EQ(a.fixes[i].measured, b.fixes[i].measured);
    }
    ASSERT_EQ(a.ggas.size(), b.ggas.size());
    for (size_t i = 0; i < a.ggas.size(); ++i)
    {
        EXPECT_EQ(a.ggas[i].text, b.ggas[i].text);
    }
}

TEST(EngineE2e, ArgumentsThatCannotRunSayWhy)
{
    Scenario s;
    s.navPath = "/nonexistent/nav.05n";
    const RunResult run = VnE2e::RunScenario(s);
    EXPECT_NE(run.error, "");
    EXPECT_TRUE(run.fixes.empty());
    Scenario other;
    other.rfType = 3;
    EXPECT_EQ(VnE2e::RunScenario(other).error, "no board with front end type 3");
    VnE2e::StartKind k;
    EXPECT_TRUE(VnE2e::ParseStart("hot", &k));
    EXPECT_EQ(k, StartKind::kHot);
    EXPECT_FALSE(VnE2e::ParseStart("lukewarm", &k));
}

// A start reaches a valid fix within its bound; every valid fix after it lies on the truth,
// still, and its GGA says the same.
void ExpectFixesOnTheTruth(StartKind kind, double boundS, u32 rfType = 1)
{
    const RunResult run = RunFor(kind, static_cast<u32>(boundS) + 20, 1, rfType);
    ASSERT_EQ(run.error, "");
    ASSERT_GE(run.firstFixS, 0.0) << "no fix";
    EXPECT_LE(run.firstFixS, boundS);
    ExpectUtcOffsets(run, kind);
    u32 valid = 0;
    for (size_t i = 0; i < run.fixes.size(); ++i)
    {
        const Fix& f = run.fixes[i];
        const Gga* g = GgaOf(run, i);
        ASSERT_NE(g, nullptr) << f.tS;
        EXPECT_EQ(g->quality != 0, f.valid) << g->text;
        EXPECT_EQ(g->satellites, f.used) << g->text;
        if (!f.valid || f.tS < run.firstFixS)
        {
            continue;
        }
        ++valid;
        EXPECT_LT(f.horizErrM, kFixHorizM) << f.tS;
        EXPECT_LT(std::fabs(f.vertErrM), kFixVertM) << f.tS;
        EXPECT_TRUE(!f.speedValid || f.speedMps < kStillMps) << f.tS << " " << f.speedMps;
        // GGA says what the fix says, to its resolution.
        EXPECT_NEAR(g->latDeg, f.lla[0], kGgaMetres / kMetresPerDeg) << g->text;
        EXPECT_NEAR(g->lonDeg, f.lla[1], kGgaMetres / kMetresPerDeg) << g->text;
        EXPECT_NEAR(g->altM, f.lla[2], kGgaMetres) << g->text;
    }
    EXPECT_GE(valid, 10u);
    EXPECT_EQ(run.leakedBlocks, 0u);
}

TEST(EngineE2eFix, HotStartFixesWithinTwentySeconds)
{
    ExpectFixesOnTheTruth(StartKind::kHot, 20.0);
}

// The second front end samples at 73227764.54 Hz, which the chip keeps to its fraction.
TEST(EngineE2eFix, HotStartOnTheSecondFrontEndFixesWithinTwentySeconds)
{
    ExpectFixesOnTheTruth(StartKind::kHot, 20.0, 2);
}

TEST(EngineE2eFix, WarmStartFixesWithinAMinute)
{
    ExpectFixesOnTheTruth(StartKind::kWarm, 60.0);
}

TEST(EngineE2eFix, ColdStartFixesWithinTwoMinutes)
{
    ExpectFixesOnTheTruth(StartKind::kCold, 120.0);
}

// The first fix whose time is known within 5 us moves the epochs onto the GPS second, here by
// 0.1-0.8 s forward. The chip measures on its own schedule: the epoch that lay a period before
// the new phase's first took the reports of the next second (0.2-0.8 s from its predecessor)
// and left the first epoch on the new phase without a measurement, reported as a quality-6 GGA
// from 00 beside a GSA of a 3-D fix.
TEST(EngineE2eFix, EveryEpochAroundTheEpochPhaseMoveCarriesItsMeasurements)
{
    for (u32 seed : {1u, 2u})
    {
        SCOPED_TRACE(seed);
        Scenario s;
        s.start = StartKind::kWarm;
        s.seed = seed;
        s.runS = 60;
        const RunResult run = VnE2e::RunScenario(s);
        ASSERT_EQ(run.error, "");
        ASSERT_GE(run.firstFixS, 0.0);
        u32 checked = 0;
        for (size_t i = 1; i < run.fixes.size(); ++i)
        {
            const Fix& f = run.fixes[i];
            if (f.tS <= run.firstFixS)
            {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "t " << f.tS);
            ++checked;
            EXPECT_GT(f.measured, 0u);
            EXPECT_GT(f.used, 0u);
            const Gga* g = GgaOf(run, i);
            const Gga* p = GgaOf(run, i - 1);
            ASSERT_TRUE(g != nullptr && p != nullptr);
            EXPECT_EQ(g->quality, 1u) << g->text;
            // One second apart, or one and the move at the move: never two in one second.
            EXPECT_GE(std::fmod(g->utcS - p->utcS + kSecondsPerDay, kSecondsPerDay), 1.0 - kGgaUtcS)
                << p->text << g->text;
        }
        EXPECT_GE(checked, 20u);
    }
}

// Far from the test data's station the file's ephemerides cover only four to six of the
// satellites above the horizon (at McMurdo, 00:05: four with a current one); a hot start still
// fixes on them, and no valid fix lies beyond the sweep's outer bounds.
TEST(EngineE2eFix, HotStartOnFourSatellitesFixes)
{
    Scenario s;
    s.start = StartKind::kHot;
    s.seed = 1;
    s.runS = 40;
    const double mcMurdo[3] = {-1310453.523, 310502.670, -6213452.782};
    std::copy(mcMurdo, mcMurdo + 3, s.truthEcef);
    const RunResult run = VnE2e::RunScenario(s);
    ASSERT_EQ(run.error, "");
    ASSERT_GE(run.firstFixS, 0.0) << "no fix";
    EXPECT_LE(run.firstFixS, 20.0);
    for (const Fix& f : run.fixes)
    {
        if (f.valid)
        {
            EXPECT_LT(f.horizErrM, VnE2e::kEverHorizM) << f.tS;
            EXPECT_LT(std::fabs(f.vertErrM), VnE2e::kEverVertM) << f.tS;
        }
    }
}

// A cut of the start-time sweep (engine_e2e_bench --sweep): the starts that once reported fixes
// tens to hundreds of metres off as valid, or kept a first fix's altitude error. At every one no
// valid fix may lie beyond the sweep's outer bounds; the hot starts also fix in time and settle.
// The table prints what each run missed of the sweep's other bounds.
TEST(EngineE2eSweep, NoValidFixFarOffAtTheStartsThatOnceGaveOne)
{
    const double kSaturday = 6 * 86400.0;
    struct Case
    {
        const char* clock;
        double sow;
        StartKind kind;
        u32 seed;
        bool allBounds; // every bound of the sweep, not only the outer one
    };
    const Case cases[] = {
        {"01:05", kSaturday + 1 * 3600 + 300, StartKind::kCold, 1, false},
        {"12:05", kSaturday + 12 * 3600 + 300, StartKind::kCold, 1, false},
        {"14:05", kSaturday + 14 * 3600 + 300, StartKind::kCold, 8, false},
        {"18:05", kSaturday + 18 * 3600 + 300, StartKind::kCold, 10, false},
        {"06:05", kSaturday + 6 * 3600 + 300, StartKind::kHot, 1, true},
        {"12:00", kSaturday + 12 * 3600, StartKind::kWarm, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.clock) + " " + VnE2e::StartName(c.kind) + " seed " +
                     std::to_string(c.seed));
        Scenario s;
        s.start = c.kind;
        s.seed = c.seed;
        s.startSow = c.sow;
        s.runS = 100;
        const RunResult run = VnE2e::RunScenario(s);
        ASSERT_EQ(run.error, "");
        for (const Fix& f : run.fixes)
        {
            if (f.valid)
            {
                EXPECT_LT(f.horizErrM, VnE2e::kEverHorizM) << f.tS;
                EXPECT_LT(std::fabs(f.vertErrM), VnE2e::kEverVertM) << f.tS;
            }
        }
        const std::string miss = VnE2e::SweepMiss(run, c.kind);
        std::printf("  %s %-4s seed %2u: first fix %6.1f s  %s\n", c.clock,
                    VnE2e::StartName(c.kind), c.seed, run.firstFixS, miss.c_str());
        if (c.allBounds)
        {
            EXPECT_EQ(miss, "");
        }
    }
}

} // namespace

// The chip's millisecond count wraps at 2^32 (49.7 days of chip uptime): a hot start 10 minutes
// before it runs on across it with every time the host sees continuous.
TEST(EngineE2eWrap, HotStartRunsOnAcrossTheChipMsWrap)
{
    const u32 kBeforeWrapS = 600;
    const u32 kAfterWrapS = 120;
    const i64 kWrap = 1ll << 32;
    Scenario s;
    s.start = StartKind::kHot;
    s.chipStartMs = kWrap - kBeforeWrapS * 1000;
    s.pps = true;
    s.runS = kBeforeWrapS + kAfterWrapS;
    const RunResult run = VnE2e::RunScenario(s);
    ASSERT_EQ(run.error, "");
    ASSERT_GE(run.firstFixS, 0.0);
    EXPECT_LE(run.firstFixS, 20.0);

    // Valid fixes on the truth on both sides of the wrap. Once the first fixes have moved the
    // epochs onto their phase (a step within the first seconds), reports come a second apart, each
    // a GPS second after the last, its measurements at a chip time after the last one's.
    const double settledS = 60.0;
    u32 validAfterWrap = 0;
    for (size_t i = 0; i < run.fixes.size(); ++i)
    {
        const Fix& f = run.fixes[i];
        SCOPED_TRACE(testing::Message() << "t " << f.tS << " ms " << f.measTimeMs);
        if (f.tS >= run.firstFixS)
        {
            EXPECT_TRUE(f.valid);
            EXPECT_LT(f.horizErrM, kFixHorizM);
            EXPECT_LT(std::fabs(f.vertErrM), kFixVertM);
        }
        validAfterWrap += f.valid && f.tS > kBeforeWrapS ? 1 : 0;
        if (i == 0)
        {
            continue;
        }
        const Fix& p = run.fixes[i - 1];
        if (p.tS >= settledS)
        {
            EXPECT_NEAR(f.tS - p.tS, 1.0, 0.01);
            EXPECT_GT(static_cast<i32>(f.measTimeMs - p.measTimeMs), 0);
            EXPECT_EQ(f.gpsWeek * 604800000ull + f.gpsMs,
                      p.gpsWeek * 604800000ull + p.gpsMs + 1000);
        }
    }
    EXPECT_GE(validAfterWrap, kAfterWrapS - 5);

    // GGA and RMC: one a second, each second after the last, on the same day.
    const auto nextSecond = [](double a, double b)
    { return std::fabs(std::fmod(b - a + kSecondsPerDay, kSecondsPerDay) - 1.0) < 0.006; };
    for (size_t i = 1; i < run.ggas.size(); ++i)
    {
        if (run.ggas[i - 1].tS >= settledS)
        {
            EXPECT_TRUE(nextSecond(run.ggas[i - 1].utcS, run.ggas[i].utcS)) << run.ggas[i].text;
        }
    }
    ASSERT_GE(run.rmcs.size(), s.runS - 5);
    for (size_t i = 1; i < run.rmcs.size(); ++i)
    {
        const VnE2e::Rmc& r = run.rmcs[i];
        if (run.rmcs[i - 1].tS < settledS)
        {
            continue;
        }
        EXPECT_TRUE(r.valid) << r.text;
        EXPECT_TRUE(nextSecond(run.rmcs[i - 1].utcS, r.utcS)) << r.text;
        EXPECT_EQ(r.year, kScenarioYear % 100u) << r.text;
        EXPECT_EQ(r.month, 7u) << r.text;
        EXPECT_EQ(r.day, 2u) << r.text;
    }

    // About one PPS capture a second once the PPS runs, before and after the wrap.
    const size_t kWindow = 60;
    size_t first = 0;
    while (first < run.fixes.size() && run.fixes[first].ppsCaptures == 0)
    {
        ++first;
    }
    ASSERT_LT(first + kWindow, run.fixes.size());
    for (size_t i = first; i + kWindow < run.fixes.size(); i += kWindow)
    {
        const u32 n = run.fixes[i + kWindow].ppsCaptures - run.fixes[i].ppsCaptures;
        EXPECT_NEAR(n, kWindow, 2) << "from t " << run.fixes[i].tS;
    }
}

// The host restarts the engine 5 s after the wrap with the NV file the first one left, the chip
// running on: the new engine reads the time, position and ephemerides back and fixes within the
// bounds in seconds, its reports a second apart and their GPS times a second after the last.
TEST(EngineE2eWrap, HotRestartFromTheNvFileRightAfterTheWrap)
{
    const u32 kBeforeWrapS = 40;
    const u32 kRestartS = kBeforeWrapS + 5;
    const double kRefixS = 10.0;
    const double kSettledS = 5.0; // after the restart's first fix
    Scenario s;
    s.start = StartKind::kHot;
    s.chipStartMs = (1ll << 32) - kBeforeWrapS * 1000;
    s.restartS = kRestartS;
    s.runS = kRestartS + 60;
    const RunResult run = VnE2e::RunScenario(s);
    ASSERT_EQ(run.error, "");
    EXPECT_GE(run.nvWrites, 1u);
    ASSERT_GE(run.restartS, static_cast<double>(kRestartS));
    ASSERT_GE(run.firstFixAfterRestartS, 0.0);
    EXPECT_LE(run.firstFixAfterRestartS, kRefixS);
    EXPECT_EQ(run.leakedBlocks, 0u);
    const double settled = run.restartS + run.firstFixAfterRestartS + kSettledS;
    u32 checked = 0;
    for (size_t i = 1; i < run.fixes.size(); ++i)
    {
        const Fix& f = run.fixes[i];
        const Fix& p = run.fixes[i - 1];
        if (p.tS < settled)
        {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "t " << f.tS);
        ++checked;
        EXPECT_TRUE(f.valid);
        EXPECT_LT(f.horizErrM, kFixHorizM);
        EXPECT_LT(std::fabs(f.vertErrM), kFixVertM);
        EXPECT_NEAR(f.tS - p.tS, 1.0, 0.01);
        EXPECT_EQ(f.gpsWeek * 604800000ull + f.gpsMs, p.gpsWeek * 604800000ull + p.gpsMs + 1000);
    }
    EXPECT_GE(checked, 40u);
}

// A host whose chip line failed destroys the engine with its request running; what the run had
// learnt is in the NV file all the same, and the next engine, on the same chip, fixes from it
// as after an orderly stop (from nothing stored it would take a cold start's 40 s).
TEST(EngineE2eRestart, AnEngineDestroyedWhilePositioningLeavesItsNvFileForTheNext)
{
    const u32 kRestartS = 60;
    const double kRefixS = 10.0;
    Scenario s;
    s.start = StartKind::kHot;
    s.restartS = kRestartS;
    s.restartAbrupt = true;
    s.runS = kRestartS + 30;
    const RunResult run = VnE2e::RunScenario(s);
    ASSERT_EQ(run.error, "");
    // The first engine writes the missing file anew as it loads; then each engine as it goes.
    EXPECT_EQ(run.nvWrites, 3u);
    ASSERT_GE(run.firstFixAfterRestartS, 0.0);
    EXPECT_LE(run.firstFixAfterRestartS, kRefixS);
    EXPECT_EQ(run.leakedBlocks, 0u);
}

// ---- A moving receiver and blocked signals --------------------------------------------------

RunResult RunMoving(const char* trajectory, const char* signals, u32 seconds, u32 seed = 1,
                    bool sensors = false, double startSow = 0.0)
{
    Scenario s;
    s.start = StartKind::kHot;
    s.trajectory = trajectory;
    s.signals = signals;
    s.runS = seconds;
    s.seed = seed;
    s.sensors = sensors;
    if (startSow > 0.0)
    {
        s.startSow = startSow;
    }
    return VnE2e::RunScenario(s);
}

const double kFarM = 50.0; // no valid fix lies further off

// A report's speed and course are right or said to be unknown: no speed is reported that
// nothing measured (a start's, a covariance reset's 0, a blend with the held one) and no course
// that the track did not measure (held through a tunnel, from a stale smoothed velocity).
void ExpectSpeedAndCourseRightOrUnknown(const Fix& f, double speedTolMps = 0.5)
{
    EXPECT_TRUE(f.speedValid || !f.speedGood) << f.tS;
    EXPECT_TRUE(f.speedValid || !f.courseValid) << f.tS;
    if (f.speedValid)
    {
        EXPECT_NEAR(f.speedErrMps, 0.0, speedTolMps) << f.tS;
    }
    if (f.courseValid && f.trueSpeedMps > 5.0)
    {
        EXPECT_LT(std::fabs(f.courseErrDeg), 8.0) << f.tS;
    }
}

// Two minutes: a range rate that lagged the turn (the Doppler of a report's middle taken for its
// end) let the filter's position drift off the circle by 15 m within that time. Seed 4's first
// fixes once said 0 m/s, valid, for the car at 15 m/s, and held the position 32 m behind.
TEST(EngineE2eMotion, AHotStartOnTheCircleFollowsItsSpeedAndCourse)
{
    for (u32 seed : {1u, 4u})
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const RunResult run = RunMoving("circle", "open", seed == 1 ? 120 : 20, seed);
        ASSERT_EQ(run.error, "");
        ASSERT_GE(run.firstFixS, 0.0);
        ASSERT_LE(run.firstFixS, 10.0);
        // The hot start's given time is off by a fraction of a second; the fix's time is the one
        // the filter corrected, so the position lies on the truth of that time.
        ASSERT_GT(std::fabs(run.timeErrorS), 0.1);
        size_t checked = 0, known = 0;
        for (const Fix& f : run.fixes)
        {
            if (!f.valid)
            {
                continue;
            }
            ++checked;
            known += f.speedValid && f.courseValid;
            EXPECT_NEAR(f.trueSpeedMps, 15.0, 0.01);
            // The first seconds' range rates are not yet usable: the filter's velocity catches up
            // from the positions.
            const bool settled = f.tS >= run.firstFixS + 5.0;
            EXPECT_LT(f.horizErrM, settled ? kFixHorizM : VnE2e::kEverHorizM) << f.tS;
            // A report propagated without an update may not know them (the car may have braked).
            EXPECT_TRUE(!settled || f.used == 0 || (f.speedValid && f.courseValid)) << f.tS;
            ExpectSpeedAndCourseRightOrUnknown(f);
        }
        EXPECT_GE(checked, seed == 1 ? 100u : 10u);
        EXPECT_GE(known + 5, checked);
        // RMC carries the fix's speed and course (to its tenth), and no course it does not know.
        ASSERT_EQ(run.rmcs.size(), run.fixes.size());
        for (size_t i = 0; i < run.fixes.size(); ++i)
        {
            const Fix& f = run.fixes[i];
            if (f.valid && f.speedValid && f.courseValid)
            {
                EXPECT_NEAR(run.rmcs[i].speedKnots * 1852.0 / 3600.0, f.speedMps, 0.06) << f.tS;
                EXPECT_NEAR(std::remainder(run.rmcs[i].courseDeg - f.courseDeg, 360.0), 0.0, 0.11)
                    << f.tS;
            }
            EXPECT_TRUE(f.courseValid || !run.rmcs[i].courseGiven) << f.tS;
        }
    }
}

// A tunnel of 10 s, and ones of 30 s after the request's first minute (seeds 5 and 7 once took
// 6 s to fix again: the track reports came without the bit's vector, every range counted as
// multipath and the filter, started again after 20 s without a fix, needed five updates). The
// urban drive with the sensors leaves its tunnel braking at 00:00: seed 19's first fix once took
// the re-acquired satellites' first reports, their Doppler 1-2 s old, as known to 0.07 m/s (10.3
// m/s for 8.0), and seed 18's took the smoothed velocity of the first epochs (16.2 m/s for 15.2).
// The drive brakes and speeds up elsewhere too, where every report's range rate lags by half a
// second of it: there only the exit's fix is judged.
TEST(EngineE2eMotion, ATunnelStopsTheFixesAndTheyComeBackAfterIt)
{
    const double kMidnightSow = 6 * 86400.0;
    const struct
    {
        const char* trajectory;
        const char* signals;
        u32 runS;
        u32 seed;
        size_t blockedAtLeast;
        double startSow; // 0: the scenario's own
    } cases[] = {{"circle", "tunnel:15:10", 32, 1, 9, 0.0},
                 {"circle", "tunnel:60:30", 100, 5, 29, 0.0},
                 {"circle", "tunnel:60:30", 100, 7, 29, 0.0},
                 {"urban", "tunnel:60:30", 100, 19, 29, kMidnightSow},
                 {"urban", "tunnel:60:30", 100, 18, 29, kMidnightSow}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.trajectory << " " << c.signals << " seed " << c.seed);
        const bool urban = std::strcmp(c.trajectory, "urban") == 0;
        Scenario s;
        s.start = StartKind::kHot;
        s.trajectory = c.trajectory;
        s.signals = c.signals;
        s.runS = c.runS;
        s.seed = c.seed;
        s.sensors = urban;
        if (c.startSow > 0.0)
        {
            s.startSow = c.startSow;
        }
        const RunResult run = VnE2e::RunScenario(s);
        ASSERT_EQ(run.error, "");
        double exitS = -1.0, refixS = -1.0;
        double prevTrueMps = 0.0;
        size_t blocked = 0;
        for (const Fix& f : run.fixes)
        {
            const bool refix = !f.blocked && exitS >= 0 && refixS < 0 && f.valid;
            if (f.blocked)
            {
                // The first report inside still carries the epoch measured before the entry.
                if (blocked++ > 0)
                {
                    EXPECT_EQ(f.measured, 0u) << f.tS;
                }
                exitS = f.tS;
            }
            else if (refix)
            {
                refixS = f.tS;
            }
            // Neither the propagation inside nor the first updates after the exit go far. The
            // first fix after 30 s once said 0 m/s and the course of the entry, 57 degrees off.
            EXPECT_FALSE(f.valid && f.horizErrM > kFarM) << f.tS;
            if (!urban)
            {
                ExpectSpeedAndCourseRightOrUnknown(f);
            }
            else if (refix)
            {
                // A report's range rate is its second's mean: a car braking out of the tunnel
                // reads half a second of its deceleration behind (0.54 m/s at 1.9 m/s^2 for
                // seed 19); the stale carrier word of a re-acquired track once read 2.3 m/s off.
                ExpectSpeedAndCourseRightOrUnknown(
                    f, 0.5 + 0.5 * std::fabs(f.trueSpeedMps - prevTrueMps));
            }
            prevTrueMps = f.trueSpeedMps;
        }
        EXPECT_GE(blocked, c.blockedAtLeast);
        ASSERT_GE(refixS, 0.0);
        EXPECT_LE(refixS - exitS, 3.0);
        // Noise only in the tunnel: the low-signal tracker lets the tracks go (to
        // re-acquisition).
        EXPECT_GE(run.lowSignalEnds, 4u);
    }
}

// Seeds 3, 5 and 9 brake within their first 40 s while the canyon leaves 0-3 satellites: the
// fixes coasting through it once stayed valid 50-80 m off on an error that took the velocity
// as right. With the sensors, seeds 7 and 9 once had dead reckoning's zero motion (no
// acceleration, at most 2 range rates) hold the car still at a steady speed, 50 m off within
// 25 s. At 00:00 seed 5 accelerates from 15 to 20 m/s on four ranges, one of them weak (-144
// dBm, 100 m): counted as fixing the position, they kept the adapted noise, the filter's speed
// stayed at 12-13 m/s and the fix fell 58 m behind at an error estimate of 30-50 m.
TEST(EngineE2eMotion, AnUrbanCanyonHoldsSatellitesBackInTurn)
{
    const struct
    {
        u32 seed;
        bool sensors;
        double startSow; // 0: the scenario's
    } cases[] = {{1, false, 0.0}, {3, false, 0.0}, {5, false, 0.0},     {9, false, 0.0},
                 {7, true, 0.0},  {9, true, 0.0},  {5, false, 518400.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "seed " << c.seed << (c.sensors ? " sensors" : "") << " at " << c.startSow);
        const RunResult run = RunMoving("urban", "canyon", 40, c.seed, c.sensors, c.startSow);
        ASSERT_EQ(run.error, "");
        ASSERT_GE(run.firstFixS, 0.0);
        u32 fewest = 32, most = 0;
        for (const Fix& f : run.fixes)
        {
            if (f.tS > run.firstFixS)
            {
                fewest = std::min(fewest, f.measured);
                most = std::max(most, f.measured);
            }
            EXPECT_FALSE(f.valid && f.horizErrM > kFarM) << f.tS << " " << f.horizErrM;
            EXPECT_FALSE(f.valid && std::fabs(f.vertErrM) > kFarM) << f.tS << " " << f.vertErrM;
        }
        EXPECT_LT(fewest, most); // satellites leave and come back
    }
}

// With the sensors at 20:00 of the test data's day, seeds 12 and 2 once gave the sensors' heading
// a wrong start (the first velocity after a gap, 72 degrees off; the track's heading in a turn,
// 26 degrees off), trusted to half a degree: it held the track's heading and the position ran
// off across the road, valid fixes 315 and 96 m off.
TEST(EngineE2eMotion, TheSensorsTakeNoWrongHeadingInAnUrbanCanyon)
{
    for (u32 seed : {12u, 2u})
    {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Scenario s;
        s.start = StartKind::kHot;
        s.trajectory = "urban";
        s.signals = "canyon";
        s.sensors = true;
        s.runS = 100;
        s.seed = seed;
        s.startSow = 590400.0;
        const RunResult run = VnE2e::RunScenario(s);
        ASSERT_EQ(run.error, "");
        ASSERT_GE(run.firstFixS, 0.0);
        for (const Fix& f : run.fixes)
        {
            EXPECT_FALSE(f.valid && f.horizErrM > kFarM) << f.tS << " " << f.horizErrM;
        }
    }
}

// Standing and driving round the circle. On the circle the low-signal tracker once took no
// estimate: the Doppler aid it is checked against held the filter's rate with the moving
// receiver's floor of 30 m/s, too loose to judge, so every estimate failed the check and the
// track ended after four reports while the range rate moved 6 m/s through the turn.
TEST(EngineE2eMotion, ASlowlyFadedSatelliteLeavesTheMeasurementsAndComesBack)
{
    for (const char* trajectory : {"static", "circle"})
    {
        SCOPED_TRACE(trajectory);
        const RunResult run = RunMoving(trajectory, "fade:5", 130);
        ASSERT_EQ(run.error, "");
        ASSERT_NE(run.fadedPrn, 0);
        ASSERT_GT(run.fadeEndS, 0.0);
        const u32 bit = 1u << (run.fadedPrn - 1);
        bool before = false, atFloor = false, after = false;
        for (const Fix& f : run.fixes)
        {
            const bool measured = (f.measuredMask & bit) != 0;
            before |= f.tS < 10 && measured;
            // -158 dBm from 45 s to 65 s: the track is let go. A 30-s search reaches -159
            // dBm, so one begun at the release may find it again from about 20 s later.
            atFloor |= f.tS > 50 && f.tS < 60 && measured;
            after |= f.tS > run.fadeEndS && f.tS < run.fadeEndS + 20.0 && measured;
            EXPECT_FALSE(f.valid && f.horizErrM > kFarM) << f.tS;
        }
        EXPECT_TRUE(before);
        EXPECT_FALSE(atFloor);
        EXPECT_TRUE(after);
        // Under the chip's loops (-148 dBm) the low-signal tracker measured it, with the wider
        // range sigma that weighs it less than the strong tracks; at the floor it let it go.
        EXPECT_NE(run.lowSignalMask & bit, 0u);
        EXPECT_GT(run.lowSignalRangeSigmaM, 2.0 * run.strongRangeSigmaM);
        EXPECT_GE(run.lowSignalEnds, 1u);
    }
}

// Power save under a strong sky: the engine keeps a few satellites and tracks them discretely, a
// window a second; their measurements make the fixes. The fade scene's satellite (the highest)
// is among them: discrete tracking lets it go under -145 dBm and it is measured again after the
// fade. Full power comes back when too few satellites qualify or at the refresh.
TEST(EngineE2ePowerSave, DiscreteTracksMakeTheFixesAndLetAFadedSatelliteGoAndComeBack)
{
    Scenario s;
    s.start = StartKind::kHot;
    s.signals = "fade:20";
    s.powerSave = true;
    s.runS = 260;
    const RunResult run = VnE2e::RunScenario(s);
    ASSERT_EQ(run.error, "");
    ASSERT_NE(run.fadedPrn, 0);
    const u32 bit = 1u << (run.fadedPrn - 1);
    u32 saved = 0, savedUsed = 0;
    bool back = false, beforeFade = false, atFloor = false, after = false;
    for (const Fix& f : run.fixes)
    {
        EXPECT_FALSE(f.valid && f.horizErrM > kFarM) << f.tS;
        back |= saved > 0 && !f.powerSave;
        if (!f.powerSave)
        {
            continue;
        }
        ++saved;
        savedUsed += f.valid && f.used >= 4;
        const bool measured = (f.measuredMask & bit) != 0;
        beforeFade |= f.tS < run.fadeStartS && measured;
        atFloor |= f.tS > run.fadeStartS + 45 && f.tS < run.fadeStartS + 60 && measured;
        after |= f.tS > run.fadeEndS && measured;
    }
    EXPECT_GE(saved, 100u);
    EXPECT_GE(savedUsed, saved - 5);
    EXPECT_TRUE(back);
    EXPECT_GT(run.discreteMeasurements, 5u * saved);
    EXPECT_TRUE(beforeFade);
    EXPECT_FALSE(atFloor);
    EXPECT_TRUE(after);
}

// Discrete ranges weighed by their real scatter: the power-save starts whose filter, trusting the
// windows' code times beyond their scatter, once found an epoch inconsistent, reset and then
// reported valid fixes 30-68 m off from one window's error. Each runs past that epoch; every
// valid fix stays within the sweep's outer bounds while the discrete measurements make them.
TEST(EngineE2ePowerSave, DiscreteRangesMoveNoValidFixFarOff)
{
    const double kSaturday = 6 * 86400.0;
    struct Case
    {
        u32 hour;
        u32 seed;
        u32 runS; // past the epoch that once went far off
    };
    const Case cases[] = {{12, 6, 200}, {20, 9, 100}, {20, 15, 100}, {0, 4, 110}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.hour) + ":00 seed " + std::to_string(c.seed));
        Scenario s;
        s.start = StartKind::kHot;
        s.seed = c.seed;
        s.startSow = kSaturday + c.hour * 3600.0;
        s.powerSave = true;
        s.runS = c.runS;
        const RunResult run = VnE2e::RunScenario(s);
        ASSERT_EQ(run.error, "");
        u32 saved = 0;
        for (const Fix& f : run.fixes)
        {
            saved += f.powerSave && f.valid && f.used >= 4;
            if (f.valid)
            {
                EXPECT_LT(f.horizErrM, VnE2e::kEverHorizM) << f.tS;
                EXPECT_LT(std::fabs(f.vertErrM), VnE2e::kEverVertM) << f.tS;
            }
        }
        EXPECT_GE(saved, c.runS / 2);
        EXPECT_GT(run.discreteMeasurements, 4u * saved);
    }
}
