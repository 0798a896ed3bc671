#include "tools/chipsim/nav/chipsim_nav_words.h"

#include <initializer_list>

namespace VnChipSim
{
namespace
{
const u32 kPreamble = 0x8B;          // 10001011, the TLM's first eight bits
const u32 kTowCountModulus = 100800; // 17-bit TOW count: 6-s steps of a week
const u32 kDataMask = 0xFFFFFFu;
const u32 kTlmMessageMask = 0xFFFFu; // the TLM message's 14 bits and its two reserved ones
const u32 kHowTowShift = 7;          // HOW bits 1-17
const u32 kHowIdShift = 2;           // HOW bits 20-22
const u32 kFreeBitChoices = 4;       // the two free bits of words 2 and 10

// The mask of a parity equation: the previous word's D29 (bit 31) or D30 (bit 30), and the data
// bits d1..d24 (bit 30 - i) it sums.
constexpr u32 Equation(bool fromD29, std::initializer_list<u32> dataBits)
{
    u32 mask = fromD29 ? 1u << 31 : 1u << 30;
    for (u32 i : dataBits)
    {
        mask |= 1u << (30 - i);
    }
    return mask;
}

// IS-GPS-200 table 20-XIV, D25 to D30.
const u32 kEquations[6] = {
    Equation(true, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}),
    Equation(false, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}),
    Equation(true, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}),
    Equation(false, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}),
    Equation(false, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}),
    Equation(true, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}),
};

u32 OddParity(u32 v)
{
    u32 p = 0;
    for (; v; v &= v - 1)
    {
        p ^= 1u;
    }
    return p;
}
} // namespace

u32 NavParity(u32 word)
{
    u32 parity = 0;
    for (u32 eq : kEquations)
    {
        parity = parity << 1 | OddParity(word & eq);
    }
    return parity;
}

VnNavSubFrame EncodeSubframe(u8 prn, u32 id, u32 towCount, const u32 data[kNavWords])
{
    VnNavSubFrame sf = {};
    sf.prn = prn;
    sf.id = static_cast<u8>(id);
    sf.tow = towCount * 6u;
    u32 words[kNavWords];
    for (u32 w = 0; w < kNavWords; ++w)
    {
        words[w] = data[w] & kDataMask;
    }
    words[0] = kPreamble << 16 | (words[0] & kTlmMessageMask);
    words[1] = (towCount % kTowCountModulus) << kHowTowShift | id << kHowIdShift;
    u32 previous = 0; // the subframe before ends in 00
    for (u32 w = 0; w < kNavWords; ++w)
    {
        u32 word = 0;
        const u32 choices = (w == 1 || w == kNavWords - 1) ? kFreeBitChoices : 1;
        for (u32 t = 0; t < choices; ++t)
        {
            const u32 data24 = choices > 1 ? (words[w] & ~3u) | t : words[w];
            const u32 parity = NavParity(previous << 30 | data24 << 6);
            word = data24 << 6 | parity;
            if ((parity & 3u) == 0)
            {
                break;
            }
        }
        sf.words[w] = word;
        previous = word & 3u;
    }
    return sf;
}

void DataWriter::put(u64 value, u32 width)
{
    for (u32 k = width; k-- > 0;)
    {
        const u32 word = 2 + bit_ / kNavDataBits; // data words start at word 3
        data_[word] |= static_cast<u32>((value >> k) & 1u)
                       << (kNavDataBits - 1 - bit_ % kNavDataBits);
        ++bit_;
    }
}

} // namespace VnChipSim
