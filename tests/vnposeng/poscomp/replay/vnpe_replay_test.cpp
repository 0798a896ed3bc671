// The station's hour through the measurement table and the filter, warm and cold: a fix within
// the first few epochs, then every fix near the truth and standing still.
#include <gtest/gtest.h>

#include <cmath>

#include "support/engine/FakeHost.h"
#include "support/replay/vnpe_replay.h"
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

// One satellite's pseudorange 100 m long for ten 30-s epochs, among eight: the residual test
// finds it, the satellite is left out and no fix reported valid follows the blunder. (Two of the
// epoch's satellites; a satellite whose blunder the geometry hides in the position, as one low
// satellite of this hour does, is beyond any residual test.)
TEST_F(ReplayTest, ABlunderOnOneSatelliteIsLeftOutOrTheFixMadeInvalid)
{
    const size_t kFirst = 30;
    const size_t kEpochs = 10;
    const double kBlunderM = 100.0;
    for (size_t which : {1, 3})
    {
        ReplayRun run = Run(true);
        Replay probe(run);
        std::string error;
        ASSERT_TRUE(probe.Load(&error)) << error;
        ASSERT_GE(probe.Observations().epochs.size(), kFirst + kEpochs);
        ASSERT_GT(probe.Observations().epochs[kFirst].sats.size(), which);
        run.blunderPrn = probe.Observations().epochs[kFirst].sats[which].prn;
        SCOPED_TRACE(run.blunderPrn);
        run.blunderFirst = kFirst;
        run.blunderEpochs = kEpochs;
        run.blunderM = kBlunderM;
        Replay replay(run);
        ASSERT_TRUE(replay.Load(&error)) << error;
        bool leftOut = false;
        for (size_t i = 0; replay.Step(); ++i)
        {
            const ReplayEpoch& e = replay.Epochs().back();
            leftOut = leftOut || replay.Filter().m_stQa.inconsistentSvs.IsMember(
                                     static_cast<u16>(run.blunderPrn));
            if (!e.reported || i < kFirst || i >= kFirst + kEpochs)
            {
                continue;
            }
            double horiz = 0.0, vert = 0.0;
            HorizVertError(e.fixLla, replay.TruthLla(), &horiz, &vert);
            EXPECT_LT(horiz, kHorizBoundM) << e.tagSow;
            EXPECT_LT(std::fabs(vert), kVertBoundM) << e.tagSow;
        }
        EXPECT_TRUE(leftOut);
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

} // namespace
} // namespace VnPeTest
