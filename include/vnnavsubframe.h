// The navigation subframe record: built by the measurement engine's frame manager, taken by the
// position engine's time manager, navigation-message parser and ephemeris manager.
#ifndef VNNAVSUBFRAME_H
#define VNNAVSUBFRAME_H

#include "vntypes.h"

struct VnNavSubFrame
{
    u16 prn;       // 1..32
    u8 id;         // subframe id 1..5
    u32 localTime; // chip ms at the subframe boundary
    u32 tow;       // s, start of the next subframe (604800 stands for 0)
    u32 words[10]; // 30-bit words; bit 31 parity failed, bit 30 not reliably received
};

// Bits 30 and 31 of a navigation word: the word carries an error mark.
constexpr u32 VN_NAV_WORD_ERROR_MASK = 0xC0000000u;

#endif // VNNAVSUBFRAME_H
