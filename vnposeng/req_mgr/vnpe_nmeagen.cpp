// The standard sentences GGA, GSV, GSA and RMC, and their order within an epoch.
#include "vnposeng/req_mgr/vnpe_nmeagen.h"

#include <cmath>

#include "vninc_intconv.h"
#include "vnposeng/req_mgr/vnpe_lookangles.h"
#include "vnposeng/req_mgr/vnpe_nmeatext.h"
#include "vnposeng/req_mgr/vnpe_satmask.h"

namespace
{
// GGA's fix quality with a valid position: a GPS fix, or an estimate that no satellite made (the
// filter's position carried on), which NMEA 0183 calls estimated (dead reckoning).
const int kGgaQualityGps = 1;
const int kGgaQualityEstimated = 6;
// GSA's mode: 3-D fix, no fix.
const int kGsaMode3d = 3;
const int kGsaModeNone = 1;
// A course of a full circle is 0.
const f64 kFullCircleDeg = 360.0;
// GSA's PDOP and VDOP as multiples of the HDOP.
const f64 kPdopPerHdop = 2.23;
const f64 kVdopPerHdop = 2.0;
// Next tests the sentence bits in this order.
const u32 kNextOrder[] = {VNPE_NMEA_GGA, VNPE_NMEA_RMC, VNPE_NMEA_GSA, VNPE_NMEA_GSV};

// RMC's speed or course rounded to the nearest tenth, as "integer part . tenth". A course is
// first brought into [0, 360) and one that rounds up to 360.0 reads 000.0; a negative speed is
// the filter's noise around standstill and reads 000.0.
struct Tenths
{
    long whole;
    long tenth;

    static Tenths Speed(f64 knots)
    {
        return Of(VnRoundI32((knots > 0.0 ? knots : 0.0) * kPerUnit));
    }
    static Tenths Course(f64 deg)
    {
        const f64 reduced = deg - std::floor(deg / kFullCircleDeg) * kFullCircleDeg;
        return Of(VnRoundI32(reduced * kPerUnit) % kFullCircleTenths);
    }

private:
    static const i32 kPerUnit = 10;
    static const i32 kFullCircleTenths = 3600;

    static Tenths Of(i32 tenths) { return {tenths / kPerUnit, tenths % kPerUnit}; }
};

void AddTime(VnPeNmeaText& t, const char* head, const VnPeNmeaClock& c)
{
    t.Add("%s,%02hd%02hd%02hd.%02hd,", head, c.hh, c.mm, c.ss, c.cs);
}

void AddOptionalTenths(VnPeNmeaText& t, u8 valid, const Tenths& v)
{
    if (valid == 1)
    {
        t.Add("%03ld.%01ld", v.whole, v.tenth);
    }
    t.Add(",");
}

// The record marks a satellite the engine has no look angles for; GSV then leaves them empty.
bool LookAnglesKnown(const VnFixSvEntry& e)
{
    const bool none = e.elevationDeg == 0 && e.azimuthDeg == 0;
    const bool noEntry =
        e.elevationDeg == VNPE_NO_LOOK_ELEVATION_DEG && e.azimuthDeg == VNPE_NO_LOOK_AZIMUTH_DEG;
    return !none && !noEntry;
}
} // namespace

void VnPeNmeaGen::Begin()
{
    m_bit = VNPE_NMEA_GGA;
    m_page = 0;
    m_done = 0;
}

u32 VnPeNmeaGen::Next(const VN_FIX_STATUS& fix, char* buffer, u32 size, u32* length)
{
    u32 kind = VNPE_NMEA_OTHER;
    for (u32 k : kNextOrder)
    {
        if (m_bit & k)
        {
            kind = k;
            break;
        }
    }
    u32 n = 0;
    switch (kind)
    {
    case VNPE_NMEA_GGA:
        n = BuildGga(fix, buffer, size);
        break;
    case VNPE_NMEA_RMC:
        n = BuildRmc(fix, buffer, size);
        break;
    case VNPE_NMEA_GSA:
        n = BuildGsa(fix, buffer, size);
        break;
    case VNPE_NMEA_GSV:
    {
        u32 pages = 0;
        n = BuildGsv(fix, m_page, buffer, size, &pages);
        if (++m_page < pages)
        {
            if (length)
            {
                *length = n;
            }
            return kind;
        }
        m_page = 0;
        break;
    }
    default:
        VnPeNmeaText(buffer, size).Empty();
        m_done = 1;
        break;
    }
    if (length)
    {
        *length = n;
    }
    if (kind != VNPE_NMEA_OTHER)
    {
        m_bit <<= 1;
        m_done = (m_bit & kAllKinds) == 0 ? 1 : 0;
    }
    return kind;
}

u32 VnPeNmeaGen::BuildGga(const VN_FIX_STATUS& fix, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    AddTime(t, "$GPGGA", VnPeNmeaClock(fix));
    if (fix.posValid)
    {
        const VnPeNmeaAngle lat(fix.latitude, 'N', 'S');
        const VnPeNmeaAngle lon(fix.longitude, 'E', 'W');
        t.Add("%02ld%02ld.%06ld,%c,", lat.degrees, lat.minutes, lat.millionths, lat.hemisphere);
        t.Add("%03ld%02ld.%06ld,%c,%1d,%02d,", lon.degrees, lon.minutes, lon.millionths,
              lon.hemisphere, fix.svUsedCount > 0 ? kGgaQualityGps : kGgaQualityEstimated,
              fix.svUsedCount);
        // The altitude is the ellipsoidal height: a geoid separation of 0.0 says so, where an
        // empty field would make a reader add a geoid model of its own.
        t.Add("%.1f,%03.0f.0,M,0.0,M,,", fix.hdop, fix.altitude);
    }
    else
    {
        t.Add(",,,,%1d,%02d,%.1f,,M,,M,,", 0, fix.svUsedCount, fix.hdop);
    }
    return t.Finish("GGA");
}

u32 VnPeNmeaGen::BuildGsv(const VN_FIX_STATUS& fix, u32 page, char* buffer, u32 size, u32* pages)
{
    VnPeNmeaText t(buffer, size);
    const u32 n = fix.svCount < kGsvMax ? fix.svCount : static_cast<u32>(kGsvMax);
    *pages = (n + kGsvPerPage - 1) / kGsvPerPage;
    if (page >= *pages)
    {
        return t.Empty();
    }
    t.Add("$GPGSV,%01d,%01d,%02d", static_cast<int>(*pages), static_cast<int>(page + 1),
          static_cast<int>(n));
    const u32 end = (page + 1) * kGsvPerPage < n ? (page + 1) * kGsvPerPage : n;
    for (u32 i = page * kGsvPerPage; i < end; ++i)
    {
        const VnFixSvEntry& e = fix.svTable[i];
        if (!VnPeSatIsKnown(e.prn))
        {
            continue;
        }
        t.Add(",%02d", e.prn);
        if (LookAnglesKnown(e))
        {
            t.Add(",%02d,%03d", e.elevationDeg, e.azimuthDeg);
        }
        else
        {
            t.Add(",,");
        }
        if (e.present)
        {
            t.Add(",%02d", e.smoothedLevelDbm + VNPE_NMEA_CNO_OFFSET_DB);
        }
        else
        {
            t.Add(",");
        }
    }
    return t.Finish("GSV");
}

u32 VnPeNmeaGen::BuildGsa(const VN_FIX_STATUS& fix, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    // A position no satellite made this epoch is no fix, as GGA (quality 6, 00) and RMC (V) say:
    // the range-aided satellites of the used masks were not used for it.
    const bool fixed = fix.posValid && fix.svUsedCount > 0;
    t.Add("$GPGSA,A,%d", fixed ? kGsaMode3d : kGsaModeNone);
    u32 fields = 0;
    for (u32 sat = VNPE_SAT_FIRST_GPS; fixed && sat <= VNPE_SAT_LAST && fields < kGsaFields; ++sat)
    {
        if (VnPeSatInMasks(fix.gpsUsedMask, fix.sbasUsedMask, sat))
        {
            t.Add(",%02d", static_cast<int>(sat));
            ++fields;
        }
    }
    for (; fields < kGsaFields; ++fields)
    {
        t.Add(",");
    }
    t.Add(",%02.1lf,%02.1lf,%02.1lf", fix.hdop * kPdopPerHdop, fix.hdop, fix.hdop * kVdopPerHdop);
    return t.Finish("GSA");
}

u32 VnPeNmeaGen::BuildRmc(const VN_FIX_STATUS& fix, char* buffer, u32 size)
{
    VnPeNmeaText t(buffer, size);
    const VnPeNmeaClock clock(fix);
    const VnPeNmeaDate date(fix, clock.nextDay);
    char status = 'V';
    char mode = 'N';
    AddTime(t, "$GPRMC", clock);
    if (fix.posValid)
    {
        status = fix.svUsedCount > 0 ? 'A' : 'V';
        mode = fix.svUsedCount < 1 ? 'E' : 'A';
        const VnPeNmeaAngle lat(fix.latitude, 'N', 'S');
        const VnPeNmeaAngle lon(fix.longitude, 'E', 'W');
        t.Add("%c,%02ld%02ld.%06ld,%c,", status, lat.degrees, lat.minutes, lat.millionths,
              lat.hemisphere);
        t.Add("%03ld%02ld.%06ld,%c,", lon.degrees, lon.minutes, lon.millionths, lon.hemisphere);
        AddOptionalTenths(t, fix.speedValid, Tenths::Speed(fix.speedKnots));
        AddOptionalTenths(t, fix.courseValid, Tenths::Course(fix.courseDeg));
    }
    else
    {
        t.Add("%c,,,,,,,", status);
    }
    t.Add("%02d%02d%02d,,%c", date.day, date.month, date.year2, mode);
    return t.Finish("RMC");
}
