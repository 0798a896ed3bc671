// Channel machine base: channel programming, trigger and timing reports to time stamps, and the
// heartbeat-phase check.
#include <cmath>

#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_chanpkt.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"
#include "vninc_intconv.h"

namespace
{
const VnLogLevel kMeasLevel = LOG_DEV06 + LOG_DEBUG; // 87: measurement lines
const f64 kTwo24 = 16777216.0;
const f64 kTwo32 = 4294967296.0;
const f64 kPhaseWrap = 65536.0;     // the reported phase is a 16-bit cycle count
const i64 kPhaseLowBits = 0xFFFF;   // cleared to round the unwrap to whole phase wraps
const f64 kTrigPipelineTicks = 9.0; // ticks between the trigger and its reported tick count
const i16 kPhaseToleranceMs = 12;   // heartbeat-phase drift a measurement may show
const u8 kSbasPrnBase = 119;        // SBAS PRNs 120..138 go out as 1..19 with word 0 bit 14

// Word 0 of every channel packet: with flag A (RF types 4 to 6) one front-end path, else another.
const u32 kWord0FlagA = 0x420000;
const u32 kWord0 = 0x620000;

// Word 4 fields shared by the three programmings.
const u32 kW4Base = (13u << 24) | (8u << 16) | (1u << 15);
const u32 kW4Bit14 = 1u << 14;

// The fixed words of each kind of channel programming.
struct ChanLayout
{
    u16 words;
    u32 word1;
    u32 word3;
    u32 word4; // for the tracking kind only when its count is not 0
    u32 word7;
    u8 codeHigh; // code NCO at 5.115 MHz
};
const ChanLayout kLayouts[] = {
    // tracking: 5.115 MHz, 10 words
    {10, 44, 0xA0005C02u, kW4Base | (1u << 13), 28, 1},
    // search: 2.046 MHz, 8 words
    {8, 0x4000002Cu, 0x40001E20u, kW4Base | kW4Bit14 | (1u << 8) | 2u, 0x4000000Du, 0},
    // wide search: 8 words
    {8, 0x4000002Cu, 0xC0585C0Au, kW4Base | kW4Bit14 | (1u << 13) | 6u, 0x4000000Du, 1},
};

// The low byte of a whole count, as the chip's 8-bit counter keeps it; 0 for what is no count.
u8 ToU8(f32 v)
{
    return v >= 0.0f && v < 4294967296.0f ? static_cast<u8>(static_cast<u32>(v)) : 0;
}

// Whole milliseconds of a time difference; 0 for what is no time.
i64 WholeMs(f64 ms)
{
    return ms > -9.2e18 && ms < 9.2e18 ? static_cast<i64>(ms) : 0;
}

} // namespace

// ---- Programming -------------------------------------------------------------------------------

void VnDspBase::ProgramTrkChan(u8 cohMs, u16 count, u8 nibble, f64 dopplerRatio)
{
    m_bHighRate = 1;
    m_bSrchPrgd = 0;
    ProgramChan(kTrkChan, cohMs, count, nibble, dopplerRatio);
}

void VnDspBase::ProgramSrchChan(u8 cohMs, u16 count, f64 dopplerRatio)
{
    m_bHighRate = 0;
    m_bSrchPrgd = 1;
    ProgramChan(kSrchChan, cohMs, count, 0, dopplerRatio);
}

void VnDspBase::ProgramWideChan(u8 cohMs, u16 count, f64 dopplerRatio)
{
    m_bSrchPrgd = 1;
    ProgramChan(kWideChan, cohMs, count, 0, dopplerRatio);
}

void VnDspBase::SendBitTimingByte()
{
    if (m_ulDspFlags & kBitTimingFlag)
    {
        ChanByteCmd(1, m_pAsicIf).Send(static_cast<u8>(m_cChanNum));
    }
}

void VnDspBase::ProgramChan(ChanKind kind, u8 cohMs, u16 count, u8 nibble, f64 dopplerRatio)
{
    const ChanLayout& l = kLayouts[kind];
    const VnDspFreqPlan plan = Plan();
    VnMeChanPkt pkt(0, l.words, m_pAsicIf);
    pkt.SetWord(0, IsRfFlagA() ? kWord0FlagA : kWord0);
    if (kind != kTrkChan)
    {
        pkt.SetBit31(0, Cfg()->m_ucQuarnMode);
    }
    pkt.SetSbasFlag(0, m_bSbas);
    pkt.SetWord(1, l.word1);
    pkt.SetCountMinus1(2, cohMs);
    pkt.SetPrn(2, m_bSbas ? static_cast<u8>(m_ucPrn - kSbasPrnBase) : m_ucPrn);
    pkt.SetLength(2, count);
    pkt.SetWord(3, l.word3);
    if (kind != kTrkChan || count != 0)
    {
        pkt.SetWord(4, l.word4);
    }
    m_lCarrNco = static_cast<i32>(VnDspMath::CarrNcoWord(plan, dopplerRatio));
    m_ulCodeNco = VnDspMath::CodeNcoWord(plan, l.codeHigh != 0, dopplerRatio);
    pkt.SetWordPair(5, static_cast<u32>(m_lCarrNco), m_ulCodeNco);
    pkt.SetWord(7, l.word7);
    if (kind == kTrkChan)
    {
        pkt.SetByte3(8, 0);
        pkt.SetMode3(9, count != 0 ? 6 : 5);
        pkt.SetNibble8(9, nibble);
    }
    m_ucCohMs = cohMs;
    m_bChanPrgd = 1;
    m_bCarrRegOk = 1;
    pkt.Send(static_cast<u8>(m_cChanNum));
}

// ---- Period start ------------------------------------------------------------------------------

void VnDspBase::BeginPeriod(u16 periodMs, u16 startTimeoutMs, VnMeAcqWindow* w)
{
    m_usPeriodMs = periodMs;
    StartChanTimer(startTimeoutMs);
    m_ulMsCount = 0;
    m_pWinMgr->GetAcqWindowNow(m_ucSvId, w, VNME_WINREQ_PLAIN);
    m_bOptA = (w->flags & kBitTimingFlag) ? 1 : 0;
}

void VnDspBase::SendFirstTrigger(const VnMeAcqWindow& w, f64 earlyS)
{
    TriggerCmd(w.codeEpochS - earlyS * (1.0 - w.doppler), 0, m_pAsicIf)
        .SendTimed(static_cast<u8>(m_cChanNum));
    LogDspStart(w, 0);
}

const VnMeRspPacket* VnDspBase::TakePeriodPacket(u16 expect, u16 timeoutMs)
{
    const VnMeRspPacket& p = Packet();
    p.LogRspPacket();
    if (p.GetCode() != VN_DSP_PKT_TRIGGER)
    {
        return &p;
    }
    AssignGroup();
    m_bCarrRegOk = 0;
    ProcessTrigger(p);
    ArmRpts();
    Expect(expect);
    StartChanTimer(timeoutMs);
    return 0;
}

// ---- Trigger and timing ------------------------------------------------------------------------

void VnDspBase::ProcessTrigger(const VnMeRspPacket& p)
{
    m_bFirstTiming = 1;
    m_bTrigRcvd = 1;
    m_ucTrigNib = p.GetTrigNibble();
    m_bTrigB20 = p.GetTrigBit20();
    m_bTrigB28 = p.GetTrigBit28();
    m_bHighRate = p.IsTrigHighRate();
    m_ucCodeFrac = p.GetTrigCodeFrac();
    const VnMeAsicCfg* cfg = Cfg();
    f64 advance = 0.0;
    if (m_bChanPrgd && m_ulCodeNco != 0)
    {
        advance = m_ucCodeFrac * kTwo24 / (static_cast<f64>(m_ulCodeNco) * cfg->m_dSampleClockHz);
    }
    VnMeTimeRef ref;
    m_pMsmtMgr->GetTimeRef(&ref);
    m_ulTick = p.GetTrigTime();
    const f64 d = VnDspMath::WrapTicks(static_cast<f64>(static_cast<u32>(m_ulTick - ref.tick)));
    m_dTrigTimeSecs = (d - kTrigPipelineTicks) * cfg->m_dSamplePeriod + ref.heartbeatS;
    m_dTimeStampSecs = m_dTrigTimeSecs - advance;
    m_dCarrCycles = 0.0;
    m_dPhase = 0.0;
    VnMeLog(kMeasLevel,
            "<VnDspBase::ProcessTrigger><CHN%d><PRN%d><TrigTime=%.10fms><dCodePhaseAdvance=%f>\n",
            static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn), m_dTimeStampSecs * 1000.0,
            advance);
}

f64 VnDspBase::ProcessTiming(const VnMeRspPacket& p)
{
    const VnMeAsicCfg* cfg = Cfg();
    VnMeTimeRef ref;
    m_pMsmtMgr->GetTimeRef(&ref);
    const u32 tick = p.GetRptTime();
    const u32 n = tick - m_ulTick;
    m_ulTick = tick;

    // Time stamp of the report's tick with its fraction.
    const f64 frac = p.GetTimeFrac() / 256.0;
    m_dTimeStampSecs =
        VnDspMath::WrapTicks(static_cast<f64>(static_cast<u32>(tick - ref.tick)) - frac) *
            cfg->m_dSamplePeriod +
        ref.heartbeatS;

    // Carrier phase step, unwrapped to the multiple of 2^16 nearest what the IF alone gives.
    const f64 phase = p.GetPhaseInt() + p.GetPhaseFrac() / 256.0;
    f64 d = phase - m_dPhase;
    if (d < 0.0)
    {
        d += kPhaseWrap;
    }
    m_dPhase = phase;
    const f64 e = cfg->m_dSampleClockHz != 0.0 ? n * cfg->m_dIfHz / cfg->m_dSampleClockHz : 0.0;
    const i64 u = static_cast<i64>(std::trunc(std::trunc(std::fabs(e)) - d + 32768.0));
    d += static_cast<f64>(u & ~kPhaseLowBits);
    if (e < 0.0)
    {
        d = -d;
    }
    m_dCarrCycles += d - e;

    if (m_bFirstTiming)
    {
        FirstTimingOffset(n);
    }
    else if (n != 0) // a repeated tick carries no interval to take a frequency from
    {
        m_lCarrNco = VnTruncI32(d / n * kTwo32 - 0.5);
    }
    m_dTimeStampSecs += m_dTimeAdjSecs;
    if (m_usPeriodMs != 0)
    {
        m_ulMsCount += m_usPeriodMs * ToU8(PeriodsIn(n));
    }
    return static_cast<f64>(n);
}

// The report periods nearest a tick interval; the period must not be 0.
f32 VnDspBase::PeriodsIn(u32 ticks) const
{
    return std::floor(static_cast<f32>(ticks * Cfg()->m_dSamplePeriod * 1000.0) / m_usPeriodMs +
                      0.5f);
}

// The offset between the trigger and the first timing report: the whole code periods of the
// report periods since the trigger after its code fraction. The first reports of a channel can
// be lost on the line: the report seen first then lies several periods after the trigger, and
// taking it for the first period's would stamp it, and every later one, that much early.
void VnDspBase::FirstTimingOffset(u32 ticksSinceTrigger)
{
    m_bFirstTiming = 0;
    m_ulMsCount = 0;
    if (m_ulCodeNco == 0)
    {
        return; // never programmed: no code rate to count periods with
    }
    // At least the one period a report always covers.
    const f32 counted = m_usPeriodMs != 0 ? PeriodsIn(ticksSinceTrigger) : 1.0f;
    const f32 periods = counted > 1.0f ? counted : 1.0f;
    if (periods > 1.0f)
    {
        VnMeLog(kMeasLevel, "<VnDspBase::FirstTimingOffset><CHN%d><PRN%d><Periods=%.0f>\n",
                static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn), periods);
    }
    const f64 rate = m_bHighRate ? kHighRateHz / 1000.0 : kLowRateHz / 1000.0;
    const f64 x = (periods * m_usPeriodMs * rate - m_ucCodeFrac / 256.0) * (kTwo32 / m_ulCodeNco);
    const f64 c = std::ceil(x);
    const u32 whole = static_cast<u32>(static_cast<u64>(c) * m_ulCodeNco);
    const u32 acc = static_cast<u32>(m_ucCodeFrac * 16777216u + whole);
    const f32 g = static_cast<f32>(acc) / static_cast<f32>(m_ulCodeNco);
    m_dTimeAdjSecs = (c - g) * Cfg()->m_dSamplePeriod + m_dTrigTimeSecs - m_dTimeStampSecs;
}

// ---- Heartbeat phase ---------------------------------------------------------------------------

void VnDspBase::CheckMsmtPhase(f64 measTimeS)
{
    if (!m_pWinMgr->GetClkFlag() || m_usPeriodMs == 0)
    {
        return;
    }
    VnMeAcqWindow w;
    m_pWinMgr->GetAcqWindowNow(m_ucSvId, &w, 0);
    // The whole difference, not its low 16 bits: 2^16 is no multiple of the period, so the
    // phase of a truncated count would be wrong whenever the difference passes 32 s.
    const i64 m = WholeMs(std::floor(VnMeTime::SinceS(measTimeS, WinEpochTime(w)) * 1000.0 + 0.5));
    i32 q = static_cast<i32>(m % m_usPeriodMs);
    if (q < 0)
    {
        q += m_usPeriodMs;
    }
    if (q >= m_usPeriodMs / 2)
    {
        q -= m_usPeriodMs;
    }
    if (q < -kPhaseToleranceMs || q > kPhaseToleranceMs)
    {
        PostToSo(DSP2SO_MOVEME, 0);
        m_pWinMgr->ClearClkFlag();
    }
}
