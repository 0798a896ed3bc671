// A moving receiver and the scenes that block or weaken signals: the trajectories' shapes and
// files, the sky's Doppler and carrier following the receiver's motion, and each scene's rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "vnconst.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "tools/chipsim/sky/chipsim_signal_scene.h"
#include "tools/chipsim/sky/chipsim_sky.h"
#include "tools/chipsim/sky/chipsim_trajectory.h"

namespace
{
using VnChipSim::GpsSeconds;
using VnChipSim::ReceiverState;
using VnChipSim::SatSignal;
using VnChipSim::SignalScene;
using VnChipSim::Sky;
using VnChipSim::Trajectory;

// The station's ECEF coordinates, copied into a plain array so they can be passed where a const
// double[3] is taken; every trajectory and static sky here starts from them.
const double kStation[3] = {VnChipSim::kStationEcef[0], VnChipSim::kStationEcef[1],
                            VnChipSim::kStationEcef[2]};
// Power-on instant in GPS seconds: the shifted week times 604800 s, plus 6 days (518400 s), plus
// 300 s. The literals are long double so the sum keeps sub-millisecond precision.
const GpsSeconds kPowerOn =
    (1316 + VnChipSim::kScenarioWeekShift) * 604800.0L + 6 * 86400.0L + 300.0L;

// Straight-line distance between two 3-vectors, in metres when given positions.
double Distance(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// A vector's length, taken as its distance from the origin.
double Norm(const double v[3])
{
    const double zero[3] = {0, 0, 0};
    return Distance(v, zero);
}

// The velocity (and, where the motion has no steps of acceleration, the acceleration) a
// trajectory gives are the rates of its position.
void ExpectSmooth(const Trajectory& t, double from, double to, bool acceleration)
{
    // Central differences over ±0.01 s, sampled every 0.37 s from `from` up to but not including
    // `to`. Velocity must agree within 0.01 m/s and acceleration within 0.05 m/s^2.
    const double h = 0.01;
    for (double s = from; s < to; s += 0.37)
    {
        const ReceiverState a = t.at(s - h), b = t.at(s), c = t.at(s + h);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR((c.pos[k] - a.pos[k]) / (2 * h), b.vel[k], 0.01) << s;
            if (acceleration)
            {
                EXPECT_NEAR((c.vel[k] - a.vel[k]) / (2 * h), b.acc[k], 0.05) << s;
            }
        }
    }
}

TEST(Trajectory, TheCircleRunsAt15MetresASecondRoundACircleOfOneKilometre)
{
    // One lap takes 2π·500/15 ≈ 209.4 s, so the radius is 500 m. Half a lap puts the receiver 1000
    // m from the start, and a whole lap brings it back within 0.5 m. The centripetal acceleration
    // is v²/r = 225/500 = 0.45 m/s².
    const std::unique_ptr<Trajectory> t = Trajectory::Circle(kStation);
    const double lap = 2 * M_PI * 500.0 / 15.0;
    const ReceiverState start = t->at(0), half = t->at(lap / 2), whole = t->at(lap);
    EXPECT_LT(Distance(start.pos, kStation), 0.01);
    EXPECT_NEAR(Distance(start.pos, half.pos), 1000.0, 0.5);
    EXPECT_LT(Distance(start.pos, whole.pos), 0.5);
    for (double s = 0; s < lap; s += 7.3)
    {
        const ReceiverState r = t->at(s);
        double speed, course;
        VnChipSim::GroundTrack(r, &speed, &course);
        EXPECT_NEAR(speed, 15.0, 0.01) << s;
        EXPECT_NEAR(Norm(r.acc), 15.0 * 15.0 / 500.0, 0.01) << s;
    }
    double speed, course;
    VnChipSim::GroundTrack(start, &speed, &course);
    EXPECT_NEAR(course, 0.0, 0.1); // it sets off north
    // Starting at 0.5 s keeps the first backward sample (0.49 s) after power-on.
    ExpectSmooth(*t, 0.5, 60.0, true);
}

TEST(Trajectory, TheUrbanDriveStopsTurnsAndStaysWithin30MetresASecond)
{
    const std::unique_ptr<Trajectory> t = Trajectory::Urban(kStation, 3);
    // Samples come every 0.5 s over half an hour. A stop is counted when a sample above 0.5 m/s is
    // followed by one below 0.01 m/s. `turned` is the largest course change between moving
    // samples, wrapped by remainder, so 359° to 2° counts as 3°.
    double fastest = 0, lastCourse = 0, turned = 0;
    int stops = 0;
    bool moving = false;
    for (double s = 0; s < 1800; s += 0.5)
    {
        double speed, course;
        VnChipSim::GroundTrack(t->at(s), &speed, &course);
        fastest = std::max(fastest, speed);
        if (moving && speed < 0.01)
        {
            ++stops;
        }
        if (speed > 0.5)
        {
            turned = std::max(turned, std::fabs(std::remainder(course - lastCourse, 360.0)));
            lastCourse = course;
        }
        moving = speed > 0.5;
    }
    EXPECT_LE(fastest, 30.0 + 1e-6);
    EXPECT_GT(fastest, 20.0);
    EXPECT_GE(stops, 2);
    // A turn spread over many 0.5 s samples keeps each step's course change between 1° and 10°.
    EXPECT_GT(turned, 1.0); // turns come at a rate, not as jumps
    EXPECT_LT(turned, 10.0);
    // Only velocity is checked, because the drive's acceleration changes in steps.
    ExpectSmooth(*t, 1.0, 120.0, false);
    // The same seed drives the same way.
    const ReceiverState a = t->at(600), b = Trajectory::Urban(kStation, 3)->at(600);
    // Exact equality: two drives built with seed 3 must give identical positions at 600 s.
    EXPECT_EQ(Distance(a.pos, b.pos), 0.0);
}

std::string WriteFile(const std::string& name, const std::string& text)
{
    // The temporary ofstream is destroyed at the end of the statement, so the text is flushed and
    // closed before the path is returned. A later call with the same name overwrites the file.
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

TEST(Trajectory, AFileOfPlacesWithoutVelocitiesTakesThemFromItsNeighbours)
{
    // 10 m/s east along the equator's meridian plane, in degrees of longitude at latitude 0.
    const double degPerM = 180.0 / (M_PI * 6378137.0);
    // The file holds a comment line, the form line, then "time lat lon height" rows. The eleven
    // rows run 0..100 s, each 100 m further east, which gives 10 m/s with no velocities given.
    std::string text = "# a test drive\nlla\n";
    for (int i = 0; i <= 10; ++i)
    {
        char line[80];
        std::snprintf(line, sizeof line, "%d 0 %.12f 0\n", i * 10, i * 100 * degPerM);
        text += line;
    }
    std::string error;
    const std::unique_ptr<Trajectory> t =
        Trajectory::FromFile(WriteFile("trajectory_lla.txt", text), &error);
    ASSERT_TRUE(t) << error;
    double speed, course;
    // At 45 s, midway between rows, the derived speed must be 10 m/s heading east (90°). At
    // latitude 0, longitude 0, east is ECEF +y, so y must read 450 m.
    VnChipSim::GroundTrack(t->at(45.0), &speed, &course);
    EXPECT_NEAR(speed, 10.0, 0.01);
    EXPECT_NEAR(course, 90.0, 0.01);
    EXPECT_NEAR(t->at(45.0).pos[1], 450.0, 0.01);
}

TEST(Trajectory, BadFilesAreRefusedWithTheirLine)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* says;
    } cases[] = {
        {"no form", "0 1 2 3\n", "first line"},
        {"time going back", "ecef\n0 1 2 3\n0 1 2 3\n", ":3:"},
        {"a word", "ecef\n0 1 two 3\n", ":2:"},
        {"four numbers", "ecef\n0 1 2 3 4\n", ":2:"},
        {"latitude", "lla\n0 91 0 0\n", "out of range"},
        {"empty", "ecef\n", "no samples"},
    };
    for (const Case& c : cases)
    {
        std::string error;
        EXPECT_FALSE(Trajectory::FromFile(WriteFile("trajectory_bad.txt", c.text), &error))
            << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    // Named given a path that does not exist must fail while reading a file.
    EXPECT_FALSE(Trajectory::Named("/no/such/file", kStation, 1, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos);
}

// The sky of a receiver driving round the circle: its Doppler is the static receiver's less the
// receiver's velocity along the line of sight, and the carrier runs at the Doppler.
TEST(MovingSky, DopplerAndCarrierFollowTheLineOfSight)
{
    std::string error;
    const std::string nav = VnPeTest::TestDataPath("rinex/07590920.05n");
    std::unique_ptr<Sky> moving = Sky::FromRinexNav(nav, kStation, &error);
    ASSERT_TRUE(moving) << error;
    const std::unique_ptr<Trajectory> circle = Trajectory::Circle(kStation);
    moving->setMotion(circle.get(), kPowerOn);
    int checked = 0;
    // PRNs 1..32 are checked at s = 10, 57, 104, 151 and 198 s, each against a static sky built at
    // the receiver's position at that moment. Satellites without a signal in either sky are
    // skipped.
    for (u8 prn = 1; prn <= 32; ++prn)
    {
        for (double s = 10; s < 200; s += 47)
        {
            const GpsSeconds at = kPowerOn + s;
            const ReceiverState r = circle->at(s);
            std::unique_ptr<Sky> still = Sky::FromRinexNav(nav, r.pos, &error);
            SatSignal m, f, before, after;
            if (!moving->signalAt(prn, at, m) || !still->signalAt(prn, at, f))
            {
                continue;
            }
            VnChipSim::SkyPath p;
            ASSERT_TRUE(moving->pathAt(prn, at, p));
            // `u` is the unit vector from the receiver to the satellite, and `towards` is the
            // velocity along it. For example, 15 m/s straight at a satellite adds about 15/0.19 ≈
            // 79 Hz of Doppler.
            double u[3];
            for (int k = 0; k < 3; ++k)
            {
                u[k] = (p.satPos[k] - r.pos[k]) / p.rangeM;
            }
            const double towards = u[0] * r.vel[0] + u[1] * r.vel[1] + u[2] * r.vel[2];
            EXPECT_NEAR(m.dopplerHz - f.dopplerHz, towards / VN_L1_WAVELENGTH, 0.05)
                << int(prn) << " at " << s;
            // The atmosphere stays the starting place's: centimetres over the circle.
            EXPECT_NEAR(static_cast<double>(m.transmitTime - f.transmitTime), 0.0, 1e-10);
            // The carrier phase change over ±0.05 s, divided by 0.1 s, must equal the Doppler
            // within 0.05 Hz.
            ASSERT_TRUE(moving->signalAt(prn, at - 0.05L, before));
            ASSERT_TRUE(moving->signalAt(prn, at + 0.05L, after));
            EXPECT_NEAR((after.carrierCycles - before.carrierCycles) / 0.1, m.dopplerHz, 0.05);
            ++checked;
        }
    }
    // At least 20 of the 160 PRN and time pairs must actually have been compared.
    EXPECT_GE(checked, 20);
}

TEST(SignalScene, EachSceneWeakensOrBlocksAsNamed)
{
    std::string error;
    const auto scene = [&](const char* name)
    {
        std::unique_ptr<SignalScene> s = SignalScene::Named(name, &error);
        EXPECT_TRUE(s) << name << ": " << error;
        return s;
    };
    // apply returns whether the signal gets through and may lower *dbm in place. The open scene
    // changes neither.
    double dbm = -130.0;
    EXPECT_TRUE(scene("open")->apply(5, 100, 40, &dbm));
    EXPECT_EQ(dbm, -130.0);

    // tunnel:20:10 blocks over [20, 30): 19.9 s and 30.0 s pass. A bare "tunnel" takes a start of
    // 60 s and a length of 30 s.
    const auto tunnel = scene("tunnel:20:10");
    EXPECT_TRUE(tunnel->apply(5, 19.9, 80, &dbm));
    EXPECT_FALSE(tunnel->apply(5, 20.0, 80, &dbm));
    EXPECT_FALSE(tunnel->apply(5, 29.9, 80, &dbm));
    EXPECT_TRUE(tunnel->apply(5, 30.0, 80, &dbm));
    EXPECT_EQ(scene("tunnel")->startS(), 60.0);
    EXPECT_EQ(scene("tunnel")->lengthS(), 30.0);

    const auto canyon = scene("canyon");
    // Below 30° elevation the canyon takes 15 dB off (-135 becomes -150). At 30° and above the
    // power is untouched, but the signal is blocked for 8 of every 40 s.
    dbm = -135.0;
    EXPECT_TRUE(canyon->apply(5, 100, 29.9, &dbm));
    EXPECT_EQ(dbm, -150.0);
    int blocked = 0;
    for (int t = 0; t < 40; ++t)
    {
        double high = -128.0;
        blocked += !canyon->apply(5, t, 30.0, &high);
        EXPECT_EQ(high, -128.0);
    }
    EXPECT_EQ(blocked, 8); // 8 s in every 40

    // Only PRN 7 fades. It reads -130 dBm at 5 s and 130 s, -144 at 30 s and 90 s, and -158 at 50
    // s and 70 s, while PRN 8 stays at -130.
    const auto fade = scene("fade:10:7");
    EXPECT_EQ(fade->fadePrn(), 7);
    const double times[] = {5.0, 30.0, 50.0, 70.0, 90.0, 130.0};
    const double expect[] = {-130.0, -144.0, -158.0, -158.0, -144.0, -130.0};
    for (int i = 0; i < 6; ++i)
    {
        double faded = -130.0, other = -130.0;
        EXPECT_TRUE(fade->apply(7, times[i], 60, &faded));
        EXPECT_NEAR(faded, expect[i], 1e-9) << times[i];
        EXPECT_TRUE(fade->apply(8, times[i], 60, &other));
        EXPECT_EQ(other, -130.0);
    }

    // Rejected names: an unknown scene, a non-number, too many fields, a PRN of 40, an argument to
    // canyon, and a negative start.
    for (const char* bad :
         {"fog", "tunnel:x", "tunnel:1:2:3", "fade:1:40", "canyon:5", "tunnel:-1"})
    {
        EXPECT_FALSE(SignalScene::Named(bad, &error)) << bad;
    }
}

} // namespace
