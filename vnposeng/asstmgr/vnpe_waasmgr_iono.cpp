// SBAS ionospheric grid: the window around the user, the grid point mask (type 18), the delay
// corrections (type 26) and the slant delay at a pierce point.
#include "vnposeng/asstmgr/vnpe_waasmgr.h"

#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"

namespace
{
const VnLogLevel kMsgLog = LOG_DEV03 + LOG_DEBUG;

// DO-229 IGP bands: eight columns 5 degrees apart per band, from 40 b - 180 degrees.
const i32 kBandStartDeg = -180;
const i32 kBandWidthDeg = 40;
const u32 kBandColumns = 8;
const u32 kMaskOffset = 24;
// A column at a multiple of 10 degrees.
const i8 kLatsTen[] = {-75, -65, -55, -50, -45, -40, -35, -30, -25, -20, -15, -10, -5, 0,
                       5,   10,  15,  20,  25,  30,  35,  40,  45,  50,  55,  65,  75};
// A column at an odd multiple of 5 degrees: -55..55 only.
const u32 kOddFirst = 2;
const u32 kOddCount = 23;
// Columns that also hold a polar point.
const i16 kNorthPoleColumns[] = {-180, -90, 0, 90};
const i16 kSouthPoleColumns[] = {-140, -50, 40, 130};
const i8 kPoleLatDeg = 85;

// Ionospheric shell: earth radius / (earth radius + 350 km).
const f32 kShellFactor = 0.9479796f;
// Above this latitude (degrees) the grid is 10 degrees wide.
const f32 kWideGridLat = 55.0f;
// Misses are worth a line only for satellites this high (degrees).
const f32 kMissLogElevation = 9.0f;
const f32 kDelayUnit = 0.125f; // m per grid delay count
const f32 kDeg2Rad = 0.017453292f;
const f32 kRad2Deg = 57.29578f;
const f32 kHalfPi = 1.5707964f;
// The globe's latitudes and longitudes, degrees.
const f32 kMaxLatDeg = 90.0f;
const f32 kMaxLonDeg = 180.0f;

bool InList(const i16* list, u32 count, i32 value)
{
    for (u32 k = 0; k < count; ++k)
    {
        if (list[k] == value)
        {
            return true;
        }
    }
    return false;
}

// The latitudes of a column, south to north; returns their count.
u32 ColumnLatitudes(i32 lonDeg, i32 lats[28])
{
    u32 n = 0;
    if (lonDeg % 10 != 0)
    {
        for (u32 k = 0; k < kOddCount; ++k)
        {
            lats[n++] = kLatsTen[kOddFirst + k];
        }
        return n;
    }
    if (InList(kSouthPoleColumns, 4, lonDeg))
    {
        lats[n++] = -kPoleLatDeg;
    }
    for (i8 lat : kLatsTen)
    {
        lats[n++] = lat;
    }
    if (InList(kNorthPoleColumns, 4, lonDeg))
    {
        lats[n++] = kPoleLatDeg;
    }
    return n;
}

i32 WrapLon(i32 deg)
{
    i32 r = deg % 360;
    return r < 0 ? r + 360 : r;
}
} // namespace

void VnPeWaasMgr::ResetGrid()
{
    for (Cell& cell : m_cells)
    {
        cell.delay = 0;
        cell.givei = kNotMonitored;
        cell.code = kNoCode;
    }
}

void VnPeWaasMgr::SetIonoWindow(u8 satByte, f32 latDeg, f32 lonDeg)
{
    // A position that is no place on the globe gives no window: its cells would be no grid points.
    if (!std::isfinite(latDeg) || !std::isfinite(lonDeg) || std::fabs(latDeg) > kMaxLatDeg ||
        std::fabs(lonDeg) > kMaxLonDeg)
    {
        m_windowSet = 0;
        m_originLat = 0.0f;
        m_originLon = 0.0f;
        ResetGrid();
        return;
    }
    const f32 margin = 4 * kCellDeg; // the user sits in the window's middle
    f32 originLat = std::floor(latDeg / kCellDeg) * kCellDeg - margin;
    f32 originLon = std::floor(lonDeg / kCellDeg) * kCellDeg - margin;
    // A moved window would pair its cells with other grid points: start them afresh.
    if (m_windowSet && (originLat != m_originLat || originLon != m_originLon))
    {
        ResetGrid();
    }
    m_satByte = satByte;
    m_userLat = latDeg;
    m_userLon = lonDeg;
    m_originLat = originLat;
    m_originLon = originLon;
    m_windowSet = 1;
}

bool VnPeWaasMgr::WindowCell(i32 latDeg, i32 lonDeg, u32* cell) const
{
    // Longitudes count eastward from the origin around the globe (the window may span 180).
    i32 dLat = latDeg - static_cast<i32>(m_originLat);
    i32 dLon = WrapLon(lonDeg - static_cast<i32>(m_originLon));
    i32 span = kGridSize * kCellDeg;
    if (dLat < 0 || dLat >= span || dLon >= span)
    {
        return false;
    }
    *cell = static_cast<u32>(dLat / kCellDeg) * kGridSize + static_cast<u32>(dLon / kCellDeg);
    return true;
}

void VnPeWaasMgr::TakeMask(u16 satellite)
{
    VNPE_LOG(kMsgLog, "Found WAASDATA SvId%d:Ion. grid point mask\n", static_cast<int>(satellite));
    m_iodi = Bits(22, 2);
    u32 band = Bits(18, 4);
    if (band >= kBands)
    {
        return;
    }
    u32 bit = kMaskOffset;
    u32 n = 0;
    for (u32 c = 0; c < kBandColumns; ++c)
    {
        i32 lon = kBandStartDeg + kBandWidthDeg * static_cast<i32>(band) + kCellDeg * c;
        i32 lats[28];
        u32 count = ColumnLatitudes(lon, lats);
        for (u32 k = 0; k < count; ++k)
        {
            bool masked = Bits(bit++, 1) != 0;
            u32 code = kNoCode;
            if (masked)
            {
                code = (n % kBlockPoints) << 8 | band << 4 | n / kBlockPoints;
                ++n;
            }
            u32 cell = 0;
            if (WindowCell(lats[k], lon, &cell))
            {
                m_cells[cell].code = static_cast<u16>(code);
            }
        }
    }
}

void VnPeWaasMgr::TakeCorrections(u16 satellite)
{
    VNPE_LOG(kMsgLog, "Found WAASDATA SvId%d:Ion. dly corrections\n", static_cast<int>(satellite));
    u32 band = Bits(14, 4);
    u32 block = Bits(18, 4);
    u32 iodi = Bits(217, 2);
    if (iodi != m_iodi)
    {
        for (Cell& cell : m_cells)
        {
            cell.givei = kNotMonitored;
        }
        return;
    }
    if (band >= kBands)
    {
        return;
    }
    for (u32 k = 0; k < kBlockPoints; ++k)
    {
        m_lastDelay[k] = static_cast<u16>(Bits(22 + 13 * k, 9));
        m_lastGivei[k] = static_cast<u16>(Bits(31 + 13 * k, 4));
    }
    for (Cell& cell : m_cells)
    {
        if (cell.code != kNoCode && (cell.code & 0xFFu) == (band << 4 | block))
        {
            cell.delay = m_lastDelay[cell.code >> 8];
            cell.givei = m_lastGivei[cell.code >> 8];
        }
    }
}

void VnPeWaasMgr::PiercePoint(f32 azimuthDeg, f32 elevationDeg, f32* latDeg, f32* lonDeg) const
{
    f32 e = elevationDeg * kDeg2Rad;
    f32 a = azimuthDeg * kDeg2Rad;
    f32 lat = m_userLat * kDeg2Rad;
    f32 psi = kHalfPi - e - std::asin(kShellFactor * std::cos(e));
    f32 pierceLat =
        std::asin(std::sin(lat) * std::cos(psi) + std::cos(lat) * std::sin(psi) * std::cos(a));
    *lonDeg = m_userLon + std::asin(std::sin(psi) * std::sin(a) / std::cos(pierceLat)) * kRad2Deg;
    *latDeg = pierceLat * kRad2Deg;
}

bool VnPeWaasMgr::Interpolate(f32 x, f32 y, f32 pierceLat, f32* vertical) const
{
    u32 i = static_cast<u32>(x);
    u32 j = static_cast<u32>(y);
    u32 step = (std::fabs(pierceLat) >= kWideGridLat && i < 8 && j < 8) ? 2 : 1;
    const Cell& c00 = m_cells[i * kGridSize + j];
    const Cell& c01 = m_cells[i * kGridSize + j + step];
    const Cell& c10 = m_cells[(i + step) * kGridSize + j];
    const Cell& c11 = m_cells[(i + step) * kGridSize + j + step];
    f32 xw = (x - i) / step;
    f32 yw = (y - j) / step;
    bool m00 = c00.givei < kNotMonitored;
    bool m01 = c01.givei < kNotMonitored;
    bool m10 = c10.givei < kNotMonitored;
    bool m11 = c11.givei < kNotMonitored;
    u32 monitored = m00 + m01 + m10 + m11;
    if (monitored == 4)
    {
        *vertical = (1 - xw) * (1 - yw) * c00.delay + (1 - xw) * yw * c01.delay +
                    xw * (1 - yw) * c10.delay + xw * yw * c11.delay;
        return true;
    }
    if (monitored != 3)
    {
        return false;
    }
    // Three corners: the point must lie strictly inside their triangle. The offsets are
    // compared cross-multiplied, so a point on a cell edge divides by nothing.
    if (!m01 && xw > yw)
    {
        *vertical = (1 - xw) * c00.delay + (xw - yw) * c10.delay + yw * c11.delay;
    }
    else if (!m10 && xw < yw)
    {
        *vertical = (1 - yw) * c00.delay + (yw - xw) * c01.delay + xw * c11.delay;
    }
    else if (!m00 && xw + yw > 1)
    {
        *vertical = (1 - xw) * c01.delay + (1 - yw) * c10.delay + (xw + yw - 1) * c11.delay;
    }
    else if (!m11 && xw + yw < 1)
    {
        *vertical = (1 - xw - yw) * c00.delay + yw * c01.delay + xw * c10.delay;
    }
    else
    {
        return false;
    }
    return true;
}

bool VnPeWaasMgr::GetIonoDelay(f32 azimuthDeg, f32 elevationDeg, f32* delayM) const
{
    f32 pierceLat = 0.0f;
    f32 pierceLon = 0.0f;
    PiercePoint(azimuthDeg, elevationDeg, &pierceLat, &pierceLon);
    f32 x = (pierceLat - m_originLat) / kCellDeg;
    f32 dLon = std::fmod(pierceLon - m_originLon, 360.0f);
    f32 y = (dLon < 0.0f ? dLon + 360.0f : dLon) / kCellDeg;
    // Near the poles the arcsines leave their range: no pierce point, so no window.
    bool inside = std::isfinite(x) && std::isfinite(y) && x >= 0.0f && y >= 0.0f &&
                  x < kGridSize - 1 && y < kGridSize - 1;
    if (!inside)
    {
        if (elevationDeg > kMissLogElevation)
        {
            VNPE_LOG(kMsgLog,
                     "WAASDATA Warning: Pierce point (%1.1f,%1.1f) not in range for satellite "
                     "#%d, elev=%1.1f, az=%1.1f\n",
                     pierceLat, pierceLon, static_cast<int>(m_satByte), elevationDeg, azimuthDeg);
        }
        return false;
    }
    f32 vertical = 0.0f;
    if (!Interpolate(x, y, pierceLat, &vertical))
    {
        return false;
    }
    f32 k = kShellFactor * std::cos(elevationDeg * kDeg2Rad);
    f32 obliquity = 1.0f / std::sqrt(1.0f - k * k);
    *delayM = kDelayUnit * obliquity * vertical;
    return true;
}
