// Register packets (class 0): the bring-up and the PPS handling write the chip's registers with
// them. The id names the register block; the caller gives the word count and sends it like any
// command (channel byte 0x40 + channel).
//
//     VnMeRegPkt pps(28, 2, asicIf);
//     pps.SetWord(0, startTick);
//     pps.SetBit(1, 0, 1);
//     pps.SetBits(1, VnMeRegPkt::kBits8_15, 255);
//     pps.SendOnChan0();
#ifndef VNME_REGPKT_H
#define VNME_REGPKT_H

#include "vntypes.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

class VnMeRegPkt : public VnMeCmdN<VnMeCmd::kMaxWords>
{
public:
    // The register fields the chip has, by bit range.
    enum Field
    {
        kBits0_2,
        kBits4_6,
        kBits8_15,
        kBits12_13,
        kBits12_14,
        kBits14_15,
        kBits16_18,
        kBits16_21,
        kBits24_25,
        kBits24_28,
        kFieldCount,
    };

    // Word count 1..123.
    VnMeRegPkt(u8 id, u16 wordCount, VnMeAsicIf* asicIf);

    // Single bits 0..14, 20 and 24 (any other is an assertion); stored as 1 for non-zero.
    void SetBit(u16 word, u8 bit, u32 flag);
    void SetBits(u16 word, Field field, u32 value);
    // A 12-bit value split around bit 24: w[16..23] = v AND 255, w[25..28] = (v >> 8) AND 15.
    void SetSplit12(u16 word, u16 value);
};

#endif // VNME_REGPKT_H
