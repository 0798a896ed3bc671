/*
 * Keeps a small ring of candidate start times for telemetry words and another for hand-over words,
 * where each HOW candidate also holds its TOW count and a score. AddTlmCandidate and
 * AddHowCandidate turn a report time and a bit distance into a start time on the wrapping
 * millisecond counter, then either update a consistent entry or take a slot. BestPair joins the
 * TLM and HOW candidates that are consistent with each other and picks the pair whose HOW has the
 * highest score. PredictTow uses that pair to work out the current TOW count, the bit offset and a
 * tolerance.
 */
#include "vnmeaseng/msmtmmgr/vnme_frametiming.h"

#include <cmath>

#include "vnmeaseng/msmtmmgr/vnme_navword.h"

namespace
{
const i8 kMaxScore = 127;
const f64 kMsPerS = 1000.0;
const f64 kMsRange = 4294967296.0; // local milliseconds wrap at 2^32

u32 Next(u32 i)
{
    return (i + 1) % VnMeFrameTiming::kCandidates;
}

// Floor division of a signed time difference by whole subframes.
i32 Subframes(i64 diffMs)
{
    const i64 n = VnMeBitTime::kSubframeMs;
    // Rounds toward minus infinity, so -1 ms gives -1 subframe and exactly one subframe's worth of
    // ms gives 1, where plain division would give 0 and 1.
    return static_cast<i32>(diffMs >= 0 ? diffMs / n : -((-diffMs + n - 1) / n));
}
} // namespace

VnMeFrameTiming::VnMeFrameTiming() : m_tlmIndex(0), m_howIndex(0)
{
    for (u32 i = 0; i < kCandidates; ++i)
    {
        m_tlmTime[i] = kNone;
        m_howTime[i] = kNone;
        m_howTow[i] = 0;
        m_howScore[i] = 0;
    }
}

// The report times come from the chip's tick count; anything not finite counts as 0.
u32 VnMeFrameTiming::StartMs(f64 timeS, u32 bitsBack)
{
    // Rounds to the nearest ms: 1.2345 s becomes floor(1234.5 + 0.5) = 1235.
    const f64 scaled = std::floor(timeS * kMsPerS + 0.5);
    f64 ms = std::isfinite(scaled) ? std::fmod(scaled, kMsRange) : 0.0;
    // fmod keeps the sign of a negative time, so adding 2^32 puts it back on the counter.
    if (ms < 0.0)
    {
        ms += kMsRange;
    }
    // On the counter's circle: a start before the wrap lies just below 2^32 (the times are only
    // ever compared by their signed difference).
    const i64 start = static_cast<i64>(ms) - static_cast<i64>(bitsBack) * VnMeBitTime::kBitMs;
    return static_cast<u32>(start);
}

void VnMeFrameTiming::AddTlmCandidate(f64 timeS, u32 bitsBack)
{
    const u32 tt = StartMs(timeS, bitsBack);
    // Only kTries slots from the current index are checked, so an update reaches only nearby
    // entries.
    for (u32 t = 0; t < kTries; ++t)
    {
        u32& cand = m_tlmTime[m_tlmIndex];
        if (cand != kNone && VnMeBitTime::Consistent(tt, cand))
        {
            cand = tt;
            return;
        }
        m_tlmIndex = static_cast<u8>(Next(m_tlmIndex));
    }
    u32 bestTlm = 0;
    u32 bestHow = 0;
    // Skips the slot that holds the best pair's TLM, so a new candidate never overwrites the pair
    // that predictions rest on.
    if (BestPair(&bestTlm, &bestHow) && bestTlm == m_tlmIndex)
    {
        m_tlmIndex = static_cast<u8>(Next(m_tlmIndex));
    }
    m_tlmTime[m_tlmIndex] = tt;
}

void VnMeFrameTiming::ReplaceHow(u32 j, u32 startMs, u32 towCount)
{
    m_howTime[j] = startMs;
    m_howTow[j] = towCount;
    m_howScore[j] = 0;
}

void VnMeFrameTiming::AddHowCandidate(f64 timeS, u32 bitsBack, u32 towCount)
{
    const u32 tt = StartMs(timeS, bitsBack);
    for (u32 t = 0; t < kTries; ++t)
    {
        const u32 j = m_howIndex;
        if (m_howTime[j] != kNone)
        {
            const i32 diff = static_cast<i32>(tt - m_howTime[j]);
            // A candidate too far away to judge loses its score but is still tested for
            // consistency.
            if (VnMeBitTime::Tolerance(diff) >= VnMeBitTime::kMaxTolerance)
            {
                m_howScore[j] = 0;
            }
            else if (VnMeBitTime::Consistent(tt, m_howTime[j]))
            {
                // Adds the subframes elapsed since the stored HOW, rounded to the nearest whole
                // subframe by the added half, and wraps the sum into 0 to kTowCounts-1 even when
                // diff is negative.
                const u32 predicted = static_cast<u32>((static_cast<i64>(m_howTow[j]) +
                                                        Subframes(static_cast<i64>(diff) +
                                                                  VnMeBitTime::kSubframeMs / 2)) %
                                                           VnMeNavWord::kTowCounts +
                                                       VnMeNavWord::kTowCounts) %
                                      VnMeNavWord::kTowCounts;
                if (predicted != towCount)
                {
                    // A candidate that keeps disagreeing is replaced once its score falls to
                    // kMinScore.
                    if (m_howScore[j] <= kMinScore)
                    {
                        ReplaceHow(j, tt, towCount);
                        return;
                    }
                    --m_howScore[j];
                }
                else if ((diff < 0 ? -static_cast<i64>(diff) : diff) >
                             VnMeBitTime::kSubframeMs / 2 &&
                         m_howScore[j] < kMaxScore)
                {
                    ++m_howScore[j];
                }
                m_howTime[j] = tt;
                m_howTow[j] = towCount;
                return;
            }
        }
        m_howIndex = static_cast<u8>(Next(m_howIndex));
    }
    u32 bestTlm = 0;
    u32 bestHow = 0;
    if (BestPair(&bestTlm, &bestHow) && bestHow == m_howIndex)
    {
        m_howIndex = static_cast<u8>(Next(m_howIndex));
    }
    ReplaceHow(m_howIndex, tt, towCount);
}

bool VnMeFrameTiming::BestPair(u32* tlm, u32* how) const
{
    bool found = false;
    bool ambiguous = false;
    i32 best = 0;
    for (u32 i = 0; i < kCandidates; ++i)
    {
        for (u32 j = 0; j < kCandidates; ++j)
        {
            if (m_tlmTime[i] == kNone || m_howTime[j] == kNone ||
                !VnMeBitTime::Consistent(m_tlmTime[i], m_howTime[j]))
            {
                continue;
            }
            // A strictly higher score clears an earlier tie. A tie at the best score makes the
            // result ambiguous, and then no pair is returned.
            if (!found || m_howScore[j] > best)
            {
                found = true;
                ambiguous = false;
                best = m_howScore[j];
                *tlm = i;
                *how = j;
            }
            else if (m_howScore[j] == best)
            {
                ambiguous = true;
            }
        }
    }
    return found && !ambiguous;
}

bool VnMeFrameTiming::PredictTow(f64 timeS, Prediction* out) const
{
    u32 i = 0;
    u32 j = 0;
    if (!BestPair(&i, &j))
    {
        return false;
    }
    const u32 now = StartMs(timeS, 0);
    const u32 howTime = m_howTime[j];
    // Measures from the later of the two start times.
    const u32 later = static_cast<i32>(m_tlmTime[i] - howTime) > 0 ? m_tlmTime[i] : howTime;
    const i32 diff = static_cast<i32>(now - later);
    i32 offset = VnMeBitTime::Offset(diff);
    if (offset < 0)
    {
        offset += VnMeBitTime::kSubframeBits;
    }
    const i64 half = VnMeBitTime::kSubframeBits / 2;
    const i64 sinceHow = static_cast<i32>(now - howTime);
    // Counts subframes from the HOW time, shifted by half a subframe less the bit offset, so that
    // floor division lands on the subframe that holds now.
    const i64 count = m_howTow[j] + Subframes((half - offset) * VnMeBitTime::kBitMs + sinceHow);
    const i64 weeks = VnMeNavWord::kTowCounts;
    out->towCount = static_cast<u32>((count % weeks + weeks) % weeks);
    out->bitOffset = offset;
    out->tolerance = VnMeBitTime::Tolerance(diff);
    // A prediction counts only while its tolerance stays below kMaxTolerance.
    return out->tolerance < VnMeBitTime::kMaxTolerance;
}
