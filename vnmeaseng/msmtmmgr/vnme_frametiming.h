// Subframe timing learned from every satellite: the start times of recently seen telemetry
// words and hand-over words (with their TOW counts and a score), so that a satellite can be
// framed from a single word once another one has shown where subframes begin.
#ifndef VNME_FRAMETIMING_H
#define VNME_FRAMETIMING_H

#include "vntypes.h"

class VnMeFrameTiming
{
public:
    enum
    {
        kCandidates = 3,
        kTries = 4, // searches start at the current index and wrap once
        kNone = 0xFFFFFFFFu,
        kMinScore = -3,
    };

    struct Prediction
    {
        u32 towCount;  // count at the end of the subframe that holds the time
        i32 bitOffset; // bits from that subframe's start to the time, 0..299
        u32 tolerance; // bits
    };

    VnMeFrameTiming();

    // A telemetry word that started n bits before the time (s).
    void AddTlmCandidate(f64 timeS, u32 bitsBack);
    // A hand-over word whose subframe started n bits before the time (s), with its TOW count.
    void AddHowCandidate(f64 timeS, u32 bitsBack, u32 towCount);
    // The TOW count and subframe phase at a time from the best consistent pair.
    bool PredictTow(f64 timeS, Prediction* out) const;

    u32 TlmTime(u32 i) const { return m_tlmTime[i]; }
    u32 HowTime(u32 i) const { return m_howTime[i]; }
    u32 HowTow(u32 i) const { return m_howTow[i]; }
    i8 HowScore(u32 i) const { return m_howScore[i]; }

private:
    // The TLM and HOW candidates that agree, with the highest HOW score; false when none or
    // when two pairs share the highest score.
    bool BestPair(u32* tlm, u32* how) const;
    static u32 StartMs(f64 timeS, u32 bitsBack);
    void ReplaceHow(u32 j, u32 startMs, u32 towCount);

    u32 m_tlmTime[kCandidates];
    u8 m_tlmIndex;
    u32 m_howTime[kCandidates];
    u32 m_howTow[kCandidates];
    i8 m_howScore[kCandidates];
    u8 m_howIndex;
};

#endif // VNME_FRAMETIMING_H
