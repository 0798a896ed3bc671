// The sky's satellite positions and clocks against the engine's, two codings of the public
// broadcast-orbit equations: every ephemeris of the test data, read by the tests' own reader into
// the engine's record, from two hours before its toe to two hours after.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "tools/chipsim/nav/chipsim_rinex_nav.h"
#include "tools/chipsim/sky/chipsim_sky_orbit.h"
#include "vnconst.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ephpos.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const u32 kLms0 = 1000000;
// The engine stops its Kepler iteration at a step of 1e-8 rad, which leaves up to e x 1e-8 rad of
// the anomaly (5 mm along the orbit at e = 0.02); a millimetre beyond it for the arithmetic.
const double kEngineKeplerStepRad = 1e-8;
const double kArithmeticM = 0.001;
const double kClockToleranceS = 1e-12; // 0.3 mm of range

class SkyOrbitTest : public VnTest::EngineTest
{
};

TEST_F(SkyOrbitTest, PositionsAndClocksAgreeWithTheEnginesToMillimetres)
{
    VnChipSim::NavFile file;
    std::string error;
    ASSERT_TRUE(
        VnChipSim::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"), &file, &error))
        << error;
    const double offsetsS[] = {-7200.0, -1800.0, 0.0, 900.5, 7200.0};
    for (const VnChipSim::NavRecord& r : file.records)
    {
        SCOPED_TRACE("PRN " + std::to_string(r.prn) + " toe " + std::to_string(r.toe));
        VnPeTimeManager time{nullptr, nullptr, nullptr};
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, static_cast<u16>(r.week), static_cast<u32>(r.toe) * 1000u,
                              1000000);
        VnSettingsImpl settings;
        VnPeEphMgr ephs{&time, &settings, nullptr, nullptr};
        VnPeEph engine = {};
        ASSERT_TRUE(ephs.SetAsstEph(VnPeTest::RinexToAsst(r), VNPE_SRC_HOST));
        ASSERT_TRUE(ephs.GetEph(static_cast<u32>(r.prn), &engine));
        const VnChipSim::SkyEphemeris sky = VnChipSim::SkyEphemerisFrom(r, 0);
        for (double dt : offsetsS)
        {
            const VnChipSim::GpsSeconds t = sky.toe + dt;
            VnPeSvState theirsAt = {};
            VnPeEphState(engine, dt, static_cast<double>(t - sky.toc), 0.0, &theirsAt);
            const VnChipSim::SatState ours = VnChipSim::SatelliteAt(sky, t);
            const double d =
                std::hypot(ours.pos[0] - theirsAt.pos[0], ours.pos[1] - theirsAt.pos[1],
                           ours.pos[2] - theirsAt.pos[2]);
            EXPECT_LT(d, kEngineKeplerStepRad * sky.e * sky.sqrtA * sky.sqrtA + kArithmeticM)
                << "at toe " << dt << " s";
            EXPECT_NEAR(ours.clockS, theirsAt.clockCorr, kClockToleranceS) << "at toe " << dt;
        }
    }
}

} // namespace
