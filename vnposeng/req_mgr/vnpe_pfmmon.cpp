// Performance monitor: counters, the judgement and the pump timing.
#include "vnposeng/req_mgr/vnpe_pfmmon.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnchipms.h"
#include "vninc_intconv.h"

// Gathers the engine's health figures into one report and judges the link and radio once per 60 s
// of measurement time. SetPfmData keeps the engine's record, and CountSubframe, SetOscillator and
// AddSignal accumulate parity words, offset jumps and signal levels between judgements. AddMeas
// passes each measured satellite to AddSignal, then calls CloseEpoch, which takes the per-epoch
// counters and runs Judge once the window has passed. PumpStart, PumpEnd and EndEpoch track pump
// runs and the gaps between them within an epoch.
static const char kModule[] = "vnpe_pfmmon";

namespace
{
// Signals above this level (dBm) count as strong: their navigation words are counted.
const f32 kStrongDbm = -135.0f;
// The strongest level and peak before any signal was seen (dBm).
const f32 kNoSignalDbm = -180.0f;
// A peak level below this (dBm) fails the radio side.
const i16 kWeakPeakDbm = -126;
// Oscillator jitter (ppb) at which the radio side fails.
const f32 kMaxJitterPpb = 2.0f;
// Offsets (s/s) at or above this are not taken for the jitter (a signed test, as the chip reports).
const f64 kJitterOffsetLimit = 2e-9;
// Drift estimate before the first statistics record: prints as 999000000.0 in PFM.
const f32 kNoDrift = 999.0f;
// Subframe words per subframe.
const u32 kWords = 10;
// Word bits: not reliably received, parity failed.
const u32 kWordUnreliable = 1u << 30;
const u32 kWordParityFailed = 1u << 31;

// A 16-bit error count from two 32-bit counters.
i16 ErrorSum(u32 a, u32 b)
{
    // Adding in 64 bits keeps two large counters from wrapping before the clamp: 30000 + 5000
    // gives 32767.
    const u64 sum = static_cast<u64>(a) + b;
    const u64 max = VnPePfmMonitor::kMaxErrorCount;
    return static_cast<i16>(sum > max ? max : sum);
}

i16 Percent(u64 part, u64 total)
{
    // Rounds half up: 3 of 7 is 42.86, and adding 0.5 makes it truncate to 43. JudgeLink rules out
    // a zero total before calling this.
    return static_cast<i16>(VnTruncI32(static_cast<f64>(part) * 100.0 / total + 0.5));
}
} // namespace

VnPePfmMonitor::VnPePfmMonitor()
    : m_report(), m_data(0), m_windowEnd(kWindowMs), m_judged(0), m_strong(), m_wordsCounted(0),
      m_wordsPassed(0), m_jitterSeen(0), m_prevOffsetValid(0), m_prevOffset(0.0),
      m_largestHalfSquare(0.0), m_strongestDbm(kNoSignalDbm), m_prevBytesSent(0),
      m_prevBytesReceived(0), m_prevEpochMs(VnLog::CachedTime()), m_pumpStart(kNoTime),
      m_pumpEnd(kNoTime)
{
    m_report.peakLevel = static_cast<i16>(kNoSignalDbm);
    m_report.driftEstimate = kNoDrift;
}

u8 VnPePfmMonitor::SetPfmData(const VnMePfmData& data)
{
    m_data = &data;
    m_report.chipStatus = data.chipStatus;
    m_report.parityChecked = data.parityChecked;
    m_report.parityPassed = data.parityPassed;
    // The chip's pass rate counts only from 11 checked words on; below that, the previous figure
    // stays.
    m_report.parityValid = data.parityChecked >= kMinParityWords ? 1 : 0;
    if (m_report.parityValid)
    {
        m_report.parityFigure = static_cast<f32>(data.parityPassed * 100.0 / data.parityChecked);
    }
    return m_report.parityValid;
}

void VnPePfmMonitor::CountSubframe(const VnNavSubFrame& subframe)
{
    VN_ASSERT(kModule, subframe.prn < VnSet::kMaxIds);
    // Only satellites that AddSignal last left in the strong set are counted.
    if (!m_strong.IsMember(subframe.prn))
    {
        return;
    }
    for (u32 i = 0; i < kWords; ++i)
    {
        const u32 word = subframe.words[i];
        // An unreliable word counts neither as checked nor as passed.
        if ((word & kWordUnreliable) == 0)
        {
            ++m_wordsCounted;
            if ((word & kWordParityFailed) == 0)
            {
                ++m_wordsPassed;
            }
        }
    }
}

void VnPePfmMonitor::SetOscillator(u32, f64 offset, f64)
{
    // The test is signed, so every negative offset is taken. Offsets of 0.5e-9 and then 1.5e-9
    // give d = 1e-9 and a half-square of 5e-19, which Judge reports as about 0.71 ppb.
    if (offset < kJitterOffsetLimit)
    {
        if (m_prevOffsetValid)
        {
            m_jitterSeen = 1;
            const f64 d = offset - m_prevOffset;
            const f64 halfSquare = d * d * 0.5;
            if (halfSquare > m_largestHalfSquare)
            {
                m_largestHalfSquare = halfSquare;
            }
        }
        m_prevOffset = offset;
        m_prevOffsetValid = 1;
    }
    else
    {
        // A rejected offset breaks the chain, so no difference is ever taken across it.
        m_prevOffsetValid = 0;
    }
    if (m_data)
    {
        m_report.driftPresent = 1;
        // Drift comes from the last record, not from this offset; without a record it stays at
        // 999.
        m_report.driftEstimate = static_cast<f32>(m_data->oscDrift);
    }
}

bool VnPePfmMonitor::AddMeas(const VnPeMsmtMgr& table)
{
    for (VnSetIter it(table.PresentSet()); !it.AtEnd(); it.Next())
    {
        AddSignal(it.Index(), table.GetSvMeas(it.Index()).strength);
    }
    return CloseEpoch(table.GetMeasTime());
}

void VnPePfmMonitor::AddSignal(u32 svId, f32 dbm)
{
    if (dbm > kStrongDbm)
    {
        // Satellites absent from an epoch are never passed here, so they keep their earlier
        // membership.
        m_strong.Add(svId);
    }
    else
    {
        m_strong.Remove(svId);
    }
    if (dbm > m_strongestDbm)
    {
        m_strongestDbm = dbm;
    }
}

bool VnPePfmMonitor::CloseEpoch(u32 measTimeMs)
{
    TakeCounters();
    // The first window ends at the count's kWindowMs; later ones a window after the last
    // judgement, on the counter's circle.
    if (m_judged ? VnLmsDiff(measTimeMs, m_windowEnd) > 0 : measTimeMs > m_windowEnd)
    {
        Judge();
        m_judged = 1;
        m_windowEnd = measTimeMs + kWindowMs;
        return true;
    }
    return false;
}

void VnPePfmMonitor::TakeCounters()
{
    if (m_data)
    {
        // Unsigned subtraction keeps the delta right even when a counter wraps.
        m_report.bytesSent = m_data->bytesSent - m_prevBytesSent;
        m_prevBytesSent = m_data->bytesSent;
        m_report.bytesReceived = m_data->bytesReceived - m_prevBytesReceived;
        m_prevBytesReceived = m_data->bytesReceived;
    }
    const u32 now = VnLog::CachedTime();
    m_report.epochIntervalMs = now - m_prevEpochMs;
    m_prevEpochMs = now;
    if (m_data)
    {
        m_report.txErrors = ErrorSum(m_data->txCrcErrors, m_data->txSeqErrors);
        m_report.rxErrors = ErrorSum(m_data->rxCrcErrors, m_data->rxSeqErrors);
    }
}

void VnPePfmMonitor::EndEpoch()
{
    // Clearing m_pumpEnd makes the next PumpStart zero the longest gap, so gaps are measured only
    // between runs within one epoch.
    m_report.longestRunMs = 0;
    m_pumpStart = kNoTime;
    m_pumpEnd = kNoTime;
}

void VnPePfmMonitor::Judge()
{
    JudgeLink();
    // If no signal was ever seen, this is -180, which fails the radio side.
    m_report.peakLevel = VnTruncI16(m_strongestDbm + 0.5);
    if (m_wordsCounted > kMinJudgedWords)
    {
        m_report.parityValid = 1;
        // Above 100 counted words, the figure becomes this monitor's failure rate: 198 of 200
        // passed gives 1.0.
        m_report.parityFigure =
            static_cast<f32>((m_wordsCounted - m_wordsPassed) * 100.0 / m_wordsCounted);
    }
    if (m_jitterSeen)
    {
        m_report.jitterValid = 1;
        m_report.jitterPpb = static_cast<f32>(std::sqrt(m_largestHalfSquare) * 1e9);
    }
    JudgeRadio();
}

void VnPePfmMonitor::JudgeLink()
{
    m_report.linkVerdict = VNPE_PFM_NONE;
    // With no record, or no traffic in either direction, the link stays unjudged rather than
    // failed.
    if (!m_data || m_data->packetsSent == 0 || m_data->packetsReceived == 0)
    {
        return;
    }
    u64 total = 0;
    u64 fast = 0;
    u64 slow = 0;
    for (u32 i = 0; i < VnMePfmData::kLatencyBins; ++i)
    {
        const u32 n = m_data->roundTrip[i];
        total += n;
        fast += i < kFastBins ? n : 0;
        slow += i >= VnMePfmData::kLatencyBins - kSlowBins ? n : 0;
    }
    if (total == 0)
    {
        return;
    }
    m_report.fastShare = Percent(fast, total);
    m_report.slowShare = Percent(slow, total);
    const int maxErrors = kMaxLinkErrors;
    const bool fails =
        m_report.slowShare != 0 || m_report.txErrors > maxErrors || m_report.rxErrors > maxErrors;
    m_report.linkVerdict = fails ? VNPE_PFM_FAIL : VNPE_PFM_PASS;
}

void VnPePfmMonitor::JudgeRadio()
{
    if (m_report.peakLevel < kWeakPeakDbm)
    {
        m_report.radioVerdict = VNPE_PFM_FAIL;
    }
    else if (!m_report.parityValid || !m_jitterSeen)
    {
        m_report.radioVerdict = VNPE_PFM_NONE;
    }
    else
    {
        // Parity validity may come from the chip's rate alone; passing also needs every counted
        // word to be clean and jitter below 2 ppb.
        const bool clean = m_wordsPassed == m_wordsCounted && m_report.jitterPpb < kMaxJitterPpb;
        m_report.radioVerdict = clean ? VNPE_PFM_PASS : VNPE_PFM_FAIL;
    }
}

void VnPePfmMonitor::PumpStart(u32 ms)
{
    m_pumpStart = ms;
    if (m_pumpEnd == kNoTime)
    {
        m_report.longestGapMs = 0;
    }
    else if (ms - m_pumpEnd > m_report.longestGapMs)
    {
        m_report.longestGapMs = ms - m_pumpEnd;
    }
}

void VnPePfmMonitor::PumpEnd(u32 ms)
{
    // An end without a seen start, as after EndEpoch, records no run.
    if (m_pumpStart != kNoTime && ms - m_pumpStart > m_report.longestRunMs)
    {
        m_report.longestRunMs = ms - m_pumpStart;
    }
    m_pumpEnd = ms;
}
