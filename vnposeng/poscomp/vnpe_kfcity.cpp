// Altitude assistance: the city-altitude boxes that hold or lie near the position, and the
// altitude assistance record with its copy for storage.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

static const char kModule[] = "vnpe_kfcity";

namespace
{

// Degrees per unit of the table's fractions and extents.
const f32 kCityUnitDeg = 0.0001f;
// Offsets of the encoded latitude and altitude.
const i32 kCityLatOffset = 50;
const i32 kCityAltOffset = 100;
const u16 kCityWestBit = 0x100;
// A failed search waits this long before the next, ms.
const u32 kCitySearchRetryMs = 60000;
// Metres per degree of latitude, as the nearest-box search reckons it.
const f64 kMPerDeg = 111120.0;
// Sigma of a nearest box: grows by a tenth of the distance, capped; its start, m.
const f64 kNearestSigmaGrowth = 0.1;
const f64 kNearestSigmaCap = 400.0;
const f32 kNearestSigmaStart = 2000.0f;
// Share of the smaller distance when the position lies outside both ranges.
const f64 kNearestMinorShare = 0.4;
// Cosine of the latitude by 15-degree band.
const f64 kBandCos[] = {0.991, 0.924, 0.793, 0.609, 0.383, 0.13};
const f64 kBandDeg = 15.0;
// Floor of the altitude assistance's sigma, m.
const f32 kAltAsstSigmaMin = 10.0f;

// The index pair of a latitude; false when the latitude has none.
bool CityPair(const VnPeCityTable& t, f64 latitude, u32* first, u32* last)
{
    const f64 i = std::round(latitude) - VnPeCityTable::kFirstLat;
    if (!(i >= 0.0 && i < VnPeCityTable::kIndexPairs))
    {
        return false;
    }
    const u8* pair = t.index[static_cast<u32>(i)];
    if (pair[0] == 0)
    {
        return false;
    }
    *first = pair[0];
    *last = pair[1];
    return true;
}

bool StrictlyInside(const VnPeCityBox& b, f64 lat, f64 lon)
{
    return lat > b.latMin && lat < b.latMax && lon > b.lonMin && lon < b.lonMax;
}

bool InsideInclusive(const VnPeCityBox& b, f64 lat, f64 lon)
{
    return lat >= b.latMin && lat <= b.latMax && lon >= b.lonMin && lon <= b.lonMax;
}

f64 NearerBound(f64 x, f64 lo, f64 hi)
{
    return std::fmin(std::fabs(x - lo), std::fabs(x - hi));
}

// Distance in degrees of latitude from a position to a box.
f64 BoxDistanceDeg(const VnPeCityBox& b, f64 lat, f64 lon)
{
    const bool inLat = lat > b.latMin && lat < b.latMax;
    const bool inLon = lon > b.lonMin && lon < b.lonMax;
    if (inLat && inLon)
    {
        return 0.0;
    }
    u32 band = static_cast<u32>(std::fabs(lat) / kBandDeg);
    const u32 bands = sizeof(kBandCos) / sizeof(kBandCos[0]);
    if (band >= bands)
    {
        band = bands - 1;
    }
    const f64 dlat = NearerBound(lat, b.latMin, b.latMax);
    const f64 dlon = NearerBound(lon, b.lonMin, b.lonMax) * kBandCos[band];
    if (inLon)
    {
        return dlat;
    }
    if (inLat)
    {
        return dlon;
    }
    return std::fmax(dlat, dlon) + kNearestMinorShare * std::fmin(dlat, dlon);
}

} // namespace

void VnPeKf::SetCityTable(const VnPeCityTable* table)
{
    m_pack.m_stPrep.cityTable = table;
    m_pack.m_stPrep.cityBox = kNoCityBox;
    m_pack.m_stPrep.cityNextSearch = m_stSKF.updateTime; // a new table may be searched at once
}

bool VnPeKf::DecodeCityBox(VnPeCityBox* out, u32 entry) const
{
    VN_ASSERT(kModule, out);
    const VnPeCityTable* t = m_pack.m_stPrep.cityTable;
    if (!t || entry >= t->count || entry >= VnPeCityTable::kEntries)
    {
        return false;
    }
    const u16* w = t->entries[entry];
    bool empty = true;
    for (u32 i = 0; i < VnPeCityTable::kWords; ++i)
    {
        empty = empty && w[i] == 0;
    }
    if (empty)
    {
        return false;
    }
    out->latMin = static_cast<f32>((w[0] >> 9) - kCityLatOffset) + w[1] * kCityUnitDeg;
    out->latMax = out->latMin + w[3] * kCityUnitDeg;
    out->lonMin = static_cast<f32>(w[0] & 0xFF) + w[2] * kCityUnitDeg;
    if (w[0] & kCityWestBit)
    {
        out->lonMin = -out->lonMin;
    }
    out->lonMax = out->lonMin + w[4] * kCityUnitDeg;
    out->altitude = (w[5] >> 4) - kCityAltOffset;
    out->sigma = ((w[5] & 0xF) + 1) * 5;
    return true;
}

bool VnPeKf::GetCityAltitude(VnPeCityAlt* out)
{
    VN_ASSERT(kModule, out);
    VnPeKfPrep& p = m_pack.m_stPrep;
    const f64 lat = m_stSKF.lla[0];
    const f64 lon = m_stSKF.lla[1];
    if (p.cityBox == kNoCityBox && static_cast<i32>(m_stSKF.updateTime - p.cityNextSearch) < 0)
    {
        return false;
    }
    VnPeCityBox box;
    if (p.cityBox != kNoCityBox &&
        (!DecodeCityBox(&box, p.cityBox) || !InsideInclusive(box, lat, lon)))
    {
        p.cityBox = kNoCityBox;
    }
    u32 first = 0;
    u32 last = 0;
    if (p.cityBox == kNoCityBox && p.cityTable && CityPair(*p.cityTable, lat, &first, &last))
    {
        for (u32 k = first - 1; k <= last; ++k)
        {
            if (DecodeCityBox(&box, k) && StrictlyInside(box, lat, lon))
            {
                p.cityBox = static_cast<u16>(k);
                break;
            }
        }
    }
    if (p.cityBox == kNoCityBox)
    {
        // Searching is a table walk: a failure waits before the next one.
        p.cityNextSearch = m_stSKF.updateTime + kCitySearchRetryMs;
        return false;
    }
    out->lat = 0.0;
    out->lon = 0.0;
    out->altitude = box.altitude;
    out->sigma = static_cast<f32>(box.sigma);
    return true;
}

bool VnPeKf::GetCityAltitude(f64* altitude, f64* sigma)
{
    VnPeCityAlt a;
    if (!GetCityAltitude(&a))
    {
        return false;
    }
    *altitude = a.altitude;
    *sigma = a.sigma;
    return true;
}

bool VnPeKf::GetNearestCityAltitude(VnPeCityAlt* out, f64 lat, f64 lon, f64 maxDistM) const
{
    VN_ASSERT(kModule, out);
    out->lat = 0.0;
    out->lon = 0.0;
    out->altitude = 0.0;
    out->sigma = kNearestSigmaStart;
    u32 first = 0;
    u32 last = 0;
    if (!m_pack.m_stPrep.cityTable || !CityPair(*m_pack.m_stPrep.cityTable, lat, &first, &last))
    {
        return false;
    }
    f64 best = maxDistM / kMPerDeg;
    VnPeCityBox box;
    VnPeCityBox bestBox;
    bool found = false;
    for (u32 k = first - 1; k + 1 <= last; ++k)
    {
        if (!DecodeCityBox(&box, k))
        {
            continue;
        }
        const f64 d = BoxDistanceDeg(box, lat, lon);
        if (d < best)
        {
            best = d;
            bestBox = box;
            found = true;
            if (d == 0.0)
            {
                break;
            }
        }
    }
    if (!found)
    {
        return false;
    }
    out->lat = lat;
    out->lon = lon;
    out->altitude = bestBox.altitude;
    out->sigma = static_cast<f32>(
        std::fmin(kNearestSigmaCap, best * kMPerDeg * kNearestSigmaGrowth + bestBox.sigma));
    return true;
}

bool VnPeKf::GetAltMeas(f64* altitude, f32* sigma)
{
    VN_ASSERT(kModule, altitude && sigma);
    VnPeCityAlt a;
    if (!GetCityAltitude(&a))
    {
        return false;
    }
    *altitude = a.altitude;
    *sigma = a.sigma;
    VNPE_LOG(kSkfDebug, "<SKFNAV> AL Meas Updt %1.0fm, sigma %1.0fm\n", a.altitude, a.sigma);
    return true;
}

void VnPeKf::SetAltAsst(const f64* lla, f32 variance)
{
    VN_ASSERT(kModule, lla);
    VnPeAltAsst& a = m_pack.m_stPrep.altAsst;
    for (u32 i = 0; i < 3; ++i)
    {
        a.lla[i] = lla[i];
    }
    a.sigma = std::fmax(kAltAsstSigmaMin, std::sqrt(std::fmax(variance, 0.0f)));
    m_ulFlags |= kFlagAltAsst;
}

void VnPeKf::WriteAltAsstToNv()
{
    const VnPeAltAsst& a = m_pack.m_stPrep.altAsst;
    m_pack.m_stPrep.altAsstNv = a;
    VNPE_LOG(kSkfDebug, "<SKFNAV> Alt Asst written to NVRAM!");
    VNPE_LOG(kSkfDebug, " lla=[%9.5f, %10.5f, %1.0f], sigma=%1.0fm\n", a.lla[0], a.lla[1], a.lla[2],
             a.sigma);
}
