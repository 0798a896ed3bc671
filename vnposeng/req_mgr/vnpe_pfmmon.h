// Health figures of the running engine: the chip serial link (errors, bytes, reply latency), the
// engine's scheduling (time between epochs, longest pump run, longest idle gap), the radio side
// (strongest signal, navigation-word parity, oscillator jitter) and the RTC, NV storage and
// predicted-orbit verdicts. Every 60 s of measurement time the link and the radio side are judged
// and the epoch emits the PFM sentence; the SIO sentence carries the link figures every epoch.
// A plain member of the request state machine, fed by it and by the engine instance.
#ifndef VNPE_PFMMON_H
#define VNPE_PFMMON_H

#include "vntypes.h"
#include "vnmepfmdata.h"
#include "vnnavsubframe.h"
#include "vnset.h"

class VnPeMsmtMgr;

// A verdict: 0 none yet, 1 pass, 2 fail (printed as the letter of "-PF" at that index).
enum VnPePfmVerdict
{
    VNPE_PFM_NONE = 0,
    VNPE_PFM_PASS = 1,
    VNPE_PFM_FAIL = 2,
};

// What the sentences and the factory-test handler print.
struct VnPePfmReport
{
    u32 linkVerdict;
    i16 txErrors;  // CRC + sequence errors of sent packets, saturated at 32767
    i16 rxErrors;  // likewise of received packets
    i16 fastShare; // percent of replies in the first 5 latency bins
    i16 slowShare; // percent in the last 4
    u32 bytesSent; // since the previous epoch
    u32 bytesReceived;
    u32 epochIntervalMs; // engine clock between the last two epochs
    u32 longestRunMs;    // longest pump run since the last epoch
    u32 longestGapMs;    // longest time between two pump runs
    u32 radioVerdict;
    i16 peakLevel; // strongest signal, whole dBm
    u8 parityValid;
    f32 parityFigure; // percent: the chip's pass rate, then the judged failure rate
    u32 parityPassed; // from the last statistics record
    u32 parityChecked;
    u8 jitterValid;
    f32 jitterPpb;
    u8 driftPresent;
    f32 driftEstimate; // fraction
    u32 rtcVerdict;
    u32 stoVerdict;
    u32 xeoVerdict;
    u8 chipStatus;
};

class VnPePfmMonitor
{
public:
    enum
    {
        kWindowMs = 60000,      // measurement time between judgements
        kMinParityWords = 11,   // words the chip must have checked for its pass rate to count
        kMinJudgedWords = 100,  // words counted here that the judgement needs (more than)
        kFastBins = 5,          // latency bins of a fast reply
        kSlowBins = 4,          // latency bins of a slow reply, at the histogram's end
        kMaxLinkErrors = 1,     // errors a passing link may have in each direction
        kMaxErrorCount = 32767, // the 16-bit error sums stop here
    };

    // Pump start or end not seen.
    static constexpr u32 kNoTime = 0xFFFFFFFFu;

    VnPePfmMonitor();

    // Keeps the measurement engine's record; returns the parity-valid flag.
    u8 SetPfmData(const VnMePfmData& data);
    // Counts the words of a subframe from a satellite that was strong in the last epoch.
    void CountSubframe(const VnNavSubFrame& subframe);
    // Oscillator offset (s/s) of an epoch: the jitter from successive offsets and the drift.
    void SetOscillator(u32 ms, f64 offset, f64 unc);
    // The epoch's measurements; true when the link and radio were judged (a PFM epoch).
    bool AddMeas(const VnPeMsmtMgr& table);
    void EndEpoch();

    // AddMeas's steps: one measured satellite, then the epoch's close at its measurement time.
    void AddSignal(u32 svId, f32 dbm);
    bool CloseEpoch(u32 measTimeMs);

    void PumpStart(u32 ms);
    void PumpEnd(u32 ms);
    void SetRtcStatus(u8 valid) { m_report.rtcVerdict = Verdict(valid); }
    u32 SetStoStatus(u8 read) { return m_report.stoVerdict = Verdict(read); }
    void SetXeoStatus(u8 read) { m_report.xeoVerdict = Verdict(read); }

    const VnPePfmReport& Report() const { return m_report; }
    const VnSet& StrongSet() const { return m_strong; }

private:
    static u32 Verdict(u8 ok) { return ok ? VNPE_PFM_PASS : VNPE_PFM_FAIL; }
    void TakeCounters();
    void Judge();
    void JudgeLink();
    void JudgeRadio();

    VnPePfmReport m_report;
    const VnMePfmData* m_data; // the last record handed over
    u32 m_windowEnd;           // measurement time after which the next judgement falls
    u8 m_judged;
    VnSet m_strong;     // satellites above the strong level in the last epoch
    u32 m_wordsCounted; // words of strong satellites received reliably
    u32 m_wordsPassed;  // of those, the words that passed parity
    u8 m_jitterSeen;
    u8 m_prevOffsetValid;
    f64 m_prevOffset;        // s/s
    f64 m_largestHalfSquare; // largest (offset difference)^2 / 2
    f32 m_strongestDbm;
    u32 m_prevBytesSent;
    u32 m_prevBytesReceived;
    u32 m_prevEpochMs; // engine clock
    u32 m_pumpStart;
    u32 m_pumpEnd;
};

#endif // VNPE_PFMMON_H
