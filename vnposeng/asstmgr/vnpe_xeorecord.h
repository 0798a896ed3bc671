// Orbit records of the predicted-orbit file: the bit reader, the field table, full sets, delta
// descriptors and delta sets. Every read stays inside the record's plain length.
#ifndef VNPE_XEORECORD_H
#define VNPE_XEORECORD_H

#include "vntypes.h"

// Takes 32-bit little-endian words and reads bits from each word's most significant end.
class VnPeXeoBits
{
public:
    VnPeXeoBits(const u8* data, u32 length)
        : m_data(data), m_length(length), m_word(0), m_bit(32), m_current(0)
    {
    }

    // False (value 0) when the bits run past the plain length; width 1..32.
    bool Read(u32 width, u32* value);
    // Discards the rest of a partly read word.
    void Align() { m_bit = 32; }

private:
    const u8* m_data;
    u32 m_length;
    u32 m_word; // next word's byte offset
    u32 m_bit;  // bits of the current word already read
    u32 m_current;
};

enum
{
    kXeoFields = 36,
    kXeoEphWords = 35,
    kXeoPrns = 32,
    kXeoEmpty = 0xFFFFFFFFu, // an orbit-table entry's first word when it holds no orbit
};

// The orbit table: 35 host-ephemeris words per PRN index.
typedef u32 VnPeXeoTable[kXeoPrns][kXeoEphWords];

// A full set into the table; formats other than 2 align after each record.
bool VnPeXeoReadFullSet(VnPeXeoBits* bits, u32 format, VnPeXeoTable table);
// The 36 descriptors after a first record of format 2.
bool VnPeXeoReadDeltaDescriptors(VnPeXeoBits* bits, u32 descriptors[kXeoFields]);
// A delta set applied to the base in the table; PRNs it does not touch are emptied.
bool VnPeXeoApplyDeltaSet(VnPeXeoBits* bits, const u32 descriptors[kXeoFields], VnPeXeoTable table);

#endif // VNPE_XEORECORD_H
