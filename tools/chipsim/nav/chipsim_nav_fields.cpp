#include "tools/chipsim/nav/chipsim_nav_fields.h"

#include <cmath>

#include "vnconst.h"

namespace VnChipSim
{
namespace
{
enum class Unit
{
    kPlain,      // seconds, metres, ratios: the field is value / 2^exponent
    kSemicircle, // radians sent in semicircles (with the GPS value of pi)
};

// A field of a record and its broadcast scale: whole units of 2^exponent.
template <typename Raw, typename Source> struct Scale
{
    i64 Raw::*raw;
    double Source::*value;
    int exponent;
    Unit unit;
};

// IS-GPS-200 table 20-III: subframes 1-3 (the integer-valued fields go as they are).
const Scale<RawEphemeris, NavRecord> kEphemerisScales[] = {
    {&RawEphemeris::codesOnL2, &NavRecord::codesOnL2, 0, Unit::kPlain},
    {&RawEphemeris::health, &NavRecord::health, 0, Unit::kPlain},
    {&RawEphemeris::iodc, &NavRecord::iodc, 0, Unit::kPlain},
    {&RawEphemeris::iode, &NavRecord::iode, 0, Unit::kPlain},
    {&RawEphemeris::l2p, &NavRecord::l2p, 0, Unit::kPlain},
    {&RawEphemeris::tgd, &NavRecord::tgd, -31, Unit::kPlain},
    {&RawEphemeris::toc, &NavRecord::tocSow, 4, Unit::kPlain},
    {&RawEphemeris::af2, &NavRecord::af2, -55, Unit::kPlain},
    {&RawEphemeris::af1, &NavRecord::af1, -43, Unit::kPlain},
    {&RawEphemeris::af0, &NavRecord::af0, -31, Unit::kPlain},
    {&RawEphemeris::crs, &NavRecord::crs, -5, Unit::kPlain},
    {&RawEphemeris::deltaN, &NavRecord::deltaN, -43, Unit::kSemicircle},
    {&RawEphemeris::m0, &NavRecord::m0, -31, Unit::kSemicircle},
    {&RawEphemeris::cuc, &NavRecord::cuc, -29, Unit::kPlain},
    {&RawEphemeris::e, &NavRecord::e, -33, Unit::kPlain},
    {&RawEphemeris::cus, &NavRecord::cus, -29, Unit::kPlain},
    {&RawEphemeris::sqrtA, &NavRecord::sqrtA, -19, Unit::kPlain},
    {&RawEphemeris::toe, &NavRecord::toe, 4, Unit::kPlain},
    {&RawEphemeris::cic, &NavRecord::cic, -29, Unit::kPlain},
    {&RawEphemeris::omega0, &NavRecord::omega0, -31, Unit::kSemicircle},
    {&RawEphemeris::cis, &NavRecord::cis, -29, Unit::kPlain},
    {&RawEphemeris::i0, &NavRecord::i0, -31, Unit::kSemicircle},
    {&RawEphemeris::crc, &NavRecord::crc, -5, Unit::kPlain},
    {&RawEphemeris::omega, &NavRecord::omega, -31, Unit::kSemicircle},
    {&RawEphemeris::omegaDot, &NavRecord::omegaDot, -43, Unit::kSemicircle},
    {&RawEphemeris::idot, &NavRecord::idot, -43, Unit::kSemicircle},
};

// An almanac in engineering units; its inclination goes as the offset from a reference.
struct AlmanacValues
{
    double e, toa, omegaDot, sqrtA, omega0, omega, m0, af0, af1;
};

// IS-GPS-200 table 20-VI.
const Scale<RawAlmanac, AlmanacValues> kAlmanacScales[] = {
    {&RawAlmanac::e, &AlmanacValues::e, -21, Unit::kPlain},
    {&RawAlmanac::toa, &AlmanacValues::toa, 12, Unit::kPlain},
    {&RawAlmanac::omegaDot, &AlmanacValues::omegaDot, -38, Unit::kSemicircle},
    {&RawAlmanac::sqrtA, &AlmanacValues::sqrtA, -11, Unit::kPlain},
    {&RawAlmanac::omega0, &AlmanacValues::omega0, -23, Unit::kSemicircle},
    {&RawAlmanac::omega, &AlmanacValues::omega, -23, Unit::kSemicircle},
    {&RawAlmanac::m0, &AlmanacValues::m0, -23, Unit::kSemicircle},
    {&RawAlmanac::af0, &AlmanacValues::af0, -20, Unit::kPlain},
    {&RawAlmanac::af1, &AlmanacValues::af1, -38, Unit::kPlain},
};

// IS-GPS-200 table 20-X: the ionosphere's and the UTC polynomial's scales.
const int kAlphaExponent[4] = {-30, -27, -24, -24};
const int kBetaExponent[4] = {11, 14, 16, 16};
const int kA0Exponent = -30;
const int kA1Exponent = -50;
const int kTotExponent = 12;
const i64 kWeekMask8 = 0xFF;        // WNt, WNLSF and WNa are the week's low 8 bits
const i64 kLastDayOfWeek = 7;       // DN of a leap second that is not coming
const double kInclinationRef = 0.3; // semicircles, the almanac's reference inclination
const int kDeltaIExponent = -19;    // semicircles
const double kStandardFitHours = 4.0;

// URA index limits in metres (IS-GPS-200 20.3.3.3.1.3): index i covers up to kUraLimits[i].
const double kUraLimits[15] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,  48.0,
                               96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0};

double Units(double value, Unit unit)
{
    return unit == Unit::kSemicircle ? value / VNPE_GPS_PI : value;
}

i64 ToRaw(double value, int exponent, Unit unit)
{
    return std::llround(std::ldexp(Units(value, unit), -exponent));
}

double FromRaw(i64 raw, int exponent, Unit unit)
{
    const double units = std::ldexp(static_cast<double>(raw), exponent);
    return unit == Unit::kSemicircle ? units * VNPE_GPS_PI : units;
}

// An angle in (-pi, pi]: the almanac's angles are sent as signed semicircles.
double Wrapped(double rad)
{
    return std::remainder(rad, 2.0 * VNPE_GPS_PI);
}
} // namespace

i64 UraIndex(double metres)
{
    for (i64 i = 0; i < 15; ++i)
    {
        if (metres <= kUraLimits[i])
        {
            return i;
        }
    }
    return 15;
}

RawEphemeris RawEphemerisOf(const NavRecord& r)
{
    RawEphemeris raw = {};
    for (const auto& s : kEphemerisScales)
    {
        raw.*s.raw = ToRaw(r.*s.value, s.exponent, s.unit);
    }
    raw.week = static_cast<i64>(r.week);
    raw.ura = UraIndex(r.accuracy);
    // The fit interval flag: 0 for the standard 4 hours (a file's 0 means the same).
    raw.fit = r.fitHours > kStandardFitHours ? 1 : 0;
    return raw;
}

NavRecord AsBroadcast(const NavRecord& r)
{
    const RawEphemeris raw = RawEphemerisOf(r);
    NavRecord out = r;
    for (const auto& s : kEphemerisScales)
    {
        out.*s.value = FromRaw(raw.*s.raw, s.exponent, s.unit);
    }
    return out;
}

RawAlmanac AlmanacOf(const NavRecord& r, double toa)
{
    const double dt = toa - r.toe;
    const double a = r.sqrtA * r.sqrtA;
    const double meanMotion = std::sqrt(VNPE_GPS_MU / (a * a * a)) + r.deltaN;
    AlmanacValues v = {};
    v.e = r.e;
    v.toa = toa;
    v.omegaDot = r.omegaDot;
    v.sqrtA = r.sqrtA;
    v.omega0 = Wrapped(r.omega0 + r.omegaDot * dt);
    v.omega = Wrapped(r.omega);
    v.m0 = Wrapped(r.m0 + meanMotion * dt);
    v.af0 = r.af0 + r.af1 * (toa - r.tocSow);
    v.af1 = r.af1;
    RawAlmanac raw = {};
    for (const auto& s : kAlmanacScales)
    {
        raw.*s.raw = ToRaw(v.*s.value, s.exponent, s.unit);
    }
    raw.deltaI =
        ToRaw((r.i0 + r.idot * dt) / VNPE_GPS_PI - kInclinationRef, kDeltaIExponent, Unit::kPlain);
    raw.svId = r.prn;
    raw.week = static_cast<i64>(r.week) & kWeekMask8;
    return raw;
}

RawIonoUtc RawIonoUtcOf(const NavHeader& h)
{
    RawIonoUtc raw = {};
    i64* alpha[4] = {&raw.alpha0, &raw.alpha1, &raw.alpha2, &raw.alpha3};
    i64* beta[4] = {&raw.beta0, &raw.beta1, &raw.beta2, &raw.beta3};
    for (int k = 0; k < 4; ++k)
    {
        *alpha[k] = ToRaw(h.alpha[k], kAlphaExponent[k], Unit::kPlain);
        *beta[k] = ToRaw(h.beta[k], kBetaExponent[k], Unit::kPlain);
    }
    raw.a0 = ToRaw(h.a0, kA0Exponent, Unit::kPlain);
    raw.a1 = ToRaw(h.a1, kA1Exponent, Unit::kPlain);
    raw.tot = h.tot >> kTotExponent;
    raw.wnt = h.week & kWeekMask8;
    raw.dtls = h.leapSeconds;
    raw.wnlsf = raw.wnt;
    raw.dn = kLastDayOfWeek;
    raw.dtlsf = raw.dtls;
    return raw;
}

} // namespace VnChipSim
