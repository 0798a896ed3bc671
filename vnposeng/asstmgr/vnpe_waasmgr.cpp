// SBAS store: messages 0, 9 and 12, the satellite table and its prepared look angles.
#include "vnposeng/asstmgr/vnpe_waasmgr.h"

#include <cmath>

#include "vninc_bitbuffer.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnwaasmsg.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
// Log level of the per-message trace lines.
const VnLogLevel kMsgLog = LOG_DEV03 + LOG_DEBUG;

// A message field: width bits from offset, value = raw x scale.
struct MsgField
{
    // Bit offset counted from the first preamble bit, as Bits reads it.
    u8 offset;
    u8 width;
    // Nonzero makes TakeGeoNav and TakeNetworkTime read the field as two's complement through
    // SignedBits.
    u8 isSigned;
    f64 scale;
};

// Type 9, GEO navigation message.
enum GeoField
{
    kT0,
    kUra,
    kX,
    kY,
    kZ,
    kXDot,
    kYDot,
    kZDot,
    kXAcc,
    kYAcc,
    kZAcc,
    kAGf0,
    kAGf1,
    kGeoFields,
};
// Entries follow the GeoField order: offset, width, signed flag, scale. kT0, for example, is 13
// unsigned bits from bit 22, in steps of 16 s.
const MsgField kGeoFieldDefs[kGeoFields] = {
    {22, 13, 0, 16.0},     {35, 4, 0, 1.0},        {39, 30, 1, 0.08},      {69, 30, 1, 0.08},
    {99, 25, 1, 0.4},      {124, 17, 1, 0.000625}, {141, 17, 1, 0.000625}, {158, 18, 1, 0.004},
    {176, 10, 1, 1.25e-5}, {186, 10, 1, 1.25e-5},  {196, 10, 1, 6.25e-5},  {206, 12, 1, 0x1p-31},
    {218, 8, 1, 0x1p-40},
};

// Type 12, network time and UTC offset.
enum TimeField
{
    kA1,
    kA0,
    kT0t,
    kWnt,
    kDtls,
    kWnlsf,
    kDn,
    kDtlsf,
    kUtcStd,
    kTimeFields,
};
// Entries follow the TimeField order; kT0t's 8 raw bits count steps of 4096 s.
const MsgField kTimeFieldDefs[kTimeFields] = {
    {14, 24, 1, 0x1p-50}, {38, 32, 1, 0x1p-30}, {70, 8, 0, 4096.0},
    {78, 8, 0, 1.0},      {86, 8, 1, 1.0},      {94, 8, 0, 1.0},
    {102, 8, 0, 1.0},     {110, 8, 1, 1.0},     {118, 3, 0, 1.0},
};

// URA index that marks a GEO unusable.
const u32 kUraUnusable = 15;
// Ratio of the earth's radius to the geostationary orbit's, for the look angles.
const f64 kGeoRadiusRatio = 0.1512;
// Look angles follow the user only after a move of more than this (degrees).
const f64 kLookMoveDeg = 1.0;

// The seven satellites ResetTable restores, with longitudes positive west as TableEntry keeps
// them.
const VnPeWaasMgr::TableEntry kDefaultTable[] = {
    {48, 133.0f}, {51, 107.3f},  {33, 15.5f},   {39, -25.0f},
    {40, -64.0f}, {42, -140.0f}, {50, -145.0f},
};

// Accuracy in metres of a URA index 0..14.
f32 UraMetres(u32 ura)
{
    // Indices up to 6 use integer halving: 0 and 1 give 2 m, 5 gives 8 m, 6 gives 16 m. Above that
    // the metres double each step: 7 gives 32 m, 14 gives 4096 m.
    return ura <= 6 ? std::ldexp(1.0f, static_cast<int>(ura / 2 + 1))
                    : std::ldexp(1.0f, static_cast<int>(ura) - 2);
}
} // namespace

VnPeWaasMgr::VnPeWaasMgr()
    : m_satByte(0), m_originLat(0.0f), m_originLon(0.0f), m_userLat(0.0f), m_userLon(0.0f),
      m_iodi(kNoIodi), m_time(),
      m_eph(m_ephStore, sizeof(GeoEph), kFirstSbas, m_ephKeys, kSbasCount, m_ephFree, kEphSlots),
      m_tableCount(0), m_lookLat(0.0), m_lookLon(0.0), m_lookSet(0), m_windowSet(0),
      m_ionoRefresh(1)
{
    for (u32& word : m_msg)
    {
        word = 0;
    }
    // Block values start at zero delay and not monitored.
    for (u32 k = 0; k < kBlockPoints; ++k)
    {
        m_lastDelay[k] = 0;
        m_lastGivei[k] = kNotMonitored;
    }
    // ResetStates reads m_table, so ResetTable has to run before it.
    ResetGrid();
    ResetTable();
    ResetStates();
}

u32 VnPeWaasMgr::Bits(u32 offset, u32 width) const
{
    u32 copy[8];
    for (u32 k = 0; k < 8; ++k)
    {
        copy[k] = m_msg[k];
    }
    // The cursor-based buffer is built over a local copy of the eight message words, so this const
    // method leaves m_msg as it is.
    VnBitBuffer bits(copy, sizeof(copy));
    bits.SetCursor(offset);
    return bits.Get(width);
}

i32 VnPeWaasMgr::SignedBits(u32 offset, u32 width) const
{
    u32 raw = Bits(offset, width);
    // Sign extension: for width 4 and raw 12 the top bit is set, the upper bits are filled and the
    // result is -4. A full 32-bit field needs none.
    if (width < 32 && ((raw >> (width - 1)) & 1u))
    {
        raw |= ~((1u << width) - 1u);
    }
    return static_cast<i32>(raw);
}

void VnPeWaasMgr::ResetTable()
{
    m_tableCount = sizeof(kDefaultTable) / sizeof(kDefaultTable[0]);
    for (i32 k = 0; k < m_tableCount; ++k)
    {
        m_table[k] = kDefaultTable[k];
    }
}

void VnPeWaasMgr::ResetStates()
{
    for (u32 k = 0; k < kStates; ++k)
    {
        VnPeRangeAidEntry& s = m_states[k];
        s = VnPeRangeAidEntry();
        // Positions past StateCount are marked free.
        s.satellite = k < StateCount() ? m_table[k].satellite : VNPE_RAID_FREE;
        s.codeDelayUnc = 1.0;
        s.rangeRateUnc = 1e-6;
    }
}

void VnPeWaasMgr::SetMessage(const VnMeWaasMsg& msg)
{
    for (u32 k = 0; k < 8; ++k)
    {
        // The words are copied first because every handler reads its fields through Bits.
        m_msg[k] = msg.msg[k];
    }
    switch (msg.type)
    {
    case 0:
        Discard(msg.svId);
        break;
    case 9:
        TakeGeoNav(msg.svId);
        break;
    case 12:
        TakeNetworkTime(msg.svId);
        break;
    case 18:
        TakeMask(msg.svId);
        break;
    case 26:
        TakeCorrections(msg.svId);
        break;
    default:
        break;
    }
}

void VnPeWaasMgr::Discard(u16 satellite)
{
    VNPE_LOG(kMsgLog, "WAASDATA Type 0 SvId%d:Discard all data\n", static_cast<int>(satellite));
    // Only the sender's own ephemeris is marked invalid; other GEOs' entries and the network time
    // are kept, while the grid, mask issue, window and table are reset.
    GeoEph* eph = IsSbas(satellite) ? static_cast<GeoEph*>(m_eph.Find(satellite)) : nullptr;
    if (eph)
    {
        eph->valid = 0;
    }
    m_iodi = kNoIodi;
    m_windowSet = 0;
    m_ionoRefresh = 1;
    ResetGrid();
    m_originLat = 0.0f;
    m_originLon = 0.0f;
    m_userLat = 0.0f;
    m_userLon = 0.0f;
    ResetTable();
    ResetStates();
}

const VnPeWaasMgr::GeoEph* VnPeWaasMgr::GetGeoEph(u32 satellite) const
{
    return !IsSbas(satellite) ? nullptr : static_cast<const GeoEph*>(m_eph.Find(satellite));
}

void VnPeWaasMgr::TakeGeoNav(u16 satellite)
{
    f64 v[kGeoFields];
    for (u32 f = 0; f < kGeoFields; ++f)
    {
        const MsgField& d = kGeoFieldDefs[f];
        // Every field is decoded before the entry is looked up.
        f64 raw = d.isSigned ? static_cast<f64>(SignedBits(d.offset, d.width))
                             : static_cast<f64>(Bits(d.offset, d.width));
        v[f] = raw * d.scale;
    }
    VNPE_LOG(kMsgLog, "Found WAASDATA Eph SvId%d X:%2.1f \n", static_cast<int>(satellite), v[kX]);
    GeoEph* eph = !IsSbas(satellite) ? nullptr : static_cast<GeoEph*>(m_eph.Add(satellite));
    if (!eph)
    {
        return; // a fourth sender, or one outside the SBAS range
    }
    u32 ura = static_cast<u32>(v[kUra]);
    // URA 15 marks the GEO unusable and gives it accuracy 0.
    eph->valid = ura != kUraUnusable;
    eph->t0 = static_cast<i32>(v[kT0]);
    eph->ura = static_cast<u8>(ura);
    eph->accuracy = ura != kUraUnusable ? UraMetres(ura) : 0.0f;
    for (u32 k = 0; k < 3; ++k)
    {
        // Positions stay in f64; velocities and accelerations are narrowed to f32.
        eph->pos[k] = v[kX + k];
        eph->vel[k] = static_cast<f32>(v[kXDot + k]);
        eph->acc[k] = static_cast<f32>(v[kXAcc + k]);
    }
    eph->agf0 = v[kAGf0];
    eph->agf1 = v[kAGf1];
}

void VnPeWaasMgr::TakeNetworkTime(u16 satellite)
{
    VNPE_LOG(kMsgLog, "Found WAASDATA Network time/UTC offset SvId%d\n",
             static_cast<int>(satellite));
    f64 v[kTimeFields];
    for (u32 f = 0; f < kTimeFields; ++f)
    {
        const MsgField& d = kTimeFieldDefs[f];
        f64 raw = d.isSigned ? static_cast<f64>(SignedBits(d.offset, d.width))
                             : static_cast<f64>(Bits(d.offset, d.width));
        v[f] = raw * d.scale;
    }
    // Set on every type 12 message; the fields are taken with no check.
    m_time.received = 1;
    m_time.a1 = v[kA1];
    m_time.a0 = v[kA0];
    m_time.t0t = static_cast<i32>(v[kT0t]);
    m_time.wnt = static_cast<u8>(v[kWnt]);
    m_time.dtls = static_cast<i8>(v[kDtls]);
    m_time.wnlsf = static_cast<u8>(v[kWnlsf]);
    m_time.dn = static_cast<u8>(static_cast<u32>(v[kDn]) & 7u);
    m_time.dtlsf = static_cast<i8>(v[kDtlsf]);
    m_time.utcStandard = static_cast<u8>(v[kUtcStd]);
}

void VnPeWaasMgr::GetSvList(u16* ids, u32* count) const
{
    // The caller's ids array needs room for TableCount() entries, at most kTableRoom.
    for (i32 k = 0; k < m_tableCount; ++k)
    {
        ids[k] = m_table[k].satellite;
    }
    *count = static_cast<u32>(m_tableCount);
}

bool VnPeWaasMgr::SetSatTable(const TableEntry* entries, u32 count)
{
    if (count > kTableRoom)
    {
        return false;
    }
    // Ids outside 1..51 are dropped, so the table can end up shorter than count, even empty, and
    // true is still returned.
    m_tableCount = 0;
    for (u32 k = 0; k < count; ++k)
    {
        // Only ids the range-aid array can hold.
        if (entries[k].satellite >= 1 && entries[k].satellite < kFirstSbas + kSbasCount)
        {
            m_table[m_tableCount++] = entries[k];
        }
    }
    // States are rebuilt from the new table before any look angles are written into them.
    ResetStates();
    if (m_lookSet)
    {
        ComputeLookAngles(); // the new table's angles from where the user was last seen
    }
    return true;
}

void VnPeWaasMgr::SetUserPosition(f64 latDeg, f64 lonDeg)
{
    f64 dLat = latDeg - m_lookLat;
    f64 dLon = lonDeg - m_lookLon;
    // Straight-line distance in degrees from the last look position, which starts at 0,0. A NaN
    // input also returns here because the comparison is false.
    if (!(std::sqrt(dLat * dLat + dLon * dLon) > kLookMoveDeg))
    {
        return;
    }
    m_lookLat = latDeg;
    m_lookLon = lonDeg;
    m_lookSet = 1;
    ComputeLookAngles();
}

void VnPeWaasMgr::ComputeLookAngles()
{
    f64 lat = m_lookLat * VN_PE_DEG2RAD;
    for (u32 k = 0; k < StateCount(); ++k)
    {
        VnPeRangeAidEntry& s = m_states[k];
        s.satellite = m_table[k].satellite;
        s.age = 0;
        // The look bits are added to the entry's flags.
        s.flags |= kLookFlags;
        s.codeDelay = 0.0;
        s.codeDelayUnc = 1.0;
        s.rangeRate = 0.0;
        s.rangeRateUnc = 1e-6;
        s.source = 0;
        // The table's longitudes count west: the difference is their sum.
        f64 dl = (m_table[k].longitude + m_lookLon) * VN_PE_DEG2RAD;
        f64 cc = std::cos(dl) * std::cos(lat);
        // Adding 180 makes the azimuth of a satellite on the user's meridian, seen from the north,
        // 180 degrees, due south.
        f64 az = std::atan2(std::tan(dl), std::sin(lat)) * VN_PE_RAD2DEG + 180.0;
        // cc is the cosine of the ground angle to the sub-satellite point. Directly below the
        // satellite, cc is 1 and the elevation is atan2(0.8488, 0), 90 degrees.
        f64 el = std::atan2(cc - kGeoRadiusRatio, std::sqrt(1.0 - cc * cc)) * VN_PE_RAD2DEG;
        // Both angles are cut toward zero to whole degrees; a negative elevation, below the
        // horizon, is kept in the signed field.
        s.azimuth = static_cast<u16>(az);
        s.elevation = static_cast<i16>(el);
    }
}
