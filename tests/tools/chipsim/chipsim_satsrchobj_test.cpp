// The engine's search object on a satellite channel: from its search through bit
// synchronisation into tracking, each step's machine on the channel the object moved to, all
// reports from the chip's sky.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SatChannelFixture.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/fakes/SrchObjFixture.h"
#include "vnmeaseng/search/vnme_dualsrchobj.h"

namespace
{

using ChipSimTestKit::kGpsAtPowerOn;
using ChipSimTestKit::kLightMps;
using ChipSimTestKit::kPrn;
using ChipSimTestKit::kPrnB;
using ChipSimTestKit::kRangeB;
using ChipSimTestKit::kRateB;
using VnChipSim::GpsSeconds;

const u8 kSearchChannel = 3;
const u8 kTrackKind = 4;              // a continuous-tracking measurement
const u8 kDiscreteKind = 3;           // a discrete-tracking one
const u8 kDiscreteMode = 2;           // the acquisition manager's power-managed tracking mode
const u32 kDiscreteAllowed = 1u << 0; // window flag 0: the satellite may be tracked discretely
const double kFadedDbm = -170.0;      // nothing a window measures
const u8 kDualKind = 0;               // a measurement of a pair's discrete tracking
const u32 kFollowStepMs = 100;        // how often the window looks for the search's Doppler

class SatSrchObj : public ChipSimTestKit::SatChannelOn<VnMeTest::SrchObjTest>
{
protected:
    // A measurement's code error (m), within a code period or, with the bit timing the search
    // found, within a data bit.
    long double codeErrorM(const VnMeTest::HandedMeas& m, GpsSeconds rx,
                           long double periodS = 0.001L) const
    {
        const u8 prn = static_cast<u8>(m.svId);
        long double n = std::fmod((transmitAt(rx, prn) + m.peakOffset) / periodS, 1.0L);
        return (n - std::round(n)) * periodS * kLightMps;
    }
    // An assisted search of the sky's satellite: the window follows its code and Doppler (not
    // the bit timing), with the given window flags.
    VnMeSrchObj* assistedSearch(u32 windowFlags = 0)
    {
        followSky = true;
        followTheSky();
        win.plain.timeUnc = 1e-3;
        win.plain.flags |= windowFlags;
        return create(kSearchChannel, kPrn, {VNME_MODE_HACQ});
    }
    // Checks every measurement of a kind against the sky (code error, Doppler) and returns how
    // many there were; `heartbeatTicks` when the run kept the time reference on the chip's count.
    std::size_t checkOnTheSky(u8 kind, bool heartbeatTicks, long double codeBoundM,
                              double dopplerBoundHz) const
    {
        std::size_t n = 0;
        for (const VnMeTest::HandedMeas& m : handedOver())
        {
            if (m.kind != kind)
            {
                continue;
            }
            ++n;
            const GpsSeconds rx =
                gpsOfTick(heartbeatTicks ? tickOfLocal(m.timeTag) : tickOf(m.timeTag));
            EXPECT_LT(std::fabs(codeErrorM(m, rx)), codeBoundM) << "measurement " << n;
            EXPECT_NEAR(m.doppler * 1.57542e9, seenDopplerRatioAt(rx) * 1.57542e9, dopplerBoundHz)
                << "measurement " << n;
        }
        return n;
    }
    // The tracking measurements' code errors (m) after a run.
    std::vector<long double> trackingCodeErrors(long double periodS = 0.001L) const
    {
        std::vector<long double> errors;
        for (const VnMeTest::HandedMeas& m : handedOver())
        {
            if (m.kind == kTrackKind)
            {
                errors.push_back(codeErrorM(m, gpsOfTick(tickOf(m.timeTag)), periodS));
            }
        }
        return errors;
    }
};

TEST_F(SatSrchObj, AnAssistedSearchSynchronisesToTheBitAndTracksTheSky)
{
    VnMeSrchObj* so = assistedSearch();
    runMs(12000);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    EXPECT_NE(so->Channel(), kSearchChannel); // tracked on a tracking channel

    EXPECT_GE(checkOnTheSky(kTrackKind, false, 3.0, 0.1), 5u);
    EXPECT_FALSE(host.logged("Assertion failed"));
}

TEST_F(SatSrchObj, ABlindBinSearchFindsTheSatelliteAndTracksIt)
{
    // The Doppler misses by what an unknown oscillator offset gives; the code is unknown. Until
    // the track the window takes the search's last measured Doppler, as the window manager does:
    // the track starts from the window, and its loop pulls in no error of hundreds of Hz.
    followSky = true;
    windowDopplerErrorHz = 900.0;
    followTheSky();
    win.plain.timeUnc = 1.0;
    VnMeSrchObj* so = create(kSearchChannel, kPrn, {VNME_MODE_SLOWBIN2000});
    for (u32 ms = 0; ms < 12000; ms += kFollowStepMs)
    {
        runMs(kFollowStepMs);
        const std::vector<VnMeTest::HandedMeas> meas = handedOver();
        if (so->CurrentLeaf() != VnMeSrchObj::kContinuousTrack && !meas.empty())
        {
            windowDopplerErrorHz = (meas.back().doppler - seenDopplerRatio()) * 1.57542e9;
        }
    }
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    // The first second runs on the window's Doppler: its code drifts until the carrier aids it.
    const std::vector<long double> errors = trackingCodeErrors(0.02L);
    ASSERT_GE(errors.size(), 3u);
    EXPECT_LT(std::fabs(errors[0]), 10.0);
    for (std::size_t i = 1; i < errors.size(); ++i)
    {
        EXPECT_LT(std::fabs(errors[i]), 3.0) << i;
    }
}

// Told to track discretely, the object hands the satellite to the discrete tracking machine,
// which keeps it from one window a second; told back, it tracks continuously again.
TEST_F(SatSrchObj, DiscreteTrackingKeepsTheSatelliteBetweenContinuousTracks)
{
    VnMeSrchObj* so = assistedSearch();
    runWithHeartbeat(12000);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    win.plain.flags |= kDiscreteAllowed;
    tell(AM2SO_TRKMODE, kDiscreteMode);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    runWithHeartbeat(15000);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());

    EXPECT_GE(checkOnTheSky(kDiscreteKind, true, 8.0, 0.5), 13u);

    tell(AM2SO_TRKMODE, 0);
    runWithHeartbeat(3000);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    EXPECT_FALSE(host.logged("Assertion failed"));
}

// A fade ends the discrete tracking; the object, still in its power-managed mode, re-acquires in
// one-second dwells and tracks discretely again once the satellite is back.
TEST_F(SatSrchObj, ReacquisitionBringsAFadedSatelliteBackToDiscreteTracking)
{
    VnMeSrchObj* so = assistedSearch(kDiscreteAllowed);
    runWithHeartbeat(12000);
    tell(AM2SO_TRKMODE, kDiscreteMode);
    runWithHeartbeat(3000);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());

    sky.setStrength(kPrn, kFadedDbm);
    runWithHeartbeat(5000);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kPm1Reacq) << VnMeSrchObj::NameOf(so->CurrentLeaf());
    const std::size_t before = handedOver().size();
    sky.setStrength(kPrn, -128.0);
    runWithHeartbeat(5000);
    EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kDiscreteTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    const std::vector<VnMeTest::HandedMeas> after = handedOver();
    std::size_t discrete = 0;
    for (std::size_t i = before; i < after.size(); ++i)
    {
        const VnMeTest::HandedMeas& m = after[i];
        discrete += m.kind == kDiscreteKind ? 1 : 0;
        EXPECT_LT(std::fabs(codeErrorM(m, gpsOfTick(tickOfLocal(m.timeTag)))), 30.0)
            << "kind " << int(m.kind);
    }
    EXPECT_GE(discrete, 2u);
    EXPECT_FALSE(host.logged("Assertion failed"));
}

// A pair on one channel: the dual object keeps both satellites from a window of each a second.
TEST_F(SatSrchObj, ADualObjectTracksTwoSatellitesOnOneChannel)
{
    sky.add(kPrnB, kRangeB, kRateB, -130.0);
    win.bySv[kPrn] = bitWindowOf(kPrn, ChipSimTestKit::kRangeRate);
    win.bySv[kPrnB] = bitWindowOf(kPrnB, kRateB);
    VnMeDualSrchObj* so = createDual(kSearchChannel, kPrn, kPrnB);
    runWithHeartbeat(20000);
    EXPECT_TRUE(so->IsTracking());

    std::size_t measured[2] = {0, 0};
    for (const VnMeTest::HandedMeas& m : handedOver())
    {
        ASSERT_TRUE(m.svId == kPrn || m.svId == kPrnB) << m.svId;
        ASSERT_EQ(m.kind, kDualKind);
        ++measured[m.svId == kPrnB ? 1 : 0];
        EXPECT_LT(std::fabs(codeErrorM(m, gpsOfTick(tickOfLocal(m.timeTag)))), 8.0)
            << "PRN " << m.svId;
    }
    EXPECT_GE(measured[0], 18u);
    EXPECT_GE(measured[1], 18u);
    EXPECT_FALSE(host.logged("Assertion failed"));
}

} // namespace
