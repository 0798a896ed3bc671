// Geodetic and atmospheric arithmetic shared by the position engine. Pure functions on caller
// storage. A geodetic position is (latitude deg, longitude deg, height m above the WGS-84
// ellipsoid), an ECEF position (x, y, z) in m, a local offset (north, east, down) in m.
#ifndef VNPE_CONVUTIL_H
#define VNPE_CONVUTIL_H

#include "vntypes.h"
#include "vnconst.h"
#include "vnposeng/vnpe_inc/vnpe_matrix.h"

// The engine's pi literals, not the full-precision constant.
constexpr f64 VN_PE_PI = 3.14159265358979;          // rad
constexpr f64 VN_PE_TWO_PI = 6.28318530717958;      // rad
constexpr f64 VN_PE_DEG2RAD = 0.017453292519943278; // rad/deg: VN_PE_PI / 180
constexpr f64 VN_PE_RAD2DEG = 57.29577951308238;    // deg/rad: 180 / VN_PE_PI

// WGS-84 (NIMA TR8350.2) as the engine uses it: e^2 to eight decimals, a^2 and b^2 are
// single-precision roundings.
constexpr f64 VN_PE_WGS84_A = 6378137.0;             // m, semi-major axis; WGS-84
constexpr f64 VN_PE_WGS84_E2 = 0.00669438;           // first eccentricity squared; WGS-84
constexpr f64 VN_PE_WGS84_ONE_MINUS_E2 = 0.99330562; // 1 - e^2
constexpr f64 VN_PE_WGS84_A2 = 40680629993472.0;     // m^2, a^2
constexpr f64 VN_PE_WGS84_B2 = 40408298029056.0;     // m^2, b^2 (b = 6356752.3142 m; WGS-84)
constexpr f64 VN_PE_WGS84_AE2 = 42697.672770059995;  // m, a e^2
constexpr f32 VN_PE_WGS84_EP2 = 0.006739506f;        // second eccentricity squared, a^2 / b^2 - 1
// Mean radius for the local (approximate) arithmetic: the engine's own sphere, not WGS-84's
// mean radius (6371008.8 m).
constexpr f64 VN_PE_MEAN_RADIUS = 6367426.734; // m

// Rounding of the quotient in ModWithMode; any other value rounds to nearest.
enum VnPeModMode
{
    VN_PE_MOD_NEAREST = 1,
    VN_PE_MOD_TRUNC = 2,
    VN_PE_MOD_FLOOR = 3,
    VN_PE_MOD_CEIL = 4,
};

// Broadcast (Klobuchar) coefficients: alpha s, s/semicircle^k; beta s, s/semicircle^k.
struct VnPeIonoParams
{
    f32 alpha[4];
    f32 beta[4];
};

// Surface meteorology: pressure mbar, temperature K, water-vapour pressure mbar.
struct VnPeMetRecord
{
    f32 pressure;
    f32 temperature;
    f32 vapour;
};

void LlaToEcef(f64* ecef, const f64* lla);
// Bowring's single step. False (lla untouched) on the polar axis, where x and y are both 0.
bool EcefToLla(const f64* ecef, f64* lla);

// 3 x 3 rotation whose rows are north, east and down in ECEF.
void NedRotation(VnPeMatrix4d& rot, f64 latDeg, f64 lonDeg);
// North, east, down of a relative to b. Approximate (spherical) unless exact; the exact form
// leaves north and east 0 when the midpoint lies on the polar axis.
void LlaToEnuDelta(f64* ned, const f64* a, const f64* b, bool exact);
// Horizontal distance of the approximate difference, squared (m^2) and plain (m).
f64 HorizDist2(const f64* a, const f64* b);
f64 HorizDist(const f64* a, const f64* b);
// Moves a geodetic position by a local offset; out may be lla.
void OffsetLla(f64* out, const f64* lla, const f64* ned);
// Great-circle central angle and azimuth from p1 to p2, radians. Coincident points give
// azimuth 0.
void LlaDistAzimuth(const f64* p1, const f64* p2, f64* angle, f64* azimuth);

// Heading of a rotation's first row, degrees in [0, 360).
f64 YawFromRotation(const VnPeMatrix4d& rot);
// Pitch of a rotation's first row, degrees; asserts the sine is within [-1, 1].
f64 PitchFromRotation(const VnPeMatrix4d& rot);

// Slant ionospheric delay (m) of the broadcast model; params null uses the built-in set.
f64 KlobucharDelay(u16 week, u32 msOfWeek, const f64* lla, f64 azDeg, f64 elDeg,
                   const VnPeIonoParams* params);
// The same from an ECEF user position; 0.0 when it lies on the polar axis.
f64 KlobucharDelayEcef(u16 week, u32 msOfWeek, const f64* ecef, f64 azDeg, f64 elDeg,
                       const VnPeIonoParams* params);
// The filter core's entry: the broadcast model.
f64 IonoDelay(u16 week, u32 msOfWeek, const f64* lla, f64 azDeg, f64 elDeg,
              const VnPeIonoParams* params);

// Tropospheric delay (m) from elevation and height above the ellipsoid, in single precision.
f32 TropoDelay(f32 elDeg, f32 heightM);
// Hopfield dry and wet delays (m). False, outputs untouched, without a usable record.
bool HopfieldDelay(f64 elDeg, f64* dry, f64* wet, const VnPeMetRecord* met);

// x - n m with n the quotient x / m rounded as the mode says (VnPeModMode).
f64 ModWithMode(f64 x, f64 m, u32 mode);
f32 ModWithMode(f32 x, f32 m, u32 mode);

// Component-wise sum of two 3-vectors, and of two single values.
void VecSum3(f64* out, const f64* a, const f64* b);
void ScalarSum(f64* out, const f64* a, const f64* b);

#endif // VNPE_CONVUTIL_H
