// City-altitude boxes and the altitude assistance record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/engine/FakeHost.h"
#include "vnposeng/poscomp/vnpe_kf.h"

namespace
{

// A filter with no stores: the altitude assistance reads none.
class KfCityTest : public VnTest::EngineTest
{
protected:
    // Every entry and index pair that Box or Pair does not write stays zeroed. The table then
    // points at the fixture's arrays and holds kEntries rows.
    void SetUp() override
    {
        std::memset(entries, 0, sizeof(entries));
        std::memset(index, 0, sizeof(index));
        table.entries = entries;
        table.count = VnPeCityTable::kEntries;
        table.index = index;
    }

    // Entry k: latitude [lat, lat + dlat], longitude [lon, lon + dlon] (east), 4-decimal values.
    void Box(u32 k, double lat, double lon, double dlat, double dlon, int alt, int sigma)
    {
        const double fl = std::floor(lat);
        // Word 0 holds floor(lat) + 50 from bit 9 up and the integer part of the longitude below
        // it. For lat 35.1, lon 139.6 this gives (35 + 50) << 9 | 139 = 43659.
        entries[k][0] = static_cast<u16>((static_cast<int>(fl) + 50) << 9 | static_cast<int>(lon));
        // Fractions and spans are stored in units of 1e-4 degree. For lat 35.1 the fraction 0.1
        // becomes 1000, and so does a span of 0.1.
        entries[k][1] = static_cast<u16>(std::lround((lat - fl) * 1e4));
        entries[k][2] = static_cast<u16>(std::lround((lon - std::floor(lon)) * 1e4));
        entries[k][3] = static_cast<u16>(std::lround(dlat * 1e4));
        entries[k][4] = static_cast<u16>(std::lround(dlon * 1e4));
        // Altitude + 100 goes in the upper bits and sigma / 5 - 1 in the low four bits. This only
        // fits sigmas of 5 to 80 in steps of 5. For alt 50, sigma 15: 150 << 4 | 2 = 2402.
        entries[k][5] = static_cast<u16>((alt + 100) << 4 | (sigma / 5 - 1));
    }
    // Sets the entry range searched for positions whose latitude rounds to lat. In these tests a
    // value n reaches Box entry n - 1, so Pair(35, 1, 1) finds Box(0).
    void Pair(int lat, u8 first, u8 last)
    {
        index[lat - VnPeCityTable::kFirstLat][0] = first;
        index[lat - VnPeCityTable::kFirstLat][1] = last;
    }
    // Sets the filter position read by GetCityAltitude and its time in milliseconds; the retry
    // test's 60000 steps are one minute.
    void At(double lat, double lon, u32 updateTime)
    {
        kf.m_stSKF.lla[0] = lat;
        kf.m_stSKF.lla[1] = lon;
        kf.m_stSKF.updateTime = updateTime;
    }

    u16 entries[VnPeCityTable::kEntries][VnPeCityTable::kWords];
    u8 index[VnPeCityTable::kIndexPairs][2];
    VnPeCityTable table;
    // Members are initialised in declaration order, so links must stay above kf, which is built
    // from it.
    VnPeKfLinks links{};
    VnPeKf kf{links};
};

// SetCityTable is never called here, so DecodeCityBox reads the built-in rows. Their bounds come
// back as floats, so each is checked to within 2e-5 degree.
TEST_F(KfCityTest, BuiltInRowsDecode)
{
    struct Row
    {
        u32 entry;
        float latMin, latMax, lonMin, lonMax;
        int alt, sigma;
    };
    const Row rows[] = {
        {0, -37.8744f, -37.7935f, 144.8898f, 144.9951f, 34, 15},
        {2, -35.3197f, -35.2855f, 149.1038f, 149.1603f, 603, 20},
        {102, 38.8165f, 38.8436f, -104.8342f, -104.8099f, 1808, 10},
        {223, 61.4892f, 61.5174f, 23.6832f, 23.8165f, 126, 20},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.entry);
        VnPeCityBox b;
        ASSERT_TRUE(kf.DecodeCityBox(&b, r.entry));
        EXPECT_NEAR(b.latMin, r.latMin, 2e-5);
        EXPECT_NEAR(b.latMax, r.latMax, 2e-5);
        EXPECT_NEAR(b.lonMin, r.lonMin, 2e-5);
        EXPECT_NEAR(b.lonMax, r.lonMax, 2e-5);
        EXPECT_EQ(b.altitude, r.alt);
        EXPECT_EQ(b.sigma, r.sigma);
    }
    VnPeCityBox b;
    EXPECT_FALSE(kf.DecodeCityBox(&b, 1)) << "an empty row";
    // Entry 223 decodes above, while 224 and 100000 are refused.
    EXPECT_FALSE(kf.DecodeCityBox(&b, 224));
    EXPECT_FALSE(kf.DecodeCityBox(&b, 100000));
}

TEST_F(KfCityTest, BuiltInTableFindsNothingForRealPositions)
{
    // Inside entry 0, but -37.83 rounds to -38, which has no pair; -37's pair (1, 2) covers
    // positions that round to -37, none of them inside entry 0.
    VnPeCityAlt a;
    At(-37.83, 144.95, 1000);
    EXPECT_FALSE(kf.GetCityAltitude(&a));
    EXPECT_FALSE(kf.GetNearestCityAltitude(&a, -37.83, 144.95, 40000.0));
    EXPECT_FALSE(kf.GetNearestCityAltitude(&a, -37.4, 144.95, 40000.0));
    // Entry 0 lies 0.47 degrees south of -37.4: found once the distance allows.
    ASSERT_TRUE(kf.GetNearestCityAltitude(&a, -37.4, 144.95, 60000.0));
    // 0.47 degrees is about 52 km: past 40000 m, within 60000 m. The returned sigma stops at the
    // 400 m cap.
    EXPECT_EQ(a.altitude, 34.0);
    EXPECT_EQ(a.sigma, 400.0f);
    // A second position that lies in no built-in box and near none: both lookups fail.
    At(35.16, 139.61, 200000);
    EXPECT_FALSE(kf.GetCityAltitude(&a));
    EXPECT_FALSE(kf.GetNearestCityAltitude(&a, 35.16, 139.61, 40000.0));
}

TEST_F(KfCityTest, HeldBoxHasInclusiveBoundsSearchStrict)
{
    // The box spans latitude 35.1 to 35.2 and longitude 139.6 to 139.7, reached through the pair
    // for 35.
    Box(4, 35.1000, 139.6000, 0.1000, 0.1000, 50, 15);
    Pair(35, 3, 6);
    kf.SetCityTable(&table);
    VnPeCityAlt a;
    At(35.1500, 139.6500, 1000);
    ASSERT_TRUE(kf.GetCityAltitude(&a));
    EXPECT_EQ(a.altitude, 50.0);
    // A held-box hit leaves the record's lat at zero; only GetNearestCityAltitude fills lat and
    // lon.
    EXPECT_EQ(a.lat, 0.0);
    // On the southern bound (the decoded single-precision value): the held box still holds.
    VnPeCityBox b;
    ASSERT_TRUE(kf.DecodeCityBox(&b, 4));
    // latMin is the decoded float, so the position sits exactly on the bound the held box compares
    // against.
    At(b.latMin, 139.65, 2000);
    EXPECT_TRUE(kf.GetCityAltitude(&a));
    // A fresh search from the same place finds nothing: bounds are strict there.
    kf.SetCityTable(&table);
    EXPECT_FALSE(kf.GetCityAltitude(&a));
}

TEST_F(KfCityTest, FailedSearchRetriesAfterAMinute)
{
    Box(0, 35.1000, 139.6000, 0.1000, 0.1000, 50, 15);
    Pair(35, 1, 1);
    kf.SetCityTable(&table);
    VnPeCityAlt a;
    // A failed search at 100000 ms blocks searching until 160000 ms, even from inside a box.
    At(35.3, 139.65, 100000);
    EXPECT_FALSE(kf.GetCityAltitude(&a));
    At(35.15, 139.65, 159999);
    EXPECT_FALSE(kf.GetCityAltitude(&a)) << "inside, but the retry time is not reached";
    At(35.15, 139.65, 160000);
    EXPECT_TRUE(kf.GetCityAltitude(&a));
    // Leaving the held box forces a search at 161000 ms, and its failure pushes the next try to
    // 221000 ms.
    At(35.3, 139.65, 161000);
    EXPECT_FALSE(kf.GetCityAltitude(&a)) << "left the box: searched and failed";
    At(35.15, 139.65, 220999);
    EXPECT_FALSE(kf.GetCityAltitude(&a));
    At(35.15, 139.65, 221000);
    EXPECT_TRUE(kf.GetCityAltitude(&a));
}

TEST_F(KfCityTest, LatitudeRoundingPicksThePair)
{
    // Pair 0 (-39) and pair 101 (62) hold boxes that contain their test points.
    Box(0, -38.6, 20.0, 0.2, 1.0, 10, 5);
    Box(1, 62.5, 20.0, 0.2, 1.0, 20, 5);
    Pair(-39, 1, 1);
    Pair(62, 2, 2);
    kf.SetCityTable(&table);
    VnPeCityAlt a;
    // Halves round away from zero, so -38.5 uses the -39 pair, whose box spans -38.6 to -38.4.
    At(-38.5, 20.5, 0);
    ASSERT_TRUE(kf.GetCityAltitude(&a)) << "-38.5 rounds to -39";
    EXPECT_EQ(a.altitude, 10.0);
    kf.SetCityTable(&table);
    At(62.6, 20.5, 0);
    EXPECT_FALSE(kf.GetCityAltitude(&a)) << "62.6 rounds to 63: no pair";
    // The nearest lookup uses the same rounded pair: even with a 1e6 m reach, 62.6 misses the 62
    // pair's box, while 62.4 finds it.
    EXPECT_FALSE(kf.GetNearestCityAltitude(&a, 62.6, 20.5, 1e6));
    EXPECT_TRUE(kf.GetNearestCityAltitude(&a, 62.4, 20.5, 1e6));
}

TEST_F(KfCityTest, IndexReachingPastTheTableIsNoEntry)
{
    // Range 220 to 224 ends at the table's last row: Box(223) spans latitude 62.0 to 62.5.
    Pair(62, 220, 224);
    Box(223, 62.0, 20.0, 0.5, 1.0, 30, 5);
    table.count = VnPeCityTable::kEntries;
    kf.SetCityTable(&table);
    VnPeCityAlt a;
    At(62.2, 20.5, 0);
    EXPECT_TRUE(kf.GetCityAltitude(&a));
    At(61.9, 20.5, 0);
    kf.SetCityTable(&table);
    EXPECT_FALSE(kf.GetCityAltitude(&a)); // walks to entry 224 without reading it
}

TEST_F(KfCityTest, NearestBoxSigmaGrowsWithDistance)
{
    // Box at latitude 10.0..10.1, longitude 20.0..20.1 with sigma 15 m.
    Box(0, 10.0, 20.0, 0.1, 0.1, 120, 15);
    Pair(10, 1, 2);
    kf.SetCityTable(&table);
    struct Case
    {
        double lat, lon, sigma;
        const char* what;
    };
    // Distances are converted at 111120 m per degree of latitude.
    const double deg10km = 10000.0 / 111120.0;
    const double deg2km = 2000.0 / 111120.0;
    // Outside the box, sigma grows by 0.1 m per metre of distance on top of the box's 15 m and
    // stops at 400. At 2 km that gives 200 + 15 = 215; at 10 km, 1015 is capped to 400.
    const Case cases[] = {
        {10.05, 20.05, 15.0, "inside"},
        {10.1 + deg10km, 20.05, 400.0, "10 km north: 1015 m capped"},
        {10.0 - deg2km, 20.05, 215.0, "2 km south"},
        // Outside in longitude only: the longitude distance shrinks by cos of band 0.
        {10.05, 20.1 + deg2km, 200.0 * 0.991 + 15.0, "2 km east"},
        // Outside both: the larger plus 0.4 of the smaller.
        {10.1 + deg2km, 20.1 + deg2km, 200.0 + 0.4 * 200.0 * 0.991 + 15.0, "north-east"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        VnPeCityAlt a;
        ASSERT_TRUE(kf.GetNearestCityAltitude(&a, c.lat, c.lon, 40000.0));
        EXPECT_NEAR(a.sigma, c.sigma, 0.5);
        EXPECT_EQ(a.altitude, 120.0);
        EXPECT_EQ(a.lat, c.lat);
        EXPECT_EQ(a.lon, c.lon);
    }
    VnPeCityAlt a;
    EXPECT_FALSE(kf.GetNearestCityAltitude(&a, 10.1 + deg10km, 20.05, 5000.0)) << "beyond D";
    // A lookup that fails for distance still writes a sigma of 2000 m into the record.
    EXPECT_EQ(a.sigma, 2000.0f);
}

TEST_F(KfCityTest, AltMeasLogsTheCityAltitude)
{
    logger.enableAll();
    Box(0, 10.0, 20.0, 0.1, 0.1, 120, 15);
    Pair(10, 1, 1);
    kf.SetCityTable(&table);
    At(10.05, 20.05, 0);
    f64 alt = 0.0;
    f32 sigma = 0.0f;
    // Inside a box, the altitude measurement is the box's altitude and sigma, and it is logged.
    ASSERT_TRUE(kf.GetAltMeas(&alt, &sigma));
    EXPECT_EQ(alt, 120.0);
    EXPECT_EQ(sigma, 15.0f);
    EXPECT_NE(host.logText().find("<SKFNAV> AL Meas Updt 120m, sigma 15m\n"), std::string::npos);
}

TEST_F(KfCityTest, AltAsstAndItsStoredCopy)
{
    logger.enableAll();
    const f64 lla[3] = {35.5, 139.5, 42.0};
    // The stored sigma works as the square root of the second argument with a 10 m floor: 25 gives
    // 5, which is raised to 10; 900 gives 30.
    kf.SetAltAsst(lla, 25.0f);
    EXPECT_EQ(kf.m_pack.m_stPrep.altAsst.sigma, 10.0f) << "floor of 10 m";
    EXPECT_TRUE(kf.m_ulFlags & VnPeKf::kFlagAltAsst);
    EXPECT_EQ(kf.m_pack.m_stPrep.altAsstNv.lla[2], 0.0) << "only the write fills the stored copy";
    kf.SetAltAsst(lla, 900.0f);
    EXPECT_EQ(kf.m_pack.m_stPrep.altAsst.sigma, 30.0f);
    // WriteAltAsstToNv copies the live assistance, position and sigma, into the stored copy and
    // logs it.
    kf.WriteAltAsstToNv();
    EXPECT_EQ(kf.m_pack.m_stPrep.altAsstNv.lla[0], 35.5);
    EXPECT_EQ(kf.m_pack.m_stPrep.altAsstNv.lla[2], 42.0);
    EXPECT_EQ(kf.m_pack.m_stPrep.altAsstNv.sigma, 30.0f);
    EXPECT_NE(host.logText().find("<SKFNAV> Alt Asst written to NVRAM!"), std::string::npos);
    EXPECT_NE(host.logText().find(" lla=[ 35.50000,  139.50000, 42], sigma=30m\n"),
              std::string::npos)
        << host.logText();
}

} // namespace
