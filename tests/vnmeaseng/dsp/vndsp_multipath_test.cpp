// Multipath detector over its ring of four epochs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/dsp/vndsp_multipath.h"

namespace
{
class MultipathTest : public VnTest::EngineTest
{
protected:
    u32 Epoch(f32 innov, f32 corr, f32 dbm, u8 valid = 1)
    {
        const VnMeMultpthIn in = {innov, corr, dbm, valid};
        u32 result = 99;
        detector.Detect(in, &result);
        return result;
    }

    VnMeDetMultpth detector;
};

TEST_F(MultipathTest, TightEpochsAreCleanFromTheFirstOn)
{
    EXPECT_TRUE(detector.IsFresh());
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(Epoch(3.9f, 1.9e9f, -130.0f), u32(VN_MULTIPATH_CLEAN)) << i;
    }
    EXPECT_FALSE(detector.IsFresh());
}

TEST_F(MultipathTest, OneEpochOutsideTheTightLimitsStaysInTheRingForFourEpochs)
{
    const struct
    {
        const char* name;
        f32 innov;
        f32 corr;
        u32 result;
    } cases[] = {
        {"innovation loose", 5.0f, 1.0e9f, VN_MULTIPATH_MILD},
        {"innovation at loose limit", 30.0f, 1.0e9f, VN_MULTIPATH_MILD},
        {"innovation beyond", 31.0f, 1.0e9f, VN_MULTIPATH_DISTURBED},
        {"correlation loose", 1.0f, 3.0e9f, VN_MULTIPATH_MILD},
        {"correlation beyond", 1.0f, 7.0e9f, VN_MULTIPATH_DISTURBED},
    };
    for (const auto& c : cases)
    {
        detector.Reset();
        Epoch(1.0f, 1.0e9f, -130.0f);
        EXPECT_EQ(Epoch(c.innov, c.corr, -130.0f), c.result) << c.name;
        for (int later = 1; later <= 3; ++later)
        {
            EXPECT_EQ(Epoch(1.0f, 1.0e9f, -130.0f), c.result) << c.name << " +" << later;
        }
        EXPECT_EQ(Epoch(1.0f, 1.0e9f, -130.0f), u32(VN_MULTIPATH_CLEAN)) << c.name;
    }
}

TEST_F(MultipathTest, StrongSignalIgnoresTheCorrelationStatistic)
{
    EXPECT_EQ(Epoch(3.0f, 1.0e10f, -120.0f), u32(VN_MULTIPATH_CLEAN));
    // A strong epoch lets every slot pass, even one with a bad statistic stored earlier.
    detector.Reset();
    EXPECT_EQ(Epoch(1.0f, 7.0e9f, -130.0f), u32(VN_MULTIPATH_DISTURBED));
    EXPECT_EQ(Epoch(1.0f, 7.0e9f, -125.0f), u32(VN_MULTIPATH_CLEAN));
    // The strong epoch stored 0, the weaker next one sees the old bad slot again.
    EXPECT_EQ(Epoch(1.0f, 1.0e9f, -130.0f), u32(VN_MULTIPATH_DISTURBED));
}

TEST_F(MultipathTest, WeakOrInvalidEpochsAreNotEvaluatedAndClearTheirSlot)
{
    EXPECT_EQ(Epoch(50.0f, 1.0e10f, -130.0f), u32(VN_MULTIPATH_DISTURBED));
    // Epoch 1..3 weak or invalid: not evaluated, and the fresh flag is not touched again.
    EXPECT_EQ(Epoch(3.0f, 1.0e9f, -147.0f), u32(VN_MULTIPATH_NOT_EVALUATED));
    EXPECT_EQ(Epoch(3.0f, 1.0e9f, -130.0f, 0), u32(VN_MULTIPATH_NOT_EVALUATED));
    EXPECT_EQ(Epoch(3.0f, 1.0e9f, -140.0f), u32(VN_MULTIPATH_DISTURBED)); // slot 0 still bad
    // Slot 0 is overwritten by a good epoch; the cleared slots 1 and 2 pass.
    EXPECT_EQ(Epoch(3.0f, 1.0e9f, -140.0f), u32(VN_MULTIPATH_CLEAN));

    detector.Reset();
    EXPECT_EQ(Epoch(3.0f, 1.0e9f, -147.0f), u32(VN_MULTIPATH_NOT_EVALUATED));
    EXPECT_TRUE(detector.IsFresh());
    // The weak epoch's slot holds 0 and passes in the next three evaluations.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(Epoch(3.0f, 1.0e9f, -130.0f), u32(VN_MULTIPATH_CLEAN)) << i;
    }
}

TEST_F(MultipathTest, LogsEvaluatedEpochsAtTrackingFilterLevel)
{
    logger.enable(1u << 9, 1u << 7); // level 79 only
    Epoch(3.0f, 1.0e9f, -150.0f);
    EXPECT_TRUE(host.logTexts().empty());
    Epoch(5.0f, 1.0e9f, -130.0f);
    EXPECT_THAT(host.logText(),
                ::testing::HasSubstr("MultipathDetDbg(1) <  0.00,0.00e+00><  5.00,1.00e+09>"
                                     "<  0.00,0.00e+00><  0.00,0.00e+00><2> \n"));
}
} // namespace
