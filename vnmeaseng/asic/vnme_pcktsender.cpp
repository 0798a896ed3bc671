// Packet sender: buffer ownership, transmit counters and the write to the chip.
#include "vnmeaseng/asic/vnme_pcktsender.h"

#include <cstring>

#include "vncallbacks.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

// Owns the single frame buffer. GetBuffer zeroes it and marks it busy, and Send always clears the
// busy mark, even while the sender is disabled and frames are dropped. A written frame is counted,
// may start a round-trip timing and is logged.
static const char kModule[] = "vnme_asicpcktsndr";

VnMePcktSender::VnMePcktSender(VnCallBacks* transport, VnMeLinkStats* stats)
    : m_transport(transport), m_stats(stats), m_busy(0), m_enabled(0)
{
    ResetSequences();
    std::memset(m_buffer, 0, sizeof(m_buffer));
}

u8* VnMePcktSender::GetBuffer(u16 size)
{
    VN_ASSERT(kModule, size <= kBufferSize);
    VN_ASSERT(kModule, !m_busy);
    m_busy = 1;
    u8* bytes = reinterpret_cast<u8*>(m_buffer);
    std::memset(bytes, 0, size);
    return bytes;
}

void VnMePcktSender::Send(u16 length, bool timed)
{
    if (!m_enabled)
    {
        m_busy = 0;
        return;
    }
    const u8* frame = reinterpret_cast<const u8*>(m_buffer);
    m_transport->WriteAsic(frame, length);
    m_busy = 0;
    m_stats->CountTxPacket(length);
    // The reply that closes the timing comes on the same channel (a low nibble of 0 has none).
    const u8 channel = static_cast<u8>(frame[3] & 15);
    if (timed && channel != 0)
    {
        // A channel byte with low nibble 3 starts timing slot 2.
        m_stats->StartRoundTrip(static_cast<u8>(channel - 1));
    }
    LogFrame(length);
}

void VnMePcktSender::LogFrame(u16 length) const
{
    // Logs the length followed by every frame byte, but only while log output 0 is enabled.
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord record(VN_SLOG_HA, 1);
    record.PutU16(length);
    const u8* frame = reinterpret_cast<const u8*>(m_buffer);
    for (u16 i = 0; i < length; ++i)
    {
        record.PutU8(frame[i]);
    }
    record.Emit(0);
}

u8 VnMePcktSender::TakeSequence(u8 index)
{
    // The index is masked to the 16 counters, so index 17 shares counter 1.
    const u8 sequence = m_sequences[index & (kSequenceCount - 1)];
    m_sequences[index & (kSequenceCount - 1)] = static_cast<u8>(sequence + 1);
    return sequence;
}

void VnMePcktSender::ResetSequences()
{
    std::memset(m_sequences, 0, sizeof(m_sequences));
}
