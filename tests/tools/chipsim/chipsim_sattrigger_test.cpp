// A trigger time the chip receives after it has passed: the host takes its windows at its
// measurement epoch, which lies behind the chip by the link's delay and its own work.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "SatChannelFixture.h"
#include "vnmeaseng/dsp/vndsp_trk.h"

namespace
{

using ChipSimTestKit::kGpsAtPowerOn;
using ChipSimTestKit::kLightMps;
using ChipSimTestKit::kPrn;
using VnChipSim::GpsSeconds;

const f64 kPeriodS = 1.0; // the tracking channel's report period
const f64 kPhaseToleranceS = 1e-3;

class SatLateTrigger : public ChipSimTestKit::SatChannelTest
{
protected:
    // Tracking from a bit edge that arrived lateMs before the channel is set up.
    void trackFromEdgeBefore(u32 runFirstMs, f64 lateS)
    {
        runMs(runFirstMs);
        epoch = edgeArrivalAfter(kGpsAtPowerOn + runFirstMs / 1000.0L - lateS);
        win.plain.codeEpochS = localOfGps(epoch);
        win.plain.doppler = seenDopplerRatio();
        win.plain.flags = VnDspBase::kBitTimingFlag;
        dsp.reset(new VnDspTrk(args(kPrn), 0, 0));
        runMs(6000);
    }

    GpsSeconds epoch = 0;
    std::unique_ptr<VnDspTrk> dsp;
};

TEST_F(SatLateTrigger, ReportsKeepThePhaseOfATriggerTheirFirstPeriodStillFollows)
{
    trackFromEdgeBefore(400, 0.12);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 4u);
    for (const VnMeTest::HandedMeas& m : meas)
    {
        // Whole report periods after the window's edge, as the host placed them.
        const f64 after = m.timeTag - win.plain.codeEpochS;
        EXPECT_NEAR(after - std::round(after / kPeriodS) * kPeriodS, 0.0, kPhaseToleranceS)
            << m.timeTag;
        // And the code the channel measures is still the satellite's.
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        const long double replica = transmitAt(epoch) + std::round(rx - epoch);
        const long double errorM = (transmitAt(rx) + m.peakOffset - replica) * kLightMps;
        EXPECT_LT(std::fabs(errorM), 3.0) << m.timeTag;
    }
}

// The replica runs on from the trigger at the programmed code rate (the satellite's Doppler
// included): whole bits of ITS code later, so a moving satellite's code stays on it.
TEST_F(SatLateTrigger, ATriggerFurtherBackComesWholeBitsLaterOnTheSatellitesCode)
{
    trackFromEdgeBefore(2000, 1.5);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 4u);
    for (const VnMeTest::HandedMeas& m : meas)
    {
        const f64 bits = (m.timeTag - win.plain.codeEpochS) / 0.02;
        EXPECT_NEAR(bits, std::round(bits), 0.05) << m.timeTag;
        // Whole milliseconds of the replica's code since the window's epoch.
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        const long double replica =
            transmitAt(epoch) + std::round((rx - epoch) * 1000.0L) / 1000.0L;
        const long double errorM = (transmitAt(rx) + m.peakOffset - replica) * kLightMps;
        EXPECT_LT(std::fabs(errorM), 3.0) << m.timeTag;
    }
}

} // namespace
