// The engine's search object on a satellite channel: from its search through bit
// synchronisation into tracking, each step's machine on the channel the object moved to, all
// reports from the chip's sky.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SatChannelFixture.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/fakes/SrchObjFixture.h"

namespace
{

using ChipSimTestKit::kGpsAtPowerOn;
using ChipSimTestKit::kLightMps;
using ChipSimTestKit::kPrn;
using VnChipSim::GpsSeconds;

const u8 kSearchChannel = 3;
const u8 kTrackKind = 4; // a continuous-tracking measurement

class SatSrchObj : public ChipSimTestKit::SatChannelOn<VnMeTest::SrchObjTest>
{
};

TEST_F(SatSrchObj, AnAssistedSearchSynchronisesToTheBitAndTracksTheSky)
{
    // The window follows the code and the Doppler; it does not claim the bit timing.
    followSky = true;
    followTheSky();
    win.plain.timeUnc = 1e-3;
    VnMeSrchObj* so = create(kSearchChannel, kPrn, {VNME_MODE_HACQ});
    runMs(12000);
    ASSERT_EQ(so->CurrentLeaf(), VnMeSrchObj::kContinuousTrack)
        << VnMeSrchObj::NameOf(so->CurrentLeaf());
    EXPECT_NE(so->Channel(), kSearchChannel); // tracked on a tracking channel

    std::size_t tracked = 0;
    for (const VnMeTest::HandedMeas& m : handedOver())
    {
        if (m.kind != kTrackKind)
        {
            continue;
        }
        ++tracked;
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        long double ms = std::fmod((transmitAt(rx) - m.peakOffset) * 1000.0L, 1.0L);
        ms -= std::round(ms);
        EXPECT_LT(std::fabs(ms / 1000.0L * kLightMps), 3.0) << "tracking measurement " << tracked;
        EXPECT_NEAR(m.doppler * 1.57542e9, seenDopplerRatio() * 1.57542e9, 0.1);
    }
    EXPECT_GE(tracked, 5u);
    EXPECT_FALSE(logged("Assertion failed"));
}

} // namespace
