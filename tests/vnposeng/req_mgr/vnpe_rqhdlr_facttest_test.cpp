// Factory-test handler across epochs: its states, the level averaging window, the lost count,
// the performance and reference-frequency figures, and the FTS and FIX sentences after GSA.
#include "RqHdlrFixture.h"

#include <algorithm>

#include "vnposeng/req_mgr/vnpe_cntinmgr.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"

using namespace VnTest;

namespace
{
class FactTestHandlerTest : public RqHdlrTest
{
protected:
    static constexpr u16 kPrn = 7;

    FactTestHandlerTest() { meas.Clear(); }

    VnRequest* factTest(u32 items, u32 mode, u16 maxS, u16 averageS)
    {
        return VnRequest::CreateFactoryTest(kPrn, items, mode, maxS, averageS, 0,
                                            &FakeHost::memAlloc, &FakeHost::memFree);
    }
    // One epoch whose measurement set holds the test's PRN (or not).
    void ftEpoch(bool present, f32 dbm = -130.0f, f64 dopplerUnc = 1e-9)
    {
        meas.Clear();
        meas.time = chip + kEpochMs;
        if (present)
        {
            VnMeasSv& sv = meas.sv[0];
            sv.Reset(kPrn);
            sv.flags = VN_MEAS_CL | VN_MEAS_EP;
            sv.epochCount = 100;
            sv.strength = dbm;
            sv.doppler = 2e-6;
            sv.dopplerUnc = dopplerUnc;
        }
        msmt.SetMeas(meas, 32);
        epoch(fixAt(false), &msmt);
    }
    const VnFactTestResult& last() { return factRecords().back(); }

    VnMeas meas;
    VnPeMsmtMgr msmt{&asst.m_eph};
};

TEST_F(FactTestHandlerTest, RecordStartsEmptyAndFollowsTheSatellite)
{
    start(factTest(2, 1, 60, 3), 'F');
    ftEpoch(false);
    ASSERT_EQ(factRecords().size(), 1u);
    EXPECT_EQ(last().state, -1);
    EXPECT_EQ(last().prn, kPrn);
    EXPECT_EQ(last().lossDb, -1.9);
    EXPECT_EQ(last().lostCount, 0u); // never seen: not lost

    ftEpoch(true, -130.0f, 1e-7); // seen, Doppler not yet good enough
    EXPECT_EQ(last().state, 0);
    EXPECT_EQ(last().present, 1);
    EXPECT_EQ(last().levelDbm, -130.0);
    EXPECT_EQ(last().levelPlus174, 44.0);
    EXPECT_EQ(last().dopplerValid, 0);

    ftEpoch(true, -132.0f);
    EXPECT_EQ(last().state, 1);
    EXPECT_EQ(last().dopplerValid, 1);
    EXPECT_EQ(last().doppler, -2e-6);
    EXPECT_EQ(last().dopplerUnc, 1e-9);

    ftEpoch(false);
    EXPECT_EQ(last().present, 0);
    EXPECT_EQ(last().dopplerValid, 0);
    EXPECT_EQ(last().lostCount, 1u);
    EXPECT_EQ(last().state, 1); // a state once reached stays
}

TEST_F(FactTestHandlerTest, LevelIsAveragedOverTheAveragingTimeLessLead)
{
    start(factTest(2, 1, 60, 3), 'F');
    // Window of 3 s closes 1.1 s early: the third epoch of a second each ends it.
    const f32 levels[] = {-130.0f, -132.0f, -134.0f, -140.0f};
    for (f32 dbm : levels)
    {
        ftEpoch(true, dbm);
    }
    std::vector<int> ready;
    for (const VnFactTestResult& r : factRecords())
    {
        ready.push_back(r.averageReady);
    }
    EXPECT_EQ(ready, std::vector<int>({0, 0, 1, 0}));
    EXPECT_DOUBLE_EQ(factRecords()[2].averageDbm, -132.0);
    EXPECT_DOUBLE_EQ(factRecords()[2].averagePlus174, 42.0);
    EXPECT_DOUBLE_EQ(last().averageDbm, -140.0); // a new window
}

TEST_F(FactTestHandlerTest, PerformanceAndCntinFiguresReachTheRecordAndEndTheTest)
{
    start(factTest(2, 0, 60, 3), 'F');
    bag.HandCntin(VN_CNTIN_OK, 3e-7, 10.0);
    VnPePfmReport pfm{};
    pfm.driftPresent = 1;
    pfm.driftEstimate = 1e-9f;
    pfm.chipStatus = 4;
    pfm.parityChecked = 300;
    pfm.parityPassed = 299;
    bag.SetPfm(pfm); // parity not valid yet
    ftEpoch(true);
    EXPECT_EQ(last().state, 1);
    EXPECT_EQ(last().cntinStatus, (u32)VN_CNTIN_OK);
    EXPECT_EQ(last().cntinOk, 1);
    EXPECT_EQ(last().cntinOffset, 3e-7);
    EXPECT_EQ(last().driftPresent, 1);
    EXPECT_DOUBLE_EQ(last().driftEstimate, static_cast<f64>(1e-9f));
    EXPECT_EQ(last().chipStatus, 4);
    EXPECT_EQ(last().pfmValid, 0);
    EXPECT_EQ(last().parityChecked, 0u);
    EXPECT_TRUE(bag.HasActivity());

    pfm.parityValid = 1;
    bag.SetPfm(pfm);
    take();
    ftEpoch(true);
    EXPECT_EQ(last().state, 2);
    EXPECT_EQ(last().pfmValid, 1);
    EXPECT_EQ(last().parityPassed, 299u);
    EXPECT_EQ(last().parityChecked, 300u);
    // Mode 0 ends when the state reaches the item asked for; FIX follows the next GSA.
    const Journal j = take();
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(j[j.size() - 2], "F ft 2");
    EXPECT_EQ(j.back(), "F release");
    EXPECT_FALSE(bag.HasActivity());
}

TEST_F(FactTestHandlerTest, FtsFollowsEveryGsaAndFixTheItemOrTheTimeOut)
{
    start(factTest(5, 1, 3, 3), 'F');
    ftEpoch(true);
    Journal j = take("F nmea");
    ASSERT_EQ(j.size(), 6u);
    EXPECT_EQ(j[0], "F nmea RID,BCD,0,1,0");
    EXPECT_EQ(j[3], "F nmea $GPGSA");
    EXPECT_EQ(j[4].rfind("F nmea FTS,", 0), 0u) << j[4];
    EXPECT_EQ(j[5], "F nmea $GPRMC");
    ftEpoch(true);
    ftEpoch(true); // 3 s: timed out, FIX after the FTS
    j = take("F");
    EXPECT_NE(std::find(j.begin(), j.end(), "F nmea FIX,3.0"), j.end());
    EXPECT_EQ(j.back(), "F release");
}

} // namespace
