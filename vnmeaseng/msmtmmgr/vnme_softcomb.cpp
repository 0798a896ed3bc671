/*
 * Soft-combines navigation words that repeat from frame to frame. Update folds each stream's bit
 * transitions into signed saturating counters, packed eight 4-bit nibbles to a u32 in the frame
 * state's soft array, one run of counters per word position. Choose then picks the word. It
 * prefers a stream copy whose 32 bits are all present and pass parity, and breaks ties by good-bit
 * count and then by agreement with the counters. When neither copy counts, FlipSearch rebuilds the
 * slot from the counters' signs and flips its weakest transitions until exactly one candidate
 * passes parity. Choose reads the counters that Update writes for the same position.
 */
#include "vnmeaseng/msmtmmgr/vnme_softcomb.h"

#include <cstring>

#include "vnmeaseng/msmtmmgr/vnme_navword.h"

namespace
{
const u32 kAllBits = 0xFFFFFFFFu;
const u32 kMinGoodBits = 29; // fewer marks the word as not reliably received
const int kCounterBits = 4;
const u32 kCounterMask = 0xFu;
// 32 / 4 gives 8 counters per u32.
const u32 kCountersPerWord = 32 / kCounterBits;

u32 Ones(u32 v)
{
    u32 n = 0;
    // Each pass clears the lowest set bit, so the loop runs once per one bit; for example, 0b1010
    // takes two passes.
    for (; v; v &= v - 1)
    {
        ++n;
    }
    return n;
}

// Bit k of a slot counted from its first (most significant) bit.
u32 BitAt(u32 slot, u32 k)
{
    // k counts from the most significant bit, so k = 0 reads bit 31; k must stay within 0..31.
    return (slot >> (31 - k)) & 1u;
}

u32 Transition(u32 slot, u32 j)
{
    return BitAt(slot, j) ^ BitAt(slot, j + 1);
}

void SetCounter(VnMeFrameState* fs, int pos, u32 j, i32 value)
{
    // Counters are laid out position-major. For n = 10 the counter sits in soft[1] at shift (10 %
    // 8) * 4 = 8, in bits 8..11.
    const u32 n = static_cast<u32>(pos) * VNME_SOFT_TRANSITIONS + j;
    const u32 shift = (n % kCountersPerWord) * kCounterBits;
    u32& word = fs->soft[n / kCountersPerWord];
    // Only the low nibble of the two's-complement value is kept, so -3 is stored as 0xD.
    word = (word & ~(kCounterMask << shift)) | ((static_cast<u32>(value) & kCounterMask) << shift);
}

u32 Magnitude(i32 v)
{
    return static_cast<u32>(v < 0 ? -v : v);
}

bool Counts(const VnMeSlotInput& in)
{
    return in.present == kAllBits && VnMeNavWord::PassesParity(in.data);
}

u32 Taken(const VnMeSlotInput& in)
{
    // A word with fewer than 29 good bits is still used, but it is flagged kWeak; 28 good bits
    // gives a weak word.
    return VnMeNavWord::Decode(in.data) | (Ones(in.good) < kMinGoodBits ? VnMeNavWord::kWeak : 0u);
}

// How well a slot's transitions follow the counters (positive: it agrees).
i32 Agreement(const VnMeFrameState* fs, int pos, u32 slot)
{
    i32 sum = 0;
    for (u32 j = 0; j < VNME_SOFT_TRANSITIONS; ++j)
    {
        const i32 c = VnMeSoftComb::Counter(fs, pos, j);
        // A transition in the slot adds the counter and no transition subtracts it. A counter of
        // +5 thus adds 5 where the slot changes and -5 where it does not.
        sum += Transition(slot, j) ? c : -c;
    }
    return sum;
}

// Flips the least reliable transitions of the hard decision in every combination; exactly one
// combination that passes parity is the word.
u32 FlipSearch(const VnMeFrameState* fs, int pos)
{
    u32 magnitude[VNME_SOFT_TRANSITIONS];
    // least ends as the smallest counter magnitude, at most 7.
    u32 least = VnMeSoftComb::kMaxCounter;
    for (u32 j = 0; j < VNME_SOFT_TRANSITIONS; ++j)
    {
        magnitude[j] = Magnitude(VnMeSoftComb::Counter(fs, pos, j));
        least = magnitude[j] < least ? magnitude[j] : least;
    }
    u32 flips[VnMeSoftComb::kMaxFlips];
    u32 count = 0;
    // The limit is raised from the smallest magnitude, and each time all transitions at or below
    // it are collected, until more than kMaxFlips would be taken. For magnitudes with two 0s, one
    // 1 and five 2s: limit 0 gives 2 flips, limit 1 gives 3, and limit 2 would give 8, so the loop
    // breaks with 3 flips and 8 combinations.
    for (u32 limit = least; limit <= VnMeSoftComb::kMaxCounter; ++limit)
    {
        u32 found = 0;
        for (u32 j = 0; j < VNME_SOFT_TRANSITIONS; ++j)
        {
            found += magnitude[j] <= limit ? 1u : 0u;
        }
        if (found > VnMeSoftComb::kMaxFlips)
        {
            // If even the weakest level already holds more than kMaxFlips transitions, no set is
            // searched.
            if (limit == least)
            {
                return VnMeNavWord::kErasure; // too little is known of this word
            }
            break;
        }
        count = 0;
        for (u32 j = 0; j < VNME_SOFT_TRANSITIONS; ++j)
        {
            if (magnitude[j] <= limit)
            {
                flips[count++] = j;
            }
        }
    }
    const u32 hard = VnMeSoftComb::HardDecision(fs, pos);
    u32 passing = 0;
    u32 word = VnMeNavWord::kErasure;
    for (u32 combo = 0; combo < (1u << count); ++combo)
    {
        u32 slot = hard;
        for (u32 f = 0; f < count; ++f)
        {
            if (combo & (1u << f))
            {
                // Flipping transition j inverts bits j+1..31 counted from the top; for j = 0 the
                // mask is 0x7FFFFFFF.
                slot ^= kAllBits >> (flips[f] + 1); // every bit after the transition
            }
        }
        if (VnMeNavWord::PassesParity(slot))
        {
            ++passing;
            // A rebuilt word is always marked kWeak.
            word = VnMeNavWord::Decode(slot) | VnMeNavWord::kWeak;
        }
    }
    // Both no passing combination and two or more passing combinations give an erasure.
    return passing == 1 ? word : VnMeNavWord::kErasure;
}
} // namespace

namespace VnMeSoftComb
{
int PositionOf(u8 subframeId, u32 wordIndex)
{
    const u32 kFirstRepeating = 2; // word 3
    switch (subframeId)
    {
    case 1:
        if (wordIndex == kFirstRepeating)
        {
            return 0;
        }
        // Word indices are zero-based: subframe 1 index 2 maps to position 0, and indices 6..9 map
        // to positions 1..4.
        return wordIndex >= 6 && wordIndex <= 9 ? static_cast<int>(wordIndex - 5) : kNoPosition;
    case 2:
    case 3:
        if (wordIndex < kFirstRepeating || wordIndex >= VNME_SUBFRAME_WORDS)
        {
            return kNoPosition;
        }
        // Subframe 2 starts at position 5 and subframe 3 at 13, eight positions apart. Subframe 3
        // index 9 gives 5 + 8 + 7 = 20.
        return static_cast<int>(5 + (subframeId - 2u) * 8u + wordIndex - kFirstRepeating);
    default:
        return kNoPosition;
    }
}

bool IsIodWord(u8 subframeId, u32 wordIndex)
{
    // Subframe 1 word 8 (IODC), subframe 2 word 3 and subframe 3 word 10 (IODE).
    return (subframeId == 1 && wordIndex == 7) || (subframeId == 2 && wordIndex == 2) ||
           (subframeId == 3 && wordIndex == 9);
}

void Clear(VnMeFrameState* fs)
{
    // With every counter at zero, HardDecision yields 0 and Agreement yields 0 for any slot.
    std::memset(fs->soft, 0, sizeof(fs->soft));
}

i32 Counter(const VnMeFrameState* fs, int pos, u32 j)
{
    const u32 n = static_cast<u32>(pos) * VNME_SOFT_TRANSITIONS + j;
    const u32 raw =
        (fs->soft[n / kCountersPerWord] >> ((n % kCountersPerWord) * kCounterBits)) & kCounterMask;
    // The nibble is sign-extended: raw 13 (0xD) has bit 3 set and becomes 13 - 16 = -3.
    return raw & 8u ? static_cast<i32>(raw) - 16 : static_cast<i32>(raw);
}

void Update(VnMeFrameState* fs, int pos, const VnMeSlotInput in[VNME_STREAMS])
{
    for (u32 s = 0; s < VNME_STREAMS; ++s)
    {
        for (u32 j = 0; j < VNME_SOFT_TRANSITIONS; ++j)
        {
            // A transition counts only when both of its bits are present.
            if (!BitAt(in[s].present, j) || !BitAt(in[s].present, j + 1))
            {
                continue;
            }
            // Stream A is trusted when the later bit is good, stream B only when both are.
            const bool strong = s == 0 ? BitAt(in[s].good, j + 1) != 0
                                       : BitAt(in[s].good, j) && BitAt(in[s].good, j + 1);
            i32 step = Transition(in[s].data, j) ? 1 : -1;
            // A strong transition moves the counter by ±2, a weak one by ±1.
            step *= strong ? 2 : 1;
            i32 c = Counter(fs, pos, j) + step;
            // Values saturate at ±7, so a counter of 6 plus a strong +2 stays at 7, and the
            // nibble's -8 is never written.
            c = c > kMaxCounter ? kMaxCounter : (c < -kMaxCounter ? -kMaxCounter : c);
            SetCounter(fs, pos, j, c);
        }
    }
}

u32 HardDecision(const VnMeFrameState* fs, int pos)
{
    u32 slot = 0;
    u32 bit = 0;
    for (u32 j = 0; j < VNME_SOFT_TRANSITIONS; ++j)
    {
        // A running XOR toggles the bit at each positive counter, so zero and negative counters
        // mean no transition. Counters +, -, + give bits 0, 1, 1, 0 from the top.
        bit ^= Counter(fs, pos, j) > 0 ? 1u : 0u;
        slot |= bit << (30 - j);
    }
    return slot;
}

u32 Choose(const VnMeFrameState* fs, int pos, const VnMeSlotInput in[VNME_STREAMS])
{
    const VnMeSlotInput& a = in[0];
    const VnMeSlotInput& b = in[1];
    const bool countsA = Counts(a);
    const bool countsB = Counts(b);
    if (countsA && countsB)
    {
        const u32 goodA = Ones(a.good);
        const u32 goodB = Ones(b.good);
        // Copies that decode differently with equal good counts are settled by how well each
        // follows the counters, and a tie goes to stream A.
        if (VnMeNavWord::Decode(a.data) != VnMeNavWord::Decode(b.data) && goodA == goodB)
        {
            return Agreement(fs, pos, b.data) > Agreement(fs, pos, a.data) ? Taken(b) : Taken(a);
        }
        // Otherwise the copy with more good bits wins, and equal counts go to stream A.
        return goodB > goodA ? Taken(b) : Taken(a);
    }
    if (countsA || countsB)
    {
        return countsA ? Taken(a) : Taken(b);
    }
    // Only when neither copy is complete with good parity is the word rebuilt from the counters.
    return FlipSearch(fs, pos);
}
} // namespace VnMeSoftComb
