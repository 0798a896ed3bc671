// WGS-84 conversions, local frames and the remainder with a choice of rounding.
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

#include <cmath>

static const char kModule[] = "vnpe_convutil";

namespace
{
// Metres per degree of the local sphere at a height.
f64 MetresPerDegree(f64 height)
{
    // Arc length of one degree on a sphere of the engine's mean radius raised by the height: about
    // 111133 m at height 0. It is the scale that turns degree differences into metres in
    // LlaToEnuDelta and turns them back in OffsetLla.
    return (height + VN_PE_MEAN_RADIUS) * VN_PE_PI / 180.0;
}

// Brings a longitude or longitude difference outside [-180, 180] back into it.
f64 WrapDegrees(f64 deg)
{
    // Exactly 180 and -180 are kept as they are; anything beyond goes through the nearest-rounded
    // remainder, so 358 becomes -2 and -190 becomes 170.
    if (deg > 180.0 || deg < -180.0)
    {
        return ModWithMode(deg, 360.0, VN_PE_MOD_NEAREST);
    }
    return deg;
}

// Rounds a quotient to a whole number as the mode says. An unknown mode rounds to nearest with
// halves going up, so 0.5 gives 1 and -0.5 gives 0.
template <typename T> T RoundedQuotient(T q, u32 mode)
{
    switch (mode)
    {
    case VN_PE_MOD_TRUNC:
        return q > 0 ? std::floor(q) : std::ceil(q);
    case VN_PE_MOD_FLOOR:
        return std::floor(q);
    case VN_PE_MOD_CEIL:
        return std::ceil(q);
    default:
        return q - std::floor(q) < static_cast<T>(0.5) ? std::floor(q) : std::ceil(q);
    }
}
} // namespace

void LlaToEcef(f64* ecef, const f64* lla)
{
    const f64 phi = lla[0] * VN_PE_DEG2RAD;
    const f64 lambda = lla[1] * VN_PE_DEG2RAD;
    const f64 h = lla[2];
    const f64 sinPhi = std::sin(phi);
    // Prime-vertical radius of curvature N at this latitude; the z term scales it by 1 - e^2
    // because the meridian ellipse is flattened.
    const f64 n = VN_PE_WGS84_A / std::sqrt(1.0 - VN_PE_WGS84_E2 * sinPhi * sinPhi);
    ecef[0] = (h + n) * std::cos(phi) * std::cos(lambda);
    ecef[1] = (h + n) * std::cos(phi) * std::sin(lambda);
    ecef[2] = (n * VN_PE_WGS84_ONE_MINUS_E2 + h) * sinPhi;
}

bool EcefToLla(const f64* ecef, f64* lla)
{
    const f64 x = ecef[0];
    const f64 y = ecef[1];
    const f64 z = ecef[2];
    if (x == 0.0 && y == 0.0)
    {
        return false;
    }
    const f32 b = std::sqrt(static_cast<f32>(VN_PE_WGS84_B2));
    const f64 p = std::sqrt(x * x + y * y);
    // The parametric latitude U comes from tan U = z a / (p b); its sine and cosine are formed
    // from the one hypotenuse r, with no angle evaluated.
    const f64 t = z * VN_PE_WGS84_A;
    const f64 s = b * p;
    const f64 r = std::sqrt(s * s + t * t);
    const f64 sinU = t / r;
    const f64 cosU = s / r;
    const f32 bEp2 = b * VN_PE_WGS84_EP2; // formed in single precision
    // Bowring's correction: tan phi = (z + e'^2 b sin^3 U) / (p - a e^2 cos^3 U), and num and den
    // are the two parts of that ratio.
    const f64 num = z + sinU * sinU * sinU * bEp2;
    const f64 den = p - cosU * cosU * cosU * VN_PE_WGS84_AE2;
    const f64 q = std::sqrt(den * den + num * num);
    const f64 sinPhi = num / q;
    const f64 cosPhi = den / q;
    lla[0] = std::atan(num / den) * VN_PE_RAD2DEG;
    // Height is p / cos phi less the prime-vertical radius, written as a^2 / sqrt(a^2 cos^2 + b^2
    // sin^2).
    lla[2] = p / cosPhi - VN_PE_WGS84_A2 / std::sqrt(VN_PE_WGS84_A2 * cosPhi * cosPhi +
                                                     VN_PE_WGS84_B2 * sinPhi * sinPhi);
    // atan2 gives at most pi, so the 180 check acts only if the conversion to degrees rounds past
    // 180.
    f64 lon = std::fmod(std::atan2(y, x), VN_PE_TWO_PI) * VN_PE_RAD2DEG;
    if (lon > 180.0)
    {
        lon -= 360.0;
    }
    lla[1] = lon;
    return true;
}

void NedRotation(VnPeMatrix4d& rot, f64 latDeg, f64 lonDeg)
{
    const f64 sp = std::sin(latDeg * VN_PE_DEG2RAD);
    const f64 cp = std::cos(latDeg * VN_PE_DEG2RAD);
    const f64 sl = std::sin(lonDeg * VN_PE_DEG2RAD);
    const f64 cl = std::cos(lonDeg * VN_PE_DEG2RAD);
    const f64 rows[9] = {
        -sp * cl, -sp * sl, cp,  // north
        -sl,      cl,       0.0, // east
        -cp * cl, -cp * sl, -sp, // down
    };
    // The nine values fill a 3 x 3 matrix row by row; multiplying it by an ECEF difference gives
    // north, east and down.
    rot = VnPeMatrix4d(rows);
}

void LlaToEnuDelta(f64* ned, const f64* a, const f64* b, bool exact)
{
    if (exact)
    {
        f64 ea[3];
        f64 eb[3];
        LlaToEcef(ea, a);
        LlaToEcef(eb, b);
        // The frame is taken at the geodetic position of the ECEF midpoint, so swapping a and b
        // only flips the sign of north and east.
        const f64 mid[3] = {(ea[0] + eb[0]) / 2, (ea[1] + eb[1]) / 2, (ea[2] + eb[2]) / 2};
        f64 midLla[3];
        ned[0] = 0.0;
        ned[1] = 0.0;
        if (EcefToLla(mid, midLla))
        {
            VnPeMatrix4d rot;
            NedRotation(rot, midLla[0], midLla[1]);
            // The difference a - b is held as a 1 x 3 row, and the loop applies rotation rows 1
            // (north) and 2 (east) to it; down is never rotated.
            const VnPeMatrix4d diff(ea[0] - eb[0], ea[1] - eb[1], ea[2] - eb[2]);
            for (u16 row = 1; row <= 2; ++row)
            {
                ned[row - 1] = rot.Get(row, 1) * diff.Get(1) + rot.Get(row, 2) * diff.Get(2) +
                               rot.Get(row, 3) * diff.Get(3);
            }
        }
    }
    else
    {
        // Spherical form at the mean height. For example, a = (0, 1, 0) and b = (0, 0, 0) give
        // north 0 and east 1 x cos 0 x 111133 ≈ 111133 m.
        const f64 r = MetresPerDegree((a[2] + b[2]) / 2);
        // Wrapping takes the short way across the antimeridian: longitude 179 against -179 differs
        // by 358, which wraps to -2.
        const f64 dlon = WrapDegrees(a[1] - b[1]);
        ned[0] = (a[0] - b[0]) * r;
        ned[1] = dlon * std::cos((a[0] + b[0]) / 2 * VN_PE_DEG2RAD) * r;
    }
    // Both branches take down from the ellipsoid heights, so a point a that is 10 m above b gives
    // -10.
    ned[2] = b[2] - a[2];
}

f64 HorizDist2(const f64* a, const f64* b)
{
    f64 ned[3];
    // Always uses the approximate spherical difference, and the down component is dropped.
    LlaToEnuDelta(ned, a, b, false);
    return ned[0] * ned[0] + ned[1] * ned[1];
}

f64 HorizDist(const f64* a, const f64* b)
{
    return std::sqrt(HorizDist2(a, b));
}

void OffsetLla(f64* out, const f64* lla, const f64* ned)
{
    // Inverse of the approximate difference, scaled at lla's own height and latitude rather than
    // at a midpoint. Every result sits in a local before out is written, which lets out be lla.
    const f64 r = MetresPerDegree(lla[2]);
    f64 lat = lla[0] + ned[0] / r;
    const f64 lon = lla[1] + ned[1] / (std::cos(lla[0] * VN_PE_DEG2RAD) * r);
    const f64 height = lla[2] - ned[2];
    // Latitude saturates at the poles instead of crossing them, while longitude is wrapped back
    // into range.
    if (lat > 90.0)
    {
        lat = 90.0;
    }
    else if (lat < -90.0)
    {
        lat = -90.0;
    }
    out[0] = lat;
    out[1] = WrapDegrees(lon);
    out[2] = height;
}

void LlaDistAzimuth(const f64* p1, const f64* p2, f64* angle, f64* azimuth)
{
    // The same point has no direction (rounding would make one up); near a pole the pole's
    // rule below still holds.
    if (p1[0] == p2[0] && p1[1] == p2[1])
    {
        *angle = 0.0;
        *azimuth = p1[0] > 89.99 ? VN_PE_PI : 0.0;
        return;
    }
    const f64 phi1 = p1[0] * VN_PE_DEG2RAD;
    const f64 phi2 = p2[0] * VN_PE_DEG2RAD;
    const f64 lam1 = p1[1] * VN_PE_DEG2RAD;
    const f64 lam2 = p2[1] * VN_PE_DEG2RAD;
    // Rounding may carry the cosines just past +-1; clamp before the arc cosines.
    const auto clampedAcos = [](f64 c) { return std::acos(c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c)); };
    // Spherical law of cosines on the two latitudes and the longitude difference; for example, (0,
    // 0) to (0, 90) gives cos d = 0 and d = pi / 2.
    const f64 d = clampedAcos(std::cos(phi2) * std::cos(phi1) * std::cos(lam1 - lam2) +
                              std::sin(phi2) * std::sin(phi1));
    *angle = d;
    // From the north pole every direction is south (pi), and from the south pole every direction
    // is north (0). The general formula below divides by cos phi1, which is near 0 here.
    if (p1[0] > 89.99)
    {
        *azimuth = VN_PE_PI;
        return;
    }
    if (p1[0] < -89.99)
    {
        *azimuth = 0.0;
        return;
    }
    const f64 den = std::sin(d) * std::cos(phi1);
    if (den == 0.0)
    {
        *azimuth = 0.0; // antipodal, or too close to tell
        return;
    }
    // cos A = (sin phi2 - cos d sin phi1) / (sin d cos phi1) gives an angle from north of up to
    // pi. The sign of the longitude difference then picks east (A) or west (2 pi - A). For (0, 0)
    // to (0, 90), cos A = 0, so A = pi / 2, which is east.
    const f64 c = clampedAcos((std::sin(phi2) - std::cos(d) * std::sin(phi1)) / den);
    *azimuth = std::sin(lam2 - lam1) > 0.0 ? c : VN_PE_TWO_PI - c;
}

f64 YawFromRotation(const VnPeMatrix4d& rot)
{
    // The second and first entries of row 1 set the heading: atan2 gives degrees in (-180, 180],
    // and negative values are lifted by 360.
    f64 yaw = std::atan2(rot.Get(1, 2), rot.Get(1, 1)) * VN_PE_RAD2DEG;
    if (yaw < 0.0)
    {
        yaw += 360.0;
    }
    // A tiny negative angle rounds up to exactly 360.
    return yaw >= 360.0 ? 0.0 : yaw;
}

f64 PitchFromRotation(const VnPeMatrix4d& rot)
{
    // The third entry of row 1 is the sine of the negated pitch; a value pushed past +-1 by
    // rounding trips the assert before asin sees it.
    const f64 s = rot.Get(1, 3);
    VN_ASSERT(kModule, s >= -1.0 && s <= 1.0);
    return -std::asin(s) * VN_PE_RAD2DEG;
}

f64 ModWithMode(f64 x, f64 m, u32 mode)
{
    // With VN_PE_MOD_FLOOR, x = -7 and m = 3 give the quotient floor(-2.33) = -3 and the result 2.
    // VN_PE_MOD_TRUNC gives -2 and the result -1.
    return x - RoundedQuotient(x / m, mode) * m;
}

f32 ModWithMode(f32 x, f32 m, u32 mode)
{
    return x - RoundedQuotient(x / m, mode) * m;
}

void VecSum3(f64* out, const f64* a, const f64* b)
{
    // Each out[i] reads only a[i] and b[i], so out may be a or b.
    for (int i = 0; i < 3; ++i)
    {
        out[i] = a[i] + b[i];
    }
}

void ScalarSum(f64* out, const f64* a, const f64* b)
{
    *out = *a + *b;
}
