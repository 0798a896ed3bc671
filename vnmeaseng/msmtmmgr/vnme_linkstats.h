// Statistics of the chip serial link, counted by the packet sender and the packet parser and
// handed to the position engine's performance monitor with every epoch, with the navigation
// parity counts, the strongest signal and the oscillator drift seen over the heartbeats.
#ifndef VNME_LINKSTATS_H
#define VNME_LINKSTATS_H

#include "vntypes.h"
#include "vnmepfmdata.h"
#include "vnmeaseng/msmtmmgr/vnme_linkfaults.h"
#include "vn_frame/vnutils/vnutl_utils.h"

class VnMeLinkStats
{
public:
    enum
    {
        kRoundTripChannels = 51,
        kRoundTripBins = 9,
        kRoundTripBinMs = 250,
        kRoundTripMaxMs = 10000,
    };

    VnMeLinkStats() { Reset(); }

    void Reset();

    void CountRxPacket(bool crcGood, bool seqGood);
    void CountRxBytes(u16 count) { m_pfm.bytesReceived += count; }
    void CountTxPacket(u16 bytes);
    void CountTxCrcError() { ++m_pfm.txCrcErrors; }
    void CountTxSeqError() { ++m_pfm.txSeqErrors; }
    // Counts and logs one malformed packet with its cause.
    void CountMalformed(u32 code);

    // Round trip of a timed command on a channel, on the engine's cached millisecond time.
    void StartRoundTrip(u8 channel);
    void StopRoundTrip(u8 channel);

    // Navigation words checked and passed; logs the fail rate so far.
    void CountParity(u8 passed, u8 checked);
    // Keeps the strongest signal seen and its satellite.
    void AddSignalStrength(f32 dbm, u8 channel, u8 svId);
    // Heartbeat time (engine, s) against the chip's reference time (s): the drift estimate.
    void UpdateHeartbeat(f64 heartbeatS, f64 referenceS);
    // The summary lines of the link, written when the measurement engine goes.
    void PrintSummary() const;
    // Tells now the line faults that the warnings' rate holds back: the measurement manager
    // calls it as the engine goes.
    void FlushLineFaults();

    void SetReportTime(u32 ms) { m_pfm.reportTime = ms; }
    void SetChipStatus(u8 status) { m_pfm.chipStatus = status; }
    const VnMePfmData& GetPfmData() const { return m_pfm; }

private:
    void LogParity(VnLogLevel level) const;

    f64 m_lastHeartbeat;
    f64 m_h0; // heartbeat time of the drift reference
    f64 m_r0; // reference time at m_h0
    u8 m_h0Valid;
    f64 m_sendTime[kRoundTripChannels]; // negative: nothing pending
    VnMePfmData m_pfm;
    VnMeLinkFaults m_faults;
};

#endif // VNME_LINKSTATS_H
