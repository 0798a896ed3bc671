// One report of navigation data bits from a tracking machine, for the frame managers.
#ifndef VNME_NAVBITS_H
#define VNME_NAVBITS_H

#include "vntypes.h"

struct VnMeNavBits
{
    enum
    {
        kWords = 8,       // room for 256 bits
        kMaxGpsBits = 50, // one second of 50 bit/s data
        kSbasBits = 250,  // one decoded SBAS message
        kBitMs = 20,      // one GPS data bit
    };
    // Bits of the first flag word.
    enum
    {
        kStreamA = 1u << 0,    // clear: stream B
        kRestart = 1u << 1,    // the tracking machine lost the data and starts over
        kAllWeak = 1u << 2,    // value of the missing quality array: set = every bit weak
        kLockUsable = 1u << 3, // the bits may be used while in frame lock
        kHasQuality = 1u << 4, // the quality array is filled
    };

    u16 svId; // 1..32 GPS, 33..51 SBAS; 0 and 255 mean none
    u32 flags;
    u32 flags2;          // carried along
    u8 count;            // bits in the report
    u32 timeMs;          // local ms at the end of the last bit
    f64 timeS;           // the same instant in seconds
    u32 data[kWords];    // first bit in bit 31 of word 0; the last partial word right-aligned
    u32 quality[kWords]; // one bit per data bit, set = weak
};

#endif // VNME_NAVBITS_H
