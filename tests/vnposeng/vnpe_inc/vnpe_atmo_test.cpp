#include "vnposeng/vnpe_inc/vnpe_convutil.h"

#include <cmath>

#include "support/engine/FakeHost.h"

namespace
{

class AtmoTest : public VnTest::EngineTest
{
};

// Night-time floor of the broadcast model: F x 5 ns as a range, F from the elevation.
f64 NightDelay(f64 elDeg)
{
    const f64 e = 0.53 - elDeg / 180.0;
    return (1.0 + 16.0 * e * e * e) * 5e-9 * 299792458.0;
}

TEST_F(AtmoTest, TropoDelayOverElevationsAndHeights)
{
    // Reference values worked out in single precision from the model's polynomials.
    const struct
    {
        f32 el, height, delay;
    } cases[] = {
        {90, 0, 2.464404f},    // zenith at sea level: 1.43 + 0.302404 + 0.732
        {120, 0, 2.464404f},   // above 90 maps as 90
        {45, 0, 3.559729f},    // above 30 degrees
        {25, 0, 5.791982f},    // 20..30
        {15, 0, 9.305614f},    // 9..20
        {5, 0, 24.841297f},    // up to 9
        {-3, -50, 78.539520f}, // negative elevation and height count as 0
        {90, 500, 2.307603f},  // first kilometre
        {90, 5000, 1.274154f}, // 1..9 km
        {30, 2000, 3.783568f}, {90, 20000, 0.153957f}, // 9..100 km
        {10, 150000, 0.0f},                            // above 100 km
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "elevation " << c.el << " height " << c.height);
        EXPECT_NEAR(TropoDelay(c.el, c.height), c.delay, 2e-6f * (1.0f + c.delay));
    }
}

TEST_F(AtmoTest, KlobucharWithTheBuiltInCoefficients)
{
    // Reference values worked out independently from the broadcast model's equations.
    const f64 equator[3] = {0, 0, 0};
    const f64 cape[3] = {-33.9, 18.4, 0};
    const f64 station[3] = {35.160875, 139.613837, 70.15};
    const struct
    {
        const char* name;
        const f64* lla;
        u32 msOfWeek;
        f64 az, el, delay;
    } cases[] = {
        {"14:00 local, the peak", equator, 50400000, 0, 90, 5.226194},
        {"12:00 local", equator, 43200000, 0, 90, 4.836721},
        {"16:00 local", equator, 57600000, 0, 90, 4.836721},
        {"02:00 local, night", equator, 7200000, 0, 90, NightDelay(90)},
        {"station, slant", station, 50400000, 120, 30, 2.649303},
        {"low elevation", cape, 3600000, 45, 5, 4.537037},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(KlobucharDelay(1300, c.msOfWeek, c.lla, c.az, c.el, nullptr), c.delay, 1e-5);
    }
    const f64 peak = KlobucharDelay(0, 50400000, equator, 0, 90, nullptr);
    for (u32 hour = 0; hour < 24; ++hour)
    {
        EXPECT_LE(KlobucharDelay(0, hour * 3600000u, equator, 0, 90, nullptr), peak) << hour;
    }
}

TEST_F(AtmoTest, KlobucharNegativeLocalTimeWrapsIntoTheDay)
{
    // 100 degrees west at the start of the week: local time comes out about -24000 s.
    const f64 user[3] = {40, -100, 0};
    const f64 weekStart = KlobucharDelay(1300, 0, user, 210, 20, nullptr);
    const f64 oneDayLater = KlobucharDelay(1300, 86400000, user, 210, 20, nullptr);
    EXPECT_NEAR(weekStart, 8.582514, 1e-5);
    EXPECT_DOUBLE_EQ(weekStart, oneDayLater);
    EXPECT_GT(weekStart, NightDelay(20) + 1.0); // daytime, not the night floor
}

TEST_F(AtmoTest, KlobucharInputsAndVariants)
{
    const f64 user[3] = {35.160875, 139.613837, 70.15};
    const VnPeIonoParams builtIn = {{1.211e-8f, 1.49e-8f, -5.96e-8f, -1.192e-7f},
                                    {96260.0f, 81920.0f, -196600.0f, -393200.0f}};
    const f64 d = KlobucharDelay(0, 20000000, user, 250, 40, nullptr);
    EXPECT_EQ(KlobucharDelay(0, 20000000, user, 250, 40, &builtIn), d);
    EXPECT_EQ(KlobucharDelay(0, 20000000, user, -110, 40, nullptr), d); // azimuth -110 is 250
    EXPECT_EQ(IonoDelay(0, 20000000, user, 250, 40, nullptr), d);

    // Elevations below 0.1 degree count as 0.1.
    const f64 floorEl = KlobucharDelay(0, 20000000, user, 250, 0.1, nullptr);
    EXPECT_EQ(KlobucharDelay(0, 20000000, user, 250, 0.0, nullptr), floorEl);
    EXPECT_EQ(KlobucharDelay(0, 20000000, user, 250, -5.0, nullptr), floorEl);

    // Without amplitude only the night floor is left, at any time.
    const VnPeIonoParams flat = {{0, 0, 0, 0}, {96260.0f, 0, 0, 0}};
    EXPECT_NEAR(KlobucharDelay(0, 50400000, user, 0, 90, &flat), NightDelay(90), 1e-12);

    f64 ecef[3];
    f64 lla[3];
    LlaToEcef(ecef, user);
    ASSERT_TRUE(EcefToLla(ecef, lla));
    EXPECT_EQ(KlobucharDelayEcef(0, 20000000, ecef, 250, 40, nullptr),
              KlobucharDelay(0, 20000000, lla, 250, 40, nullptr));
    const f64 axis[3] = {0, 0, 6356752.0};
    EXPECT_EQ(KlobucharDelayEcef(0, 20000000, axis, 250, 40, nullptr), 0.0);
}

TEST_F(AtmoTest, HopfieldDelayNeedsAUsableRecord)
{
    const VnPeMetRecord standard = {1013.25f, 288.15f, 11.691f};
    f64 dry = 0.0;
    f64 wet = 0.0;
    ASSERT_TRUE(HopfieldDelay(90.0, &dry, &wet, &standard));
    EXPECT_NEAR(dry, 2.313258, 1e-5);
    EXPECT_NEAR(wet, 0.114015, 1e-5);
    ASSERT_TRUE(HopfieldDelay(10.0, &dry, &wet, &standard));
    EXPECT_NEAR(dry, 12.927880, 1e-4);
    EXPECT_NEAR(wet, 0.649397, 1e-5);

    const VnPeMetRecord noTemperature = {1013.25f, 0.0f, 11.691f};
    const VnPeMetRecord* const unusable[] = {nullptr, &noTemperature};
    for (const VnPeMetRecord* met : unusable)
    {
        dry = -1.0;
        wet = -2.0;
        EXPECT_FALSE(HopfieldDelay(45.0, &dry, &wet, met));
        EXPECT_EQ(dry, -1.0);
        EXPECT_EQ(wet, -2.0);
    }
}

} // namespace
