/*
 * Finds 250-bit SBAS messages in a satellite's stream of 250-bit reports. Each report is copied
 * into m_input. Search shifts it bit by bit through an 8-bit next-preamble register into a 250-bit
 * window. Before each shift it tests whether the window's first byte and the register form a
 * preamble pair, and whether the window, complemented when the pair is inverted, passes CRC-24Q.
 * The first match in a report is copied out upright, and AddBits sends it to the position engine
 * with its type. The window and register are not reset between reports, so a message spanning two
 * reports can be found.
 */
#include "vnmeaseng/msmtmmgr/vnme_waasframemgr.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnpe_peif.h"

namespace
{
const u32 kCrcPoly = 0x864CFBu; // CRC-24Q without its x^24 term
const u32 kCrcTop = 0x800000u;
const u32 kCrcMask = 0xFFFFFFu;
// 7 full words (224 bits) plus the top 26 bits of word 7 give 250 bits.
const u32 kTailMask = 0xFFFFFFC0u; // the 6 bits after the 250th in word 7
const u32 kByte = 0xFFu;
const u8 kRecordVersion = 2;
const u16 kNoPrn = 255;
const u16 kSbasPrnOffset = 87; // SBAS PRN = satellite id + 87
const u8 kFirstSbasId = 33;
const u8 kLastSbasId = 51;
const u8 kLastGpsId = 32;
const VnLogLevel kWaasLog = LOG_DEV03 + LOG_DEBUG;

// Preamble pairs: this message's preamble and the next one's (0x53, 0x9A, 0xC6 rotate).
const u32 kUpright[3] = {0x539Au, 0x9AC6u, 0xC653u};
// Each inverted pair is the 16-bit complement of the upright pair at the same index.
const u32 kInverted[3] = {0xAC65u, 0x6539u, 0x39ACu};

bool IsOneOf(u32 pair, const u32 (&pairs)[3])
{
    return pair == pairs[0] || pair == pairs[1] || pair == pairs[2];
}

// Shifts a multi-word bit string left by one, the new bit entering at the given word's bit.
u32 ShiftLeft(u32* words, u32 count, u32 in, u32 inShift)
{
    // Returns the bit that leaves the top of words[0]; the bit at inShift of the last word is
    // replaced by the incoming bit.
    const u32 out = words[0] >> 31;
    for (u32 i = 0; i + 1 < count; ++i)
    {
        words[i] = words[i] << 1 | words[i + 1] >> 31;
    }
    words[count - 1] = (words[count - 1] << 1 & ~(1u << inShift)) | in << inShift;
    return out;
}

u16 PrnOf(u8 svId)
{
    if (svId >= 1 && svId <= kLastGpsId)
    {
        return svId;
    }
    // Ids 33..51 map to PRNs 120..138; any other id gives 255.
    return svId >= kFirstSbasId && svId <= kLastSbasId ? static_cast<u16>(svId + kSbasPrnOffset)
                                                       : kNoPrn;
}
} // namespace

u32 VnMeCrc24q(const u32* words, u32 bits)
{
    u32 crc = 0;
    for (u32 k = 0; k < bits; ++k)
    {
        const u32 bit = (words[k / 32] >> (31 - k % 32)) & 1u;
        // Bitwise, MSB first, with the register starting at 0. Over message and parity together a
        // consistent message leaves 0.
        const u32 top = ((crc & kCrcTop) ? 1u : 0u) ^ bit;
        crc = (crc << 1) & kCrcMask;
        if (top)
        {
            crc ^= kCrcPoly;
        }
    }
    return crc;
}

VnMeWaasFrameMgr::VnMeWaasFrameMgr()
{
    std::memset(m_msgOut, 0, sizeof(m_msgOut));
    std::memset(m_window, 0, sizeof(m_window));
    std::memset(m_input, 0, sizeof(m_input));
    m_nextPreamble = 0;
    m_svId = 0;
    m_type = 0;
    m_found = 0;
    m_pe = nullptr;
}

bool VnMeWaasFrameMgr::AddBits(const VnMeNavBits& report)
{
    m_svId = static_cast<u8>(report.svId);
    // m_svId is updated even for a report of the wrong length, which is neither logged nor
    // searched.
    if (report.count != kMessageBits)
    {
        return false;
    }
    WriteRecord(report);
    m_found = 0;
    std::memcpy(m_input, report.data, sizeof(m_input));
    Search();
    if (!m_found)
    {
        return false;
    }
    // The type is the 6 bits after the 8-bit preamble, bits 23..18 of word 0.
    m_type = static_cast<u8>((m_msgOut[0] >> 18) & 63u);
    VnMeWaasMsg msg = {};
    msg.svId = report.svId;
    msg.type = m_type;
    msg.timeMs = report.timeMs;
    std::memcpy(msg.msg, m_msgOut, sizeof(msg.msg));
    if (m_pe)
    {
        m_pe->SetWaasData(msg);
    }
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kWaasLog))
    {
        log->Printf(kWaasLog, "Send WAASDATA PRN%d:%d\n", m_svId, m_type);
    }
    // Messages of every type are sent; only type 9 makes AddBits return true.
    return m_type == kTypeWithTime;
}

int VnMeWaasFrameMgr::BoundaryPolarity() const
{
    // A window starting with 0x53 and a register holding 0x9A gives 0x539A, an upright pair.
    const u32 pair = (m_window[0] >> 24) << 8 | (m_nextPreamble & kByte);
    const bool upright = IsOneOf(pair, kUpright);
    if (!upright && !IsOneOf(pair, kInverted))
    {
        return 0;
    }
    u32 bits[VnMeWaasMsg::kWords];
    for (u32 i = 0; i < VnMeWaasMsg::kWords; ++i)
    {
        // An inverted window is complemented before the CRC, so both polarities are checked alike.
        bits[i] = upright ? m_window[i] : ~m_window[i];
    }
    if (VnMeCrc24q(bits, kMessageBits) != 0)
    {
        return 0;
    }
    return upright ? 1 : -1;
}

// Input -> next-preamble register -> window: the window's first bit falls out.
void VnMeWaasFrameMgr::ShiftOneBit()
{
    const u32 in = ShiftLeft(m_input, VnMeWaasMsg::kWords, 0, 0);
    m_nextPreamble = m_nextPreamble << 1 | in;
    // The bit pushed past the register's 8 bits enters the window, so the register stays 8 bits
    // ahead of it.
    const u32 out = (m_nextPreamble >> kPreambleBits) & 1u;
    m_nextPreamble &= kByte;
    const u32 kLastBitShift = 6; // bit 250 of the window is bit 6 of word 7
    ShiftLeft(m_window, VnMeWaasMsg::kWords, out, kLastBitShift);
    // This clears the junk below bit 250 left by ShiftLeft.
    m_window[VnMeWaasMsg::kWords - 1] &= kTailMask;
}

void VnMeWaasFrameMgr::Search()
{
    // The check runs before each shift, so at i = 1 the window carried over from the previous
    // report is tested first.
    for (u32 i = 1; i <= kMessageBits; ++i)
    {
        if (!m_found)
        {
            const int polarity = BoundaryPolarity();
            if (polarity != 0)
            {
                m_found = 1;
                for (u32 w = 0; w < VnMeWaasMsg::kWords; ++w)
                {
                    m_msgOut[w] = polarity > 0 ? m_window[w] : ~m_window[w];
                }
                // The tail bits are cleared again because complementing set them.
                m_msgOut[VnMeWaasMsg::kWords - 1] &= kTailMask;
                VnLog* log = VnLog::Get();
                if (log && log->IsEnabled(kWaasLog))
                {
                    // The logged offset is i for upright polarity and i + 250 for inverted.
                    log->Printf(kWaasLog, "WAASDATA Prn%d:%d,%c,%08lX\n", m_svId,
                                static_cast<int>(polarity > 0 ? i : i + kMessageBits), 'T',
                                static_cast<unsigned long>(m_msgOut[0]));
                }
            }
        }
        ShiftOneBit();
    }
}

void VnMeWaasFrameMgr::WriteRecord(const VnMeNavBits& report) const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord record(VN_SLOG_WM, kRecordVersion);
    // m_svId must already hold the report's id, which AddBits sets before calling this.
    record.PutU16(PrnOf(m_svId));
    record.PutU16(report.count);
    for (u32 w : report.data)
    {
        record.PutU32(w);
    }
    record.Emit(0);
}
