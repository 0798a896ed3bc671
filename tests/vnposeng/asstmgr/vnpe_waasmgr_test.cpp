// SBAS message data: every message type at its bit offsets, the ionospheric grid against an
// independent double-precision DO-229 evaluation, the satellite table and its look angles.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/SbasMsgBuilder.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnwaasmsg.h"

using VnPeTest::SbasMsg;

namespace
{
const double kPi = 3.14159265358979323846;
const double kDeg = kPi / 180.0;

// DO-229 IGP band b in mask order: (latitude, longitude) south to north, column by column.
std::vector<std::pair<int, int>> BandPoints(int band)
{
    std::vector<std::pair<int, int>> points;
    // Each band holds eight columns 5 degrees apart, starting at -180 + 40 * band. Odd 5-degree
    // columns carry 23 points (55 S to 55 N). 10-degree columns add 75 S, 65 S, 65 N and 75 N for
    // 27, and four of them add 85 S or 85 N for 28. Band 0 totals 28 + 4 * 23 + 3 * 27 = 201.
    for (int c = 0; c < 8; ++c)
    {
        int lon = -180 + 40 * band + 5 * c;
        std::vector<int> lats;
        if (lon % 10 != 0)
        {
            for (int lat = -55; lat <= 55; lat += 5)
            {
                lats.push_back(lat);
            }
        }
        else
        {
            if (lon == -140 || lon == -50 || lon == 40 || lon == 130)
            {
                lats.push_back(-85);
            }
            lats.push_back(-75);
            lats.push_back(-65);
            for (int lat = -55; lat <= 55; lat += 5)
            {
                lats.push_back(lat);
            }
            lats.push_back(65);
            lats.push_back(75);
            if (lon == -180 || lon == -90 || lon == 0 || lon == 90)
            {
                lats.push_back(85);
            }
        }
        for (int lat : lats)
        {
            points.push_back({lat, lon});
        }
    }
    return points;
}

// Builds a type 18 mask from sat: band at bit 18, IODI at bit 22 and, from bit 24, one bit per
// point in BandPoints order, set where masked(lat, lon) is true. It also checks that the band has
// 201 points.
SbasMsg Mask(u16 sat, int band, int iodi, const std::function<bool(int, int)>& masked)
{
    SbasMsg m(sat, 18);
    m.Put(14, 4, 1).Put(18, 4, band).Put(22, 2, iodi);
    std::vector<std::pair<int, int>> points = BandPoints(band);
    EXPECT_EQ(points.size(), 201u);
    for (size_t k = 0; k < points.size(); ++k)
    {
        m.Put(24 + static_cast<u32>(k), 1, masked(points[k].first, points[k].second) ? 1 : 0);
    }
    return m;
}

// Builds a type 26 message: band at bit 14, block at bit 18, then 15 points of 13 bits each (9-bit
// delay count, 4-bit GIVEI) from bit 22 to 216, and the IODI at bit 217 right after them.
SbasMsg Corrections(u16 sat, int band, int block, int iodi, const u32 delays[15],
                    const u32 giveis[15])
{
    SbasMsg m(sat, 26);
    m.Put(14, 4, band).Put(18, 4, block).Put(217, 2, iodi);
    for (u32 k = 0; k < 15; ++k)
    {
        m.Put(22 + 13 * k, 9, delays[k]).Put(31 + 13 * k, 4, giveis[k]);
    }
    return m;
}

// Holds one manager, mgr. Send passes each built message to its SetMessage.
class WaasMgrTest : public VnTest::EngineTest
{
protected:
    void Send(const SbasMsg& m) { mgr.SetMessage(m.Get()); }

    // The whole band masked and corrected: delay and GIVEI of each point from the functions.
    void FillBand(int band, int iodi, const std::function<u32(int, int)>& delay,
                  const std::function<u32(int, int)>& givei)
    {
        // Every point is masked, so blocks follow the full mask order. That makes 14 blocks, since
        // 13 * 15 = 195 leaves 6 points in the last, whose unused slots stay 0.
        Send(Mask(40, band, iodi, [](int, int) { return true; }));
        std::vector<std::pair<int, int>> points = BandPoints(band);
        for (int block = 0; block * 15 < 201; ++block)
        {
            u32 d[15] = {};
            u32 g[15] = {};
            for (int k = 0; k < 15 && block * 15 + k < 201; ++k)
            {
                auto p = points[block * 15 + k];
                d[k] = delay(p.first, p.second);
                g[k] = givei(p.first, p.second);
            }
            Send(Corrections(40, band, block, iodi, d, g));
        }
    }

    VnPeWaasMgr mgr;
};

// Expected mask code of a point: index within its 15-point block, band and block, packed as index
// << 8 | band << 4 | block. Point n sits in block n / 15 at index n % 15, so n 17 gives Code(2, 0,
// 1).
u32 Code(u32 index, u32 band, u32 block)
{
    return index << 8 | band << 4 | block;
}
} // namespace

// Type 9 fields at fixed bit offsets, with signed values. t0 is 13 bits scaled by 16. Positions
// are 30, 30 and 25 bits, velocities 17, 17 and 18, and accelerations 10 bits each. agf0 is 12
// bits at 2^-31 and agf1 8 bits at 2^-40.
TEST_F(WaasMgrTest, GeoNavigationMessageAtItsOffsets)
{
    SbasMsg m(35, 9);
    m.Put(22, 13, 5400).Put(35, 4, 5).Put(39, 30, -(1 << 28) + 3).Put(69, 30, 123456789);
    m.Put(99, 25, -1234567).Put(124, 17, -65536).Put(141, 17, 1000).Put(158, 18, -5);
    m.Put(176, 10, -512).Put(186, 10, 511).Put(196, 10, -1).Put(206, 12, -2048).Put(218, 8, 127);
    Send(m);
    const VnPeWaasMgr::GeoEph* eph = mgr.GetGeoEph(35);
    ASSERT_NE(eph, nullptr);
    EXPECT_EQ(eph->valid, 1);
    EXPECT_EQ(eph->t0, 5400 * 16);
    EXPECT_EQ(eph->ura, 5);
    EXPECT_FLOAT_EQ(eph->accuracy, 8.0f);
    EXPECT_DOUBLE_EQ(eph->pos[0], (-(1 << 28) + 3) * 0.08);
    EXPECT_DOUBLE_EQ(eph->pos[1], 123456789 * 0.08);
    EXPECT_DOUBLE_EQ(eph->pos[2], -1234567 * 0.4);
    EXPECT_FLOAT_EQ(eph->vel[0], -65536 * 0.000625f);
    EXPECT_FLOAT_EQ(eph->vel[1], 1000 * 0.000625f);
    EXPECT_FLOAT_EQ(eph->vel[2], -5 * 0.004f);
    EXPECT_FLOAT_EQ(eph->acc[0], -512 * 1.25e-5f);
    EXPECT_FLOAT_EQ(eph->acc[1], 511 * 1.25e-5f);
    EXPECT_FLOAT_EQ(eph->acc[2], -1 * 6.25e-5f);
    EXPECT_DOUBLE_EQ(eph->agf0, -2048 * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(eph->agf1, 127 * std::ldexp(1.0, -40));
}

// Each case resends a type 9 from GEO 33, overwriting its slot. URA 0 to 14 give the listed
// metres, and URA 15 keeps the entry present but not valid.
TEST_F(WaasMgrTest, UraGivesTheAccuracyAndFifteenMarksTheGeoUnusable)
{
    struct Case
    {
        u32 ura;
        bool valid;
        f32 metres;
    };
    const Case cases[] = {{0, true, 2},  {5, true, 8},     {6, true, 16},
                          {7, true, 32}, {14, true, 4096}, {15, false, 0}};
    for (const Case& c : cases)
    {
        Send(SbasMsg(33, 9).Put(35, 4, c.ura));
        const VnPeWaasMgr::GeoEph* eph = mgr.GetGeoEph(33);
        ASSERT_NE(eph, nullptr);
        EXPECT_EQ(eph->valid != 0, c.valid) << c.ura;
        if (c.valid)
        {
            EXPECT_FLOAT_EQ(eph->accuracy, c.metres) << c.ura;
        }
    }
}

// Three GEO slots: 33, 40 and 51 fill them, so 42 is turned away, and 5, 0 and 60 are not stored
// either.
TEST_F(WaasMgrTest, AFourthGeoSenderAndForeignSendersAreIgnored)
{
    for (u16 sat : {33, 40, 51})
    {
        Send(SbasMsg(sat, 9).Put(35, 4, 1));
        EXPECT_NE(mgr.GetGeoEph(sat), nullptr);
    }
    for (u16 sat : {42, 5, 0, 60})
    {
        Send(SbasMsg(sat, 9).Put(35, 4, 1));
        EXPECT_EQ(mgr.GetGeoEph(sat), nullptr) << sat;
    }
    Send(SbasMsg(7, 0)); // a foreign sender's discard message still discards
    EXPECT_NE(mgr.GetGeoEph(40), nullptr);
    // A type 0 from a stored sender keeps its slot but clears the valid flag.
    Send(SbasMsg(40, 0));
    EXPECT_EQ(mgr.GetGeoEph(40)->valid, 0);
}

// Type 12 fields: 24-bit a1 at 2^-50, 32-bit a0 at 2^-30, t0t in units of 4096, then 8-bit fields
// (dtls signed) and a 3-bit UTC standard at bit 118. dn is sent as 8 bits but only the low three
// are kept, so 0xFE reads back as 6.
TEST_F(WaasMgrTest, NetworkTimeAtItsOffsets)
{
    SbasMsg m(39, 12);
    m.Put(14, 24, -8388608).Put(38, 32, -123456).Put(70, 8, 200).Put(78, 8, 129);
    m.Put(86, 8, -18).Put(94, 8, 130).Put(102, 8, 0xFE).Put(110, 8, 19).Put(118, 3, 5);
    Send(m);
    const VnPeWaasMgr::NetworkTime& t = mgr.GetNetworkTime();
    EXPECT_EQ(t.received, 1u);
    EXPECT_DOUBLE_EQ(t.a1, -8388608 * std::ldexp(1.0, -50));
    EXPECT_DOUBLE_EQ(t.a0, -123456 * std::ldexp(1.0, -30));
    EXPECT_EQ(t.t0t, 200 * 4096);
    EXPECT_EQ(t.wnt, 129);
    EXPECT_EQ(t.dtls, -18);
    EXPECT_EQ(t.wnlsf, 130);
    EXPECT_EQ(t.dn, 6); // low three bits
    EXPECT_EQ(t.dtlsf, 19);
    EXPECT_EQ(t.utcStandard, 5);
}

TEST_F(WaasMgrTest, MaskCodesFollowTheBandColumns)
{
    // Window rows at latitudes 20..65, columns at longitudes -180..-135 (bands 0 and 1).
    mgr.SetIonoWindow(40, 40.0f, -160.0f);
    // A fully masked band 0 under IODI 2: the IODI is stored, and each window cell takes the code
    // of its grid point.
    Send(Mask(40, 0, 2, [](int, int) { return true; }));
    EXPECT_EQ(mgr.GetIodi(), 2u);
    // 28-point column at 180 W: latitude 20 is its 18th point (n 17), 65 its 26th.
    EXPECT_EQ(mgr.GetCell(0, 0).code, Code(2, 0, 1));
    EXPECT_EQ(mgr.GetCell(9, 0).code, Code(10, 0, 1));
    // 23-point column at 175 W: n 28 + 15 for latitude 20; no point at 65.
    EXPECT_EQ(mgr.GetCell(0, 1).code, Code(13, 0, 2));
    EXPECT_EQ(mgr.GetCell(9, 1).code, static_cast<u32>(VnPeWaasMgr::kNoCode));
    // 27-point column at 170 W: n 51 + 17.
    EXPECT_EQ(mgr.GetCell(0, 2).code, Code(8, 0, 4));
    // Band 1 begins with the 28-point column at 140 W whose first point is 85 S.
    Send(Mask(40, 1, 2, [](int, int) { return true; }));
    EXPECT_EQ(mgr.GetCell(0, 8).code, Code(3, 1, 1));
    EXPECT_EQ(mgr.GetCell(0, 0).code, Code(2, 0, 1)); // band 0 cells keep their codes

    // Points masked south of the window still count; unmasked window points have no code.
    Send(Mask(40, 0, 3, [](int lat, int lon) { return lon == -180 && (lat < -60 || lat == 25); }));
    EXPECT_EQ(mgr.GetCell(1, 0).code, Code(2, 0, 0));
    EXPECT_EQ(mgr.GetCell(0, 0).code, static_cast<u32>(VnPeWaasMgr::kNoCode));
    // A band above 8 changes no cell.
    Send(SbasMsg(40, 18).Put(18, 4, 9).Put(22, 2, 1));
    EXPECT_EQ(mgr.GetCell(1, 0).code, Code(2, 0, 0));
}

TEST_F(WaasMgrTest, CorrectionsFillTheirBlockAndAnotherIodiClearsEveryCell)
{
    mgr.SetIonoWindow(40, 40.0f, -160.0f);
    Send(Mask(40, 0, 2, [](int, int) { return true; }));
    u32 delays[15];
    u32 giveis[15];
    for (u32 k = 0; k < 15; ++k)
    {
        delays[k] = 300 + k; // 37.5 m and more, all nine bits
        giveis[k] = k % 15;
    }
    // Block 1 holds points 15..29 in mask order. Cell (0, 0) is point 17, slot 2, so it takes
    // delay 302 and GIVEI 2, and row 9 (point 25) takes 310. Column 1's first window point is in
    // block 2, which is never sent.
    Send(Corrections(40, 0, 1, 2, delays, giveis));
    EXPECT_EQ(mgr.GetCell(0, 0).delay, 302u);
    EXPECT_EQ(mgr.GetCell(0, 0).givei, 2u);
    EXPECT_EQ(mgr.GetCell(9, 0).delay, 310u);
    EXPECT_EQ(mgr.GetCell(0, 1).givei, static_cast<u32>(VnPeWaasMgr::kNotMonitored)); // block 2
    // Corrections tagged IODI 1 against the stored IODI 2 leave every cell not monitored,
    // including those just filled.
    Send(Corrections(40, 0, 1, 1, delays, giveis));
    for (u32 i = 0; i < 10; ++i)
    {
        for (u32 j = 0; j < 10; ++j)
        {
            EXPECT_EQ(mgr.GetCell(i, j).givei, static_cast<u32>(VnPeWaasMgr::kNotMonitored));
        }
    }
}

TEST_F(WaasMgrTest, DiscardRestoresTheDefaultsButKeepsTheLookAnglePosition)
{
    mgr.SetIonoWindow(40, 40.0f, -160.0f);
    Send(Mask(40, 0, 2, [](int, int) { return true; }));
    VnPeWaasMgr::TableEntry table[] = {{45, 10.0f}};
    mgr.SetSatTable(table, 1);
    mgr.SetUserPosition(35.0, 139.0);
    mgr.SetIonoRefresh(0);
    // The discard from GEO 40 restores the defaults: no window, refresh 1, no IODI, no codes, and
    // the seven default GEOs with look-angle flags cleared. The user position survives, so a
    // half-degree move computes nothing, while a two-degree move sets kLookFlags again.
    Send(SbasMsg(40, 0));
    EXPECT_FALSE(mgr.IsWindowSet());
    EXPECT_EQ(mgr.GetIonoRefresh(), 1);
    EXPECT_EQ(mgr.GetIodi(), static_cast<u32>(VnPeWaasMgr::kNoIodi));
    EXPECT_EQ(mgr.GetCell(0, 0).code, static_cast<u32>(VnPeWaasMgr::kNoCode));
    u16 ids[19];
    u32 count = 0;
    mgr.GetSvList(ids, &count);
    const u16 defaults[] = {48, 51, 33, 39, 40, 42, 50};
    ASSERT_EQ(count, 7u);
    for (u32 k = 0; k < 7; ++k)
    {
        EXPECT_EQ(ids[k], defaults[k]);
        EXPECT_EQ(mgr.GetState(k).satellite, defaults[k]);
        EXPECT_EQ(mgr.GetState(k).flags, 0u);
    }
    mgr.SetUserPosition(35.5, 139.5); // within a degree of the kept position
    EXPECT_EQ(mgr.GetState(0).flags, 0u);
    mgr.SetUserPosition(37.0, 139.5);
    EXPECT_EQ(mgr.GetState(0).flags, static_cast<u32>(VnPeWaasMgr::kLookFlags));
}

TEST_F(WaasMgrTest, LookAnglesMatchTheGeostationaryGeometry)
{
    const double lat = 35.160875; // the RINEX station
    const double lon = 139.613837;
    mgr.SetUserPosition(lat, lon);
    for (u32 k = 0; k < mgr.TableCount(); ++k)
    {
        const VnPeWaasMgr::TableEntry& t = mgr.TableAt(k);
        const VnPeRangeAidEntry& s = mgr.GetState(k);
        SCOPED_TRACE(t.satellite);
        // A spherical earth and a GEO at 6.62 earth radii, in local east-north-up.
        double r = 1.0 / 0.1512;
        double gLon = -t.longitude * kDeg;
        double g[3] = {r * std::cos(gLon), r * std::sin(gLon), 0.0};
        double u[3] = {std::cos(lat * kDeg) * std::cos(lon * kDeg),
                       std::cos(lat * kDeg) * std::sin(lon * kDeg), std::sin(lat * kDeg)};
        double d[3] = {g[0] - u[0], g[1] - u[1], g[2] - u[2]};
        double east = -std::sin(lon * kDeg) * d[0] + std::cos(lon * kDeg) * d[1];
        double north = -std::sin(lat * kDeg) * std::cos(lon * kDeg) * d[0] -
                       std::sin(lat * kDeg) * std::sin(lon * kDeg) * d[1] +
                       std::cos(lat * kDeg) * d[2];
        double up = u[0] * d[0] + u[1] * d[1] + u[2] * d[2];
        double el = std::atan2(up, std::hypot(east, north)) / kDeg;
        double az = std::fmod(std::atan2(east, north) / kDeg + 360.0, 360.0);
        EXPECT_EQ(s.satellite, t.satellite);
        EXPECT_NEAR(s.elevation, el, 1.0);
        if (el > 0.0) // below the horizon the azimuth is only a placeholder
        {
            EXPECT_NEAR(s.azimuth, az, 1.5);
        }
        EXPECT_EQ(s.flags, static_cast<u32>(VnPeWaasMgr::kLookFlags));
        // Every computed state carries the same fixed uncertainties: 1.0 for code delay and 1e-6
        // for range rate.
        EXPECT_EQ(s.codeDelayUnc, 1.0);
        EXPECT_EQ(s.rangeRateUnc, 1e-6);
    }
}

TEST_F(WaasMgrTest, PredictedOrbitTableReplacesTheDefaultOne)
{
    std::vector<VnPeWaasMgr::TableEntry> table;
    for (u16 k = 0; k < 20; ++k)
    {
        table.push_back({static_cast<u16>(33 + k % 19), 10.0f * k});
    }
    // A table of 20 entries is refused and the seven defaults stay. Of 19 entries, those with
    // satellite 0 and 52 are dropped, leaving 17 packed in order, so entry 4 lands at index 3.
    EXPECT_FALSE(mgr.SetSatTable(table.data(), 20));
    EXPECT_EQ(mgr.TableCount(), 7u);
    table[3].satellite = 0;
    table[5].satellite = 52;
    ASSERT_TRUE(mgr.SetSatTable(table.data(), 19));
    EXPECT_EQ(mgr.TableCount(), 17u);
    u16 ids[19];
    u32 count = 0;
    mgr.GetSvList(ids, &count);
    ASSERT_EQ(count, 17u);
    EXPECT_EQ(ids[3], table[4].satellite);
    // Setting a position computes look angles for the whole new table.
    mgr.SetUserPosition(10.0, 20.0);
    EXPECT_EQ(mgr.GetState(15).satellite, ids[15]);
    EXPECT_EQ(mgr.GetState(15).flags, static_cast<u32>(VnPeWaasMgr::kLookFlags));
    // A later table gets its angles at once, from where the user was.
    VnPeWaasMgr::TableEntry one[] = {{44, -20.0f}};
    ASSERT_TRUE(mgr.SetSatTable(one, 1));
    EXPECT_EQ(mgr.GetState(0).satellite, 44);
    EXPECT_EQ(mgr.GetState(0).flags, static_cast<u32>(VnPeWaasMgr::kLookFlags));
    // The shorter table frees the slots it no longer fills.
    EXPECT_EQ(mgr.GetState(1).satellite, VNPE_RAID_FREE);
}

// The types listed here carry no data the manager uses. Even filled with nonzero 32-bit patterns
// from bit 14, they must not touch the IODI, window or codes.
TEST_F(WaasMgrTest, UnknownTypesChangeNothing)
{
    mgr.SetIonoWindow(40, 40.0f, -160.0f);
    Send(Mask(40, 0, 2, [](int, int) { return true; }));
    for (u8 type : {1, 2, 7, 10, 17, 25, 27, 62, 63})
    {
        SbasMsg m(40, type);
        for (u32 bit = 14; bit + 32 <= 250; bit += 32)
        {
            m.Put(bit, 32, 0xA5C3F00Fu ^ bit);
        }
        Send(m);
    }
    EXPECT_EQ(mgr.GetIodi(), 2u);
    EXPECT_TRUE(mgr.IsWindowSet());
    EXPECT_EQ(mgr.GetCell(0, 0).code, Code(2, 0, 1));
}

// ---------------------------------------------------------------------------------------------
// Slant delays against an independent double-precision evaluation of DO-229 appendix A.

namespace
{
// A grid point as the reference sees it: whether it is monitored, and its vertical delay in
// metres.
struct GridPoint
{
    bool monitored;
    double delay; // m
};

// Double-precision slant ionospheric delay for a user at (lat, lon), over a grid given as a
// function of integer grid latitude and longitude.
class Do229
{
public:
    Do229(double lat, double lon, std::function<GridPoint(int, int)> grid)
        : m_lat(lat), m_lon(lon), m_grid(grid)
    {
    }

    // False when the pierce point has no usable cell.
    bool Delay(double az, double el, double* metres, double* pierceLat) const
    {
        double e = el * kDeg;
        double a = az * kDeg;
        // psi is the earth-central angle between user and pierce point on the thin shell.
        // 0.9479796 is the DO-229 ratio of earth radius to shell radius.
        double psi = kPi / 2 - e - std::asin(0.9479796 * std::cos(e));
        double phi = m_lat * kDeg;
        double pl =
            std::asin(std::sin(phi) * std::cos(psi) + std::cos(phi) * std::sin(psi) * std::cos(a));
        double plon = m_lon * kDeg + std::asin(std::sin(psi) * std::sin(a) / std::cos(pl));
        pl /= kDeg;
        plon /= kDeg;
        *pierceLat = pl;
        // North of 55 degrees the grid points lie at 55, 65, 75 and every 10 degrees of
        // longitude.
        bool wide = pl >= 55.0;
        double spacing = wide ? 10.0 : 5.0;
        double lat0 =
            wide ? 55.0 + std::floor((pl - 55.0) / 10.0) * 10.0 : std::floor(pl / 5.0) * 5.0;
        // lat0 and lon0 are the cell's south-west corner, found by flooring. x and y are the
        // pierce point's fractions across the cell in latitude and longitude, each in [0, 1).
        double lon0 = std::floor(plon / spacing) * spacing;
        double x = (pl - lat0) / spacing;
        double y = (plon - lon0) / spacing;
        // Corners counter-clockwise from the south-west.
        double corner[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}}; // (x, y)
        GridPoint p[4];
        // missing keeps the last unmonitored corner, which matters only when exactly one corner is
        // missing.
        int missing = -1;
        int count = 0;
        for (int k = 0; k < 4; ++k)
        {
            p[k] = m_grid(static_cast<int>(lat0 + corner[k][0] * spacing),
                          static_cast<int>(lon0 + corner[k][1] * spacing));
            if (p[k].monitored)
            {
                ++count;
            }
            else
            {
                missing = k;
            }
        }
        double vertical = 0.0;
        // With four corners the weights are bilinear; at x = y = 0.5 each corner weighs a quarter.
        if (count == 4)
        {
            vertical = (1 - x) * (1 - y) * p[0].delay + (1 - x) * y * p[1].delay +
                       x * y * p[2].delay + x * (1 - y) * p[3].delay;
        }
        else if (count == 3)
        {
            // Barycentric weights by solving for the point in the three corners' triangle.
            int idx[3];
            int n = 0;
            for (int k = 0; k < 4; ++k)
            {
                if (k != missing)
                {
                    idx[n++] = k;
                }
            }
            double x1 = corner[idx[0]][0], y1 = corner[idx[0]][1];
            double x2 = corner[idx[1]][0], y2 = corner[idx[1]][1];
            double x3 = corner[idx[2]][0], y3 = corner[idx[2]][1];
            // Barycentric weights within the three remaining corners. A point on or outside the
            // triangle's edges (any weight 0 or below) gives no delay.
            double det = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
            double w1 = ((y2 - y3) * (x - x3) + (x3 - x2) * (y - y3)) / det;
            double w2 = ((y3 - y1) * (x - x3) + (x1 - x3) * (y - y3)) / det;
            double w3 = 1 - w1 - w2;
            if (!(w1 > 0 && w2 > 0 && w3 > 0))
            {
                return false;
            }
            vertical = w1 * p[idx[0]].delay + w2 * p[idx[1]].delay + w3 * p[idx[2]].delay;
        }
        else
        {
            // Two or more corners missing: no delay.
            return false;
        }
        // The obliquity factor scales vertical delay to slant. At el 90 it is 1 / sqrt(1 - 0) = 1,
        // and it grows as elevation drops.
        double f = 1.0 / std::sqrt(1.0 - std::pow(0.9479796 * std::cos(e), 2));
        *metres = f * vertical;
        return true;
    }

private:
    double m_lat;
    double m_lon;
    std::function<GridPoint(int, int)> m_grid;
};

// A delay count per grid point in 20..419, so it fits the 9-bit field. For (35, -150): (125 * 3 +
// 30 / 5 * 7) % 400 + 20 = 417 % 400 + 20 = 37.
u32 DelayCount(int lat, int lon)
{
    return static_cast<u32>((lat + 90) * 3 + (lon + 180) / 5 * 7) % 400 + 20;
}
} // namespace

// Each case fills bands 0 and 1 (longitudes -180 to -105) with DelayCount, marking one chosen
// point unmonitored with GIVEI 15. The reference sees the same grid at 0.125 m per count. Both
// must agree on usability and, when usable, on the delay within 2e-4 relative plus 1 mm.
TEST_F(WaasMgrTest, SlantDelaysAgreeWithAnIndependentEvaluation)
{
    struct Case
    {
        const char* name;
        double lat, lon;      // user
        int missLat, missLon; // a grid point not monitored (1000: none)
        double az, el;
        bool usable;
    };
    const Case cases[] = {
        {"four corners", 37.3, -151.2, 1000, 0, 30.0, 40.0, true},
        {"overhead", 37.3, -151.2, 1000, 0, 0.0, 90.0, true},
        {"south-east corner missing, point inside", 37.3, -151.2, 35, -150, 300.0, 45.0, true},
        {"south-east corner missing, point outside", 37.3, -151.2, 35, -150, 210.0, 60.0, false},
        {"south-west corner missing, point inside", 37.3, -151.2, 35, -155, 60.0, 70.0, true},
        {"south-west corner missing, point outside", 37.3, -151.2, 35, -155, 210.0, 60.0, false},
        {"north-east corner missing, point inside", 37.3, -151.2, 40, -150, 210.0, 60.0, true},
        {"north-east corner missing, point outside", 37.3, -151.2, 40, -150, 60.0, 70.0, false},
        {"north-west corner missing, point inside", 37.3, -151.2, 40, -155, 250.0, 70.0, true},
        {"north-west corner missing, point outside", 37.3, -151.2, 40, -155, 300.0, 45.0, false},
        {"above 55 degrees: 10-degree cells", 47.0, -158.0, 1000, 0, 0.0, 15.0, true},
        {"10-degree cells, far corner missing", 47.0, -158.0, 65, -150, 0.0, 15.0, true},
        {"10-degree cells, near corner missing", 47.0, -158.0, 55, -160, 0.0, 15.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeWaasMgr sbas;
        // Assigning a default-constructed manager clears whatever the previous case left.
        mgr = sbas;
        mgr.SetIonoWindow(40, static_cast<f32>(c.lat), static_cast<f32>(c.lon));
        auto givei = [&](int lat, int lon) -> u32
        { return lat == c.missLat && lon == c.missLon ? 15u : 3u; };
        FillBand(0, 1, DelayCount, givei);
        FillBand(1, 1, DelayCount, givei);
        // The reference gets the user position rounded through f32, as the manager does, so both
        // start from the same point.
        Do229 reference(static_cast<f32>(c.lat), static_cast<f32>(c.lon),
                        [&](int lat, int lon) {
                            return GridPoint{givei(lat, lon) < 15, 0.125 * DelayCount(lat, lon)};
                        });
        double expected = 0.0;
        double pierceLat = 0.0;
        bool usable = reference.Delay(c.az, c.el, &expected, &pierceLat);
        f32 delay = -1.0f;
        bool got = mgr.GetIonoDelay(static_cast<f32>(c.az), static_cast<f32>(c.el), &delay);
        EXPECT_EQ(usable, c.usable) << "pierce latitude " << pierceLat;
        ASSERT_EQ(got, usable);
        if (usable)
        {
            EXPECT_NEAR(delay, expected, 2e-4 * expected + 1e-3);
        }
    }
}

TEST_F(WaasMgrTest, AWindowMissIsLoggedOnlyAboveNineDegrees)
{
    logger.enableAll();
    // A window at 62 N 4.9 E with no mask or corrections sent, so every look misses. Only a miss
    // above nine degrees of elevation logs a warning naming the satellite, elevation and azimuth.
    mgr.SetIonoWindow(42, 62.0f, 4.9f);
    f32 delay = 0.0f;
    EXPECT_FALSE(mgr.GetIonoDelay(90.0f, 5.0f, &delay));
    EXPECT_EQ(host.logText().find("WAASDATA Warning"), std::string::npos);
    EXPECT_FALSE(mgr.GetIonoDelay(90.0f, 10.0f, &delay));
    EXPECT_NE(host.logText().find("not in range for satellite #42, elev=10.0, az=90.0"),
              std::string::npos);
    // Near the pole the pierce point is not a number: a miss, not a fault.
    mgr.SetIonoWindow(42, 89.9f, 0.0f);
    EXPECT_FALSE(mgr.GetIonoDelay(90.0f, 20.0f, &delay));
}

// The window keeps its cells when a move leaves its origin in place (40 to 41 N, -160 to -159). It
// clears them to not monitored when the origin changes (46 N).
TEST_F(WaasMgrTest, AMovedWindowForgetsItsCells)
{
    mgr.SetIonoWindow(40, 40.0f, -160.0f);
    FillBand(0, 1, DelayCount, [](int, int) { return 2u; });
    EXPECT_EQ(mgr.GetCell(0, 0).givei, 2u);
    mgr.SetIonoWindow(40, 41.0f, -159.0f); // same origin
    EXPECT_EQ(mgr.GetCell(0, 0).givei, 2u);
    mgr.SetIonoWindow(40, 46.0f, -159.0f);
    EXPECT_EQ(mgr.GetCell(0, 0).givei, static_cast<u32>(VnPeWaasMgr::kNotMonitored));
}

namespace
{
// A reference position that is no place gives no window, whatever window there was.
TEST_F(WaasMgrTest, APositionOffTheGlobeGivesNoWindow)
{
    // NaN, infinite and far out-of-range latitudes or longitudes each unset an existing window,
    // and a mask sent afterwards does not make the delay lookup succeed.
    const f32 cases[][2] = {{NAN, 10.0f}, {10.0f, INFINITY}, {1e10f, 10.0f}, {10.0f, -4e9f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(std::vector<f32>{c[0], c[1]}));
        mgr.SetIonoWindow(40, 40.0f, -160.0f);
        ASSERT_TRUE(mgr.IsWindowSet());
        mgr.SetIonoWindow(40, c[0], c[1]);
        EXPECT_FALSE(mgr.IsWindowSet());
        Send(Mask(40, 0, 2, [](int, int) { return true; }));
        f32 delay = 0.0f;
        EXPECT_FALSE(mgr.GetIonoDelay(90.0f, 45.0f, &delay));
    }
}
} // namespace
