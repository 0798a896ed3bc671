// Measurement-report building blocks: chips, RMS codes, the received-time averager and its set.
#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "vnmeas.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_measrep.h"

using namespace VnTest;

namespace
{
TEST(MeasReportTest, CodePhaseGivesWholeChipsBelow1023AndRoundedFractions)
{
    const struct
    {
        f64 ms;
        u32 whole;
        u32 frac;
    } cases[] = {
        {0.0, 0, 0},
        {0.5, 511, 512},
        {1.0 / 1023.0 * 10.25, 10, 256},
        {1.0, 0, 0},                       // a whole period is chip 0
        {1022.9997 / 1023.0, 0, 0},        // the fraction rounds up past the last chip
        {1022.998 / 1023.0, 1022, 1022},   //
        {1.0 / 1023.0 * 100.0005, 100, 1}, // half a step rounds away from zero
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ms);
        u32 whole = 9999;
        u32 frac = 9999;
        VnPeCodeChips(c.ms, &whole, &frac);
        EXPECT_EQ(whole, c.whole);
        EXPECT_EQ(frac, c.frac);
    }
}

TEST(MeasReportTest, RmsCodeHasThreeBitExponentAndMantissa)
{
    const struct
    {
        f32 metres;
        u32 code;
    } cases[] = {
        {0.4f, 0},    {0.5f, 1},    {1.0f, 1},   {3.0f, 21}, // 2 x 8 + (48 / 4 + 1) mod 8
        {7.0f, 31},   {14.0f, 39},  {15.0f, 40},             // mantissa 0: exponent + 1
        {111.9f, 58},                                        // 2^7 >= 111.9: (254 / 128 + 1) mod 8
        {112.0f, 63}, {200.0f, 63}, {-5.0f, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.metres);
        EXPECT_EQ(VnPeRmsCode(c.metres), c.code);
    }
}

TEST(MeasReportTest, AveragerFollowsTheCarrierAndWrapsBelowOne)
{
    VnPeAccRngAvg a;
    a.Update(0.002125, 0.0, 100000, 5, false); // first: the sub-ms value itself
    EXPECT_DOUBLE_EQ(a.m_dAccRngSubMs, 0.125);
    EXPECT_EQ(a.m_iMeasCount, 2);
    // 0.125 predicted, 0.875 measured: more than half apart, so the prediction goes up a
    // millisecond; the mean 1.0 is stored as 0.0.
    a.Update(0.002875, 0.0, 101000, 5, false);
    EXPECT_DOUBLE_EQ(a.m_dAccRngSubMs, 0.0);
    EXPECT_EQ(a.m_iMeasCount, 3);
    // The carrier moved 0.25 ms closer: the prediction follows it.
    a.Update(0.003, -0.00025, 102000, 5, false);
    EXPECT_NEAR(a.m_dAccRngSubMs, 2.0 / 3.0 * 0.25, 1e-8); // the weight is single precision
    EXPECT_DOUBLE_EQ(a.m_dRcvdTimeMs, 3.0);
}

TEST(MeasReportTest, AveragerRestartsOnEpochJumpsAndForcedResets)
{
    const struct
    {
        u32 epoch;
        bool force;
        i32 count; // after the update
    } cases[] = {
        {101000, false, 4}, {102500, false, 4}, {102501, false, 2},
        {100500, false, 4}, {100499, false, 2}, {101000, true, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.epoch);
        VnPeAccRngAvg a;
        a.Update(0.0021, 0.0, 100000, 5, false);
        a.Update(0.0021, 0.0, 101000, 5, false);
        a.m_ulLatestEpochCount = 101000;
        a.Update(0.0021, 0.0, c.epoch, 5, c.force);
        EXPECT_EQ(a.m_iMeasCount, c.count);
    }
}

class AvgSetTest : public EngineTest
{
protected:
    void measure(u32 first, u32 count)
    {
        meas.Clear();
        for (u32 i = 0; i < count; ++i)
        {
            VnMeasSv& sv = meas.sv[i];
            sv.Reset(static_cast<u16>(first + i));
            sv.flags = VN_MEAS_CL;
            sv.epochCount = 100000;
            sv.rxTime = 0.0021;
        }
        msmt.SetMeas(meas, 32);
    }
    VnMeas meas;
    VnPeMsmtMgr msmt{nullptr};
};

TEST_F(AvgSetTest, TenSatellitesAreAveragedNearTheEndAndAbsentOnesMakeRoom)
{
    VnPeAccRngAvgSet set;
    measure(1, 12);
    set.Average(msmt, 20000); // 20 s left: nothing starts
    EXPECT_EQ(set.Find(1), nullptr);
    set.Average(msmt, 9999);
    for (u32 sat = 1; sat <= 12; ++sat)
    {
        EXPECT_EQ(set.Find(sat) != nullptr, sat <= 10) << sat;
    }
    EXPECT_NEAR(set.Find(3)->m_dAccRngSubMs, 0.1, 1e-9);
    measure(11, 3); // satellites 1..10 gone: 11..13 take their room
    set.Average(msmt, -1);
    EXPECT_NE(set.Find(13), nullptr);
    EXPECT_EQ(set.Find(1), nullptr);
    // With 10 s or more left the averagers are held reset.
    set.Average(msmt, 10000);
    EXPECT_EQ(set.Find(11)->m_iMeasCount, 1);
    EXPECT_EQ(set.Find(11)->m_dAccRngSubMs, 0.0);
}

TEST(MeasReportTest, Cn0ListHoldsTwelveSatellitesInArrivalOrder)
{
    VnPeCn0List list;
    for (u32 sat = 20; sat > 6; --sat)
    {
        list.Set(sat, static_cast<u8>(sat + 20));
    }
    list.Set(20, 99);
    EXPECT_EQ(list.Count(), 12u);
    u8 v = 0;
    EXPECT_TRUE(list.Find(20, &v));
    EXPECT_EQ(v, 99);
    EXPECT_FALSE(list.Find(8, &v)); // the 13th and 14th did not fit
    EXPECT_EQ(list.ValueAt(1), 39);
}

} // namespace
