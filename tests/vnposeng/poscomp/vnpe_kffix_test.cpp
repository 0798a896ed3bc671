// The fix record: rounded accuracy, masks, and the speed, heading and position holds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "vnpe_kf_fixture.h"

namespace VnPeTest
{
namespace
{

// Fixture for the fix record. It gives the filter a solution and ten fixes with dynamics model 0
// and no acceleration noise. The navigation solution lies at the truth 200 ms after the snapshot
// and is valid and good, with four used satellites at -130, 5 range rates and 4 strong satellites.
class KfFixTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        logger.enableAll();
        kf->m_ulFlags |= VnPeKf::kFlagHasSolution;
        kf->m_stSKF.fixCount = 10;
        kf->m_stSKF.dynModel = 0;
        kf->m_stSKF.accelNoise = 0.0;
        kf->m_stSnap.time = kLms0;
        soln.valid = 1;
        soln.goodPos = 1;
        // 200 ms keeps inside the half-second window: 499 ms still fills the masks and 500 ms
        // clears them.
        soln.posTime = kLms0 + 200;
        soln.lla[0] = truth.lla[0];
        soln.lla[1] = truth.lla[1];
        soln.lla[2] = truth.lla[2];
        // An error of 8 m rounds up to a 10 m accuracy step.
        soln.estPosErr = 8.0;
        soln.rrUsed = 5;
        soln.strongSv = 4;
        // 30 s is well past the young-request window, so the acceleration term stays off unless a
        // test lowers elapsedS.
        soln.elapsedS = 30.0;
        for (u16 id : {3, 7, 11, 19})
        {
            soln.usedSvs.Add(id);
            soln.usedPrSvs.Add(id);
            // -130 counts as strong here. PositionHoldReleases drops the signals to -148 to
            // release the hold.
            kf->m_stSKF.signal[id] = -130;
        }
    }

    // Moving north-east at speed with a good track and speed.
    void Moving(double speed)
    {
        soln.speed = speed;
        soln.speedValid = 1;
        soln.headingValid = 1;
        soln.heading = 0.8;
        soln.trackGood = 1;
        soln.speedGood = 1;
        soln.smoothedVel[0] = speed * std::cos(0.8);
        soln.smoothedVel[1] = speed * std::sin(0.8);
    }

    // Each call also updates the held speed, heading and position in m_stFix, so consecutive Fill
    // calls act as successive epochs.
    VnPeFixRecord Fill()
    {
        VnPeFixRecord r;
        kf->FillFixRecord(&r, soln);
        return r;
    }

    VnPeNavSoln soln;
};

TEST_F(KfFixTest, AccuracyIsRoundedUpToItsStepAndTheHdopIsATenth)
{
    // The estimated error rounds up to the next step: 0 and 5 give 5, 5.01 gives 10, 31 gives 50,
    // 399 gives 400, and 401 jumps to 3000. The hdop is a tenth of the result, for example 50
    // gives 5.
    const struct
    {
        double err, accuracy;
    } cases
        [] =
            {
                {0.0, 5.0},        {5.0, 5.0},     {5.01, 10.0},    {31.0, 50.0},
                {100.0, 100.0},    {399.0, 400.0}, {401.0, 3000.0}, {3000.0, 3000.0},
                {3000.5, 3000.5}, // no step holds it, and it is not beyond 3000 in whole metres
                {3001.0, 10000.0}, {1e9, 10000.0},
            };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.err);
        soln.estPosErr = c.err;
        const VnPeFixRecord r = Fill();
        EXPECT_EQ(r.estAccuracy, c.accuracy);
        EXPECT_EQ(r.hdop, c.accuracy / 10.0);
        EXPECT_EQ(r.fixKind, 2u);
        EXPECT_EQ(r.valid, 1);
    }
}

TEST_F(KfFixTest, WithoutAFilterSolutionTheRecordCarriesTheSolutionsOwnError)
{
    // Without a filter solution the record is invalid, with kind 0. It carries the unrounded 1234
    // m and an hdop of 123.4, no satellites although the saved set holds one, and no latitude.
    // Speed and heading are still filled. Only the VN006 line is logged.
    kf->m_ulFlags &= ~static_cast<u32>(VnPeKf::kFlagHasSolution);
    Moving(3.0);
    soln.estPosErr = 1234.0;
    kf->m_stSaved.usedPrSvs.Add(3);
    const VnPeFixRecord r = Fill();
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.fixKind, 0u);
    EXPECT_EQ(r.solutionTime, soln.posTime);
    EXPECT_DOUBLE_EQ(r.estAccuracy, 1234.0);
    EXPECT_DOUBLE_EQ(r.hdop, 123.4);
    EXPECT_EQ(r.spare[0], 0.0);
    EXPECT_EQ(r.spare[1], 0.0);
    EXPECT_EQ(r.svUsed, 0);
    EXPECT_EQ(r.gpsPrMask, 0u);
    EXPECT_DOUBLE_EQ(r.speed, 3.0);
    EXPECT_DOUBLE_EQ(r.heading, 0.8);
    EXPECT_EQ(r.latitude, 0.0) << "no position without a solution";
    EXPECT_NE(host.logText().find("VN006 "), std::string::npos);
    EXPECT_EQ(host.logText().find("KF Distance from initial position"), std::string::npos);
}

TEST_F(KfFixTest, MasksComeFromTheSnapshotsSetsWhileTheSolutionIsNotOlderThanHalfASecond)
{
    VnPeNavSoln& snap = kf->m_stSaved;
    // Pseudorange ids 1, 3 and 32 set GPS bits 0, 2 and 31 (0x80000005). Ids 33 and 40 set SBAS
    // bits 0 and 7 (0x81). Range-rate id 3 sets GPS bit 2, and 63 sets SBAS bit 30.
    for (u16 id : {1, 3, 32, 33, 40})
    {
        snap.usedPrSvs.Add(id);
    }
    for (u16 id : {3, 63})
    {
        snap.usedRrSvs.Add(id);
    }
    // The square root of dtsVar is 500.5 us, which is reported as 500.
    kf->m_stSnap.dtsVar = 500.5e-6 * 500.5e-6;
    // 299792.458 m divided by the speed of light is 0.001 s. The bias variance is (2 ns times c)
    // squared, which gives the 2e-9 s uncertainty.
    kf->m_stSnap.bias = 299792.458;
    kf->m_stSnap.biasVar = 4.0 * 299792458.0 * 299792458.0 * 1e-18;
    soln.posTime = kLms0 + 499;
    soln.timeOffsetMs = -7;
    VnPeFixRecord r = Fill();
    EXPECT_EQ(r.gpsPrMask, 0x80000005u);
    EXPECT_EQ(r.sbasPrMask, 0x81u);
    EXPECT_EQ(r.gpsRrMask, 0x4u);
    EXPECT_EQ(r.sbasRrMask, 1u << 30);
    // svUsed counts the solution's own four satellites, not the snapshot's five.
    EXPECT_EQ(r.svUsed, 4) << "members of the solution's used set";
    EXPECT_EQ(r.timeOffsetMs, -7);
    EXPECT_EQ(r.timeUncUs, 500u);
    EXPECT_DOUBLE_EQ(r.clockBias, 0.001);
    EXPECT_NEAR(r.clockBiasUnc, 2e-9, 1e-18);

    soln.posTime = kLms0 + 500;
    r = Fill();
    EXPECT_EQ(r.gpsPrMask | r.gpsRrMask | r.sbasPrMask | r.sbasRrMask, 0u);
    EXPECT_EQ(r.svUsed, 0);

    soln.posTime = kLms0 + 100;
    soln.valid = 0;
    r = Fill();
    EXPECT_EQ(r.gpsPrMask, 0u) << "an invalid record uses no satellite";
    EXPECT_EQ(r.fixKind, 0u);
}

// The speed threshold by dynamics model: just below it the speed reads 0, just above it passes.
TEST_F(KfFixTest, SpeedThresholdByModel)
{
    // Model 0 with 4 strong satellites and no multipath has the lowest threshold, 0.277.
    // Multipath, an outdoor flag or fewer strong satellites raise it, and models 1 and 2 start
    // higher. Each case tests 5 mm below and above the threshold.
    const struct
    {
        u32 model;
        u8 strong, multipath, outdoor;
        double threshold;
    } cases[] = {
        {0, 4, 0, 0, 0.277}, {0, 4, 1, 1, 0.8}, {0, 3, 0, 1, 0.8}, {0, 3, 0, 0, 2.0},
        {0, 2, 0, 1, 2.0},   {1, 3, 0, 0, 1.0}, {1, 2, 0, 0, 2.0}, {1, 3, 1, 0, 2.5},
        {1, 1, 0, 0, 2.5},   {2, 4, 0, 0, 2.0}, {2, 2, 0, 0, 2.5}, {2, 5, 1, 0, 2.5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " strong " << int(c.strong)
                                        << " mp " << int(c.multipath) << " out " << int(c.outdoor));
        kf->m_stSKF.dynModel = c.model;
        kf->m_stSKF.multipath = c.multipath;
        kf->m_stFix.outdoor = c.outdoor;
        soln.strongSv = c.strong;
        Moving(c.threshold - 0.005);
        EXPECT_EQ(Fill().speed, 0.0);
        Moving(c.threshold + 0.005);
        EXPECT_DOUBLE_EQ(Fill().speed, c.threshold + 0.005);
    }
}

TEST_F(KfFixTest, WalkingWithFourStrongSatellites)
{
    kf->m_stFix.heldHeading = 2.0;
    // At 0.2 m/s, below 0.277, the speed reads 0 and the heading stays at the held 2.0. Only the
    // speed hold bit remains.
    Moving(0.2);
    VnPeFixRecord r = Fill();
    EXPECT_EQ(r.speed, 0.0);
    EXPECT_EQ(r.heading, 2.0) << "the held heading";
    EXPECT_EQ(r.holdBits, VnPeFixRecord::kHoldSpeed) << "track good cleared, speed good kept";
    EXPECT_EQ(r.speedValid, 1);
    EXPECT_EQ(r.headingValid, 1);

    // Above the threshold both values pass through and become the new held speed and heading.
    Moving(0.3);
    r = Fill();
    EXPECT_DOUBLE_EQ(r.speed, 0.3);
    EXPECT_DOUBLE_EQ(r.heading, 0.8);
    EXPECT_EQ(r.holdBits, VnPeFixRecord::kHoldSpeed | VnPeFixRecord::kHoldHeading);
    EXPECT_DOUBLE_EQ(kf->m_stFix.heldHeading, 0.8);
    EXPECT_DOUBLE_EQ(kf->m_stFix.heldSpeed, 0.3);
}

TEST_F(KfFixTest, HeadingFromTheSmoothedVelocityWithFewRangeRatesOrJustAboveTheThreshold)
{
    const struct
    {
        u8 rr;
        double speed;
        bool smoothed;
    } cases[] = {
        {1, 5.0, true},  // fewer than 2 range rates
        {2, 1.0, true},  // fewer than 3: needs 4 x 0.277
        {2, 1.2, false}, //
        {5, 0.5, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.rr) << " " << c.speed);
        Moving(c.speed);
        soln.rrUsed = c.rr;
        soln.heading = 0.5; // the smoothed velocity points at 0.8
        const VnPeFixRecord r = Fill();
        EXPECT_NEAR(r.heading, c.smoothed ? 0.8 : 0.5, 1e-12);
        EXPECT_EQ((r.holdBits & VnPeFixRecord::kHoldHeading) != 0, !c.smoothed);
    }
    // A smoothed velocity toward the west still gives a heading in [0, 2 pi).
    Moving(5.0);
    // North 0 and east -5 point west, which gives 3 pi / 2 once wrapped into [0, 2 pi).
    soln.rrUsed = 1;
    soln.smoothedVel[0] = 0.0;
    soln.smoothedVel[1] = -5.0;
    EXPECT_NEAR(Fill().heading, 1.5 * VN_PE_PI, 1e-12);
}

TEST_F(KfFixTest, FewRangeRatesCapTheSpeedAtTheSmoothedVelocity)
{
    // With one range rate the 5 m/s speed drops to the smoothed velocity's 3 m/s, and the speed
    // hold bit clears.
    Moving(5.0);
    soln.rrUsed = 1;
    soln.smoothedVel[0] = 3.0;
    soln.smoothedVel[1] = 0.0;
    const VnPeFixRecord r = Fill();
    EXPECT_DOUBLE_EQ(r.speed, 3.0);
    EXPECT_EQ(r.holdBits & VnPeFixRecord::kHoldSpeed, 0);
}

TEST_F(KfFixTest, AccelerationTermWhileTheRequestIsYoung)
{
    // With the request 1 s old, 0.7 times the noise is added to the speed. For example, 2 gives
    // 1.4, which makes 5 into 6.4 and clears speed good because 1.4 is above 1. Noise 10 would add
    // 7 but is capped at 4. Adding 1.4 to 13.7 would reach 15, so the speed is left unchanged. A 2
    // s request and negative noise add nothing.
    const struct
    {
        double noise, elapsed, speed, expect;
        bool speedGood;
    } cases[] = {
        {2.0, 1.0, 5.0, 6.4, false},  // a = 1.4 above 1: speed good cleared
        {1.0, 1.0, 5.0, 5.7, true},   // a = 0.7
        {10.0, 1.0, 5.0, 9.0, false}, // capped at 4
        {2.0, 2.0, 5.0, 5.0, true},   // the request is 2 s old
        {2.0, 1.0, 13.7, 13.7, true}, // would reach 15
        {-1.0, 1.0, 5.0, 5.0, true},  // negative noise
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.noise << " " << c.elapsed << " " << c.speed);
        kf->m_stSKF.accelNoise = c.noise;
        soln.elapsedS = c.elapsed;
        Moving(c.speed);
        const VnPeFixRecord r = Fill();
        EXPECT_NEAR(r.speed, c.expect, 1e-12);
        EXPECT_EQ((r.holdBits & VnPeFixRecord::kHoldSpeed) != 0, c.speedGood);
        EXPECT_NEAR(kf->m_stFix.heldSpeed, c.expect, 1e-12);
    }
}

TEST_F(KfFixTest, FirstFixesBlendTheSpeedWithTheHeldOne)
{
    kf->m_stFix.heldSpeed = 10.0;
    kf->m_stSKF.fixCount = 3;
    soln.estPosErr = 20.0;
    Moving(5.0);
    VnPeFixRecord r = Fill();
    // Three fixes with a 20 m error blend 0.7 x 10 + 0.3 x 5 = 8.5, and the blend clears the speed
    // hold bit.
    EXPECT_DOUBLE_EQ(r.speed, 8.5);
    EXPECT_EQ(r.holdBits & VnPeFixRecord::kHoldSpeed, 0);

    const struct
    {
        u32 fixes;
        double err;
        u8 singleShot;
    } unblended[] = {{4, 20.0, 0}, {3, 10.0, 0}, {3, 20.0, 1}};
    for (const auto& c : unblended)
    {
        kf->m_stFix.heldSpeed = 10.0;
        kf->m_stSKF.fixCount = c.fixes;
        kf->m_stSKF.singleShot = c.singleShot;
        soln.estPosErr = c.err;
        Moving(5.0);
        EXPECT_DOUBLE_EQ(Fill().speed, 5.0);
    }
}

TEST_F(KfFixTest, InvalidSpeedTakesTheHeldSpeed)
{
    kf->m_stFix.heldSpeed = 4.0;
    Moving(6.0);
    soln.speedValid = 0;
    EXPECT_DOUBLE_EQ(Fill().speed, 4.0);
}

TEST_F(KfFixTest, PositionHoldWithinTheSmallerOfAccuracyAndTenMetres)
{
    // The first Fill sets the held position at the truth. The hold radius is the smaller of the
    // rounded accuracy and 10 m.
    Moving(0.1); // standing
    soln.rrUsed = 3;
    soln.estPosErr = 4.0; // accuracy 5 m
    Fill();
    const double held[2] = {soln.lla[0], soln.lla[1]};
    const double north3[3] = {3.0, 0.0, 0.0};
    const double north6[3] = {6.0, 0.0, 0.0};
    const f64 start[3] = {truth.lla[0], truth.lla[1], truth.lla[2]};

    OffsetLla(soln.lla, start, north3);
    VnPeFixRecord r = Fill();
    EXPECT_EQ(r.latitude, held[0]) << "3 m within 5 m: held";
    EXPECT_EQ(r.longitude, held[1]);

    // At 6 m, beyond 5 m, the record follows, and the held point moves to 6 m north.
    OffsetLla(soln.lla, start, north6);
    r = Fill();
    EXPECT_EQ(r.latitude, soln.lla[0]) << "6 m beyond 5 m: moved";

    // A poor accuracy still holds within 10 m only.
    soln.estPosErr = 60.0;
    // A 60 m error caps the radius at 10 m. The point (6, 9) is 9 m east of the new held point, so
    // it is held; (6, 12) is 12 m away, so it follows.
    const double east9[3] = {6.0, 9.0, 0.0};
    OffsetLla(soln.lla, start, east9);
    r = Fill();
    EXPECT_NE(r.longitude, soln.lla[1]) << "9 m within 10 m";
    const double east12[3] = {6.0, 12.0, 0.0};
    OffsetLla(soln.lla, start, east12);
    r = Fill();
    EXPECT_EQ(r.longitude, soln.lla[1]) << "12 m beyond 10 m";
}

// The record says which of its speed and course are known: a speed within 1 m/s (1 sigma) that
// the record reports as measured (not lowered to the smoothed velocity's beyond its sigma), and a
// course the track measured within 10 degrees, the held one of a standing receiver, or the
// sensors'. A merely valid speed (a start's 0 +- 14 m/s) once read 0, valid, for a car at 15 m/s,
// and a covariance reset's 0 after a tunnel came with the course of its entry.
TEST_F(KfFixTest, TheRecordSaysWhichSpeedAndCourseItKnows)
{
    struct Case
    {
        const char* what;
        std::function<void()> set;
        u8 speedValid, headingValid;
    };
    // The baseline of 12 m/s, speedVar 0.5 and headingVar 0.001 is known on both counts. A
    // speedVar of 200 (sigma 14) loses both. A headingVar of 0.04 is a 0.2 rad sigma, past 10
    // degrees. Scaling by 0.8 lowers the speed by 2.4 m/s, beyond the 0.71 m/s sigma; scaling by
    // 0.95 lowers it by 0.6 m/s, within it.
    const Case cases[] = {
        {"measured", [] {}, 1, 1},
        {"a start's speed", [&] { soln.speedVar = 200.0; }, 0, 0},
        {"an invalid speed", [&] { soln.speedValid = 0; }, 0, 0},
        {"a blend of the first fixes",
         [&]
         {
             kf->m_stSKF.fixCount = 2;
             soln.estPosErr = 20.0;
         },
         0, 0},
        {"a loose heading", [&] { soln.headingVar = 0.04; }, 1, 0},
        {"the smoothed velocity's heading", [&] { soln.rrUsed = 1; }, 1, 0},
        {"the sensors' heading",
         [&]
         {
             soln.rrUsed = 1;
             kf->m_stDr.headingInit = 1;
         },
         1, 1},
        {"standing, the held heading", [&] { Moving(0.1); }, 1, 1},
        // With fewer than 2 range rates the speed is limited to the smoothed velocity's, a
        // blend of earlier epochs: after a tunnel 24.8 m/s came out as 20.0, known.
        {"lowered by the smoothed velocity",
         [&]
         {
             soln.rrUsed = 1;
             soln.smoothedVel[0] *= 0.8;
             soln.smoothedVel[1] *= 0.8;
         },
         0, 0},
        {"lowered within its sigma",
         [&]
         {
             soln.rrUsed = 1;
             soln.smoothedVel[0] *= 0.95;
             soln.smoothedVel[1] *= 0.95;
         },
         1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Moving(12.0);
        soln.speedVar = 0.5;
        soln.headingVar = 0.001;
        kf->m_stSKF.fixCount = 10;
        kf->m_stDr.headingInit = 0;
        c.set();
        const VnPeFixRecord r = Fill();
        EXPECT_EQ(r.speedValid, c.speedValid);
        EXPECT_EQ(r.headingValid, c.headingValid);
        if (!c.speedValid)
        {
            EXPECT_EQ(r.holdBits & VnPeFixRecord::kHoldSpeed, 0);
        }
        if (!c.headingValid)
        {
            EXPECT_EQ(r.holdBits & VnPeFixRecord::kHoldHeading, 0);
        }
    }
}

// An unknown speed holds no position: the filter's is reported however slow its speed reads.
TEST_F(KfFixTest, AnUnknownSpeedHoldsNoPosition)
{
    // This run is held as in PositionHoldWithinTheSmallerOfAccuracyAndTenMetres. Here the 3 m move
    // is reported only because speedVar 200 makes the speed unknown.
    Moving(0.1);
    soln.rrUsed = 3;
    soln.estPosErr = 4.0;
    Fill();
    const double north3[3] = {3.0, 0.0, 0.0};
    const f64 start[3] = {truth.lla[0], truth.lla[1], truth.lla[2]};
    OffsetLla(soln.lla, start, north3);
    soln.speedVar = 200.0;
    EXPECT_EQ(Fill().latitude, soln.lla[0]);
}

// A standing receiver whose first fix was 20 m off vertically reports the solution's altitude
// from the next epoch on (only latitude and longitude are held), and a solution that has become
// much more accurate than the held one is taken even within the hold distance.
TEST_F(KfFixTest, PositionHoldKeepsTheSolutionsAltitudeAndTakesABetterFix)
{
    Moving(0.1);
    soln.rrUsed = 3;
    // The first fix reports its own altitude, 20 m up. The later fixes keep latitude and longitude
    // at the held point but take each solution's altitude.
    kf->m_stSKF.fixCount = 1;
    soln.estPosErr = 40.0;
    const f64 start[3] = {soln.lla[0], soln.lla[1], soln.lla[2]};
    soln.lla[2] = start[2] + 20.0;
    EXPECT_DOUBLE_EQ(Fill().altitude, start[2] + 20.0);
    kf->m_stSKF.fixCount = 5;
    const double north2[3] = {2.0, 0.0, 0.0};
    OffsetLla(soln.lla, start, north2);
    soln.lla[2] = start[2] + 1.0;
    VnPeFixRecord r = Fill();
    EXPECT_EQ(r.latitude, start[0]) << "2 m within 10 m: held";
    EXPECT_DOUBLE_EQ(r.altitude, start[2] + 1.0) << "the altitude follows";
    // 25 m is less than twice as good as the held 40 m, so the hold stays. 8 m is five times
    // better, so it is taken.
    soln.estPosErr = 25.0; // not twice better than 40 m
    EXPECT_EQ(Fill().latitude, start[0]);
    soln.estPosErr = 8.0;
    EXPECT_EQ(Fill().latitude, soln.lla[0]) << "five times better: taken";
}

TEST_F(KfFixTest, PositionHoldReleases)
{
    const f64 start[3] = {soln.lla[0], soln.lla[1], soln.lla[2]};
    const double north2[3] = {2.0, 0.0, 0.0};
    // Standing, held at the start, 2 m away.
    auto standing = [&]
    {
        Moving(0.1);
        soln.rrUsed = 3;
        kf->m_stSKF.fixCount = 10;
        kf->m_stSKF.dynModel = 0;
        for (u16 id : {3, 7, 11, 19})
        {
            kf->m_stSKF.signal[id] = -130;
        }
        std::memcpy(kf->m_stFix.heldLla, start, sizeof(start));
        OffsetLla(soln.lla, start, north2);
    };
    struct Case
    {
        const char* what;
        std::function<void()> set;
        bool follows;
    };
    // The hold is released by moving at 1 m/s (above 0.277), by 5 range rates while walking, by
    // weak -148 signals, or by a first fix. City model 1 with 6 range rates still holds.
    const Case cases[] = {
        {"held", [] {}, false},
        {"moving", [&] { Moving(1.0); }, true},
        {"walking with 5 range rates", [&] { soln.rrUsed = 5; }, true},
        {"walking with weak signals",
         [&]
         {
             for (u16 id : {3, 7, 11, 19})
             {
                 kf->m_stSKF.signal[id] = -148;
             }
         },
         true},
        {"first fix", [&] { kf->m_stSKF.fixCount = 1; }, true},
        {"city with 6 range rates",
         [&]
         {
             kf->m_stSKF.dynModel = 1;
             soln.rrUsed = 6;
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        standing();
        c.set();
        EXPECT_EQ(Fill().latitude, c.follows ? soln.lla[0] : start[0]);
    }
}

TEST_F(KfFixTest, TheLogLines)
{
    Moving(2.0);
    // A 31 m error prints as EstAcc=50 and the threshold prints as AccMask=50. dtsVar 1e-6 is a
    // 1000 us sigma, and the epoch kLms0 + 5 prints as LMS:1000005.
    soln.estPosErr = 31.0;
    kf->m_stSKF.fixCount = 12;
    kf->SetEpoch(kLms0 + 5, 0);
    kf->m_stSKF.accThreshold = 50;
    kf->m_stSnap.dtsVar = 1e-6;
    soln.timeOffsetMs = 3;
    const VnPeFixRecord r = Fill();
    char expect[200];
    std::snprintf(expect, sizeof(expect),
                  "VN006 Lat=%f Lon=%f Alt=%.0f EstAcc=50 AccMask=50 dts=3(0:1000) Valid\n",
                  soln.lla[0], soln.lla[1], soln.lla[2]);
    EXPECT_NE(host.logText().find(expect), std::string::npos) << host.logText();
    EXPECT_NE(host.logText().find("************ FIX:12, LMS:1000005 ************\n"),
              std::string::npos);
    EXPECT_NE(host.logText().find("<SKFNAV> KF Distance from initial position"), std::string::npos);
    EXPECT_EQ(r.valid, 1);
}

} // namespace
} // namespace VnPeTest

namespace VnPeTest
{
namespace
{

TEST_F(KfFixTest, DeadReckoning)
{
    // With dead reckoning active the threshold falls to 0.277, so 0.5 m/s passes under model 1.
    kf->m_stDr.active = 1;
    kf->m_stSKF.dynModel = 1; // the model's own threshold would be 1 m/s
    Moving(0.5);
    EXPECT_DOUBLE_EQ(Fill().speed, 0.5) << "0.277 with dead reckoning";
    // The dead-reckoning speed hold forces 0 unless speed good is set and the speed is above 4.2,
    // as the 4.3 and cleared-good cases show.
    kf->m_stDr.holdSpeed = 1;
    EXPECT_EQ(Fill().speed, 0.0) << "the hold makes it read 0";
    Moving(4.3);
    EXPECT_DOUBLE_EQ(Fill().speed, 4.3) << "unless the speed is good and above 4.2";
    soln.speedGood = 0;
    EXPECT_EQ(Fill().speed, 0.0);
    // The position always follows; the heading is dead reckoning's once it has one.
    Moving(0.0);
    const f64 start[3] = {soln.lla[0], soln.lla[1], soln.lla[2]};
    Fill();
    const double north1[3] = {1.0, 0.0, 0.0};
    OffsetLla(soln.lla, start, north1);
    // Once dead reckoning has a heading, its 90 degrees is reported as pi / 2 radians. The 1 m
    // move is reported even though the receiver stands still.
    kf->m_stDr.headingInit = 1;
    kf->m_stDr.headingDeg = 90.0;
    const VnPeFixRecord r = Fill();
    EXPECT_EQ(r.latitude, soln.lla[0]);
    EXPECT_NEAR(r.heading, 0.5 * 3.141592653589793, 1e-12);
}

} // namespace
} // namespace VnPeTest
