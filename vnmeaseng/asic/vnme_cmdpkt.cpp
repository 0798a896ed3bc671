// Command packet framing.
#include "vnmeaseng/asic/vnme_cmdpkt.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"

// Frames command packets inside the sender's single buffer. The constructor takes the buffer, and
// SetField builds little-endian payload words at byte 12. Finish then writes a six-byte header at
// byte 0, moves each word down to byte 6 while feeding the CRC, and appends the CRC and 0xFC.
// Every send path ends in the sender's Send, which frees the buffer, so each packet object sends
// only once.
static const char kModule[] = "vnme_cmdpckt";

static const u8 kSyncSequence[VnMeCmdPkt::kSyncLength] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0xFE, 0x00, 0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00,
    0xFF, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

VnMeCmdPkt::VnMeCmdPkt(u8 id, u8 classCode, u16 wordCount, u8 packetFlag, VnMeAsicIf* asicIf)
    : m_asicIf(asicIf), m_wordCount(wordCount), m_id(id), m_class(classCode), m_flag(packetFlag)
{
    VN_ASSERT(kModule, wordCount >= 1 && wordCount <= kMaxWords);
    // For two words this requests 20 bytes, and Finish later sends 16 of them.
    m_frame = m_asicIf->GetSender()->GetBuffer(static_cast<u16>(4 * wordCount + kPayloadOffset));
    m_payload = reinterpret_cast<u32*>(m_frame + kPayloadOffset);
    std::memset(m_payload, 0, 4u * wordCount);
}

VnMeCmdPkt::VnMeCmdPkt(u8 id, u8 classCode, u16 wordCount, VnMeAsicIf* asicIf)
    : VnMeCmdPkt(id, classCode, wordCount, 1, asicIf)
{
}

void VnMeCmdPkt::Build(u8 channel, u8 first)
{
    VN_ASSERT(kModule, channel <= kMaxChannel);
    // Channel 64 is masked to 0. The sum is taken modulo 256, so an overlapping class code carries
    // into higher bits.
    const u8 channelByte = static_cast<u8>((m_flag ? 0x40 : 0) + (channel & 63) + m_class);
    const u8 header[6] = {first, static_cast<u8>(m_wordCount - 1),
                          0xFD,  channelByte,
                          m_id,  m_asicIf->GetSender()->TakeSequence(VnMeSeqIndex(channelByte))};
    m_crc.Reset();
    for (int i = 0; i < 6; ++i)
    {
        m_frame[i] = header[i];
        m_crc.Update(header[i]);
    }
}

void VnMeCmdPkt::Finish(u8 channel, bool timed)
{
    Build(channel, 0xFE);
    // Word k moves from byte 12 + 4k down to 6 + 4k: read before written, never overtaken.
    u8* out = m_frame + 6;
    for (u16 k = 0; k < m_wordCount; ++k)
    {
        const u32 word = m_payload[k];
        for (int shift = 0; shift < 32; shift += 8)
        {
            *out = static_cast<u8>(word >> shift);
            m_crc.Update(*out);
            ++out;
        }
    }
    // The CRC and 0xFC land at bytes 6 + 4n and 7 + 4n.
    out[0] = m_crc.Get();
    out[1] = 0xFC;
    m_asicIf->GetSender()->Send(static_cast<u16>(4 * m_wordCount + 8), timed);
}

void VnMeCmdPkt::FinishShort(u8 channel)
{
    Build(channel, 0xFF);
    m_frame[6] = m_crc.Get();
    m_frame[7] = 0xFC;
    m_asicIf->GetSender()->SendUntimed(kShortLength);
}

void VnMeCmdPkt::SendSyncSequence()
{
    std::memcpy(m_frame, kSyncSequence, sizeof(kSyncSequence));
    m_asicIf->GetSender()->SendUntimed(kSyncLength);
}

void VnMeCmdPkt::SendZeros(u8 count)
{
    std::memset(m_frame, 0, count);
    m_asicIf->GetSender()->SendUntimed(count);
}

u32 VnMeCmdPkt::SetField(u32 value, u16 word, u8 shift, u32 mask)
{
    VN_ASSERT(kModule, word < m_wordCount && shift < 32);
    // Bits under the mask are cleared first, so the addition acts as an OR. For example, mask
    // 0xFF, shift 8 and value 0x1234 put 0x34 into bits 8 to 15.
    m_payload[word] = (m_payload[word] & ~(mask << shift)) + ((value & mask) << shift);
    return m_payload[word];
}

u32 VnMeCmdPkt::SetFieldN(u32 value, u16 word, u8 element, u8 width, u8 base, u32 mask)
{
    // SetField asserts that the final shift is below 32.
    const u8 product = static_cast<u8>(element * width);
    VN_ASSERT(kModule, product < 32);
    return SetField(value, word, static_cast<u8>(product + base), mask);
}
