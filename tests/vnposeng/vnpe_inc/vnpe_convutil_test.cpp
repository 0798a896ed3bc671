/*
 * Checks the engine's geodetic helpers against values worked out by hand. It covers geodetic to
 * ECEF and back, the local north-east-down rotation and deltas, moving a position by a local
 * offset, modulo with a choice of rounding, vector sums, distance and azimuth, and yaw and pitch
 * from a rotation. The constants below set the shared tolerances. EcefToLla comes out 0.11 to 0.16
 * m high in every case checked, and the approximate local forms use a sphere of radius 6367426.734
 * m. Each test stands alone, and the fixture's fake host keeps the log, where the last test finds
 * its assertion line.
 */
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

#include <cmath>

#include "support/engine/FakeHost.h"

namespace
{

// GEONET station 0759: ECEF and geodetic position from its RINEX observation header.
const f64 kStationEcef[3] = {-3976219.5082, 3382372.5671, 3652512.9849};
const f64 kStationLla[3] = {35.160875, 139.613837, 70.15};

// The engine's a^2 constant is a single-precision rounding; it raises every height it returns
// by about 0.12 to 0.15 m.
const f64 kHeightBiasMin = 0.11;
// The equator case below gives 0.1252 m; the bounds leave room for the bias to change a little
// with latitude and height.
const f64 kHeightBiasMax = 0.16;

// Metres per 0.001 degree on the engine's local sphere at height 0.
const f64 kMetresPerMilliDegree = 0.001 * 6367426.734 * 3.14159265358979 / 180.0;

class ConvUtilTest : public VnTest::EngineTest
{
};

// LlaToEcef returns exactly 6378137 at the equator, so the height bias belongs to EcefToLla alone.
TEST_F(ConvUtilTest, LlaToEcefAtTheEquatorAndThePole)
{
    const f64 origin[3] = {0, 0, 0};
    f64 e[3];
    LlaToEcef(e, origin);
    EXPECT_EQ(e[0], 6378137.0);
    EXPECT_EQ(e[1], 0.0);
    EXPECT_EQ(e[2], 0.0);

    const f64 pole[3] = {90, 0, 0};
    LlaToEcef(e, pole);
    // At the pole z is N(1 - e^2), with N = a / sqrt(1 - e^2) and e^2 = 0.00669438, so 0.99330562
    // is 1 - e^2.
    const f64 n = 6378137.0 / std::sqrt(1.0 - 0.00669438);
    EXPECT_NEAR(e[0], 0.0, 1e-6);
    EXPECT_NEAR(e[2], n * 0.99330562, 1e-6);
}

TEST_F(ConvUtilTest, EcefToLlaOnTheEquatorShowsTheConstantsHeightBias)
{
    const f64 e[3] = {6378137.0, 0, 0};
    f64 lla[3];
    ASSERT_TRUE(EcefToLla(e, lla));
    EXPECT_EQ(lla[0], 0.0);
    EXPECT_EQ(lla[1], 0.0);
    // The square root of the engine's rounded a^2 is the radius it treats as height 0 on the
    // equator; 6378137 minus that radius is the 0.1252 m bias.
    EXPECT_NEAR(lla[2], 6378137.0 - std::sqrt(40680629993472.0), 1e-6);
    EXPECT_NEAR(lla[2], 0.1252, 1e-4);
}

TEST_F(ConvUtilTest, EcefToLlaRefusesThePolarAxis)
{
    // Every point on the z axis is refused, including the origin, because longitude is undefined
    // there.
    const f64 axis[][3] = {{0, 0, 6356752.0}, {0, 0, -6356752.0}, {0, 0, 0}};
    for (const auto& e : axis)
    {
        // The output is filled beforehand so that any write on the failing path would show.
        f64 lla[3] = {1.0, 2.0, 3.0};
        EXPECT_FALSE(EcefToLla(e, lla));
        EXPECT_EQ(lla[0], 1.0);
        EXPECT_EQ(lla[1], 2.0);
        EXPECT_EQ(lla[2], 3.0);
    }
}

// Each point goes geodetic to ECEF to geodetic; latitude and longitude must come back almost
// exactly, and height must come back raised by the bias and by nothing more.
TEST_F(ConvUtilTest, RoundTripsMovePointsOnlyByTheKnownBias)
{
    const f64 points[][3] = {
        {0, 0, 0},                      // equator
        {0, 179.5, 10},                 // equator, far east
        {45, 10, 100},                  // mid latitude
        {-33.5, -70.2, 500},            // south-west
        {60, -120, 400000},             // low orbit height
        {10, 170, 20000000},            // GPS orbit height
        {89.9999, 20, 0},               // beside the poles
        {-89.9999, -135, 10},           //
        {90, 0, 0},                     // the pole itself (x is not exactly 0)
        {35.160875, 139.613837, 70.15}, // GEONET station
    };
    for (const auto& p : points)
    {
        SCOPED_TRACE(testing::Message() << p[0] << ", " << p[1] << ", " << p[2]);
        f64 e[3];
        f64 lla[3];
        LlaToEcef(e, p);
        ASSERT_TRUE(EcefToLla(e, lla));
        EXPECT_NEAR(lla[0], p[0], 2.5e-7); // about 2 cm
        EXPECT_NEAR(lla[1], p[1], 1e-9);
        EXPECT_GE(lla[2] - p[2], kHeightBiasMin);
        EXPECT_LE(lla[2] - p[2], kHeightBiasMax);
    }
}

TEST_F(ConvUtilTest, GeonetStationMatchesItsPublishedPosition)
{
    f64 lla[3];
    ASSERT_TRUE(EcefToLla(kStationEcef, lla));
    // The header gives six decimals of a degree (about 5 cm) and centimetres of height.
    EXPECT_NEAR(lla[0], kStationLla[0], 5e-7);
    EXPECT_NEAR(lla[1], kStationLla[1], 5e-7);
    // The bias bounds are widened by 1 cm because the published height is given only to
    // centimetres.
    EXPECT_GE(lla[2] - kStationLla[2], kHeightBiasMin - 0.01);
    EXPECT_LE(lla[2] - kStationLla[2], kHeightBiasMax + 0.01);

    f64 e[3];
    LlaToEcef(e, kStationLla);
    const f64 d = std::sqrt((e[0] - kStationEcef[0]) * (e[0] - kStationEcef[0]) +
                            (e[1] - kStationEcef[1]) * (e[1] - kStationEcef[1]) +
                            (e[2] - kStationEcef[2]) * (e[2] - kStationEcef[2]));
    // The forward direction has no bias, so the 8 cm bound only has to cover the header's rounding
    // of both positions.
    EXPECT_LT(d, 0.08);
}

TEST_F(ConvUtilTest, NedRotationMapsTheEllipsoidNormalToDown)
{
    VnPeMatrix4d rot;
    // Row r of the rotation is the r-th local axis written in ECEF, so at latitude 0 and longitude
    // 0 north is ECEF z, east is ECEF y and down is minus ECEF x.
    NedRotation(rot, 0.0, 0.0);
    ASSERT_EQ(rot.Rows(), 3);
    ASSERT_EQ(rot.Cols(), 3);
    EXPECT_EQ(rot.Get(1, 3), 1.0);  // north is +z
    EXPECT_EQ(rot.Get(2, 2), 1.0);  // east is +y
    EXPECT_EQ(rot.Get(3, 1), -1.0); // down is -x

    // 100 m straight up from the station is (0, 0, -100) in its local frame.
    f64 up[3] = {kStationLla[0], kStationLla[1], kStationLla[2] + 100.0};
    f64 a[3];
    f64 b[3];
    LlaToEcef(a, up);
    LlaToEcef(b, kStationLla);
    NedRotation(rot, kStationLla[0], kStationLla[1]);
    // Multiplying the ECEF difference by the rotation gives north, east and down; a point 100 m
    // straight up gives -100 down and zero north and east to 1e-6.
    for (u16 row = 1; row <= 3; ++row)
    {
        const f64 v = rot.Get(row, 1) * (a[0] - b[0]) + rot.Get(row, 2) * (a[1] - b[1]) +
                      rot.Get(row, 3) * (a[2] - b[2]);
        EXPECT_NEAR(v, row == 3 ? -100.0 : 0.0, 1e-6);
    }
}

TEST_F(ConvUtilTest, LlaToEnuDeltaApproximateForm)
{
    const f64 b[3] = {35.0, 139.0, 50.0};
    f64 ned[3];

    const f64 above[3] = {35.0, 139.0, 150.0};
    LlaToEnuDelta(ned, above, b, false);
    // The height difference passes through unchanged as down, so 100 m higher gives exactly -100.
    EXPECT_EQ(ned[2], -100.0);
    EXPECT_EQ(ned[0], 0.0);

    const f64 base[3] = {0.0, 10.0, 0.0};
    const f64 north[3] = {0.001, 10.0, 0.0};
    LlaToEnuDelta(ned, north, base, false);
    // 0.001 degree of latitude on the 6367426.734 m sphere is about 111.13 m. HorizDist gives the
    // same distance, and HorizDist2 gives its square.
    EXPECT_NEAR(ned[0], kMetresPerMilliDegree, 1e-9);
    EXPECT_NEAR(ned[0], 111.13, 0.01);
    EXPECT_NEAR(HorizDist(north, base), kMetresPerMilliDegree, 1e-9);
    EXPECT_NEAR(HorizDist2(north, base), kMetresPerMilliDegree * kMetresPerMilliDegree, 1e-6);

    // 359 degrees of longitude is one degree west.
    const f64 west[3] = {0.0, -179.5, 0.0};
    const f64 east[3] = {0.0, 179.5, 0.0};
    // A longitude difference of 179.5 - (-179.5) = 359 degrees is taken as -1 degree, which is
    // -1000 milli-degrees of east at the equator.
    LlaToEnuDelta(ned, east, west, false);
    EXPECT_NEAR(ned[1], -1000.0 * kMetresPerMilliDegree, 1e-6);
}

TEST_F(ConvUtilTest, LlaToEnuDeltaExactFormAgreesWithTheLocalFrame)
{
    const f64 b[3] = {kStationLla[0], kStationLla[1], kStationLla[2]};
    const f64 offset[3] = {300.0, -400.0, 20.0};
    f64 a[3];
    // The offset is north, east and down: 300 m north, 400 m west and 20 m below b. The south-pole
    // case below likewise turns a +5 offset into height -5.
    OffsetLla(a, b, offset);

    f64 exact[3];
    f64 approx[3];
    LlaToEnuDelta(exact, a, b, true);
    LlaToEnuDelta(approx, a, b, false);
    EXPECT_NEAR(exact[2], 20.0, 1e-9);
    // The sphere and the ellipsoid differ by well under a percent over half a kilometre.
    EXPECT_NEAR(approx[0], 300.0, 1e-3); // mean height of the two points
    EXPECT_NEAR(approx[1], -400.0, 1e-2);
    // The exact form works on the ellipsoid, so only a looser 1.5 m agreement is asked of it.
    EXPECT_NEAR(exact[0], 300.0, 1.5);
    EXPECT_NEAR(exact[1], -400.0, 1.5);
}

// A 1 km step past a pole stops at exactly plus or minus 90 degrees of latitude, and a step east
// across 180 degrees of longitude comes back in just above -180.
TEST_F(ConvUtilTest, OffsetLlaClampsAndWraps)
{
    f64 out[3];
    const f64 nearPole[3] = {89.9999, 10.0, 0.0};
    const f64 north1km[3] = {1000.0, 0.0, 0.0};
    OffsetLla(out, nearPole, north1km);
    EXPECT_EQ(out[0], 90.0);

    const f64 south[3] = {-89.9999, 10.0, 0.0};
    const f64 south1km[3] = {-1000.0, 0.0, 5.0};
    OffsetLla(out, south, south1km);
    EXPECT_EQ(out[0], -90.0);
    EXPECT_EQ(out[2], -5.0);

    f64 p[3] = {0.0, 179.9999, 0.0};
    const f64 east1km[3] = {0.0, 1000.0, 0.0};
    // The output may be the input array, so the function must read the input before it writes.
    OffsetLla(p, p, east1km); // in place
    EXPECT_GT(p[1], -180.0);
    EXPECT_LT(p[1], -179.99);
}

TEST_F(ConvUtilTest, ModWithModeInEveryMode)
{
    const struct
    {
        f64 x, m;
        u32 mode;
        f64 expected;
    } cases[] = {
        {7.5, 5.0, VN_PE_MOD_NEAREST, -2.5}, // q = 1.5 rounds up
        {7.4, 5.0, VN_PE_MOD_NEAREST, 2.4},
        {-7.5, 5.0, VN_PE_MOD_NEAREST, -2.5},
        {7.5, 5.0, 0, -2.5}, // unknown modes round to nearest
        {7.5, 5.0, VN_PE_MOD_TRUNC, 2.5},
        {-7.5, 5.0, VN_PE_MOD_TRUNC, -2.5},
        {7.5, 5.0, VN_PE_MOD_FLOOR, 2.5},
        {-7.5, 5.0, VN_PE_MOD_FLOOR, 2.5},
        {7.5, 5.0, VN_PE_MOD_CEIL, -2.5},
        {-7.5, 5.0, VN_PE_MOD_CEIL, -2.5},
        {359.0, 360.0, VN_PE_MOD_NEAREST, -1.0},
        {10.0, 5.0, VN_PE_MOD_FLOOR, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << " mod " << c.m << " mode " << c.mode);
        EXPECT_NEAR(ModWithMode(c.x, c.m, c.mode), c.expected, 1e-12);
        // The f32 overload gives the same results within single-precision tolerance.
        EXPECT_NEAR(ModWithMode(static_cast<f32>(c.x), static_cast<f32>(c.m), c.mode),
                    static_cast<f32>(c.expected), 1e-5f);
    }
}

TEST_F(ConvUtilTest, VectorAndScalarSums)
{
    const struct
    {
        f64 a[3], b[3], sum[3];
    } cases[] = {
        {{1.5, -2.0, 3.0}, {0.5, 2.0, -7.25}, {2.0, 0.0, -4.25}},
        {{-3976219.5082, 3382372.5671, 3652512.9849},
         {0.25, -0.5, 1e-3},
         {-3976219.2582, 3382372.0671, 3652512.9859}},
        {{0, 0, 0}, {-1e300, 1e300, 0}, {-1e300, 1e300, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a[0] << " + " << c.b[0]);
        f64 out[3] = {-1, -1, -1};
        VecSum3(out, c.a, c.b);
        f64 scalar = -1;
        // ScalarSum adds only the first components, through pointers.
        ScalarSum(&scalar, &c.a[0], &c.b[0]);
        for (int i = 0; i < 3; ++i)
        {
            // A relative tolerance covers the 4e6 m coordinates, and the added 1e-12 covers
            // results of 0.
            EXPECT_NEAR(out[i], c.sum[i], 1e-9 * std::fabs(c.sum[i]) + 1e-12);
        }
        EXPECT_NEAR(scalar, c.sum[0], 1e-9 * std::fabs(c.sum[0]) + 1e-12);
    }

    // The output may be one of the inputs.
    f64 acc[3] = {1, 2, 3};
    const f64 step[3] = {10, 20, 30};
    VecSum3(acc, acc, step);
    EXPECT_EQ(acc[0], 11.0);
    EXPECT_EQ(acc[1], 22.0);
    EXPECT_EQ(acc[2], 33.0);
}

// The angle is the central angle in radians, which from the origin is acos(cos lat * cos lon). The
// azimuth is in radians clockwise from north, and due north comes out as 2 pi rather than 0.
TEST_F(ConvUtilTest, LlaDistAzimuthOnTheCompassPoints)
{
    const f64 origin[3] = {0, 0, 0};
    const struct
    {
        f64 lat, lon, azimuth;
    } cases[] = {
        {0, 1, VN_PE_PI / 2},      // east
        {-1, 0, VN_PE_PI},         // south
        {0, -1, 3 * VN_PE_PI / 2}, // west
        {1, 0, VN_PE_TWO_PI},      // north comes out as 2 pi
        {1, 1, VN_PE_PI / 4},      // north-east, nearly
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.lat << ", " << c.lon);
        const f64 p2[3] = {c.lat, c.lon, 0};
        f64 angle = -1.0;
        f64 azimuth = -1.0;
        LlaDistAzimuth(origin, p2, &angle, &azimuth);
        EXPECT_NEAR(angle,
                    std::acos(std::cos(c.lat * VN_PE_DEG2RAD) * std::cos(c.lon * VN_PE_DEG2RAD)),
                    1e-12);
        EXPECT_NEAR(azimuth, c.azimuth, 1e-4);
    }

    f64 angle = -1.0;
    f64 azimuth = -1.0;
    LlaDistAzimuth(kStationLla, kStationLla, &angle, &azimuth);
    // For a point to itself both outputs are exactly 0, not left at -1.
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(azimuth, 0.0);

    const f64 pole[3] = {89.995, 0, 0};
    LlaDistAzimuth(pole, origin, &angle, &azimuth);
    // At latitude 89.995 the azimuth is exactly pi, even where the angle is 0.
    EXPECT_EQ(azimuth, VN_PE_PI);
    LlaDistAzimuth(pole, pole, &angle, &azimuth); // the pole's rule holds for the same point too
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(azimuth, VN_PE_PI);
}

TEST_F(ConvUtilTest, YawAndPitchFromARotation)
{
    const f64 c = std::cos(30.0 * VN_PE_DEG2RAD);
    const f64 s = std::sin(30.0 * VN_PE_DEG2RAD);
    const f64 yaw30[9] = {c, s, -0.5, 0, 1, 0, 0, 0, 1};
    const f64 yawMinus30[9] = {c, -s, 0.5, 0, 1, 0, 0, 0, 1};
    // These values follow from the first row: (cos 30, sin 30) gives yaw 30, and -0.5 in the third
    // column gives pitch +30. The mirrored row gives yaw 330, so yaw lands in [0, 360), and pitch
    // -30.
    EXPECT_NEAR(YawFromRotation(VnPeMatrix4d(yaw30)), 30.0, 1e-9);
    EXPECT_NEAR(YawFromRotation(VnPeMatrix4d(yawMinus30)), 330.0, 1e-9);
    EXPECT_NEAR(PitchFromRotation(VnPeMatrix4d(yaw30)), 30.0, 1e-9);
    EXPECT_NEAR(PitchFromRotation(VnPeMatrix4d(yawMinus30)), -30.0, 1e-9);

    const f64 tiny[9] = {1, -1e-300, 0, 0, 1, 0, 0, 0, 1};
    // A tiny negative second element leaves an angle just below 0, which must still be brought
    // into [0, 360).
    const f64 yaw = YawFromRotation(VnPeMatrix4d(tiny));
    EXPECT_GE(yaw, 0.0);
    EXPECT_LT(yaw, 360.0);

    // 1.5 lies outside the sine range that pitch needs; the assertion's log line must name this
    // module.
    const f64 bad[9] = {0, 0, 1.5, 0, 1, 0, 0, 0, 1};
    EXPECT_VN_ASSERT(PitchFromRotation(VnPeMatrix4d(bad)));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnpe_convutil:", 0), 0u);
}

} // namespace
