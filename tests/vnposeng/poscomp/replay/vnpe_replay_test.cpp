// The station's hour through the measurement table and the filter, warm and cold: a fix within
// the first few epochs, then every fix near the truth and standing still.
#include <gtest/gtest.h>

#include <cmath>

#include "support/engine/FakeHost.h"
#include "support/replay/vnpe_replay.h"
#include "support/replay/vnpe_skyobs.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"

namespace VnPeTest
{
namespace
{

// Loose bounds: the accuracy targets are the benchmark's.
const double kHorizBoundM = 10.0;
const double kVertBoundM = 20.0;
const double kStillMps = 0.5;
// The first valid fix comes within this many epochs.
const int kFirstFixEpochs = 4;
// Where the filter's initial position came from.
const u32 kFromRecentPosition = 1;
const u32 kFromDnav = 4;

class ReplayTest : public VnTest::EngineTest
{
protected:
    static ReplayRun Run(bool warm)
    {
        return ReplayRun{TestDataPath("rinex/07590920.05o"),
                         TestDataPath("rinex/07590920.05n"),
                         {-3976219.5082, 3382372.5671, 3652512.9849},
                         warm};
    }
};

TEST_F(ReplayTest, WarmAndColdStartsStayOnTheStation)
{
    for (bool warm : {true, false})
    {
        SCOPED_TRACE(warm ? "warm" : "cold");
        Replay replay(Run(warm));
        std::string error;
        ASSERT_TRUE(replay.Load(&error)) << error;
        while (replay.Step())
        {
        }
        // The warm start began from the host's position, the cold one by Doppler navigation.
        EXPECT_EQ(replay.Filter().m_stSKF.initSource, warm ? kFromRecentPosition : kFromDnav);
        const std::vector<ReplayEpoch>& epochs = replay.Epochs();
        ASSERT_EQ(epochs.size(), 120u);
        const ReplayStats fixes = Summarize(epochs, replay.TruthLla(), ReplaySolution::kReported);
        ASSERT_GE(fixes.firstIndex, 0);
        EXPECT_LT(fixes.firstIndex, kFirstFixEpochs);
        EXPECT_LT(fixes.horizMax, kHorizBoundM);
        EXPECT_LT(fixes.vertMax, kVertBoundM);
        // Fixes keep coming after the first.
        EXPECT_GT(fixes.solutions, 100u);
        u32 speeds = 0;
        for (const ReplayEpoch& e : epochs)
        {
            if (e.reported && e.speedValid)
            {
                ++speeds;
                EXPECT_LT(e.speedMps, kStillMps) << e.tagSow;
            }
        }
        EXPECT_GT(speeds, 100u);
        EXPECT_TRUE(host.stopReasons().empty());
    }
}

// A blunder on one satellite's code over ten 30-s epochs, for each satellite of the epoch in
// turn: no fix reported valid during it lies beyond the bounds; the residual test leaves the
// satellite out, or its blunder moved no fix beyond the data's own noise (a satellite weighted
// down, as a setting one of this hour is).
struct BlunderRun
{
    size_t first;  // epoch index
    double errorM; // on the code
    bool warm;
};

// Each valid fix of the blunder's epochs within the bounds; whether the satellite was left out,
// the worst fix (horizontal and vertical, m) and how many of the blunder's epochs fixed.
void RunBlunder(ReplayRun run, const BlunderRun& b, int prn, bool* leftOut, double* worstH,
                double* worstV, u32* fixes)
{
    const size_t kEpochs = 10;
    run.warm = b.warm;
    run.blunderPrn = prn;
    run.blunderFirst = b.first;
    run.blunderEpochs = kEpochs;
    run.blunderM = b.errorM;
    Replay replay(run);
    std::string error;
    ASSERT_TRUE(replay.Load(&error)) << error;
    *leftOut = false;
    *worstH = 0.0;
    *worstV = 0.0;
    *fixes = 0;
    bool fixAfter = false;
    for (size_t i = 0; replay.Step(); ++i)
    {
        const ReplayEpoch& e = replay.Epochs().back();
        *leftOut =
            *leftOut || replay.Filter().m_qa.m_stQa.inconsistentSvs.IsMember(static_cast<u16>(prn));
        fixAfter = fixAfter || (e.reported && i >= b.first + kEpochs);
        if (!e.reported || i < b.first || i >= b.first + kEpochs)
        {
            continue;
        }
        double horiz = 0.0, vert = 0.0;
        HorizVertError(e.fixLla, replay.TruthLla(), &horiz, &vert);
        EXPECT_LT(horiz, kHorizBoundM) << e.tagSow;
        EXPECT_LT(std::fabs(vert), kVertBoundM) << e.tagSow;
        *worstH = std::fmax(*worstH, horiz);
        *worstV = std::fmax(*worstV, std::fabs(vert));
        ++*fixes;
    }
    EXPECT_TRUE(fixAfter); // the run goes on to fix once the blunder is gone
}

// A 100-m blunder in mid-hour on each satellite. A satellite of little redundancy (PRN 19 here)
// shows such a blunder in its residuals only a little: weighed at the filter's 10-m floor of an
// unsmoothed range in place of its own noise, its statistic stayed at 16 against 23.5, and fixes
// 54 m H / 94 m V off were reported valid.
TEST_F(ReplayTest, ABlunderOnAnySatelliteIsLeftOutOrTheFixMadeInvalid)
{
    const BlunderRun kBlunder = {30, 100.0, true};
    const double kUnseenM = 5.0; // what an unseen blunder may add to a fix
    Replay probe(Run(true));
    std::string error;
    ASSERT_TRUE(probe.Load(&error)) << error;
    ASSERT_GE(probe.Observations().epochs.size(), kBlunder.first + 10);
    for (const RinexObsSat& sat : probe.Observations().epochs[kBlunder.first].sats)
    {
        SCOPED_TRACE(sat.prn);
        bool leftOut = false;
        double horiz = 0.0, vert = 0.0;
        u32 fixes = 0;
        RunBlunder(Run(true), kBlunder, sat.prn, &leftOut, &horiz, &vert, &fixes);
        EXPECT_TRUE(leftOut || (horiz < kUnseenM && vert < kUnseenM)) << horiz << " " << vert;
    }
}

// A bit edge found a millisecond off puts the satellite's full pseudorange 300 km out once its
// frame is found. At a cold start, where Doppler navigation and the first update take full
// pseudoranges, no fix reported valid comes of it, whichever satellite it is, and the others fix
// without it (once Doppler navigation, taking five, and the first update, spreading it over
// every range, refused every epoch while it lasted).
TEST_F(ReplayTest, AFullPseudorangeWholeMillisecondsOffIsLeftOutAtAColdStart)
{
    const double kMsM = 299792.458;
    Replay probe(Run(false));
    std::string error;
    ASSERT_TRUE(probe.Load(&error)) << error;
    for (const double errorM : {kMsM, -7.0 * kMsM})
    {
        for (const RinexObsSat& sat : probe.Observations().epochs.front().sats)
        {
            SCOPED_TRACE(sat.prn);
            SCOPED_TRACE(errorM);
            bool leftOut = false;
            double horiz = 0.0, vert = 0.0;
            u32 fixes = 0;
            RunBlunder(Run(false), BlunderRun{0, errorM, false}, sat.prn, &leftOut, &horiz, &vert,
                       &fixes);
            // Of the blunder's 10 epochs: the others fix without it. Without satellite 20 they
            // lost every other one to the accuracy mask (52 m estimated against 50) while a
            // missed-epoch acceleration of 3 m/s^2 was taken for the still receiver.
            EXPECT_EQ(fixes, 10u);
        }
    }
}

// The chip's millisecond count wraps in mid-hour; every epoch keeps its GPS time all the same (a
// time of day 2^32 ms off would give the ionosphere of another hour).
TEST_F(ReplayTest, EpochsKeepTheirGpsTimeAcrossTheChipCountsWrap)
{
    Replay replay(Run(true));
    std::string error;
    ASSERT_TRUE(replay.Load(&error)) << error;
    bool wrapped = false;
    while (replay.Step())
    {
        const ReplayEpoch& e = replay.Epochs().back();
        wrapped = wrapped || e.lms < replay.Epochs().front().lms;
        VnGpsTime gps;
        replay.Time().GetGpsTime(e.lms, &gps);
        ASSERT_EQ(gps.week, replay.Observations().epochs.front().week) << e.tagSow;
        ASSERT_NEAR(gps.ms, e.tagSow * 1000.0, 1.0) << e.tagSow;
    }
    EXPECT_TRUE(wrapped);
}

// Without the timed covariance reset the filter keeps its clock from epoch to epoch. The station's
// receiver clock runs 1.39 ppm fast and its drift wanders: with the bias allowed to move only
// along with the drift, which the range rates hold, the rest went into the height (4.1 m RMS,
// 8.7 m at worst in the hour, every fix valid).
TEST_F(ReplayTest, HeightHoldsWithoutTheTimedReset)
{
    const double kVertRmsM = 2.0;
    const double kVertMaxM = 5.0;
    ReplayRun run = Run(true);
    run.covarianceReset = false;
    Replay replay(run);
    std::string error;
    ASSERT_TRUE(replay.Load(&error)) << error;
    while (replay.Step())
    {
    }
    const ReplayStats own = Summarize(replay.Epochs(), replay.TruthLla(), ReplaySolution::kOwn);
    ASSERT_GT(own.solutions, 100u);
    EXPECT_LT(own.vertRms, kVertRmsM);
    EXPECT_LT(own.vertMax, kVertMaxM);
}

// A receiver whose clock drifts tags its epochs off the whole millisecond. On the sky's exact
// ranges every such clock fixes as well as a steady one whose tags sit on the millisecond (with
// the received time taken from the tag itself, 1.2 ppm gave fixes up to 767 m off). The epochs
// are 29 s apart: at 30 s an ionospheric delay's 600-s life ends on the 20th epoch, and the
// millisecond by which a drifting clock moves the measurement time decides whether it lives on
// to the 21st; which satellite then waits for its delay moved the height by up to 1 m RMS, from
// clock to clock, whether the tags sat on the millisecond or not.
TEST_F(ReplayTest, TagsOffTheWholeMillisecondFixAsWellAsWholeOnes)
{
    struct Clock
    {
        const char* what;
        double biasS;
        double driftPpm;
    };
    const Clock kClocks[] = {{"whole ms", 2e-3, 0.0},
                             {"0.37 ms, 0.1 ppm", 0.37e-3, 0.1},
                             {"0.37 ms, 1.2 ppm", 0.37e-3, 1.2},
                             {"0.8 ms, -0.6 ppm", 0.8e-3, -0.6},
                             {"2 ms, 3 ppm", 2e-3, 3.0},
                             {"2.37 ms, 3 ppm", 2.37e-3, 3.0},
                             // Near a millisecond a step: the whole milliseconds carried from
                             // one epoch to the next must follow the clock.
                             {"2 ms, 33.3 ppm", 2e-3, 33.3},
                             {"2 ms, -33.3 ppm", 2e-3, -33.3}};
    const double kSkyStepS = 29.0;
    // Against the whole-millisecond clock: the filter meets other numbers (0.07 m was seen).
    const double kRmsMarginM = 0.15;
    const double kMaxMarginM = 0.6;
    ReplayRun run = Run(true);
    RinexObsFile sky;
    std::string error;
    ASSERT_TRUE(
        SkyObservationsOver(run.obsPath, run.navPath, run.truthEcef, kSkyStepS, &sky, &error))
        << error;
    ReplayStats whole = {};
    for (const Clock& clock : kClocks)
    {
        SCOPED_TRACE(clock.what);
        RinexObsFile tagged = sky;
        ApplyReceiverClock(&tagged, clock.biasS, clock.driftPpm);
        run.observations = &tagged;
        Replay replay(run);
        ASSERT_TRUE(replay.Load(&error)) << error;
        while (replay.Step())
        {
        }
        const ReplayStats fixes =
            Summarize(replay.Epochs(), replay.TruthLla(), ReplaySolution::kReported);
        ASSERT_GT(fixes.solutions, 100u);
        if (&clock == &kClocks[0])
        {
            whole = fixes;
            continue;
        }
        EXPECT_LT(fixes.horizRms, whole.horizRms + kRmsMarginM);
        EXPECT_LT(fixes.vertRms, whole.vertRms + kRmsMarginM);
        EXPECT_LT(fixes.horizMax, whole.horizMax + kMaxMarginM);
        EXPECT_LT(fixes.vertMax, whole.vertMax + kMaxMarginM);
    }
}

} // namespace
} // namespace VnPeTest
