/*
 * Computes error-free pseudoranges and range rates of a static receiver from broadcast
 * ephemerides. For each PRN 1 to 32, At picks the ephemeris nearest in time and iterates the light
 * time through SatState until transmit time and earth rotation agree. It then drops satellites
 * below the elevation mask and differences two more SatState calls for velocity and clock drift.
 * Every time difference passes through WeekWrap, so epochs across a week boundary stay close.
 */
#include "vnpe_exactmeas.h"

#include <cmath>

namespace VnPeTest
{
namespace
{

const double kC = 299792458.0;
const double kMu = 3.986005e14;
const double kEarthRate = 7.2921151467e-5;
const double kPi = 3.1415926535898;
const double kA = 6378137.0;
const double kE2 = 6.69437999014e-3;
const double kHalfWeek = 302400.0;

// Folds a time difference into ±302400 s; e.g. sow 100 against toe 604700 gives -604600, which
// becomes +200, so a toe near the end of the previous week counts as 200 s before.
double WeekWrap(double dt)
{
    if (dt > kHalfWeek)
    {
        return dt - 2 * kHalfWeek;
    }
    if (dt < -kHalfWeek)
    {
        return dt + 2 * kHalfWeek;
    }
    return dt;
}

double Dot(const double a[3], const double b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

} // namespace

void LlaToEcefExact(const double lla[3], double ecef[3])
{
    const double lat = lla[0] * kPi / 180.0;
    const double lon = lla[1] * kPi / 180.0;
    const double n = kA / std::sqrt(1.0 - kE2 * std::sin(lat) * std::sin(lat));
    ecef[0] = (n + lla[2]) * std::cos(lat) * std::cos(lon);
    ecef[1] = (n + lla[2]) * std::cos(lat) * std::sin(lon);
    ecef[2] = (n * (1.0 - kE2) + lla[2]) * std::sin(lat);
}

const VnChipSim::NavRecord* ExactMeasGen::EphFor(int prn, double sow) const
{
    const VnChipSim::NavRecord* best = nullptr;
    for (const VnChipSim::NavRecord& e : m_ephs)
    {
        // The strict less-than keeps the earlier listed record when two toe values lie equally
        // near.
        if (e.prn == prn &&
            (!best || std::fabs(WeekWrap(sow - e.toe)) < std::fabs(WeekWrap(sow - best->toe))))
        {
            best = &e;
        }
    }
    return best;
}

// The IS-GPS-200 user algorithm, Newton's method for Kepler's equation.
void ExactMeasGen::SatState(const VnChipSim::NavRecord& r, double t, double rotS, double pos[3],
                            double* clock)
{
    const double tk = WeekWrap(t - r.toe);
    const double a = r.sqrtA * r.sqrtA;
    const double n = std::sqrt(kMu / (a * a * a)) + r.deltaN;
    const double m = r.m0 + n * tk;
    // Newton's iterations start from the mean anomaly; the count is fixed at 30, with no
    // convergence test.
    double ecc = m;
    for (int i = 0; i < 30; ++i)
    {
        ecc -= (ecc - r.e * std::sin(ecc) - m) / (1.0 - r.e * std::cos(ecc));
    }
    const double nu = std::atan2(std::sqrt(1.0 - r.e * r.e) * std::sin(ecc), std::cos(ecc) - r.e);
    const double phi = nu + r.omega;
    const double u = phi + r.cus * std::sin(2 * phi) + r.cuc * std::cos(2 * phi);
    const double rad =
        a * (1.0 - r.e * std::cos(ecc)) + r.crs * std::sin(2 * phi) + r.crc * std::cos(2 * phi);
    const double inc = r.i0 + r.idot * tk + r.cis * std::sin(2 * phi) + r.cic * std::cos(2 * phi);
    // Subtracting kEarthRate * rotS beyond the usual toe term turns the earth-fixed frame on by
    // rotS, which At uses to express a transmit-time position in the frame at reception.
    const double node = r.omega0 + (r.omegaDot - kEarthRate) * tk - kEarthRate * (r.toe + rotS);
    const double xp = rad * std::cos(u);
    const double yp = rad * std::sin(u);
    pos[0] = xp * std::cos(node) - yp * std::cos(inc) * std::sin(node);
    pos[1] = xp * std::sin(node) + yp * std::cos(inc) * std::cos(node);
    pos[2] = yp * std::sin(inc);
    const double tc = WeekWrap(t - r.tocSow);
    // Relativistic correction from the orbit's eccentricity; tgd is then subtracted from the clock
    // polynomial.
    const double rel = -2.0 * std::sqrt(kMu) / (kC * kC) * r.e * r.sqrtA * std::sin(ecc);
    *clock = r.af0 + r.af1 * tc + r.af2 * tc * tc + rel - r.tgd;
}

std::vector<ExactSv> ExactMeasGen::At(double sow, const ExactTruth& truth, double minElevDeg,
                                      double (*tropo)(double, double)) const
{
    double user[3];
    LlaToEcefExact(truth.lla, user);
    const double lat = truth.lla[0] * kPi / 180.0;
    const double lon = truth.lla[1] * kPi / 180.0;
    // Local north, east and up unit vectors in ECEF at the user's latitude and longitude, for
    // elevation and azimuth.
    const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon),
                             std::cos(lat)};
    const double east[3] = {-std::sin(lon), std::cos(lon), 0.0};
    const double up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon),
                          std::sin(lat)};
    std::vector<ExactSv> out;
    for (int prn = 1; prn <= 32; ++prn)
    {
        const VnChipSim::NavRecord* e = EphFor(prn, sow);
        if (!e)
        {
            continue;
        }
        // Light time to convergence: the signal left at sow - tau, the earth turns by tau.
        double tau = 0.075;
        double pos[3];
        double clock = 0.0;
        double range = 0.0;
        for (int i = 0; i < 10; ++i)
        {
            SatState(*e, sow - tau, tau, pos, &clock);
            const double d[3] = {pos[0] - user[0], pos[1] - user[1], pos[2] - user[2]};
            range = std::sqrt(Dot(d, d));
            tau = range / kC;
        }
        const double los[3] = {(pos[0] - user[0]) / range, (pos[1] - user[1]) / range,
                               (pos[2] - user[2]) / range};
        // Elevation comes from the line of sight of the last light-time pass.
        const double el = std::asin(Dot(los, up)) * 180.0 / kPi;
        if (el < minElevDeg)
        {
            continue;
        }
        // Velocity and clock drift by a central difference over one second.
        double p1[3], p2[3], c1 = 0.0, c2 = 0.0;
        // Both samples keep the same rotation tau, so p2 - p1 over the 1 s spacing is the velocity
        // in m/s in one frame, and c2 - c1 is the clock drift in s per s.
        SatState(*e, sow - tau - 0.5, tau, p1, &c1);
        SatState(*e, sow - tau + 0.5, tau, p2, &c2);
        const double vel[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
        ExactSv sv;
        sv.prn = prn;
        sv.elevationDeg = el;
        double az = std::atan2(Dot(los, east), Dot(los, north)) * 180.0 / kPi;
        // atan2 gives -180..180 degrees; negatives get 360 added, e.g. -30 becomes 330.
        sv.azimuthDeg = az < 0.0 ? az + 360.0 : az;
        sv.tropoM = tropo ? tropo(el, truth.lla[2]) : 0.0;
        // A positive satellite clock offset shortens the pseudorange; the receiver bias and the
        // tropo delay lengthen it.
        sv.pseudorange = range + truth.biasM - clock * kC + sv.tropoM;
        // The receiver does not move, so only the satellite velocity enters, plus the receiver
        // drift minus the satellite clock drift in m/s.
        sv.rangeRate = Dot(los, vel) + truth.driftMps - (c2 - c1) * kC;
        out.push_back(sv);
    }
    return out;
}

} // namespace VnPeTest
