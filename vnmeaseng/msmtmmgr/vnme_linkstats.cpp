// Link statistics: counters and the round-trip histogram.
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnme_linkstats";

// The engine's cached time as read from the log, in ms. Without a log instance it reads 0, so a
// round trip started and stopped then lands in the first bin.
static f64 EngineTimeMs()
{
    VnLog* log = VnLog::Get();
    return log ? static_cast<f64>(log->GetTime()) : 0.0;
}

// The same time in whole ms, the clock of the line-fault episodes.
static u32 EngineTimeWholeMs()
{
    VnLog* log = VnLog::Get();
    return log ? log->GetTime() : 0;
}

// A strongest signal of -200 dBm is beaten by the first usual reading. A negative send time marks
// each round-trip channel idle.
void VnMeLinkStats::Reset()
{
    m_lastHeartbeat = 0.0;
    m_h0 = 0.0;
    m_r0 = 0.0;
    m_h0Valid = 0;
    std::memset(&m_pfm, 0, sizeof(m_pfm));
    m_pfm.chipStatus = 255;
    m_pfm.strongestDbm = -200.0f;
    for (int i = 0; i < kRoundTripChannels; ++i)
    {
        m_sendTime[i] = -1.0;
    }
    m_faults.Reset();
}

// A failed CRC counts as a stream fault and returns before the sequence verdict reaches the fault
// episodes. Only a frame with a good CRC ends the corrupted stretch.
void VnMeLinkStats::CountRxPacket(bool crcGood, bool seqGood)
{
    ++m_pfm.packetsReceived;
    if (!seqGood)
    {
        ++m_pfm.rxSeqErrors;
    }
    if (!crcGood)
    {
        ++m_pfm.rxCrcErrors;
        m_faults.StreamFault(VnMeLinkFaults::kChecksum, EngineTimeWholeMs());
        return;
    }
    m_faults.WholeFrame(seqGood, EngineTimeWholeMs());
}

void VnMeLinkStats::FlushLineFaults()
{
    m_faults.Flush(EngineTimeWholeMs());
}

void VnMeLinkStats::CountTxPacket(u16 bytes)
{
    ++m_pfm.packetsSent;
    m_pfm.bytesSent += bytes;
}

void VnMeLinkStats::CountMalformed(u32 code)
{
    ++m_pfm.malformed;
    m_faults.StreamFault(VnMeLinkFaults::kMalformed, EngineTimeWholeMs());
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(LOG_RAWDATA + LOG_INFO))
    {
        log->Printf(LOG_RAWDATA + LOG_INFO,
                    "Malformed packet received!  Error code = %u.  Number received so far = %lu\n",
                    code, static_cast<unsigned long>(m_pfm.malformed));
    }
}

void VnMeLinkStats::StartRoundTrip(u8 channel)
{
    VN_ASSERT(kModule, channel < kRoundTripChannels);
    m_sendTime[channel] = EngineTimeMs();
}

// A stop without a pending start is ignored, and the channel is cleared so that a second stop is
// ignored too. Durations from 0 to 10000 ms are binned by 250 ms up to 2000 ms: 600 ms goes to bin
// 2 and 3000 ms to the last bin, 8. Longer or negative durations are not binned.
void VnMeLinkStats::StopRoundTrip(u8 channel)
{
    VN_ASSERT(kModule, channel < kRoundTripChannels);
    if (m_sendTime[channel] < 0.0)
    {
        return;
    }
    const f64 d = EngineTimeMs() - m_sendTime[channel];
    m_sendTime[channel] = -1.0;
    if (d >= 0.0 && d <= kRoundTripMaxMs)
    {
        const int bin = d < (kRoundTripBins - 1) * kRoundTripBinMs
                            ? static_cast<int>(d / kRoundTripBinMs)
                            : kRoundTripBins - 1;
        ++m_pfm.roundTrip[bin];
    }
}
