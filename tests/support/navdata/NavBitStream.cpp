/*
 * Turns encoded subframes into the bit sequence a satellite puts on the air and cuts slices of it
 * into tracking reports. The constructor lays down 30 bits per word, most significant first, one
 * entry per 20 ms bit, with a parallel weak-bit vector of zeros. invert, flip and markWeak edit
 * these vectors before report reads them, and each report's time is the end of its last bit.
 */
#include "NavBitStream.h"

#include <cstring>

#include "vnpe_navenc.h"

namespace VnPeTest
{
namespace
{
const u32 kDataBits = 0x3FFFFFC0u; // D1..D24 in a 30-bit word
const u32 kParityBits = 0x3Fu;
const u32 kFiller = 0xA5C3E1u;   // data of the pages' unused words
const u32 kDataIdOne = 1u << 22; // data id 01 in the first two bits of word 3
} // namespace

VnNavSubFrame EncodePage(u16 prn, u32 id, u32 towCount, u32 pageSvId)
{
    u32 data[10];
    for (u32& d : data)
    {
        d = kFiller;
    }
    // Word 3's 24 data bits: 01 in bits 23..22, the SV id in 21..16 and the filler's low 16 bits
    // below; e.g. pageSvId 57 (0x39) gives 0x400000 | 0x390000 | 0xC3E1 = 0x79C3E1.
    data[2] = kDataIdOne | (pageSvId & 0x3Fu) << 16 | (kFiller & 0xFFFFu);
    return EncodeSubframe(prn, id, towCount, data);
}

u32 DeliveredWord(const VnNavSubFrame& sf, u32 w)
{
    const u32 previousD30 = w == 0 ? 0u : sf.words[w - 1] & 1u;
    // Data bits stay upright, so only the six parity bits differ from the encoded word, and only
    // when the word before ended in 1; word 0 has no predecessor and is returned as is.
    return previousD30 ? sf.words[w] ^ kParityBits : sf.words[w];
}

NavBitStream::NavBitStream(const std::vector<VnNavSubFrame>& subframes, u32 startMs)
    : startMs_(startMs)
{
    u32 previousD30 = 0;
    for (const VnNavSubFrame& sf : subframes)
    {
        for (u32 w = 0; w < 10; ++w)
        {
            // The encoder keeps the data bits upright; on the air they follow D30*.
            const u32 sent = previousD30 ? sf.words[w] ^ kDataBits : sf.words[w];
            for (int b = 29; b >= 0; --b)
            {
                bits_.push_back(static_cast<u8>((sent >> b) & 1u));
            }
            // D30 carries across subframe boundaries too, and starts at 0 for the very first word.
            previousD30 = sf.words[w] & 1u;
        }
    }
    weak_.assign(bits_.size(), 0);
}

void NavBitStream::invert()
{
    for (u8& b : bits_)
    {
        b ^= 1u;
    }
}

VnMeNavBits NavBitStream::report(u16 svId, size_t first, u32 count, bool streamA) const
{
    VnMeNavBits r;
    std::memset(&r, 0, sizeof(r));
    r.svId = svId;
    r.flags = VnMeNavBits::kLockUsable | VnMeNavBits::kHasQuality |
              (streamA ? static_cast<u32>(VnMeNavBits::kStreamA) : 0u);
    r.count = static_cast<u8>(count);
    // E.g. first 0 and count 50 give startMs + 1000, the end of bit 49.
    r.timeMs = startMs_ + 20u * static_cast<u32>(first + count);
    r.timeS = r.timeMs / 1000.0;
    for (u32 k = 0; k < count; ++k)
    {
        // Bits pack 32 per word, the earliest in the highest position of a full word; a partial
        // last word holds its bits in the low end, e.g. 50 bits fill data[0] and the low 18 bits
        // of data[1].
        r.data[k / 32] = r.data[k / 32] << 1 | bits_[first + k];
        r.quality[k / 32] = r.quality[k / 32] << 1 | weak_[first + k];
    }
    return r;
}

} // namespace VnPeTest
