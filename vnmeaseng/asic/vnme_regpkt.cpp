// Register packets.
#include "vnmeaseng/asic/vnme_regpkt.h"

#include "vn_frame/vnutils/vnutl_utils.h"

// Builds register-class packets. Single bits are limited to bits 0 to 14, 20 and 24, and named
// fields take their shift and width from kFields, where some fields overlap.
static const char kModule[] = "vnme_cmdpckt";

static const u32 kSettableBits = 0x7FFFu | (1u << 20) | (1u << 24);

// {shift, width} of each field.
static const u8 kFields[VnMeRegPkt::kFieldCount][2] = {
    {0, 3}, {4, 3}, {8, 8}, {12, 2}, {12, 3}, {14, 2}, {16, 3}, {16, 6}, {24, 2}, {24, 5},
};

VnMeRegPkt::VnMeRegPkt(u8 id, u16 wordCount, VnMeAsicIf* asicIf)
    : VnMeCmdN(id, VN_CMD_CLASS_REG, wordCount, asicIf)
{
}

void VnMeRegPkt::SetBit(u16 word, u8 bit, u32 flag)
{
    const bool settable = bit < 32 && (kSettableBits >> bit) & 1u;
    VN_ASSERT(kModule, settable);
    PutFlag(word, bit, flag);
}

void VnMeRegPkt::SetBits(u16 word, Field field, u32 value)
{
    VN_ASSERT(kModule, field < kFieldCount);
    Put(word, kFields[field][0], kFields[field][1], value);
}

void VnMeRegPkt::SetSplit12(u16 word, u16 value)
{
    Put(word, 16, 8, value & 255u);
    // 0xABC puts 0xBC at bit 16 and 0xA at bit 25.
    Put(word, 25, 4, (value >> 8) & 15u);
}
