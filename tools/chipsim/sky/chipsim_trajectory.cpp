/*
 * Builds receiver trajectories as time-ordered samples of ECEF position and velocity, and
 * evaluates them at any time by cubic Hermite interpolation between the two samples around it. The
 * built-in circle and urban drive are generated in a local east-north plane by LocalPath, which
 * fixes the ENU axes at the start point and maps each sample into ECEF. A file is parsed into
 * samples given in ECEF or geodetic form, with missing velocities filled from neighbouring
 * positions. Named picks one of these by name, and Trajectory::at relies on strictly increasing
 * sample times, which each builder here produces.
 */
#include "tools/chipsim/sky/chipsim_trajectory.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "tools/chipsim/sky/chipsim_sky_geometry.h"

namespace VnChipSim
{

namespace
{
const double kPi = 3.14159265358979323846;
const double kDegree = kPi / 180.0;
const double kWgs84A = 6378137.0;
// First eccentricity squared from the flattening f = 1/298.257223563, taken as f(2 - f), about
// 0.00669.
const double kWgs84E2 = (1.0 / 298.257223563) * (2.0 - 1.0 / 298.257223563);
// The circle: 1 km across at 15 m/s, a lap in about 209 s.
const double kCircleRadiusM = 500.0;
const double kCircleSpeedMps = 15.0;
// 20 laps at 0.03 rad/s give about 4189 s of samples.
const double kCircleLaps = 20.0; // longer than any run
// The drive's samples and its car: gentle acceleration, braking and turning.
const double kStepS = 0.1;
const double kAccelMps2 = 2.0;
const double kBrakeMps2 = 3.0;
const double kTurnRateDegPerS = 15.0;
// The time the drawn legs must cover, counted as each leg's hold plus a 10 s allowance, so the
// driven time differs by however long ramps and turns really take.
const double kDriveS = 3600.0;

double dot3(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Samples of a drive in a local east-north plane, turned into ECEF at the start.
class LocalPath
{
public:
    // The path stays in the tangent plane of the start point and has no up component, so it rises
    // above the ground as it moves away: about d^2 / 2R, some 8 cm at 1 km.
    explicit LocalPath(const double startEcef[3])
    {
        const Geodetic g = GeodeticFromEcef(startEcef);
        EnuAxes(g.latRad, g.lonRad, axes_);
        for (int k = 0; k < 3; ++k)
        {
            origin_[k] = startEcef[k];
        }
    }
    void add(double t, double e, double n, double ve, double vn)
    {
        Trajectory::Sample s = {};
        s.t = t;
        for (int k = 0; k < 3; ++k)
        {
            s.pos[k] = origin_[k] + e * axes_[0][k] + n * axes_[1][k];
            s.vel[k] = ve * axes_[0][k] + vn * axes_[1][k];
        }
        samples_.push_back(s);
    }
    std::vector<Trajectory::Sample> take() { return std::move(samples_); }

private:
    double origin_[3];
    double axes_[3][3];
    std::vector<Trajectory::Sample> samples_;
};

// A leg of the urban drive: reach a speed, hold it, turn by an angle at its end (0: none).
struct Leg
{
    double speedMps;
    double holdS;
    double turnDeg;
};

std::vector<Leg> urbanLegs(u32 seed)
{
    // The seed is scrambled in wrapping 32-bit arithmetic before seeding the generator, so each
    // seed gives one fixed sequence of legs.
    std::mt19937 rng(seed * 2654435761u + 11u);
    std::uniform_real_distribution<double> speed(5.0, 30.0);
    std::uniform_real_distribution<double> hold(10.0, 40.0);
    // Kind 0 (one in six) is a stop, 1 a right turn (heading grows clockwise from north), 2 a left
    // turn, and 3 to 5 a straight leg.
    std::uniform_int_distribution<int> kind(0, 5);
    std::vector<Leg> legs;
    legs.push_back({0.0, 5.0, 0.0}); // standing at the start
    for (double total = 0; total < kDriveS;)
    {
        const int k = kind(rng);
        // Speed and hold are drawn for every leg, even one replaced by a stop, so reordering these
        // draws changes the drive of every seed.
        Leg l{speed(rng), hold(rng), 0.0};
        if (k == 0)
        {
            l = {0.0, hold(rng) / 2.0, 0.0}; // a stop (lights)
        }
        else if (k <= 2)
        {
            l.turnDeg = k == 1 ? 90.0 : -90.0;
        }
        legs.push_back(l);
        // The loop ends once the budget reaches kDriveS, so the last leg may run past it.
        total += l.holdS + 10.0;
    }
    return legs;
}
} // namespace

void EnuAxes(double lat, double lon, double axes[3][3])
{
    const double e[3] = {-std::sin(lon), std::cos(lon), 0.0};
    const double n[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                         std::cos(lat)};
    const double u[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                         std::sin(lat)};
    for (int k = 0; k < 3; ++k)
    {
        axes[0][k] = e[k];
        axes[1][k] = n[k];
        axes[2][k] = u[k];
    }
}

void EcefFromGeodetic(double lat, double lon, double h, double ecef[3])
{
    // n is the prime vertical radius of curvature; at latitude 0 it is kWgs84A, giving the point
    // (a + h, 0, 0) on the equator at longitude 0.
    const double n = kWgs84A / std::sqrt(1.0 - kWgs84E2 * std::sin(lat) * std::sin(lat));
    ecef[0] = (n + h) * std::cos(lat) * std::cos(lon);
    ecef[1] = (n + h) * std::cos(lat) * std::sin(lon);
    ecef[2] = (n * (1.0 - kWgs84E2) + h) * std::sin(lat);
}

void GroundTrack(const ReceiverState& s, double* speedMps, double* courseDeg)
{
    const Geodetic g = GeodeticFromEcef(s.pos);
    double axes[3][3];
    EnuAxes(g.latRad, g.lonRad, axes);
    // Only the east and north parts of the velocity count; atan2(e, n) measures clockwise from
    // north and the fmod maps it to [0, 360): due west, e = -1 and n = 0, gives -90 and then 270.
    const double e = dot3(axes[0], s.vel), n = dot3(axes[1], s.vel);
    *speedMps = std::hypot(e, n);
    *courseDeg = std::fmod(std::atan2(e, n) / kDegree + 360.0, 360.0);
}

Trajectory::Trajectory(std::vector<Sample> samples) : samples_(std::move(samples)) {}

ReceiverState Trajectory::at(double t) const
{
    ReceiverState out = {};
    const Sample* a = &samples_.front();
    const Sample* b = a;
    // At or after the last sample, or before the first, a and b are the same end sample; a single
    // sample always lands here. Otherwise upper_bound finds the first sample later than t, which
    // exists because t is before the last and is not the first because t is at or after it, so
    // a->t <= t < b->t.
    if (t >= samples_.back().t)
    {
        a = b = &samples_.back();
    }
    else if (t >= a->t)
    {
        const auto next = std::upper_bound(samples_.begin(), samples_.end(), t,
                                           [](double v, const Sample& s) { return v < s.t; });
        b = &*next;
        a = &*(next - 1);
    }
    if (a == b)
    {
        for (int k = 0; k < 3; ++k)
        {
            out.pos[k] = a->pos[k]; // standing at an end: no motion
        }
        return out;
    }
    // Cubic Hermite on [a, b]: position, its rate and its second rate.
    const double h = b->t - a->t;
    // u runs over [0, 1). At u = 0 the weights give p0 and a velocity of m0 / h, the sample's own;
    // at u = 0.5 the position weights are 0.5, 0.125, 0.5 and -0.125.
    const double u = (t - a->t) / h;
    const double h00 = 2 * u * u * u - 3 * u * u + 1, h10 = u * u * u - 2 * u * u + u;
    const double h01 = -2 * u * u * u + 3 * u * u, h11 = u * u * u - u * u;
    const double d00 = 6 * u * u - 6 * u, d10 = 3 * u * u - 4 * u + 1;
    const double d01 = -6 * u * u + 6 * u, d11 = 3 * u * u - 2 * u;
    const double s00 = 12 * u - 6, s10 = 6 * u - 4, s01 = -12 * u + 6, s11 = 6 * u - 2;
    for (int k = 0; k < 3; ++k)
    {
        // The tangents are scaled by h because the basis is on the unit interval; the rates are
        // divided by h and h squared for the same reason.
        const double p0 = a->pos[k], p1 = b->pos[k], m0 = a->vel[k] * h, m1 = b->vel[k] * h;
        out.pos[k] = h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1;
        out.vel[k] = (d00 * p0 + d10 * m0 + d01 * p1 + d11 * m1) / h;
        out.acc[k] = (s00 * p0 + s10 * m0 + s01 * p1 + s11 * m1) / (h * h);
    }
    return out;
}

std::unique_ptr<Trajectory> Trajectory::Static(const double ecef[3])
{
    Sample s = {};
    for (int k = 0; k < 3; ++k)
    {
        s.pos[k] = ecef[k];
    }
    // One sample with zero velocity, so at() always takes the standing branch and moves() is
    // false.
    return std::make_unique<Trajectory>(std::vector<Sample>{s});
}

// The circle starts at the given point heading north, its centre 500 m to the west.
std::unique_ptr<Trajectory> Trajectory::Circle(const double startEcef[3])
{
    LocalPath path(startEcef);
    // 15 / 500 = 0.03 rad/s, so each 1 s sample advances about 1.7 degrees round the circle.
    const double rate = kCircleSpeedMps / kCircleRadiusM; // rad/s
    const double end = kCircleLaps * 2.0 * kPi / rate;
    for (double t = 0; t <= end; t += 1.0)
    {
        const double a = rate * t;
        // The velocities are the exact time derivatives of the positions, so the interpolation
        // between samples needs no differencing; the east coordinate falls first, so the lap turns
        // left from north.
        path.add(t, kCircleRadiusM * (std::cos(a) - 1.0), kCircleRadiusM * std::sin(a),
                 -kCircleSpeedMps * std::sin(a), kCircleSpeedMps * std::cos(a));
    }
    return std::make_unique<Trajectory>(path.take());
}

// Legs driven one after the other: the speed ramps to the leg's, holds, then the car turns at
// its end, slowing to a corner speed for it.
std::unique_ptr<Trajectory> Trajectory::Urban(const double startEcef[3], u32 seed)
{
    const double kCornerMps = 8.0;
    LocalPath path(startEcef);
    double t = 0, e = 0, n = 0, v = 0, heading = 0; // heading from north, radians
    const auto step = [&](double target, double turnRate)
    {
        // When the gap to the target is less than one step, the speed is set to the target
        // exactly, which is what lets the hold loop's 1e-9 test end.
        const double dv = target > v ? kAccelMps2 * kStepS : -kBrakeMps2 * kStepS;
        const double ve0 = v * std::sin(heading), vn0 = v * std::cos(heading);
        v = std::fabs(target - v) < std::fabs(dv) ? target : v + dv;
        heading += turnRate * kStepS;
        // The step's mean velocity, so that the samples' velocities are their positions' rates.
        e += (ve0 + v * std::sin(heading)) / 2.0 * kStepS;
        n += (vn0 + v * std::cos(heading)) / 2.0 * kStepS;
        t += kStepS;
        path.add(t, e, n, v * std::sin(heading), v * std::cos(heading));
    };
    path.add(0, 0, 0, 0, 0);
    for (const Leg& l : urbanLegs(seed))
    {
        // held counts from the start of the leg, ramp included, and the leg runs until both the
        // hold has passed and the speed is reached: a ramp from 0 to 30 m/s takes 15 s, so a 10 s
        // hold ends at 15 s.
        for (double held = 0; held < l.holdS || std::fabs(v - l.speedMps) > 1e-9; held += kStepS)
        {
            step(l.speedMps, 0.0);
        }
        if (l.turnDeg != 0.0)
        {
            // Faster legs brake at 3 m/s^2 to the corner speed first; slower ones turn at their
            // own speed.
            while (v > kCornerMps + 1e-9)
            {
                step(kCornerMps, 0.0);
            }
            // 15 degrees/s is about 0.26 rad/s, so a turn at 8 m/s has a radius of about 31 m.
            const double rate = (l.turnDeg > 0 ? 1 : -1) * kTurnRateDegPerS * kDegree;
            for (double turned = 0; turned < std::fabs(l.turnDeg);
                 turned += kTurnRateDegPerS * kStepS)
            {
                step(std::max(v, 1.0), rate);
            }
        }
    }
    return std::make_unique<Trajectory>(path.take());
}

std::unique_ptr<Trajectory> Trajectory::FromFile(const std::string& path, std::string* error)
{
    std::ifstream in(path);
    if (!in)
    {
        *error = "cannot read the trajectory file " + path;
        return nullptr;
    }
    std::vector<Sample> samples;
    std::vector<bool> hasVel;
    std::string line, form;
    for (int number = 1; std::getline(in, line); ++number)
    {
        // Everything from '#' on is dropped and blank lines are skipped; the first remaining
        // line's first word sets the form and the rest of that line is ignored.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::vector<double> v;
        std::string word;
        if (!(fields >> word))
        {
            continue;
        }
        if (form.empty())
        {
            if (word != "ecef" && word != "lla")
            {
                *error = path + ": the first line must be \"ecef\" or \"lla\"";
                return nullptr;
            }
            form = word;
            continue;
        }
        // The stream is reset to the start of the line because its first word has already been
        // read.
        for (fields.clear(), fields.str(line); fields >> word;)
        {
            char* end = nullptr;
            const double x = std::strtod(word.c_str(), &end);
            // A word with trailing characters or a non-finite value empties v, so the size check
            // below reports the line.
            if (*end != '\0' || !std::isfinite(x))
            {
                v.clear();
                break;
            }
            v.push_back(x);
        }
        // The size test comes first, so v[0] is read only when the line has 4 or 7 numbers; times
        // must rise strictly, which keeps every interval and difference divisor nonzero.
        if ((v.size() != 4 && v.size() != 7) || (!samples.empty() && v[0] <= samples.back().t))
        {
            *error = path + ":" + std::to_string(number) +
                     ": expected a later time and 3 or 6 numbers after it";
            return nullptr;
        }
        Sample s = {};
        s.t = v[0];
        if (form == "ecef")
        {
            for (int k = 0; k < 3; ++k)
            {
                s.pos[k] = v[1 + k];
                s.vel[k] = v.size() == 7 ? v[4 + k] : 0.0;
            }
        }
        else
        {
            if (std::fabs(v[1]) > 90.0 || std::fabs(v[2]) > 180.0)
            {
                *error =
                    path + ":" + std::to_string(number) + ": latitude or longitude out of range";
                return nullptr;
            }
            EcefFromGeodetic(v[1] * kDegree, v[2] * kDegree, v[3], s.pos);
            double axes[3][3];
            EnuAxes(v[1] * kDegree, v[2] * kDegree, axes);
            // East, north and up speeds are turned into ECEF with the axes of the sample's own
            // place; with only 4 numbers the velocity stays zero until filled below.
            for (int k = 0; k < 3 && v.size() == 7; ++k)
            {
                s.vel[k] = v[4] * axes[0][k] + v[5] * axes[1][k] + v[6] * axes[2][k];
            }
        }
        samples.push_back(s);
        hasVel.push_back(v.size() == 7);
    }
    if (samples.empty())
    {
        *error = path + ": no samples";
        return nullptr;
    }
    // Missing velocities: the central difference of the neighbours (one-sided at the ends).
    for (size_t i = 0; i < samples.size() && samples.size() > 1; ++i)
    {
        if (hasVel[i])
        {
            continue;
        }
        const Sample& a = samples[i == 0 ? 0 : i - 1];
        const Sample& b = samples[i + 1 == samples.size() ? i : i + 1];
        for (int k = 0; k < 3; ++k)
        {
            samples[i].vel[k] = (b.pos[k] - a.pos[k]) / (b.t - a.t);
        }
    }
    return std::make_unique<Trajectory>(std::move(samples));
}

std::unique_ptr<Trajectory> Trajectory::Named(const std::string& name, const double startEcef[3],
                                              u32 seed, std::string* error)
{
    // Only FromFile sets error; a file whose name is a built-in one is reached only by another
    // spelling of its path, such as ./circle.
    if (name.empty() || name == "static")
    {
        return Static(startEcef);
    }
    if (name == "circle")
    {
        return Circle(startEcef);
    }
    if (name == "urban")
    {
        return Urban(startEcef, seed);
    }
    return FromFile(name, error);
}

} // namespace VnChipSim
