// The station's hour through the measurement table and the filter, warm and cold: a fix within
// the first few epochs, then every fix near the truth and standing still.
#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "support/replay/vnpe_replay.h"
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

} // namespace
} // namespace VnPeTest
