// Channel packets (class 1): the signal-processing machines program their chip channel with them
// and the bring-up clears each channel with three. The caller gives the id and the word count;
// every setter takes the payload word index. Ids 35 and 36 go out without the packet flag
// (channel byte 0x01 + channel), the others with it (0x41 + channel).
#ifndef VNME_CHANPKT_H
#define VNME_CHANPKT_H

#include "vntypes.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

class VnMeChanPkt : public VnMeCmdN<VnMeCmd::kMaxWords>
{
public:
    // Word count 1..123.
    VnMeChanPkt(u8 id, u16 wordCount, VnMeAsicIf* asicIf);

    void SetWordPair(u16 word, u32 first, u32 second);
    void SetSbasFlag(u16 word, u32 flag) { PutFlag(word, 14, flag); }
    void SetBit31(u16 word, u32 flag) { PutFlag(word, 31, flag); }
    void SetBit13(u16 word, u32 flag) { PutFlag(word, 13, flag); }
    void SetBit8(u16 word, u32 flag) { PutFlag(word, 8, flag); }
    void SetCountMinus1(u16 word, u32 n) { Put(word, 24, 8, n - 1u); }
    void SetPrn(u16 word, u8 prn) { Put(word, 18, 6, prn); }
    void SetByte3(u16 word, u8 value) { Put(word, 24, 8, value); }
    void SetMode3(u16 word, u8 value) { Put(word, 24, 3, value); }
    void SetNibble8(u16 word, u8 value) { Put(word, 8, 4, value); }
    // n > 0: bits 0..15 = n - 1; n = 0: bit 16 set instead.
    void SetLength(u16 word, u32 n);
    // n > 0: bits 0..7 = n - 1 and bit 14 set; n = 0 writes nothing.
    void SetOptCountA(u16 word, u32 n) { SetOptCount(word, n, 0, 14); }
    // n > 0: bits 16..23 = n - 1 and bit 15 set; n = 0 writes nothing.
    void SetOptCountB(u16 word, u32 n) { SetOptCount(word, n, 16, 15); }

protected:
    // The further kinds: their own class, the packet flag always set.
    VnMeChanPkt(u8 id, u8 classCode, u16 wordCount, VnMeAsicIf* asicIf);

private:
    void SetOptCount(u16 word, u32 n, u8 shift, u8 flagBit);
};

// Channel packets of class 0x30 and 0x38: built as the class-1 kind, with the same word-index
// setters.
class VnMeChanPkt30 : public VnMeChanPkt
{
public:
    VnMeChanPkt30(u8 id, u16 wordCount, VnMeAsicIf* asicIf)
        : VnMeChanPkt(id, VN_CMD_CLASS_CHANPKT_30, wordCount, asicIf)
    {
    }
};

class VnMeChanPkt38 : public VnMeChanPkt
{
public:
    VnMeChanPkt38(u8 id, u16 wordCount, VnMeAsicIf* asicIf)
        : VnMeChanPkt(id, VN_CMD_CLASS_CHANPKT_38, wordCount, asicIf)
    {
    }
};

#endif // VNME_CHANPKT_H
