// A command packet being built in the sender's frame buffer and its framing:
//     FE, word count - 1, FD, channel byte, id, sequence, payload (little-endian words), CRC-8, FC
// The channel byte is the 8-bit sum of 0x40 (packet flag), the channel's low six bits and the
// class code. The payload is built at buffer byte 12 and framed in place.
#ifndef VNME_CMDPKT_H
#define VNME_CMDPKT_H

#include "vntypes.h"
#include "vnconst.h"
#include "vnmeaseng/asic/vnme_crc8.h"

class VnMeAsicIf;

class VnMeCmdPkt
{
public:
    enum
    {
        kMaxWords = VN_ME_CMD_MAX_WORDS,
        kMaxChannel = 64,
        kPayloadOffset = 12,
        kSyncLength = 36,
        kShortLength = 8,
    };

    // Takes the sender's buffer: word count 1..123.
    VnMeCmdPkt(u8 id, u8 classCode, u16 wordCount, u8 packetFlag, VnMeAsicIf* asicIf);
    // With the packet flag set.
    VnMeCmdPkt(u8 id, u8 classCode, u16 wordCount, VnMeAsicIf* asicIf);

    // Frames the packet for a channel (0..64) and hands it to the sender; timed starts a
    // round-trip timing on the channel.
    void Finish(u8 channel, bool timed);
    void Send(u8 channel) { Finish(channel, false); }
    // The header-only frame, starting with 0xFF: the chip answers with a packet of the same id.
    void FinishShort(u8 channel);
    // The link synchronisation sequence that precedes a reset of the chip controller.
    void SendSyncSequence();
    void SendZeros(u8 count);

    // word[i] = (word[i] AND NOT (mask << shift)) + ((value AND mask) << shift); returns it.
    u32 SetField(u32 value, u16 word, u8 shift, u32 mask);
    // SetField at shift element x width + base.
    u32 SetFieldN(u32 value, u16 word, u8 element, u8 width, u8 base, u32 mask);

    u16 GetWordCount() const { return m_wordCount; }
    u32 GetWord(u16 i) const { return m_payload[i]; }

private:
    void Build(u8 channel, u8 first);

    VnMeAsicIf* m_asicIf;
    u16 m_wordCount;
    u8 m_id;
    u8 m_class;
    u8 m_flag;
    VnMeCrc8 m_crc;
    u32* m_payload;
    u8* m_frame;
};

#endif // VNME_CMDPKT_H
