// Soft combining of the words that repeat from frame to frame (subframe 1 words 3, 7..10;
// subframes 2 and 3 words 3..10). Each word position keeps a signed 4-bit counter per bit
// transition of its slot; transitions do not depend on the stream's polarity, so every copy of
// a word adds to the same counters, and a weak word can be rebuilt from them.
#ifndef VNME_SOFTCOMB_H
#define VNME_SOFTCOMB_H

#include "vntypes.h"
#include "vnmeaseng/msmtmmgr/vnme_framestate.h"

namespace VnMeSoftComb
{
enum
{
    kNoPosition = -1,
    kMaxCounter = 7,
    kMaxFlips = 6, // at most 64 combinations are tried
};

// The store position of a word, or kNoPosition for a word that does not repeat.
int PositionOf(u8 subframeId, u32 wordIndex);
// Whether the word carries the issue of data of its subframe.
bool IsIodWord(u8 subframeId, u32 wordIndex);

void Clear(VnMeFrameState* fs);
i32 Counter(const VnMeFrameState* fs, int pos, u32 transition);

// Adds both streams' present transitions to the position's counters.
void Update(VnMeFrameState* fs, int pos, const VnMeSlotInput in[VNME_STREAMS]);
// The slot whose transitions follow the counters' signs, starting from bit 0 = 0.
u32 HardDecision(const VnMeFrameState* fs, int pos);
// The decoded word for a repeating position (after Update), with its status bits.
u32 Choose(const VnMeFrameState* fs, int pos, const VnMeSlotInput in[VNME_STREAMS]);
} // namespace VnMeSoftComb

#endif // VNME_SOFTCOMB_H
