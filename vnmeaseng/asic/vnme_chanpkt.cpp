// Channel packets.
#include "vnmeaseng/asic/vnme_chanpkt.h"

// Ids 35 and 36 leave without the packet flag.
static u8 PacketFlag(u8 id)
{
    return (id == 35 || id == 36) ? 0 : 1;
}

// The packet flag is chosen from the id in the initializer list, because the base stores it at
// construction.
VnMeChanPkt::VnMeChanPkt(u8 id, u16 wordCount, VnMeAsicIf* asicIf)
    : VnMeCmdN(id, VN_CMD_CLASS_CHANPKT, wordCount, asicIf, PacketFlag(id))
{
}

VnMeChanPkt::VnMeChanPkt(u8 id, u8 classCode, u16 wordCount, VnMeAsicIf* asicIf)
    : VnMeCmdN(id, classCode, wordCount, asicIf, 1)
{
}

void VnMeChanPkt::SetWordPair(u16 word, u32 first, u32 second)
{
    SetWord(word, first);
    SetWord(static_cast<u16>(word + 1), second);
}

void VnMeChanPkt::SetLength(u16 word, u32 n)
{
    if (n > 0)
    {
        Put(word, 0, 16, n - 1u);
    }
    else
    {
        Put(word, 16, 1, 1);
    }
}

// Zero writes nothing, so the count and its flag bit keep what the word already held.
void VnMeChanPkt::SetOptCount(u16 word, u32 n, u8 shift, u8 flagBit)
{
    if (n > 0)
    {
        Put(word, shift, 8, n - 1u);
        Put(word, flagBit, 1, 1);
    }
}
