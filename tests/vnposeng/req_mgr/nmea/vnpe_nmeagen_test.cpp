// The standard sentences GGA, GSV, GSA and RMC, and their order within an epoch.
#include "support/engine/FakeHost.h"
#include "support/engine/NmeaCheck.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "vnposeng/req_mgr/vnpe_lookangles.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"

using namespace VnTest;

namespace
{
// A record with time and date but no position. Its 789 ms print as ".79" in every sentence's time
// field, and hdop 99.0 is the value shown without a fix.
VN_FIX_STATUS baseFix()
{
    VN_FIX_STATUS f;
    std::memset(&f, 0, sizeof(f));
    f.utcYear = 2026;
    f.utcMonth = 12;
    f.utcDay = 14;
    f.utcHour = 12;
    f.utcMinute = 34;
    f.utcSecond = 56;
    f.utcMillisecond = 789;
    f.hdop = 99.0;
    return f;
}

// Latitude -33.5 prints as "3330.000000,S": 33 degrees plus 0.5 * 60 = 30 minutes. Longitude
// 151.25 gives 15115 the same way.
VN_FIX_STATUS positionFix()
{
    VN_FIX_STATUS f = baseFix();
    f.posValid = 1;
    f.latitude = -33.5;
    f.longitude = 151.25;
    f.altitude = 5.4;
    f.hdop = 1.2;
    f.svUsedCount = 7;
    return f;
}

// Appends at svCount and advances it. measuredLevelDbm is held at -200, so GSV's signal field
// follows the smoothed level: -130 shows as 43 and -140 as 33 in the expectations below.
void addSv(VN_FIX_STATUS& f, i16 prn, i16 el, i16 az, u8 present, i16 smoothed)
{
    VnFixSvEntry& e = f.svTable[f.svCount++];
    e.prn = prn;
    e.elevationDeg = el;
    e.azimuthDeg = az;
    e.present = present;
    e.smoothedLevelDbm = smoothed;
    e.measuredLevelDbm = -200;
}

class NmeaStd : public EngineTest
{
protected:
    // One 200-byte buffer is shared by all helpers, so each call overwrites the last sentence.
    char buf[200];
    std::string gga(const VN_FIX_STATUS& f)
    {
        return nmeaBody(buf, VnPeNmeaGen::BuildGga(f, buf, sizeof(buf)));
    }
    std::string rmc(const VN_FIX_STATUS& f)
    {
        return nmeaBody(buf, VnPeNmeaGen::BuildRmc(f, buf, sizeof(buf)));
    }
    std::string gsa(const VN_FIX_STATUS& f)
    {
        return nmeaBody(buf, VnPeNmeaGen::BuildGsa(f, buf, sizeof(buf)));
    }
    std::string gsv(const VN_FIX_STATUS& f, u32 page, u32* pages)
    {
        const u32 n = VnPeNmeaGen::BuildGsv(f, page, buf, sizeof(buf), pages);
        // A zero length means no sentence was built; the raw buffer is returned so a check can see
        // it was left empty.
        return n == 0 ? std::string(buf) : nmeaBody(buf, n);
    }
};
} // namespace

TEST_F(NmeaStd, GgaPrintsPositionInDegreesAndMinutes)
{
    // Altitude is printed as whole metres with a ".0" tail: 5.4 becomes "005.0" and -12.6 becomes
    // "-13.0".
    EXPECT_EQ(gga(positionFix()),
              "$GPGGA,123456.79,3330.000000,S,15115.000000,E,1,07,1.2,005.0,M,0.0,M,,");
    VN_FIX_STATUS f = positionFix();
    f.latitude = 35.25;
    f.longitude = -139.125;
    f.altitude = -12.6;
    EXPECT_EQ(gga(f), "$GPGGA,123456.79,3515.000000,N,13907.500000,W,1,07,1.2,-13.0,M,0.0,M,,");
    f.latitude = 35.66; // 39.5999999... minutes: truncated, not rounded
    // Offset 17 skips "$GPGGA,123456.79," to the latitude field, and 14 characters cover it and
    // its hemisphere.
    EXPECT_EQ(gga(f).substr(17, 14), "3539.599999,N,");
}

// A position that no satellite made this epoch (the filter carried it on) is no GPS fix: GGA
// calls it an estimate, as RMC does with its mode.
TEST_F(NmeaStd, GgaWithoutSatellitesUsedIsAnEstimate)
{
    VN_FIX_STATUS f = positionFix();
    f.svUsedCount = 0;
    // Quality 6 and a used count of "00"; the position fields are still printed.
    EXPECT_EQ(gga(f), "$GPGGA,123456.79,3330.000000,S,15115.000000,E,6,00,1.2,005.0,M,0.0,M,,");
}

TEST_F(NmeaStd, GgaWithoutPositionKeepsOnlyTimeCountAndHdop)
{
    VN_FIX_STATUS f = baseFix();
    f.svUsedCount = 3;
    // Without a position every coordinate and altitude field is empty, and the 99.0 hdop is
    // printed as given.
    EXPECT_EQ(gga(f), "$GPGGA,123456.79,,,,,0,03,99.0,,M,,M,,");
}

TEST_F(NmeaStd, TimeRoundsToHundredthsWithCarries)
{
    struct Row
    {
        u16 h, m, s;
        i16 ms;
        const char* text;
    } rows[] = {
        {12, 0, 0, 4, "120000.00"},     {12, 0, 0, 5, "120000.01"},
        {12, 0, 59, 996, "120100.00"},  {12, 59, 59, 995, "130000.00"},
        {23, 59, 59, 996, "000000.00"},
    };
    // The rows cover these cases: 4 ms rounds down to .00 and 5 ms up to .01; 59.996 s carries
    // into the next minute and 59:59.995 into the next hour; 23:59:59.996 wraps to 000000.00.
    // substr(7, 9) is the time field.
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.text);
        VN_FIX_STATUS f = baseFix();
        f.utcHour = r.h;
        f.utcMinute = r.m;
        f.utcSecond = r.s;
        f.utcMillisecond = r.ms;
        EXPECT_EQ(gga(f).substr(7, 9), r.text);
    }
}

// Past midnight by rounding, RMC carries the next day's date; its time and date then agree.
TEST_F(NmeaStd, RmcDateFollowsTheRoundingPastMidnight)
{
    struct Row
    {
        u16 y, mo, d;
        const char* date;
    } rows[] = {
        {2026, 12, 14, "151226"}, {2026, 12, 31, "010127"}, {2024, 2, 28, "290224"},
        {2023, 2, 28, "010323"},  {2026, 4, 30, "010526"},  {2100, 2, 28, "010300"},
    };
    // The rows cover the carry into a new month, a new year, a leap day (2024 keeps 29) and a
    // non-leap century (2100 goes to 0103).
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.date);
        VN_FIX_STATUS f = baseFix();
        f.utcYear = r.y;
        f.utcMonth = r.mo;
        f.utcDay = r.d;
        f.utcHour = 23;
        f.utcMinute = 59;
        f.utcSecond = 59;
        f.utcMillisecond = 997;
        EXPECT_EQ(rmc(f), std::string("$GPRMC,000000.00,V,,,,,,,") + r.date + ",,N");
    }
    // Without a carry the date stays as recorded; 994 ms rounds to .99, not to the next second.
    VN_FIX_STATUS f = baseFix();
    f.utcMillisecond = 994;
    EXPECT_EQ(rmc(f), "$GPRMC,123456.99,V,,,,,,,141226,,N");
}

TEST_F(NmeaStd, RmcSpeedAndCourseFieldsByValidity)
{
    struct Row
    {
        u8 speedValid, courseValid;
        const char* tail;
    } rows[] = {
        {1, 1, "012.3,359.9,141226,,A"},
        {1, 0, "012.3,,141226,,A"},
        {0, 1, ",359.9,141226,,A"},
        {2, 2, ",,141226,,A"}, // only 1 counts as valid
    };
    for (const Row& r : rows)
    {
        // Speed 12.34 and course 359.94 print as "012.3" and "359.9"; an invalid field is empty
        // but its comma stays.
        SCOPED_TRACE(r.tail);
        VN_FIX_STATUS f = positionFix();
        f.speedValid = r.speedValid;
        f.speedKnots = 12.34;
        f.courseValid = r.courseValid;
        f.courseDeg = 359.94;
        EXPECT_EQ(rmc(f), std::string("$GPRMC,123456.79,A,3330.000000,S,15115.000000,E,") + r.tail);
    }
}

// Speed and course round to the nearest tenth, from values whose binary form lies just below the
// decimal one; a course stays in [0, 360) and a speed is never negative.
TEST_F(NmeaStd, RmcSpeedAndCourseRoundToTenths)
{
    struct Row
    {
        f64 knots, course;
        const char* fields;
    } rows[] = {
        {3.4, 270.2, "003.4,270.2"},     {0.05, 0.04, "000.1,000.0"},
        {12.349, 359.96, "012.3,000.0"}, // a course that rounds to a full circle is 0
        {-0.04, -0.5, "000.0,359.5"},    // noise around standstill; a course below 0
        {-2.0, 720.25, "000.0,000.3"},   {999.95, 359.949, "1000.0,359.9"},
    };
    for (const Row& r : rows)
    {
        // Traced through the rows: 359.96 rounds to 360.0 and wraps to 000.0; a course of -0.5
        // becomes 359.5 and 720.25 becomes 0.25, shown as 000.3; negative speeds clamp to 000.0;
        // 999.95 widens the field to "1000.0".
        SCOPED_TRACE(r.fields);
        VN_FIX_STATUS f = positionFix();
        f.speedValid = 1;
        f.speedKnots = r.knots;
        f.courseValid = 1;
        f.courseDeg = r.course;
        EXPECT_EQ(rmc(f), std::string("$GPRMC,123456.79,A,3330.000000,S,15115.000000,E,") +
                              r.fields + ",141226,,A");
    }
}

TEST_F(NmeaStd, RmcStatusAndMode)
{
    VN_FIX_STATUS f = positionFix();
    f.svUsedCount = 0;
    // A carried-on position keeps its coordinates but status V and mode E. Speed and course are
    // empty because positionFix leaves their validity at zero.
    EXPECT_EQ(rmc(f), "$GPRMC,123456.79,V,3330.000000,S,15115.000000,E,,,141226,,E");
    // No position gives status V and mode N.
    EXPECT_EQ(rmc(baseFix()), "$GPRMC,123456.79,V,,,,,,,141226,,N");
}

TEST_F(NmeaStd, GsvPagesOfFourUpToTwelveSatellites)
{
    VN_FIX_STATUS f = baseFix();
    for (i16 i = 0; i < 9; ++i)
    {
        addSv(f, static_cast<i16>(i + 1), static_cast<i16>(10 + i), static_cast<i16>(100 + i), 1,
              -130);
    }
    u32 pages = 0;
    // Nine satellites make three pages of four; the last page holds one entry.
    EXPECT_EQ(gsv(f, 0, &pages),
              "$GPGSV,3,1,09,01,10,100,43,02,11,101,43,03,12,102,43,04,13,103,43");
    EXPECT_EQ(pages, 3u);
    EXPECT_EQ(gsv(f, 1, &pages),
              "$GPGSV,3,2,09,05,14,104,43,06,15,105,43,07,16,106,43,08,17,107,43");
    EXPECT_EQ(gsv(f, 2, &pages), "$GPGSV,3,3,09,09,18,108,43");
    for (i16 i = 9; i < 13; ++i)
    {
        addSv(f, static_cast<i16>(i + 1), 20, 200, 1, -130);
    }
    // With 13 satellites the total field says 12 and the thirteenth is never shown. Page index 3
    // is past the end and yields nothing.
    EXPECT_EQ(gsv(f, 2, &pages),
              "$GPGSV,3,3,12,09,18,108,43,10,20,200,43,11,20,200,43,12,20,200,43");
    EXPECT_EQ(gsv(f, 3, &pages), "");
}

TEST_F(NmeaStd, GsvEntryFields)
{
    VN_FIX_STATUS f = baseFix();
    addSv(f, 5, 0, 0, 1, -140);     // no look angles
    addSv(f, 40, 33, 200, 0, -140); // SBAS, not present
    addSv(f, 52, 10, 10, 1, -140);  // not a satellite id: nothing
    addSv(f, 0, 10, 10, 1, -140);
    u32 pages = 0;
    // Elevation and azimuth both 0 print as empty, and an absent satellite has an empty signal
    // field. Ids 52 and 0 are left out entirely, yet the total still counts all four table
    // entries.
    EXPECT_EQ(gsv(f, 0, &pages), "$GPGSV,1,1,04,05,,,33,40,33,200,");
}

// Before the range-aid generator knows a satellite the record marks its look angles as unknown;
// GSV leaves them empty rather than claim elevation 1 and azimuth 0. Angles that differ from the
// marker in either value are real.
TEST_F(NmeaStd, GsvLeavesUnknownLookAnglesEmpty)
{
    VN_FIX_STATUS f = baseFix();
    addSv(f, 7, VNPE_NO_LOOK_ELEVATION_DEG, VNPE_NO_LOOK_AZIMUTH_DEG, 1, -135);
    addSv(f, 9, 1, 1, 1, -135);
    addSv(f, 12, 0, 90, 1, -135);
    u32 pages = 0;
    // Only the exact marker pair empties the angles: 1/1 prints as "01,001" and 0/90 as "00,090".
    EXPECT_EQ(gsv(f, 0, &pages), "$GPGSV,1,1,03,07,,,38,09,01,001,38,12,00,090,38");
}

TEST_F(NmeaStd, GsaListsTheFirstTwelveUsedSatellites)
{
    VN_FIX_STATUS f = positionFix();
    // GPS mask bit n is PRN n + 1, so bits 0, 4 and 31 give 01, 05 and 32. SBAS bit n is PRN n +
    // 33, so bit 2 gives 35. Mode 3 follows from having used satellites.
    f.gpsUsedMask = (1u << 0) | (1u << 4) | (1u << 31);
    f.sbasUsedMask = 1u << (35 - 33);
    EXPECT_EQ(gsa(f), "$GPGSA,A,3,01,05,32,35,,,,,,,,,2.7,1.2,2.4");
    // The 14 GPS bits fill all 12 fields, so no SBAS id is reached.
    f.gpsUsedMask = 0x3FFF; // 14 satellites: the first 12 fill the fields
    f.sbasUsedMask = 0x7FFFF;
    EXPECT_EQ(gsa(f), "$GPGSA,A,3,01,02,03,04,05,06,07,08,09,10,11,12,2.7,1.2,2.4");
    // With no used satellites the mode is 1 and all twelve id fields are empty.
    EXPECT_EQ(gsa(baseFix()), "$GPGSA,A,1,,,,,,,,,,,,,220.8,99.0,198.0");
}

// An epoch whose position no satellite made: GGA says an estimate from 00, RMC V, and GSA no
// fix, whatever satellites still hold range aiding.
TEST_F(NmeaStd, EverySentenceOfAPositionWithoutSatellitesSaysNoFix)
{
    VN_FIX_STATUS f = positionFix();
    f.svUsedCount = 0;
    f.gpsUsedMask = (1u << 2) | (1u << 6) | (1u << 7);
    EXPECT_EQ(gga(f), "$GPGGA,123456.79,3330.000000,S,15115.000000,E,6,00,1.2,005.0,M,0.0,M,,");
    // The used masks are ignored once svUsedCount is 0: mode 1 and no ids.
    EXPECT_EQ(gsa(f), "$GPGSA,A,1,,,,,,,,,,,,,2.7,1.2,2.4");
    EXPECT_EQ(rmc(f).substr(0, 19), "$GPRMC,123456.79,V,");
}

TEST_F(NmeaStd, NextGivesGgaGsvPagesGsaRmcThenDone)
{
    VN_FIX_STATUS f = positionFix();
    for (i16 i = 0; i < 6; ++i)
    {
        addSv(f, static_cast<i16>(i + 1), 30, 90, 1, -130);
    }
    VnPeNmeaGen gen;
    std::vector<std::pair<u32, std::string>> got;
    // The cap of 8 calls stops a generator that never reports done. Six satellites make two GSV
    // pages, and the kinds 1, 2, 4 and 8 come in that order.
    for (int i = 0; i < 8 && !gen.IsDone(); ++i)
    {
        // Preset to 99 so each call must overwrite the length.
        u32 length = 99;
        const u32 kind = gen.Next(f, buf, sizeof(buf), &length);
        got.emplace_back(kind, nmeaBody(buf, length).substr(0, 12));
    }
    const std::vector<std::pair<u32, std::string>> want = {
        {1, "$GPGGA,12345"}, {2, "$GPGSV,2,1,0"}, {2, "$GPGSV,2,2,0"},
        {4, "$GPGSA,A,3,,"}, {8, "$GPRMC,12345"},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(gen.IsDone());
    // Begin restarts the sequence at GGA.
    gen.Begin();
    EXPECT_FALSE(gen.IsDone());
    EXPECT_EQ(gen.Next(f, buf, sizeof(buf)), 1u);
}

TEST_F(NmeaStd, NoSatellitesGiveAnEmptyGsv)
{
    VnPeNmeaGen gen;
    const VN_FIX_STATUS f = baseFix();
    u32 length = 99;
    EXPECT_EQ(gen.Next(f, buf, sizeof(buf), &length), 1u);
    EXPECT_EQ(gen.Next(f, buf, sizeof(buf), &length), 2u);
    // With no satellites the GSV step still occurs as kind 2, but it writes nothing.
    EXPECT_EQ(length, 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(gen.Next(f, buf, sizeof(buf), &length), 4u);
    EXPECT_EQ(gen.Next(f, buf, sizeof(buf), &length), 8u);
    EXPECT_TRUE(gen.IsDone());
}

// Host records reach the sentences unscreened: no value may write past the buffer. A sentence
// that does not fit is dropped with a log line.
TEST_F(NmeaStd, OutlandishValuesNeverPassTheBuffer)
{
    // Logging is switched on so a dropped sentence reports itself in the host log.
    logger.enableAll();
    const f64 inf = std::numeric_limits<f64>::infinity();
    const f64 values[] = {std::nan(""), inf, -inf, 1e300, -1e300, 2147483648.0};
    for (f64 v : values)
    {
        SCOPED_TRACE(v);
        VN_FIX_STATUS f = positionFix();
        f.latitude = v;
        f.longitude = v;
        f.altitude = v;
        f.hdop = v;
        f.speedValid = 1;
        f.courseValid = 1;
        f.speedKnots = v;
        f.courseDeg = v;
        // Out-of-range time fields are combined with the non-finite and huge values in the same
        // record.
        f.utcMillisecond = -32768;
        f.utcHour = 65535;
        for (int kind = 0; kind < 3; ++kind)
        {
            GuardedBuffer<80> g;
            const u32 n = kind == 0   ? VnPeNmeaGen::BuildGga(f, g.data(), g.size())
                          : kind == 1 ? VnPeNmeaGen::BuildRmc(f, g.data(), g.size())
                                      : VnPeNmeaGen::BuildGsa(f, g.data(), g.size());
            EXPECT_TRUE(g.guardIntact());
            // A nonzero length must still form a sentence nmeaBody accepts; a zero length must
            // leave an empty string.
            if (n != 0)
            {
                nmeaBody(g.data(), n);
            }
            else
            {
                EXPECT_STREQ(g.data(), "");
            }
        }
    }
    VN_FIX_STATUS f = positionFix();
    // Altitude 1e300 alone is enough to make GGA overflow 200 bytes.
    f.altitude = 1e300;
    host.clearLog();
    EXPECT_EQ(VnPeNmeaGen::BuildGga(f, buf, sizeof(buf)), 0u);
    EXPECT_STREQ(buf, "");
    ASSERT_FALSE(host.logTexts().empty());
    EXPECT_NE(host.logTexts().back().find("NMEA GGA does not fit in 200 bytes"), std::string::npos);
}
