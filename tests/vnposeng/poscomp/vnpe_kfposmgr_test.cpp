// The position manager over whole epochs: measurement sets of a receiver at the test station
// go through ComputeFix as the request machine hands them.
#include <gtest/gtest.h>

#include "vnpe_kfprep_fixture.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"

namespace VnPeTest
{
namespace
{

// The fix status reads the filter's dynamics model, and the filter is built after it.
struct LateDynamics : VnPeDynamicsIf
{
    i32 GetDynamicsModel() const override { return kf ? kf->GetDynamicsModel() : 0; }
    const VnPeKf* kf = nullptr;
};

class KfPosMgrTest : public PrepTest
{
protected:
    void SetUp() override
    {
        links.refPos = &refPos;
        links.fixStatus = &fixStatus;
        links.dr = &dr;
        PrepTest::SetUp();
        logger.enableAll();
        dynamics.kf = kf;
    }

    // One epoch of count satellites at kSow0 + dtS through the request machine's entry.
    bool Fix(double dtS, size_t count = 8, Tweak tweak = nullptr)
    {
        Set(dtS, count, tweak);
        return kf->ComputeFix(bag, table);
    }

    // A position north of the truth by northM, as assistance would give it.
    VnAsstPos Near(double northM, double unc) const
    {
        f64 lla[3];
        const f64 ned[3] = {northM, 0.0, 0.0};
        OffsetLla(lla, truth.lla, ned);
        return VnAsstPos{lla[0], lla[1], lla[2], unc, 50.0};
    }

    void WarmStart(u32 age)
    {
        kf->SetInitPos(Near(2000.0, 500.0), age);
        const bool recent = age < 3600;
        EXPECT_EQ(kf->config.initPos.mode, recent ? u32(SKF_EST) : u32(SKF_NAVRAM));
        bool fixed = false;
        for (int t = 0; t < 5; ++t)
        {
            fixed = Fix(t) || fixed;
        }
        EXPECT_TRUE(fixed);
        EXPECT_TRUE(host.logged(recent ? "<SKFNAV> SKF_EST!!!" : "<SKFNAV> SKF_NAVRAM!!!"));
        EXPECT_GT(kf->m_stSKF.fixCount, 0u);
        EXPECT_EQ(kf->m_stSKF.updateTimeValid, 1);
        EXPECT_LT(OutErr(), 20.0);
        EXPECT_NEAR(kf->m_stOut.lla[2], truth.lla[2], 30.0);
    }

    double OutErr() const { return HorizDist(kf->m_stOut.lla, truth.lla); }

    // Frame lock on every satellite: the received time is the whole time of week.
    static Tweak FrameLock(double dtS)
    {
        return [dtS](const ExactSv& sv, Entry& e)
        {
            e.RxTime(kSow0 + dtS - sv.pseudorange / 299792458.0)
                .Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_BL | VN_MEAS_FL);
        };
    }

    VnPeReqBag bag;
    VnPeDr dr;
    LateDynamics dynamics;
    VnPeFixStatus fixStatus{&rangeAid, &time, &osc, &dynamics};
};

// A warm start from a position 2 km off: fixes within a few epochs at the truth.
TEST_F(KfPosMgrTest, WarmStartFromARecentPosition)
{
    WarmStart(60);
}

TEST_F(KfPosMgrTest, WarmStartFromAStoredPosition)
{
    WarmStart(7200);
}

// Without a position: Doppler navigation from full pseudoranges gives the initial position.
TEST_F(KfPosMgrTest, ColdStartThroughDopplerNavigation)
{
    bool fixed = false;
    for (int t = 0; t < 8 && !fixed; ++t)
    {
        fixed = Fix(t, 8, FrameLock(t));
    }
    ASSERT_TRUE(fixed);
    EXPECT_TRUE(host.logged("<SKFNAV> SKF_AUTO!!!"));
    EXPECT_EQ(kf->m_stSKF.initSource, 4u);
    EXPECT_LT(OutErr(), 20.0);
    EXPECT_EQ(fixStatus.Record()->posValid, 1);
    EXPECT_NEAR(fixStatus.Record()->latitude, truth.lla[0], 2e-4);
}

// After a validated update the time manager and the oscillator store take the filter's clock.
TEST_F(KfPosMgrTest, ClockHandedToTheTimeAndOscillatorStores)
{
    kf->SetInitPos(Near(300.0, 100.0), 10);
    for (int t = 0; t < 3; ++t)
    {
        Fix(t);
    }
    ASSERT_EQ(kf->m_stSKF.updateTimeValid, 1);
    // The correction is the clock bias in ms (the anchor is exact: no time offset).
    VnGpsTime at;
    f64 correction = 0.0;
    time.GetPreciseGpsTime(Lms(2.0), &at, &correction);
    EXPECT_NEAR(correction, kTruthBias / kMs, 1e-5);
    f64 offset = 1.0, unc = 1.0;
    osc.GetOscOff(&offset, &unc);
    EXPECT_NEAR(offset, 0.0, 5e-9); // the truth's clock does not drift
    EXPECT_FLOAT_EQ(static_cast<f32>(unc), VnPeKf::GetOscUpdateSigma());
}

// An epoch whose time is unknown is not usable: the fix status gets the record's defaults.
TEST_F(KfPosMgrTest, UnusableEpochKeepsTheDefaults)
{
    time.ForgetAnchor();
    kf->SetInitPos(Near(300.0, 100.0), 10);
    EXPECT_FALSE(Fix(0));
    EXPECT_EQ(kf->m_stSKF.fixCount, 0u);
    const VN_FIX_STATUS& r = *fixStatus.Record();
    EXPECT_EQ(r.posValid, 0);
    EXPECT_EQ(kf->GetNeedBitSvSet().Count(), 0u);
}

TEST_F(KfPosMgrTest, NeedBitsOnceTheOutputIsValid)
{
    EXPECT_TRUE(kf->GetNeedBitSvSet().IsEmpty());
    kf->SetInitPos(Near(300.0, 100.0), 10);
    for (int t = 0; t < 3; ++t)
    {
        Fix(t);
    }
    ASSERT_EQ(kf->m_stOut.valid, 1);
    EXPECT_EQ(kf->GetNeedBitSvSet().Count(), 64u);
    kf->m_stFix.mpCount = 6;
    EXPECT_TRUE(kf->GetNeedBitSvSet().IsEmpty());
}

// The three gates of an update, each with its line; a prepared epoch of n satellites.
TEST_F(KfPosMgrTest, UpdateGates)
{
    struct Case
    {
        size_t svs;
        u32 fixes;     // output fixes so far (the last 5 s ago)
        u32 timeUncUs; // set after the preparation
        f64 altSigma;  // 0: no altitude measurement
        bool ran;
        const char* line;
        u32 initSource = 1; // 0: no initial position (Doppler navigation failed)
    };
    const Case cases[] = {
        {3, 0, 30000, 0.0, false, "<SKFNAV> 3+0+0 < 5 return!"},
        {1, 1, 30000, 0.0, false, "<SKFNAV> pr(1)<2 & rr(1)<2 return!"},
        {1, 0, 30000, 0.0, false, "<SKFNAV> 1+0+0 < 5 return!"},
        {4, 0, 130000000, 250.0, false, "<SKFNAV> dtSigma>=121.000000, PrMeas=4, return!"},
        {4, 0, 130000000, 150.0, true, "<SKFNAV> Calling SKF 1st time w/ PR meas."},
        {4, 0, 130000000, 0.0, false, "<SKFNAV> 4+0+0 < 5 return!"},
        // Never a first update from the Earth's centre.
        {6, 0, 30000, 0.0, false, "<SKFNAV> No initial position: update skipped.", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        kf->m_stSKF.initSource = c.initSource;
        kf->m_stSKF.initLla[0] = c.initSource ? truth.lla[0] : 0.0;
        kf->m_stSKF.initLla[1] = c.initSource ? truth.lla[1] : 0.0;
        kf->InitializeKf();
        kf->m_stSKF.firstUpdate = c.fixes == 0 ? 1 : 0;
        kf->m_stSKF.fixCount = c.fixes;
        if (c.fixes > 0)
        {
            *kf->m_stSKF.P.At(1, 1) = 400.0; // north + east variance at most 900 m^2
            *kf->m_stSKF.P.At(3, 3) = 400.0;
        }
        kf->m_stSKF.lastFixTime = Lms(0.0) - 5000;
        kf->SetMsmtMgr(&table);
        kf->SetEpoch(Lms(0.0), 0);
        Epoch(0.0, c.svs);
        kf->m_stSKF.timeUncUs = c.timeUncUs;
        kf->m_ucAltMeasPresent = c.altSigma > 0.0 ? 1 : 0;
        kf->m_pack.m_stPrep.altMeas.sigma = c.altSigma;
        host.clearLog();
        EXPECT_EQ(kf->SkfUpdate(), c.ran);
        EXPECT_TRUE(host.logged(c.line)) << host.logText();
        EXPECT_TRUE(c.initSource != 0 || !host.logged("INITIALIZE KF")) << host.logText();
    }
}

TEST_F(KfPosMgrTest, BadEphemerisRestartsTheFilter)
{
    kf->SetInitPos(Near(300.0, 100.0), 10);
    for (int t = 0; t < 3; ++t)
    {
        Fix(t);
    }
    ASSERT_GT(kf->m_stSKF.fixCount, 0u);
    eph.DeleteEph(static_cast<u32>(svs.back().prn));
    host.clearLog();
    Fix(3);
    EXPECT_TRUE(host.logged("<SKFNAV> bad eph. initialize KF"));
    EXPECT_EQ(kf->m_stSKF.initTime, Lms(3.0));
}

// A solution above the altitude limit is not output and the filter starts again.
TEST_F(KfPosMgrTest, AltitudeLimitRestartsWithoutOutput)
{
    truth.lla[2] = 18300.0;
    kf->SetInitPos(Near(300.0, 100.0), 10);
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_FALSE(Fix(t));
    }
    EXPECT_TRUE(host.logged("<SKFNAV> COCOM limit exceeded. Alt=1.83"));
    EXPECT_EQ(kf->m_stSKF.fixCount, 0u);
    EXPECT_EQ(kf->m_stOut.valid, 0);
}

TEST_F(KfPosMgrTest, RequestMaskSaturatesAndLooseMasksFix)
{
    for (u16 mask : {u16(40000), u16(0xFFFF)})
    {
        kf->SetCommonReqParms(VnPeCommonReqParms{mask, 0, 0});
        EXPECT_EQ(kf->m_stSKF.accMask, 32767);
    }
    kf->SetCommonReqParms(VnPeCommonReqParms{40000, 0, 0});
    kf->SetInitPos(Near(300.0, 100.0), 10);
    bool fixed = false;
    for (int t = 0; t < 3; ++t)
    {
        fixed = Fix(t) || fixed;
    }
    EXPECT_TRUE(fixed);
}

// The mask in force before the first fix, by the request's timing.
TEST_F(KfPosMgrTest, EffectiveAccuracyMask)
{
    struct Case
    {
        u8 singleShot;
        u32 prUsed;
        u32 elapsedMs;
        i32 remainingMs;
        i32 respS; // -1: the bag tells none
        i16 expected;
    };
    const Case cases[] = {
        {1, 5, 5000, 20000, 30, 0},   // early single shot with few pseudoranges
        {1, 5, 9000, 20000, 30, 100}, // the window is over
        {1, 6, 5000, 20000, 30, 100}, // enough pseudoranges
        {1, 5, 5000, 1000, 30, 400},  // 1 s left: relaxed
        {0, 5, 5000, 1001, 30, 100},  //
        {0, 5, 5000, -1, 30, 400},    // no time-out: no time left
        {0, 5, 29000, 5000, -1, 400}, // default 30 s response time
        {0, 5, 28999, 5000, -1, 100}, //
    };
    kf->SetMsmtMgr(&table);
    Epoch(0.0, 6);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.elapsedMs);
        kf->m_stSKF.accThreshold = 100;
        kf->m_stSKF.singleShot = c.singleShot;
        kf->m_stSKF.usedPr.Clear();
        for (u32 k = 0; k < c.prUsed; ++k)
        {
            kf->m_stSKF.usedPr.Add(svs[k].prn);
        }
        kf->m_stReq = VnPeReqTiming{c.elapsedMs, c.remainingMs, c.respS};
        kf->SetAccuracyMask();
        EXPECT_EQ(kf->m_stSKF.accThreshold, c.expected);
    }
    kf->m_stSKF.fixCount = 1; // after the first fix: the request's mask
    kf->SetAccuracyMask();
    EXPECT_EQ(kf->m_stSKF.accThreshold, 100);
}

// A single shot keeps a consistent snapshot over a later solution in alarm, and takes a better
// consistent one.
TEST_F(KfPosMgrTest, SingleShotKeepsTheConsistentSnapshot)
{
    kf->m_ulFlags |= VnPeKf::kFlagHasSolution;
    kf->m_stSKF.singleShot = 1;
    kf->m_ucUpdateDone = 1;
    kf->m_stSaved.goodPos = 1;
    kf->m_stSaved.usedSvs.Add(3);
    kf->m_stSaved.estPosErr = 50.0;
    kf->m_stSnap.hadUpdate = 1;
    kf->m_stPm.snapRaim.state = 0;
    kf->m_stSKF.rt.goodPos = 1;
    kf->m_stSKF.rt.usedSvs.Add(4);
    kf->m_stSKF.rt.estPosErr = 20.0;
    kf->m_qa.m_stQa.raimState = 1;
    kf->MaybeSaveSolution();
    EXPECT_EQ(kf->m_stSaved.estPosErr, 50.0);
    kf->m_qa.m_stQa.raimState = 0;
    kf->MaybeSaveSolution();
    EXPECT_EQ(kf->m_stSaved.estPosErr, 20.0);
}

TEST_F(KfPosMgrTest, InitialPositionModeAndUncertainty)
{
    struct Case
    {
        f64 unc;
        u32 age;
        u32 mode;
        f32 horiz;
    };
    const Case cases[] = {
        {500.0, 3599, SKF_EST, 3000.0f},
        {50000.0, 3600, SKF_NAVRAM, 50000.0f},
        {100000.0, 10, SKF_NAVRAM, 100000.0f}, // too wide: the mode stays
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.unc);
        VnAsstPos p = Near(0.0, c.unc);
        p.verticalUncM = 20.0;
        kf->SetInitPos(p, c.age);
        EXPECT_EQ(kf->config.initPos.mode, c.mode);
        EXPECT_EQ(kf->config.initPos.horizUnc, c.horiz);
        EXPECT_EQ(kf->config.initPos.altUnc, 100.0f);
    }
    refPos.SetUserDyn(VNPE_USR_FLYING);
    kf->SetInitPos(Near(0.0, 10.0), 0);
    EXPECT_EQ(kf->m_stFix.flying, 1);
    EXPECT_EQ(kf->m_stFix.highSpeed, 0);
}

// An active dead reckoning is propagated at each update and the filter reads its heading.
TEST_F(KfPosMgrTest, DeadReckoningSteppedEachUpdate)
{
    dr.dataReceived = 1;
    dr.accelCalibrated = 1;
    dr.gyro.calibrated = 1;
    dr.gyro.headingInit = 1;
    dr.active = 1;
    dr.headingDeg = 90.0;
    dr.gyro.rate = 1.0;
    kf->SetInitPos(Near(300.0, 100.0), 10);
    for (int t = 0; t < 3; ++t)
    {
        Fix(t);
    }
    EXPECT_EQ(kf->m_stDr.active, 1);
    EXPECT_GT(kf->m_stDr.headingDeg, 90.0);
    EXPECT_EQ(kf->m_stDr.headingVar, dr.P11);
}

} // namespace
} // namespace VnPeTest
