// Satellite states from real broadcast ephemerides against an independent computation of the
// IS-GPS-200 user algorithm from the RINEX values.

#include <gtest/gtest.h>

#include <cmath>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
using VnChipSim::NavRecord;

struct Reference
{
    double pos[3];
    double clock;
};

// The user algorithm written out independently: Newton's method for Kepler's equation, the
// orbit-plane position corrected by the harmonic terms, then rotated into ECEF.
Reference Independent(const NavRecord& r, double tk, double tc, double extraRot)
{
    // These are the gravitational constant (m³/s²) and Earth rotation rate (rad/s) that the
    // IS-GPS-200 user algorithm fixes, so the reference uses the same values as the receiver.
    const double mu = 3.986005e14;
    const double we = 7.2921151467e-5;
    double a = r.sqrtA * r.sqrtA;
    double n = std::sqrt(mu / (a * a * a)) + r.deltaN;
    double m = r.m0 + n * tk;
    double ecc = m;
    // A fixed 30 Newton steps starting from E = M, with no tolerance check: for GPS eccentricities
    // of a few hundredths this converges far past double precision.
    for (int i = 0; i < 30; ++i)
    {
        ecc -= (ecc - r.e * std::sin(ecc) - m) / (1.0 - r.e * std::cos(ecc));
    }
    double cosNu = (std::cos(ecc) - r.e) / (1.0 - r.e * std::cos(ecc));
    double sinNu = std::sqrt(1.0 - r.e * r.e) * std::sin(ecc) / (1.0 - r.e * std::cos(ecc));
    double phi = std::atan2(sinNu, cosNu) + r.omega;
    double du = r.cus * std::sin(2 * phi) + r.cuc * std::cos(2 * phi);
    double dr = r.crs * std::sin(2 * phi) + r.crc * std::cos(2 * phi);
    double di = r.cis * std::sin(2 * phi) + r.cic * std::cos(2 * phi);
    double u = phi + du;
    double rad = a * (1.0 - r.e * std::cos(ecc)) + dr;
    double inc = r.i0 + di + r.idot * tk;
    // extraRot adds Earth rotation over that many extra seconds. At 0.075 s the frame turns
    // 7.29e-5 × 0.075 ≈ 5.5e-6 rad, about 145 m at orbit radius, so a wrong sign or omission would
    // show.
    double node = r.omega0 + (r.omegaDot - we) * (tk + extraRot) - we * r.toe;
    double xp = rad * std::cos(u);
    double yp = rad * std::sin(u);
    Reference out;
    out.pos[0] = xp * std::cos(node) - yp * std::cos(inc) * std::sin(node);
    out.pos[1] = xp * std::sin(node) + yp * std::cos(inc) * std::cos(node);
    out.pos[2] = yp * std::sin(inc);
    // F·e·√A·sin E with F = −2√μ/c², about −4.44e-10 s/√m. TGD is subtracted last, as for a
    // single-frequency L1 user.
    double relativity =
        -2.0 * std::sqrt(mu) / (299792458.0 * 299792458.0) * r.e * r.sqrtA * std::sin(ecc);
    out.clock = r.af0 + r.af1 * tc + r.af2 * tc * tc + relativity - r.tgd;
    return out;
}

class EphPosTest : public VnTest::EngineTest
{
protected:
    void SetUp() override
    {
        ephs = VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
        // The later loops need several satellites' records, so a short or unread file stops the
        // test here.
        ASSERT_GE(ephs.size(), 20u) << "no ephemerides read";
    }

    std::vector<NavRecord> ephs;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    VnPeEphMgr mgr{&time, &settings, nullptr, nullptr};
};

TEST_F(EphPosTest, BroadcastStatesMatchIndependentComputation)
{
    // The offsets span almost the whole ±2 h fit window; 0.001 s checks that a single millisecond
    // is carried through.
    const double tks[] = {-7199.0, -1800.0, 0.0, 0.001, 1234.567, 7199.0};
    const double extraRots[] = {0.0, 0.075};
    int checked = 0;
    for (const NavRecord& r : ephs)
    {
        SCOPED_TRACE(testing::Message() << "PRN " << r.prn << " toe " << r.toe);
        ASSERT_TRUE(mgr.SetAsstEph(VnPeTest::RinexToAsst(r), 1));
        for (double tk : tks)
        {
            for (double extra : extraRots)
            {
                // tc counts from toc, not toe. For example, toe = toc gives tc = tk.
                double tc = tk + r.toe - r.tocSow;
                // The manager takes whole milliseconds, so the reference below is fed the same
                // rounded values. Both then describe the same instant.
                i32 msToe = static_cast<i32>(std::lround(tk * 1000.0));
                i32 msToc = static_cast<i32>(std::lround(tc * 1000.0));
                VnPeSvState state = {};
                ASSERT_TRUE(mgr.EphToSatPos(r.prn, msToc, msToe, extra, &state));
                Reference ref = Independent(r, msToe / 1000.0, msToc / 1000.0, extra);
                // Kepler's equation is iterated until a step is at most 1e-8 rad, which leaves
                // up to e x 1e-8 rad along the orbit: 3 mm at e = 0.012.
                for (int i = 0; i < 3; ++i)
                {
                    EXPECT_NEAR(state.pos[i], ref.pos[i], 5e-3) << "axis " << i << " tk " << tk;
                }
                // 1e-9 s of clock is about 0.3 m of range.
                EXPECT_NEAR(state.clockCorr, ref.clock, 1e-9) << "tk " << tk;
                EXPECT_EQ(state.orbitSource, static_cast<u32>(VNPE_SRC_HOST));

                // The velocity of the unperturbed orbit stays within the harmonic terms' rate
                // of the true one.
                Reference before = Independent(r, msToe / 1000.0 - 0.5, 0.0, extra);
                Reference after = Independent(r, msToe / 1000.0 + 0.5, 0.0, extra);
                for (int i = 0; i < 3; ++i)
                {
                    EXPECT_NEAR(state.vel[i], after.pos[i] - before.pos[i], 0.2) << "axis " << i;
                }
                ++checked;
            }
        }
        // An orbit radius of a GPS satellite.
        VnPeSvState at = {};
        // At toe the radius must be near the GPS semi-major axis of about 26,560 km. The ±600 km
        // band covers eccentricity and the harmonic terms.
        ASSERT_TRUE(mgr.EphToSatPos(r.prn, 0, 0, 0.0, &at));
        double radius =
            std::sqrt(at.pos[0] * at.pos[0] + at.pos[1] * at.pos[1] + at.pos[2] * at.pos[2]);
        EXPECT_NEAR(radius, 26.56e6, 0.6e6);
    }
    EXPECT_GT(checked, 0);
}

TEST_F(EphPosTest, KeplerSolutionSatisfiesTheEquation)
{
    // The pairs are {M, e}. They include a negative M and e up to 0.7, well beyond GPS orbits, so
    // the solver is checked in general.
    const double cases[][2] = {{0.0, 0.0}, {1.0, 0.01}, {3.1, 0.02}, {-2.0, 0.3}, {6.0, 0.7}};
    for (const auto& c : cases)
    {
        double ecc = VnPeEphMgr::SolveKepler(c[0], c[1]);
        EXPECT_NEAR(ecc - c[1] * std::sin(ecc), c[0], 1e-8) << "M " << c[0] << " e " << c[1];
    }
}

TEST_F(EphPosTest, NoStateWithoutAnEphemeris)
{
    VnPeSvState state = {};
    // PRN 5 has no ephemeris in this fresh manager, and PRN 33 lies outside 1–32; both must be
    // refused.
    EXPECT_FALSE(mgr.EphToSatPos(5, 0, 0, 0.0, &state));
    EXPECT_FALSE(mgr.EphToSatPos(33, 0, 0, 0.0, &state));
}

} // namespace
