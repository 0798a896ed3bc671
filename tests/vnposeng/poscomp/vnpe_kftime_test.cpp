// The time offset from received satellite times, whole milliseconds out of the clock bias, and
// full pseudoranges from frame-locked satellites.
#include <gtest/gtest.h>

#include <cmath>

#include "vnpe_kfprep_fixture.h"

namespace VnPeTest
{
namespace
{

// Frame-locked sets whose received times are those of GPS time `offsetMs` after the time the
// time manager gives the chip time: the time offset found is -offsetMs.
class KfTowTest : public PrepTest
{
protected:
    const VnMeas& TowSet(double offsetMs, size_t count = 6)
    {
        return Set(0.0, count,
                   [=](const ExactSv& sv, Entry& e)
                   {
                       const double rxS = kSow0 + offsetMs * 0.001 - sv.pseudorange / 299792458.0;
                       e.RxTime(rxS).Flags(e.Raw().flags | VN_MEAS_FL);
                   });
    }
    VnSet AllOf(const VnMeas& m)
    {
        VnSet s;
        for (u32 i = 0; i < VnMeas::kEntries && m.sv[i].svId != VnMeasSv::kEndId; ++i)
        {
            s.Add(m.sv[i].svId);
        }
        return s;
    }
};

TEST_F(KfTowTest, FromPositionsWhenTheUpdateTimeIsValid)
{
    logger.enableAll();
    kf->m_stSKF.updateTimeValid = 1;
    std::memcpy(kf->m_stSKF.lla, truth.lla, sizeof(truth.lla));
    kf->m_stSKF.biasBase = kTruthBias;
    kf->m_stSKF.dtsBaseMs = 0;
    struct Case
    {
        double estErr;
        u32 unc;
    };
    for (const Case& c : {Case{0.0, 1u}, Case{500.0, 10u}})
    {
        kf->m_stSKF.rt.estPosErr = c.estErr;
        const VnMeas& m = TowSet(5.0);
        kf->SetDtsFromTow(AllOf(m));
        EXPECT_EQ(kf->m_stSKF.dtsBaseMs, -5);
        EXPECT_EQ(kf->m_stSKF.timeUncUs, c.unc);
        EXPECT_EQ(kf->m_pack.m_stPrep.savedTimeOffsetMs, -5);
        EXPECT_EQ(kf->m_pack.m_stPrep.savedTimeUncUs, c.unc);
        kf->m_stSKF.dtsBaseMs = 0;
    }
    EXPECT_NE(host.logText().find("<SKFNAV> Set dts from Tow, bc 0.041ms, dts -0.005s, sigma "
                                  "0.001ms, towSvIds: "),
              std::string::npos)
        << host.logText();
}

TEST_F(KfTowTest, FromTheNominalTravelTimeOtherwise)
{
    const VnMeas& m = TowSet(5.0);
    kf->SetDtsFromTow(AllOf(m));
    EXPECT_EQ(kf->m_stSKF.timeUncUs, 12000u);
    // 77 ms stands in for travel times of 67 to 86 ms.
    EXPECT_NEAR(kf->m_stSKF.dtsBaseMs, -5, 12);
}

TEST_F(KfTowTest, OldSatellitesAreLeftOut)
{
    logger.enableAll();
    VnTest::MeasSetBuilder set(kLms0);
    set.Sat(3).RxTime(kSow0 - 0.070).Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_FL);
    set.Sat(5).RxTime(kSow0 - 0.096).Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_FL);
    table.SetMeas(set.Get(), 32);
    VnSet both;
    both.Add(3);
    both.Add(5);
    kf->SetDtsFromTow(both);
    EXPECT_EQ(kf->m_stSKF.dtsBaseMs, 70 - 77) << "from satellite 3 alone";
    EXPECT_NE(host.logText().find("<SKFNAV> old towSvId: 5\n"), std::string::npos);
}

TEST_F(KfTowTest, AcrossAWeekStart)
{
    // 100 ms into the next week; the satellites sent at the end of the previous one.
    time.Reset();
    time.SetCurentAsicLms(kLms0, kWeek + 1, 100, 1000);
    VnTest::MeasSetBuilder set(kLms0);
    set.Sat(3).RxTime(604799.950).Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_FL);
    set.Sat(5).RxTime(604799.952).Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_FL);
    table.SetMeas(set.Get(), 32);
    VnSet both;
    both.Add(3);
    both.Add(5);
    kf->SetDtsFromTow(both);
    EXPECT_EQ(kf->m_stSKF.dtsBaseMs, 72) << "(150 - 77 + 148 - 77) / 2, not a week";
}

TEST_F(KfTowTest, PreparationSetsTheOffsetWhenTimeIsCoarse)
{
    kf->m_stSKF.timeUncUs = 0xFFFFFFFFu;
    TowSet(5.0);
    kf->m_pack.PrepareSkfMeas(kf->PackInputs());
    EXPECT_EQ(kf->m_stSKF.timeUncUs, 12000u) << "1 s from the time manager, then 12 ms";
    EXPECT_NEAR(kf->m_stSKF.dtsBaseMs, -5, 12);
    EXPECT_TRUE(table.IsEpochUsable());
}

TEST_F(KfTowTest, NormalizeClockBias)
{
    struct Case
    {
        double biasMs;
        double biasAfterMs;
        i32 moved; // added to the whole milliseconds
        u8 firstUpdate;
        u32 timeUncUs;
        i32 offsetMoved; // taken from the time offset
    };
    const Case cases[] = {
        {3.4, 0.4, -3, 0, 1, -3}, // the clock drifted past a millisecond: the offset follows
        {0.7, 0.7, 0, 0, 1, 0},   // inside the dead band
        {-0.05, 0.95, 1, 0, 1, 1},
        {-2.5, 0.5, 3, 0, 1, 3},
        // A first update's milliseconds are the time offset's while that is coarse...
        {7.9, 0.9, -7, 1, 12000, -7},
        // ...and the ranges' grid alone once it is known (a restart of the filter).
        {7.9, 0.9, -7, 1, 1, 0},
        {-0.05, 0.95, 1, 1, 999, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.biasMs << " first " << int(c.firstUpdate) << " unc " << c.timeUncUs);
        kf->m_stSKF.biasBase = c.biasMs * kMs;
        kf->m_stSKF.dtsBaseMs = 10;
        kf->m_stSKF.firstUpdate = c.firstUpdate;
        kf->m_stSKF.timeUncUs = c.timeUncUs;
        table.GetEntry(4).wholeMs = 70;
        table.GetEntry(5).wholeMs = -1;
        kf->NormalizeClockBiasMs();
        EXPECT_NEAR(kf->m_stSKF.biasBase, c.biasAfterMs * kMs, 1e-6);
        EXPECT_EQ(table.GetEntry(4).wholeMs, 70 + c.moved);
        EXPECT_EQ(table.GetEntry(5).wholeMs, -1);
        EXPECT_EQ(kf->m_stSKF.dtsBaseMs, 10 - c.offsetMoved);
        // The bias and the whole milliseconds move together.
        EXPECT_NEAR(kf->m_stSKF.biasBase / kMs - table.GetEntry(4).wholeMs, c.biasMs - 70, 1e-9);
    }
}

TEST_F(KfTowTest, FullPseudorangesFromFrameLock)
{
    logger.enableAll();
    VnTest::MeasSetBuilder set(kLms0);
    const u32 fl = VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_FL | VN_MEAS_BL;
    set.Sat(3).RxTime(100.0000).Flags(fl).RxTimeUnc(3e-8); // the base: 77 ms
    set.Sat(5).RxTime(99.9900).Flags(fl).RxTimeUnc(1e-8);  // 87
    set.Sat(6).RxTime(99.9500).Flags(fl).RxTimeUnc(2e-8);  // 127: warned
    set.Sat(7).RxTime(99.9900);                            // no frame lock
    // Frame lock without bit lock: its whole milliseconds may sit on a misaligned bit grid.
    set.Sat(9).RxTime(99.9820).Flags(fl & ~VN_MEAS_BL).RxTimeUnc(1e-9);
    table.SetMeas(set.Get(), 32);
    for (u16 id : {3, 5, 6, 7, 9})
    {
        table.PackedSet().Add(id);
        table.GetEntry(id).status = VnPeMsmtEntry::kPrUsable;
    }
    SkfMeas list[4];
    ASSERT_EQ(kf->m_pack.PackSkfMeas_FPR(kf->PackInputs(), list, 4), 3u);
    EXPECT_EQ(list[0].svId, 5) << "ranked by received-time uncertainty";
    EXPECT_EQ(list[1].svId, 6);
    EXPECT_EQ(list[2].svId, 3);
    EXPECT_EQ(table.GetEntry(3).wholeMs, 77);
    EXPECT_EQ(table.GetEntry(5).wholeMs, 87);
    EXPECT_EQ(table.GetEntry(6).wholeMs, 127);
    EXPECT_EQ(list[0].prIntMs, 87);
    EXPECT_NE(host.logText().find("<SKFNAV> WARNING in PackSkfMeas_FPR, lPrIntMs=127, SvId06, "
                                  "ss-130. This is outside the expected range.\n"),
              std::string::npos)
        << host.logText();
    EXPECT_EQ(kf->m_pack.PackSkfMeas_FPR(kf->PackInputs(), list, 2), 2u) << "room";

    // Across the week's end: folded, logged.
    VnTest::MeasSetBuilder wrap(kLms0);
    wrap.Sat(3).RxTime(0.0100).Flags(fl);
    wrap.Sat(5).RxTime(604799.9990).Flags(fl);
    table.SetMeas(wrap.Get(), 32);
    host.clearLog();
    EXPECT_EQ(kf->m_pack.PackSkfMeas_FPR(kf->PackInputs(), list, 4), 2u);
    EXPECT_EQ(table.GetEntry(5).wholeMs, 77 + 10 + 1);
    EXPECT_NE(
        host.logText().find("<SKFNAV> Week rollover adjustment for SvId 05 in PackSkfMeas_FPR\n"),
        std::string::npos)
        << host.logText();
}

} // namespace
} // namespace VnPeTest
