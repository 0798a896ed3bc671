// Navigation-data frame state of one GPS satellite, kept in its measurement state and worked
// on by the shared frame manager (VnMeFrameMgr). A plain record: tests build it directly.
#ifndef VNME_FRAMESTATE_H
#define VNME_FRAMESTATE_H

#include "vntypes.h"
#include "vnmeaseng/msmtmmgr/vnme_flagbits.h"
#include "vnmeaseng/msmtmmgr/vnme_navbits.h"
#include "vnnavsubframe.h"

class VnMeFrameMgr;
class VnMeWinMgr;

enum
{
    VNME_STREAMS = 2, // stream A (index 0) and stream B (index 1)
    VNME_SUBFRAME_WORDS = 10,
    VNME_SOFT_POSITIONS = 21,   // repeating words of subframes 1 to 3
    VNME_SOFT_TRANSITIONS = 31, // between the 32 bits of a word slot
    VNME_SOFT_WORDS = (VNME_SOFT_POSITIONS * VNME_SOFT_TRANSITIONS + 7) / 8, // 4-bit counters
    VNME_UNVERIFIED_SUBFRAMES = 5, // a frame's worth of subframes waiting for verification
};

// Bits of one stream that wait for the rest of their word slot.
struct VnMePartialWord
{
    u32 data;
    u32 present;
    u32 good;
};

// What one stream delivered for a word slot.
struct VnMeSlotInput
{
    u32 data;
    u32 present; // set = the bit was received
    u32 good;    // set = the bit was received strongly
};

// Telemetry and hand-over words of one subframe from bit aiding.
struct VnMeAidPair
{
    u32 tlm;        // the word's 30 bits
    u32 howShifted; // the hand-over word shifted left by 2
};

struct VnMeFrameState
{
    u8 state;          // VnMeFrameMgr::kSearch, kLock, or kNoState before InitSv
    u8 verified;       // the TOW count was confirmed by a later subframe's hand-over word
    u8 wordsCollected; // in the subframe being assembled
    u8 heldCount;      // bits of the held report, 0 when none is usable
    u8 held;           // a report waits for its interval's other stream or a later report
    u8 svId;

    // Frame search.
    u32 lastTlmIndex; // bit index (mod 300) of the latest telemetry word, kNone when none
    struct SearchBuffer
    {
        u32 timeMs; // end of the last bit
        VnMeFlagStore bits;
    } search[VNME_STREAMS];

    // Frame lock: partial words, or in frame search the bit-aiding cache.
    union
    {
        VnMePartialWord partial[VNME_STREAMS];
        struct
        {
            u32 startMs; // subframe start of pair 0; pair 1 is the next subframe
            VnMeAidPair pair[2];
            u8 present[4]; // TLM and HOW of pair 0, then of pair 1
        } aid;
    } u;
    u32 heldFlags[2];
    u32 heldData[VnMeNavBits::kWords];
    u32 heldQuality[VnMeNavBits::kWords];
    u32 prevTimeMs;   // the report processed last
    u32 latestTimeMs; // the report held
    u32 nextSlotEnd;  // end of the word slot that the partial words fill
    u32 subframe[VNME_SUBFRAME_WORDS];

    // Subframe boundary at the end of the subframe being assembled.
    u32 towCount;
    u32 boundaryMs;
    u32 verifiedMs; // latest verified subframe, kNone when none
    u32 syncEndMs;  // end of the subframe whose HOW made the sync, kNone when none

    // Subframes completed before the lock was verified, oldest first: a lock on the wrong bit
    // grid assembles them too, so they wait for verification and are dropped with the lock.
    VnNavSubFrame unverified[VNME_UNVERIFIED_SUBFRAMES];
    u8 unverifiedCount;

    VnMeFrameMgr* mgr;
    const VnMeWinMgr* winMgr; // kept for the window manager's use

    // Soft combining of the repeating words.
    u32 soft[VNME_SOFT_WORDS];
    u32 iod;          // current issue of data, kNone when none
    u32 iodCandidate; // a changed issue seen once, kNone when none
};

#endif // VNME_FRAMESTATE_H
