// The packet router: turns the bytes received from the chip into packets. A byte-wise receive
// state machine checks the framing, the CRC-8 and the per-index sequence numbers, resynchronises
// after framing errors, decodes the payload in place into words, fills the response view and
// delivers the packet synchronously as an event through the event router.
//
// The bytes come from outside: nothing a chip sends stops the engine. Frames that cannot be
// handled are counted as malformed, logged and dropped.
#ifndef VNME_ASICPCKTROUTER_H
#define VNME_ASICPCKTROUTER_H

#include "vntypes.h"
#include "vnconst.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"
#include "vnmeaseng/asic/vnme_rxframe.h"

class VnMeEventRouter;
class VnMeLinkStats;

class VnMeAsicPcktRouter
{
public:
    enum
    {
        kMaxInput = VN_ME_MAX_RX_BYTES,         // bytes per call
        kMaxPayload = VnMeRxFrame::kMaxPayload, // bytes per packet
        kBufferSize = 176,
        kSequenceCount = 16,
        kPollTries = 1000,
    };

    VnMeAsicPcktRouter(VnMeEventRouter* eventRouter, VnMeLinkStats* stats);

    // count 0..160 (a larger or negative count is an assertion); ignored while disabled.
    void ParseChipData(const u8* bytes, i16 count);
    // Pushes a held partial packet through with zero bytes; true when the link-ready packet
    // (code 0x4100) arrived. Clears the link-ready flag first.
    bool Poll();
    // The next packets of the value's sequence index are dropped until one restarts at 0.
    void MarkResponsePending(u8 channel);

    void Enable() { m_enabled = 1; }
    void Disable() { m_enabled = 0; }
    bool IsEnabled() const { return m_enabled != 0; }
    void ResetState() { m_state = VN_ME_RX_START; }
    void DropHeldBytes() { m_write = 0; }
    void LogSequences() const;

    bool IsLinkReady() const { return m_linkReady != 0; }
    VnMeRspPacket* GetRspPacket() { return &m_rsp; }

private:
    // One parse pass; the rewind runs it again on the held bytes it copies.
    void Parse(const u8* bytes, u16 count);
    // Takes one byte, or a run of payload bytes; returns how many. Sets error on a framing error.
    u16 Step(const u8* bytes, u16 left, bool* error);
    u16 TakePayload(const u8* bytes, u16 left);
    void TakeField(VnMeRxField field, u8 byte);
    void Store(u8 byte);
    void Complete();
    u32 PacketCode() const;
    void CountSpecialCodes(u32 code);
    void Deliver(u32 code, bool seqOk);
    void DeliverChannelPacket(u32 code, bool seqOk);

    u8* Raw() { return reinterpret_cast<u8*>(m_words); }

    VnMeRxField m_state;
    u8 m_channel;
    u8 m_id;
    u16 m_wordCount;
    u8 m_expected[kSequenceCount];
    u8 m_awaitingRestart[kSequenceCount];
    u8 m_sequence;
    u16 m_payloadLeft;
    u8 m_enabled;
    VnMeEventRouter* m_eventRouter;
    VnMeLinkStats* m_stats;
    // The raw frame as received, then its payload decoded in place into words at the start.
    u32 m_words[kBufferSize / 4];
    u16 m_write; // bytes held
    VnMeCrc8 m_crc;
    VnMeRspPacket m_rsp;
    u8 m_linkReady;
};

// Received bytes, in slices of at most 160.
inline void ParseChipData(VnMeAsicPcktRouter* router, const u8* bytes, i16 count)
{
    router->ParseChipData(bytes, count);
}

#endif // VNME_ASICPCKTROUTER_H
