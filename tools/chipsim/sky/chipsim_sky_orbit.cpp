#include "tools/chipsim/sky/chipsim_sky_orbit.h"

#include <cmath>

#include "vnconst.h"
#include "tools/chipsim/nav/chipsim_nav_fields.h"

namespace VnChipSim
{
namespace
{
const double kEarthRate = 7.2921151467e-5;    // rad/s, WGS-84 as the broadcast orbit uses it
const double kRelativityF = -4.442807633e-10; // s/sqrt(m), -2 sqrt(mu) / c^2
const int kKeplerIterations = 30;    // e < 0.03 gains two digits per step: a bound, not a count
const double kKeplerDoneRad = 1e-14; // a micrometre along the orbit
const double kSecondsPerWeek = VNPE_S_PER_WEEK;
const double kFrameS = 30.0; // a new record starts with a frame

// A time of week of the file read as the scenario time nearest to a reference.
GpsSeconds NearestTo(GpsSeconds reference, double secondsOfWeek)
{
    double weekStart = std::floor(reference / kSecondsPerWeek) * kSecondsPerWeek;
    GpsSeconds t = weekStart + secondsOfWeek;
    return reference + std::remainder(t - reference, kSecondsPerWeek);
}

double EccentricAnomaly(double meanAnomaly, double e)
{
    double ecc = meanAnomaly;
    for (int k = 0; k < kKeplerIterations; ++k)
    {
        const double next = meanAnomaly + e * std::sin(ecc);
        const bool done = std::fabs(next - ecc) < kKeplerDoneRad;
        ecc = next;
        if (done)
        {
            break;
        }
    }
    return ecc;
}
} // namespace

SkyEphemeris SkyEphemerisFrom(const NavRecord& file, int weekShift)
{
    const NavRecord r = AsBroadcast(file);
    SkyEphemeris s = {};
    s.prn = static_cast<u8>(r.prn);
    s.toeOfWeek = r.toe;
    s.toe = (r.week + weekShift) * kSecondsPerWeek + s.toeOfWeek;
    s.toc = NearestTo(s.toe, r.tocSow);
    // The file's transmission time was read from the message while it was being sent (a HOW's
    // count, 18 s into the frame for most records), so the frame that holds it already carried
    // the record: rounding up would switch the sky one frame after the satellite did.
    s.sentFrom = std::floor(NearestTo(s.toe, r.transmitTime) / kFrameS) * kFrameS;
    s.sqrtA = r.sqrtA;
    s.e = r.e;
    s.i0 = r.i0;
    s.omega0 = r.omega0;
    s.omega = r.omega;
    s.m0 = r.m0;
    s.deltaN = r.deltaN;
    s.omegaDot = r.omegaDot;
    s.idot = r.idot;
    s.cuc = r.cuc;
    s.cus = r.cus;
    s.cic = r.cic;
    s.cis = r.cis;
    s.crc = r.crc;
    s.crs = r.crs;
    s.af0 = r.af0;
    s.af1 = r.af1;
    s.af2 = r.af2;
    s.tgd = r.tgd;
    // A fit interval of 0 in the file means the standard 4 hours.
    s.fitHalfSpan = (r.fitHours > 0.0 ? r.fitHours : 4.0) * 3600.0 / 2.0;
    s.healthy = r.health == 0.0;
    return s;
}

SatState SatelliteAt(const SkyEphemeris& s, GpsSeconds t)
{
    const double a = s.sqrtA * s.sqrtA;
    const double tk = t - s.toe;
    const double meanMotion = std::sqrt(VNPE_GPS_MU / (a * a * a)) + s.deltaN;
    const double ecc = EccentricAnomaly(s.m0 + meanMotion * tk, s.e);
    const double sinE = std::sin(ecc);
    const double cosE = std::cos(ecc);
    const double nu = std::atan2(std::sqrt(1.0 - s.e * s.e) * sinE, cosE - s.e);
    const double phi = nu + s.omega;
    const double sin2 = std::sin(2.0 * phi);
    const double cos2 = std::cos(2.0 * phi);
    const double u = phi + s.cus * sin2 + s.cuc * cos2;
    const double r = a * (1.0 - s.e * cosE) + s.crs * sin2 + s.crc * cos2;
    const double inc = s.i0 + s.idot * tk + s.cis * sin2 + s.cic * cos2;
    const double node = s.omega0 + (s.omegaDot - kEarthRate) * tk - kEarthRate * s.toeOfWeek;
    const double xp = r * std::cos(u);
    const double yp = r * std::sin(u);

    SatState out = {};
    out.pos[0] = xp * std::cos(node) - yp * std::cos(inc) * std::sin(node);
    out.pos[1] = xp * std::sin(node) + yp * std::cos(inc) * std::cos(node);
    out.pos[2] = yp * std::sin(inc);

    const double tc = t - s.toc;
    const double eDot = meanMotion / (1.0 - s.e * cosE);
    out.clockS = s.af0 + s.af1 * tc + s.af2 * tc * tc + kRelativityF * s.e * s.sqrtA * sinE - s.tgd;
    out.clockDrift = s.af1 + 2.0 * s.af2 * tc + kRelativityF * s.e * s.sqrtA * cosE * eDot;
    return out;
}

} // namespace VnChipSim
