// Packet router: receive state machine, resynchronisation, decoding and delivery.
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"

#include <cstring>

#include "vn_frame/vnhsm/vnhsm_event.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/vnme_log.h"

static const char kModule[] = "vnme_asicpktrtr";

namespace
{
const VnLogLevel kLinkLevel = LOG_DEV07 + LOG_DEBUG;   // 111
const VnLogLevel kResyncLevel = LOG_DEV09 + LOG_DEBUG; // 127
const VnLogLevel kDebugLevel = LOG_DEV02 + LOG_DEBUG;  // 71

const u8 kStartByte = 0xFE; // where a resynchronisation may begin
const u16 kHeaderBytes = 6;

// Packet codes with a meaning on this side of the link.
enum
{
    kCodeLinkReady = 0x4100,
    kCodeTxCrcError = 0x20FD,
    kCodeTxCrcErrorChan = 0x21FD,
    kCodeTxSeqError = 0x2206,
    kCodeRoundTrip = 0x2116,
    kCodeRestart = 0x2205,
    kCodeRestartAlt = 0x220B,
    kCodeDebugReport = 0x211C,
    kCodeChannelEvent = 0x210F,
    kCodeHeartbeat = 0x2F0B,
    kCodeGroup = 0x2F13,
    kCodeGlobalDump = 0x6500,
};

// The channel event of code 0x210F has no trace name.
const u8 kSigChannelEvent = 38;

// Channel 0, bits 4 and 5 both set, or low nibble 15: owned by the acquisition manager.
bool IsNonChannel(u8 channel)
{
    return channel == 0 || (channel & 0x30) == 0x30 || (channel & 15) == 15;
}

bool IsRestartCode(u32 code)
{
    return code == kCodeRestart || code == kCodeRestartAlt;
}

// The scan covers the half-open range from..to-1 and returns the first start byte's index, or -1
// when there is none.
i32 FindStart(const u8* bytes, i32 from, i32 to)
{
    for (i32 i = from; i < to; ++i)
    {
        if (bytes[i] == kStartByte)
        {
            return i;
        }
    }
    return -1;
}
} // namespace

// The router starts disabled and not link-ready, so ParseChipData ignores everything until Enable.
VnMeAsicPcktRouter::VnMeAsicPcktRouter(VnMeEventRouter* eventRouter, VnMeLinkStats* stats)
    : m_state(VN_ME_RX_START), m_channel(0), m_id(0), m_wordCount(0), m_sequence(0),
      m_payloadLeft(0), m_enabled(0), m_eventRouter(eventRouter), m_stats(stats), m_write(0),
      m_linkReady(0)
{
    std::memset(m_expected, 0, sizeof(m_expected));
    std::memset(m_awaitingRestart, 0, sizeof(m_awaitingRestart));
    std::memset(m_words, 0, sizeof(m_words));
}

void VnMeAsicPcktRouter::ParseChipData(const u8* bytes, i16 count)
{
    VN_ASSERT(kModule, count >= 0 && count <= kMaxInput);
    // Empty input returns before the byte counter, so only bytes that are parsed are counted.
    if (!m_enabled || count == 0)
    {
        return;
    }
    m_stats->CountRxBytes(static_cast<u16>(count));
    Parse(bytes, static_cast<u16>(count));
}

void VnMeAsicPcktRouter::Parse(const u8* bytes, u16 count)
{
    u16 carried = m_write; // bytes of an unfinished packet from earlier calls
    u16 segment = 0;       // start of the input not yet settled
    u16 pos = 0;
    while (pos < count)
    {
        bool error = false;
        pos = static_cast<u16>(pos + Step(bytes + pos, static_cast<u16>(count - pos), &error));
        // Complete empties the held bytes, so nothing earlier than pos can be rewound to any more.
        // The segment then starts at pos.
        if (m_state == VN_ME_RX_COMPLETE)
        {
            Complete();
            carried = 0;
            segment = pos;
            continue;
        }
        if (!error)
        {
            continue;
        }

        // Rewind: start over one start byte later than the failed packet's.
        VnMeLog(kResyncLevel, "ParseChipData: rewinding buffer\n");
        // A framing or CRC error leaves a failed packet whose start byte was wrong. Parsing
        // restarts from the next start byte inside it.
        m_state = VN_ME_RX_START;
        if (carried > 0)
        {
            VnMeLog(kResyncLevel, "ParseChipData: ulRemainingBytes = %lu\n",
                    static_cast<unsigned long>(carried));
            // The search starts at held byte 1 because byte 0 is the failed packet's own start
            // byte. E.g. 10 held bytes with the next start byte at index 4 re-parse 6 of them.
            const i32 start = FindStart(Raw(), 1, carried);
            // The held bytes live in m_words, which the re-parse writes into. They are copied to a
            // local buffer first, and the write position is emptied so the re-parse starts a fresh
            // frame.
            m_write = 0;
            if (start >= 0)
            {
                u8 held[kBufferSize];
                const u16 length = static_cast<u16>(carried - start);
                std::memcpy(held, Raw() + start, length);
                VnMeLog(kResyncLevel, "Uh oh! Recursive call to ParseChipData!\n");
                // A frame longer than one call's slice may be held: re-parse it in slices.
                for (u16 done = 0; done < length; done = static_cast<u16>(done + kMaxInput))
                {
                    const u16 left = static_cast<u16>(length - done);
                    Parse(held + done, left < kMaxInput ? left : static_cast<u16>(kMaxInput));
                }
            }
            // Whatever the copy left unfinished is held from before this segment, so a failure
            // of it is rewound through the held bytes again (each time fewer of them).
            carried = m_write;
            // This call's own bytes since the segment start are then scanned again, behind the
            // held ones, so bytes that belonged to the failed packet get another chance.
            pos = segment;
            continue;
        }

        // No bytes were held: the failed packet began in this call, at or after the segment start.
        m_write = 0;
        VnMeLog(kResyncLevel, "ParseChipData: ulRemainingBytes is zero\n");
        const i32 start = FindStart(bytes, segment, pos);
        if (start < 0)
        {
            // Defensive: the failed packet always starts in the segment here. Scan it again
            // rather than drop it.
            pos = segment;
            continue;
        }
        VnMeLog(kResyncLevel, "ParseChipData: Skipping first SOP at byte %u, sSize = %hd\n",
                static_cast<unsigned>(start - segment), static_cast<short>(count - segment));
        // Scanning resumes one byte past the failed packet's start byte. Bytes between the segment
        // start and that start byte were already skipped as noise.
        segment = static_cast<u16>(start + 1);
        VnMeLog(kResyncLevel, "ParseChipData: after SOP skip loop, sSize = %hd\n",
                static_cast<short>(count - segment));
        pos = segment;
    }
}

void VnMeAsicPcktRouter::Store(u8 byte)
{
    // Each stored byte is also fed to the running CRC, which Reset at a start byte restarts.
    Raw()[m_write++] = byte;
    m_crc.Update(byte);
}

u16 VnMeAsicPcktRouter::Step(const u8* bytes, u16 left, bool* error)
{
    // A completed packet is settled before the next byte.
    VN_ASSERT(kModule, m_state != VN_ME_RX_COMPLETE);
    const VnMeRxField field = m_state;
    if (field == VN_ME_RX_PAYLOAD)
    {
        return TakePayload(bytes, left);
    }
    const u8 byte = bytes[0];
    VnMeMalformedCode code = VN_ME_MALFORMED_START;
    const VnMeRxVerdict verdict = VnMeRxFrame::Check(field, byte, m_crc.Get(), &code);
    // Only a valid start byte opens a frame. It empties the buffer and restarts the CRC, so the
    // CRC covers the frame from its start byte on.
    if (field == VN_ME_RX_START)
    {
        if (verdict != VN_ME_RX_OK)
        {
            m_stats->CountMalformed(code); // noise between frames: skipped, nothing to rewind
            return 1;
        }
        m_write = 0;
        m_crc.Reset();
    }
    // The byte is stored and its field taken before the verdict is acted on, so a failed byte is
    // among the held bytes a rewind searches.
    Store(byte);
    TakeField(field, byte);
    if (verdict == VN_ME_RX_OK)
    {
        // Fields advance in enum order, which is the frame's byte order. After the length field
        // the next state is the payload.
        m_state = static_cast<VnMeRxField>(field + 1);
        return 1;
    }
    if (verdict == VN_ME_RX_BAD_CRC)
    {
        m_stats->CountRxPacket(false, true);
        VnMeLog(kLinkLevel, "Rx CRC Error: Channel 0x%02x\n", m_channel);
    }
    else
    {
        m_stats->CountMalformed(code);
    }
    *error = true;
    return 1;
}

u16 VnMeAsicPcktRouter::TakePayload(const u8* bytes, u16 left)
{
    // The payload is taken as one run, bounded by what the packet still needs and what this call
    // has left. A payload split across calls resumes here with the remainder.
    const u16 run = m_payloadLeft < left ? m_payloadLeft : left;
    m_crc.UpdateBytes(bytes, run);
    std::memcpy(Raw() + m_write, bytes, run);
    m_write = static_cast<u16>(m_write + run);
    m_payloadLeft = static_cast<u16>(m_payloadLeft - run);
    if (m_payloadLeft == 0)
    {
        m_state = VN_ME_RX_CRC;
    }
    return run;
}

void VnMeAsicPcktRouter::TakeField(VnMeRxField field, u8 byte)
{
    switch (field)
    {
    case VN_ME_RX_LENGTH:
        // The length byte holds the word count minus one, e.g. byte 3 means 4 words.
        m_wordCount = static_cast<u16>(byte + 1);
        m_payloadLeft = VnMeRxFrame::PayloadBytes(byte);
        break;
    case VN_ME_RX_CHANNEL:
        m_channel = static_cast<u8>(byte & 63);
        break;
    case VN_ME_RX_ID:
        m_id = byte;
        break;
    case VN_ME_RX_SEQUENCE:
        m_sequence = byte;
        break;
    default:
        break;
    }
}

void VnMeAsicPcktRouter::Complete()
{
    // State and write position are reset first. The raw bytes stay intact, since nothing stores
    // into the buffer until the next call to Step.
    m_write = 0;
    m_state = VN_ME_RX_START;

    const u8 index = VnMeSeqIndex(m_channel);
    // Sequence 0 restarts its index: the awaited restart is over and 0 is expected, so the packet
    // counts as in sequence.
    if (m_sequence == 0)
    {
        m_awaitingRestart[index] = 0;
        m_expected[index] = 0;
    }
    const bool seqOk = m_sequence == m_expected[index];
    // The expected number wraps from 255 to 1, skipping 0, which only a restart uses. E.g. 254
    // expects 255, and 255 expects 1.
    m_expected[index] = m_sequence == 255 ? 1 : static_cast<u8>(m_sequence + 1);
    m_stats->CountRxPacket(true, seqOk);
    // While a restart is awaited, packets of indices 1..14 are counted above but neither decoded
    // nor delivered, and the response view keeps the previous packet.
    if (m_awaitingRestart[index] && index >= 1 && index <= 14)
    {
        return;
    }

    // Word k comes from raw bytes 6 + 4k .. 9 + 4k: the writes stay behind the reads.
    const u8* raw = Raw();
    for (u16 k = 0; k < m_wordCount; ++k)
    {
        // Each word is assembled least significant byte first.
        const u8* b = raw + kHeaderBytes + 4 * k;
        m_words[k] = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 |
                     static_cast<u32>(b[2]) << 16 | static_cast<u32>(b[3]) << 24;
    }
    const u32 code = PacketCode();
    CountSpecialCodes(code);
    // The response view gets the channel's low nibble, not the full 6-bit channel.
    m_rsp.Set(code, m_wordCount, static_cast<u8>(m_channel & 15), m_words);

    // Until the link is ready packets are counted but not delivered.
    if (m_linkReady)
    {
        Deliver(code, seqOk);
    }
}

// Worked codes: id 255 gives word 0's low 16 bits OR 0x2200; channel 47 gives 0x2F00 OR id;
// channel 0 with one word and id 0 gives 0x4100; channel 5 with two words and id 3 gives 0x8203;
// channel 0x21 with id 0x16 gives 0x2116.
u32 VnMeAsicPcktRouter::PacketCode() const
{
    const u32 c = m_channel;
    if (m_id == 255)
    {
        return (m_words[0] & 0xFFFF) | 0x2200;
    }
    if (c == 47)
    {
        return 0x2F00 | m_id;
    }
    if (c < 32)
    {
        VN_ASSERT(kModule, m_wordCount <= 63);
        // The word count fills the code's high byte under bit 7 (nonzero nibble) or bit 6 (nibble
        // 0). The assertion keeps the count from reaching those bits.
        return (static_cast<u32>((m_wordCount | ((c & 15) ? 0x80 : 0x40)) & 0xFF) << 8) | m_id;
    }
    return ((c & 15) ? 0x2100 : 0x2000) | m_id;
}

void VnMeAsicPcktRouter::CountSpecialCodes(u32 code)
{
    switch (code)
    {
    case kCodeLinkReady:
        // Set before the delivery check in Complete, so the link-ready packet itself is delivered.
        m_linkReady = 1;
        break;
    case kCodeTxCrcError:
    case kCodeTxCrcErrorChan:
        m_stats->CountTxCrcError();
        break;
    case kCodeTxSeqError:
        m_stats->CountTxSeqError();
        break;
    case kCodeRoundTrip:
        if (m_channel & 15)
        {
            // The round-trip slot is the channel nibble minus one, e.g. channel 0x23 stops slot 2.
            m_stats->StopRoundTrip(static_cast<u8>((m_channel & 15) - 1));
        }
        break;
    default:
        break;
    }
}

void VnMeAsicPcktRouter::Deliver(u32 code, bool seqOk)
{
    if (!IsNonChannel(m_channel))
    {
        DeliverChannelPacket(code, seqOk);
        return;
    }
    // An out-of-sequence packet sends only the sequence-error signal. Heartbeats pass whatever
    // their sequence.
    VnEvent e = {AI2AM_GOT_PACKET_SEQ_NO, 0};
    if (code == kCodeHeartbeat)
    {
        e.sig = AI2AM_HEARTBEAT;
    }
    else if (seqOk)
    {
        switch (code)
        {
        case kCodeGroup:
            e.sig = AI2AM_GROUP;
            // The group event carries the low two bits of word 0.
            e.param = static_cast<u8>(m_words[0] & 3);
            break;
        case kCodeGlobalDump:
            e.sig = AI2AM_GLOBAL_DUMP;
            break;
        default:
            e.sig = AI2AM_GOT_PACKET_SEQ_OK;
            break;
        }
    }
    m_eventRouter->DispatchPkt(&e);
}

void VnMeAsicPcktRouter::DeliverChannelPacket(u32 code, bool seqOk)
{
    if (m_channel == 32)
    {
        return; // decoded, never delivered
    }
    const u8 nibble = static_cast<u8>(m_channel & 15);
    // Chip channel numbers are the nibble minus one, so nibble 0 has no owner.
    if (nibble == 0)
    {
        // Would be chip channel -1: no machine can own it.
        m_stats->CountMalformed(VN_ME_MALFORMED_NO_CHAN);
        return;
    }
    VnEvent e = {static_cast<u8>(seqOk ? AI2DSP_GOT_PACKET_SEQ_OK : AI2DSP_GOT_PACKET_SEQ_NO), 0};
    if (IsRestartCode(code))
    {
        m_awaitingRestart[nibble] = 1; // nibble is 1..12 here: 13 and 14 never frame
        e.sig = AI2DSP_GOT_PACKET_SEQ_OK;
    }
    else if (code == kCodeChannelEvent)
    {
        e.sig = kSigChannelEvent;
    }
    else if (code == kCodeDebugReport)
    {
        // Only a debug report whose word 0 is 1 is logged and delivered. Any other is counted as
        // malformed and dropped.
        if (m_words[0] != 1)
        {
            m_stats->CountMalformed(VN_ME_MALFORMED_DEBUG);
            return;
        }
        VnMeLog(kDebugLevel,
                "<ECPU> <DBG ch=%02i,len=%02i,id=%02i(COPSTART)> <instr=%08x> <ppcop=%08x>  "
                "<smpbit=%08x>\n",
                nibble - 1, m_wordCount, static_cast<int>(m_words[0]), m_words[1], m_words[2],
                m_words[3]);
    }
    // E.g. channel 0x05 is delivered to chip channel 4.
    m_eventRouter->DispatchChanPkt(static_cast<u8>(nibble - 1), &e);
}

bool VnMeAsicPcktRouter::Poll()
{
    VN_ASSERT(kModule, m_enabled);
    // The flag is cleared first, so a true result means the link-ready packet completed during
    // this poll. With nothing held, the poll returns at once.
    m_linkReady = 0;
    if (m_write == 0)
    {
        return false;
    }
    static const u8 kZeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < kPollTries; ++i)
    {
        // Zero bytes complete the held partial packet. Up to 1000 slices of 8 are fed, each
        // counted as received bytes.
        ParseChipData(kZeros, sizeof(kZeros));
        if (m_linkReady)
        {
            return true;
        }
    }
    return false;
}

void VnMeAsicPcktRouter::MarkResponsePending(u8 channel)
{
    const u8 index = static_cast<u8>(channel & 15);
    // Indices 0 and 15 are never marked. This matches Complete, which drops only indices 1..14.
    if (index != 0 && index != 15)
    {
        m_awaitingRestart[index] = 1;
    }
}

void VnMeAsicPcktRouter::LogSequences() const
{
    // All 16 expected sequence numbers are logged, indexed by sequence index.
    const u8* s = m_expected;
    VnMeLog(
        kLinkLevel,
        "SEQ: %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\n",
        s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13],
        s[14], s[15]);
}
