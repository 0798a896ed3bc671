// Response view: filling and register read-back.
#include "vnmeaseng/asic/vnme_rsppacket.h"

void VnMeRspPacket::Set(u32 code, u16 wordCount, u8 channel, const u32* words)
{
    m_code = code;
    m_wordCount = wordCount;
    m_words = words;
    m_first = static_cast<u8>(code & 255);
    m_last = static_cast<u8>(m_first + wordCount - 1);
    m_channel = channel;
}

bool VnMeRspPacket::GetRegister(u8 n, u32* out) const
{
    // A range that wraps past 255 holds no register: the index would leave the packet.
    if (!m_words || !InRange(n) || n - m_first >= m_wordCount)
    {
        return false;
    }
    *out = m_words[n - m_first];
    return true;
}
