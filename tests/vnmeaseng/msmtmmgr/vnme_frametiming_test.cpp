// The shared subframe timing: candidates, scores, replacement, ambiguity and the prediction.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vnmeaseng/msmtmmgr/vnme_frametiming.h"

namespace
{
const u32 kT0 = 1000000; // ms, a subframe start

f64 S(u32 ms)
{
    return ms / 1000.0;
}

TEST(FrameTiming, NoPredictionWithoutAPair)
{
    VnMeFrameTiming t;
    VnMeFrameTiming::Prediction p{};
    EXPECT_FALSE(t.PredictTow(S(kT0), &p));
    t.AddTlmCandidate(S(kT0 + 600), 30);
    EXPECT_FALSE(t.PredictTow(S(kT0 + 600), &p));
}

TEST(FrameTiming, PairPredictsCountAndPhase)
{
    VnMeFrameTiming t;
    t.AddTlmCandidate(S(kT0 + 700), 35);      // TLM started at kT0
    t.AddHowCandidate(S(kT0 + 1200), 60, 41); // its subframe ends at count 41
    VnMeFrameTiming::Prediction p{};
    ASSERT_TRUE(t.PredictTow(S(kT0 + 1200), &p));
    EXPECT_EQ(p.towCount, 41u);
    EXPECT_EQ(p.bitOffset, 60);
    EXPECT_EQ(p.tolerance, 1u);
    // Four subframes later, 100 bits in: the count has moved on by four.
    ASSERT_TRUE(t.PredictTow(S(kT0 + 4 * 6000 + 2000), &p));
    EXPECT_EQ(p.towCount, 45u);
    EXPECT_EQ(p.bitOffset, 100);
    // Just before the pair's subframe: the subframe before it.
    ASSERT_TRUE(t.PredictTow(S(kT0 - 100), &p));
    EXPECT_EQ(p.towCount, 40u);
    EXPECT_EQ(p.bitOffset, 295);
}

TEST(FrameTiming, CountWrapsAtTheEndOfTheWeek)
{
    VnMeFrameTiming t;
    t.AddTlmCandidate(S(kT0 + 600), 30);
    t.AddHowCandidate(S(kT0 + 1200), 60, 100799);
    VnMeFrameTiming::Prediction p{};
    ASSERT_TRUE(t.PredictTow(S(kT0 + 6000 + 1200), &p));
    EXPECT_EQ(p.towCount, 0u);
}

TEST(FrameTiming, ScoresRiseWithAgreementAndFallToReplacement)
{
    VnMeFrameTiming t;
    t.AddHowCandidate(S(kT0 + 1200), 60, 41);
    const u32 c = 1; // the search wrapped once past slot 0: the first candidate is in slot 1
    ASSERT_EQ(t.HowTime(c), kT0);
    EXPECT_EQ(t.HowScore(c), 0);
    t.AddHowCandidate(S(kT0 + 6000 + 1200), 60, 42); // agrees, a subframe later
    EXPECT_EQ(t.HowScore(c), 1);
    t.AddHowCandidate(S(kT0 + 6000 + 1200), 60, 42); // the same time again: no rise
    EXPECT_EQ(t.HowScore(c), 1);
    for (u32 tow = 500; tow <= 800; tow += 100)
    {
        t.AddHowCandidate(S(kT0 + 12000 + 1200), 60, tow); // each disagrees with the last
    }
    EXPECT_EQ(t.HowScore(c), -3);
    EXPECT_EQ(t.HowTow(c), 800u); // each disagreeing count is taken with the lower score
    t.AddHowCandidate(S(kT0 + 18000 + 1200), 60, 900);
    EXPECT_EQ(t.HowScore(c), 0); // below -3: replaced
    EXPECT_EQ(t.HowTow(c), 900u);
}

TEST(FrameTiming, NewPhasesTakeFreeSlotsThenTheOldest)
{
    VnMeFrameTiming t;
    for (u32 k = 0; k < 4; ++k)
    {
        t.AddTlmCandidate(S(kT0 + 600 + 100 * k), 30); // four phases 5 bits apart
    }
    // Each new phase goes one slot on from where the search ended; the fourth replaces the
    // first, the oldest.
    EXPECT_EQ(t.TlmTime(0), kT0 + 200);
    EXPECT_EQ(t.TlmTime(1), kT0 + 300);
    EXPECT_EQ(t.TlmTime(2), kT0 + 100);
}

TEST(FrameTiming, TwoPairsWithTheSameScoreAreAmbiguous)
{
    VnMeFrameTiming t;
    t.AddTlmCandidate(S(kT0 + 600), 30);
    t.AddHowCandidate(S(kT0 + 1200), 60, 41);
    t.AddTlmCandidate(S(kT0 + 600 + 200), 30); // another phase, 10 bits later
    t.AddHowCandidate(S(kT0 + 1200 + 200), 60, 41);
    VnMeFrameTiming::Prediction p{};
    EXPECT_FALSE(t.PredictTow(S(kT0 + 2000), &p));
    t.AddHowCandidate(S(kT0 + 7200 + 200), 60, 42); // the second pair gains a point
    ASSERT_TRUE(t.PredictTow(S(kT0 + 7200 + 200), &p));
    EXPECT_EQ(p.bitOffset, 60);
    EXPECT_EQ(p.towCount, 42u);
}

} // namespace

namespace
{
TEST(FrameTiming, TimesThatAreNoTimesCountAsZero)
{
    VnMeFrameTiming t;
    for (f64 bad : {std::nan(""), 1e308, -1e308, std::numeric_limits<f64>::infinity()})
    {
        t.AddTlmCandidate(bad, 30);
        t.AddHowCandidate(bad, 30, 41);
    }
    // All landed on the subframe that starts 30 bits before 0 ms, on the counter's circle just
    // before its wrap; 6 s on lies 600 ms into the next subframe.
    EXPECT_EQ(t.TlmTime(1), 4294966696u);
    VnMeFrameTiming::Prediction p{};
    ASSERT_TRUE(t.PredictTow(6.0, &p));
    EXPECT_EQ(p.towCount, 42u);
    EXPECT_EQ(p.bitOffset, 30);
}
} // namespace
