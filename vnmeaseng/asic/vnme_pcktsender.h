// The packet sender: the one transmit frame buffer, the per-index transmit sequence counters and
// the hand-over of finished frames to the host's chip write. A packet is finished (or dropped by
// a disabled sender) before the next one takes the buffer.
#ifndef VNME_PCKTSENDER_H
#define VNME_PCKTSENDER_H

#include "vntypes.h"

class VnCallBacks;
class VnMeLinkStats;

// Sequence index of a channel byte, shared by the transmit and receive counters.
inline u8 VnMeSeqIndex(u8 channelByte)
{
    return (channelByte & 0x30) == 0x30 ? 0 : static_cast<u8>(channelByte & 15);
}

class VnMePcktSender
{
public:
    enum
    {
        kBufferSize = 504,
        kSequenceCount = 16,
    };

    VnMePcktSender(VnCallBacks* transport, VnMeLinkStats* stats);

    // Hands out the zeroed buffer; a request above 504 bytes or while it is out is an assertion.
    u8* GetBuffer(u16 size);
    // Writes the frame through the transport (or drops it while disabled) and frees the buffer.
    void Send(u16 length, bool timed);
    void SendUntimed(u16 length) { Send(length, false); }

    // The counter's value for the next frame of the index; counts up, 255 wraps to 0.
    u8 TakeSequence(u8 index);
    void ResetSequences();

    void Enable() { m_enabled = 1; }
    void Disable() { m_enabled = 0; }
    bool IsEnabled() const { return m_enabled != 0; }
    bool IsBusy() const { return m_busy != 0; }

private:
    void LogFrame(u16 length) const;

    VnCallBacks* m_transport;
    VnMeLinkStats* m_stats;
    u8 m_sequences[kSequenceCount];
    u32 m_buffer[kBufferSize / 4]; // words: the payload is built in place at byte 12
    u8 m_busy;
    u8 m_enabled;
};

#endif // VNME_PCKTSENDER_H
