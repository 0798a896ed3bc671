// Orbit-record decoding of the predicted-orbit file.
#include "vnposeng/asstmgr/vnpe_xeorecord.h"

namespace
{
// Field table entry: bit 0 signed, bits 1..7 width; in host-ephemeris word order.
#define XEO_U(width) ((width) << 1)
#define XEO_S(width) (((width) << 1) | 1u)
// Each entry holds the width shifted up one bit, with the sign flag in bit 0, so XEO_S(8) is 17
// and reads as 8 bits, signed. Only the first 35 fields reach the table.
const u32 kFieldTable[kXeoFields] = {
    XEO_U(6),  XEO_U(1),  XEO_U(2),  XEO_U(2),  XEO_U(4),  XEO_U(6),  // sv .. health
    XEO_U(10), XEO_U(1),  XEO_U(23), XEO_U(24), XEO_U(24), XEO_U(16), // iodc, l2p, reserved
    XEO_S(8),  XEO_U(16), XEO_S(8),  XEO_S(16), XEO_S(22), XEO_S(16), // tgd .. crs
    XEO_S(16), XEO_S(32), XEO_S(16), XEO_U(32), XEO_S(16), XEO_U(32), // dn .. sqrt a
    XEO_U(16), XEO_U(1),  XEO_U(5),  XEO_S(16), XEO_S(32), XEO_S(16), // toe .. cis
    XEO_S(32), XEO_S(16), XEO_S(32), XEO_S(24), XEO_S(14), XEO_U(10), // i0 .. extra word
};
#undef XEO_U
#undef XEO_S

// Delta descriptor as kept: bit 0 present, bit 1 add, bit 2 signed, bits 3.. width.
const u32 kDeltaPresent = 1u;
// Kept widths are the file's 5-bit value plus one, so 1..32.
const u32 kDeltaAdd = 2u;
const u32 kDeltaSigned = 4u;
const u32 kDeltaWidthShift = 3;
// The count before a set: k + 1 records follow.
const u32 kCountBits = 5;
// Descriptor bits in the file: present, add, signed, width - 1.
const u32 kDescriptorWidthBits = 5;

// For width 8 and value 0xFF, sign is 0x80 and (0xFF ^ 0x80) - 0x80 = 0xFFFFFFFF, that is -1.
// Value 0x7F gives 0xFF - 0x80 = 0x7F. Width 32 needs no extension.
u32 SignExtend(u32 value, u32 width)
{
    if (width >= 32)
    {
        return value;
    }
    u32 sign = 1u << (width - 1);
    return (value ^ sign) - sign;
}

bool ReadField(VnPeXeoBits* bits, u32 width, bool isSigned, u32* value)
{
    if (!bits->Read(width, value))
    {
        return false;
    }
    if (isSigned)
    {
        *value = SignExtend(*value, width);
    }
    return true;
}

// The 5-bit count is followed by an alignment. k = 0 means 1 record and 31 means 32.
bool ReadCount(VnPeXeoBits* bits, u32* records)
{
    u32 k = 0;
    if (!bits->Read(kCountBits, &k))
    {
        return false;
    }
    bits->Align();
    *records = k + 1;
    return true;
}

bool ReadOrbit(VnPeXeoBits* bits, VnPeXeoTable table)
{
    u32 fields[kXeoFields];
    for (u32 f = 0; f < kXeoFields; ++f)
    {
        if (!ReadField(bits, kFieldTable[f] >> 1, (kFieldTable[f] & 1u) != 0, &fields[f]))
        {
            return false;
        }
    }
    // Field 0 is the PRN index and picks the row. The 36th field is read to keep the bit position
    // but is never stored.
    if (fields[0] >= kXeoPrns)
    {
        return false;
    }
    for (u32 w = 0; w < kXeoEphWords; ++w)
    {
        table[fields[0]][w] = fields[w];
    }
    return true;
}

bool ApplyDelta(VnPeXeoBits* bits, const u32 descriptors[kXeoFields], VnPeXeoTable table,
                bool touched[kXeoPrns])
{
    // Absent fields stay 0 and are never applied.
    u32 fields[kXeoFields] = {};
    for (u32 f = 0; f < kXeoFields; ++f)
    {
        u32 d = descriptors[f];
        if ((d & kDeltaPresent) &&
            !ReadField(bits, d >> kDeltaWidthShift, (d & kDeltaSigned) != 0, &fields[f]))
        {
            return false;
        }
    }
    u32 prn = fields[0];
    if (prn >= kXeoPrns)
    {
        return false;
    }
    touched[prn] = true;
    // A PRN without a base orbit has nothing to apply to. It is still marked touched, and its row
    // stays empty.
    if (table[prn][0] == kXeoEmpty)
    {
        return true;
    }
    // The PRN index itself and the word outside the host record are never changed.
    for (u32 f = 1; f < kXeoEphWords; ++f)
    {
        u32 d = descriptors[f];
        if (d & kDeltaPresent)
        {
            // Add mode wraps modulo 2^32, so a sign-extended negative delta subtracts: 100 +
            // 0xFFFFFFFE gives 98. Without add, the field replaces the word.
            table[prn][f] = (d & kDeltaAdd) ? table[prn][f] + fields[f] : fields[f];
        }
    }
    return true;
}
} // namespace

bool VnPeXeoBits::Read(u32 width, u32* value)
{
    u32 result = 0;
    *value = 0;
    for (u32 done = 0; done < width;)
    {
        if (m_bit == 32)
        {
            // Written this way, the test cannot underflow when fewer than 4 bytes remain.
            if (m_length < 4 || m_word > m_length - 4)
            {
                return false;
            }
            const u8* p = m_data + m_word;
            m_current = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
            m_word += 4;
            m_bit = 0;
        }
        u32 take = width - done;
        if (take > 32 - m_bit)
        {
            take = 32 - m_bit;
        }
        // The next bits come from the top of what is left of the word: with m_bit 28 and take 4,
        // (w << 28) >> 28 is the word's low 4 bits. A 32-bit take replaces result, because
        // shifting a u32 by 32 is undefined.
        u32 piece = (m_current << m_bit) >> (32 - take);
        result = take == 32 ? piece : (result << take) | piece;
        m_bit += take;
        done += take;
    }
    *value = result;
    return true;
}

bool VnPeXeoReadFullSet(VnPeXeoBits* bits, u32 format, VnPeXeoTable table)
{
    u32 records = 0;
    if (!ReadCount(bits, &records))
    {
        return false;
    }
    for (u32 r = 0; r < records; ++r)
    {
        if (!ReadOrbit(bits, table))
        {
            return false;
        }
        // Format 2 packs its records back to back; other formats start every orbit on a fresh
        // word.
        if (format != 2)
        {
            bits->Align();
        }
    }
    return true;
}

bool VnPeXeoReadDeltaDescriptors(VnPeXeoBits* bits, u32 descriptors[kXeoFields])
{
    // The descriptors start on a fresh word after the base set.
    bits->Align();
    for (u32 f = 0; f < kXeoFields; ++f)
    {
        u32 present = 0, add = 0, isSigned = 0, width = 0;
        if (!bits->Read(1, &present) || !bits->Read(1, &add) || !bits->Read(1, &isSigned) ||
            !bits->Read(kDescriptorWidthBits, &width))
        {
            return false;
        }
        // A width field of 31 gives width 32, and 0 gives 1. An absent field keeps descriptor 0,
        // so ApplyDelta reads no bits for it.
        descriptors[f] = present
                             ? (kDeltaPresent | (add ? kDeltaAdd : 0u) |
                                (isSigned ? kDeltaSigned : 0u) | ((width + 1) << kDeltaWidthShift))
                             : 0u;
    }
    // Without the PRN index a delta record names no satellite.
    return (descriptors[0] & kDeltaPresent) != 0;
}

bool VnPeXeoApplyDeltaSet(VnPeXeoBits* bits, const u32 descriptors[kXeoFields], VnPeXeoTable table)
{
    u32 records = 0;
    if (!ReadCount(bits, &records))
    {
        return false;
    }
    bool touched[kXeoPrns] = {};
    for (u32 r = 0; r < records; ++r)
    {
        if (!ApplyDelta(bits, descriptors, table, touched))
        {
            return false;
        }
    }
    // Only PRNs the set named keep their rows, so a delta set replaces the whole table rather than
    // patching part of it.
    for (u32 prn = 0; prn < kXeoPrns; ++prn)
    {
        if (!touched[prn])
        {
            table[prn][0] = kXeoEmpty;
        }
    }
    return true;
}
