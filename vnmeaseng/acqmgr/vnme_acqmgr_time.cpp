// Acquisition manager: the heartbeat and the time captures (PPS, reference time, CNTIN) that
// keep the engine in step with the chip's time.
#include <cmath>

#include "vnchipms.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/vnme_log.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/asic/vnme_regpkt.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnpe_peif.h"

namespace
{
const VnLogLevel kHeartbeatLevel = LOG_DEV04 + LOG_INFO; // 86
const VnLogLevel kPhaseLevel = LOG_DEV02 + LOG_INFO;     // 70
const VnLogLevel kPpsLevel = LOG_DEV02 + LOG_DEBUG;      // 71
const VnLogLevel kCaptureLevel = LOG_BBTEST + LOG_DEBUG; // 47
const VnLogLevel kFirstFixLevel = LOG_DEV08 + LOG_DEBUG; // 119

const u8 kPollEvery = 5;    // heartbeats between two status polls
const u8 kStatusPollId = 6; // header-only read of the status register
const u8 kHeartbeatOn = 4;
const u8 kPpsSetupId = 28;     // register packet: start tick, enable
const u32 kPpsSetupMark = 255; // word 1 bits 8..15
const f64 kPpsMinPeriodMs = 100.0;
const f64 kPpsRephasePeriods = 4.0; // off by more than this many periods: re-phase
const f64 kPpsLeadPeriods = 3.0;    // a re-phased PPS starts this many periods after now
const f64 kPpsLockMs = 1.0;         // aiding this close to the PPS: locked
const f64 kPpsClampMs = 200.0;      // an offset beyond it is corrected by kPpsStepMs at a time
const f64 kPpsStepMs = 100.0;
const u8 kPpsClamped = 10;         // settle counter mark of a clamped offset
const u8 kPpsSettle = 3;           // captures without correction after one
const u32 kRefTimeCapture = 16;    // capture control
const f64 kSyncInDelayTicks = 2.5; // sync-in capture latency, in sample periods
const u8 kEpochRecordVersion = 1;
const u32 kCntinOk = 1;
const f64 kTwo32 = 4294967296.0;

// Packet codes of the answers read in "AcqReady".
const u32 kCodePpsCapture = 0x421C;
const u32 kCodeCapture = 0x450C;
const u32 kCodeCntin = 0x4309;
const u32 kCodeChecksum = 0x2F15;
const u32 kCodeStatus = 0x4106;
const u8 kStatusByte = 2;
const u8 kStatusMask = 63;

u32 WrapMs(f64 ms)
{
    return VnMeTime::CounterMs(ms);
}

// The whole number of PPS periods nearest to x, signed: an edge before the last PPS time (a
// capture already on its way when the PPS was re-phased three periods on, or aiding ahead of the
// chip) is a negative count, which a 16-bit count turned into some 65,000 periods (18 hours)
// ahead, and the PPS was then re-phased at every heartbeat.
f64 RoundPeriods(f64 x)
{
    return std::floor(x + 0.5);
}

// A tick difference folded into (-2^31, 2^31].
f64 FoldTicks(u32 d)
{
    return d > 0x80000000u ? static_cast<f64>(d) - kTwo32 : static_cast<f64>(d);
}
} // namespace

// ---- Heartbeat -----------------------------------------------------------------------------

bool VnMeAcqMgr::ProcessHeartbeat()
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    const VnMeAsicCfg* cfg = m_asicIf->GetConfig();
    const u32 drops = rsp->GetDropCount();
    const f64 rtc = rsp->GetHbTime();
    if (rsp->GetDropCount() != drops)
    {
        return false; // too short to be a heartbeat: dropped and counted by the decoder
    }
    if (m_pollCount == 0)
    {
        VnMeCmdPkt(kStatusPollId, VN_CMD_CLASS_REG, 1, m_asicIf).FinishShort(0);
        m_pollCount = kPollEvery;
    }
    else
    {
        --m_pollCount;
    }

    const f64 fs = cfg->m_dSampleClockHz;
    const f64 fraction = fs > 0.0 ? rsp->GetHbByte19() / (256.0 * fs) : 0.0;
    const f64 t = rsp->GetHbWord1() / 1000.0 + fraction;
    const VnMeTimeRef ref = {rsp->GetHbWord0(), t, rtc};
    m_msmtMgr->SetTimeRef(ref);
    VnMeLog(kHeartbeatLevel, "<Got Heartbeat=%f Secs>\n", t);

    if (m_ppsPeriodMs > 0.0)
    {
        const f32 off = static_cast<f32>(VnLmsFold(1000.0 * t - m_lastPpsMs));
        if (!(m_lastPpsMs > 0.0) || std::fabs(off) > kPpsRephasePeriods * m_ppsPeriodMs)
        {
            RephasePps();
        }
    }

    u16 phase = 0;
    m_phaseSent = 0;
    if (m_groupMgr->rcvdHeartbeat(WrapMs(1000.0 * t), &phase))
    {
        m_phaseSent = 1;
        if (VnLog* log = VnMeLogAt(kPhaseLevel))
        {
            log->Printf(kPhaseLevel,
                        "<VnMeAcqMgr::ProcessHeartbeat><APPLIED usNewHeartBeatMs=%i>\n", phase);
        }
        HeartbeatCmd(kHeartbeatOn, phase, 0, m_asicIf).SendOnChan0();
    }
    return true;
}

void VnMeAcqMgr::CloseEpoch()
{
    const u16 interval = m_groupMgr->GetPeriodMs();
    const u32 now = static_cast<u32>(m_msmtMgr->CurrentTimeMs());
    u32 epoch = m_groupMgr->getTargetTimeLms(now);
    m_otUserDyn.Update();
    // The heartbeat that sends the chip the phase the host moved closes no epoch. The chip
    // measures its tracked satellites on a schedule of its own, which the phase does not move:
    // the reports made since the last epoch are all the first epoch on the new phase gets before
    // its heartbeat. Closed here they left that epoch without a measurement; held, they go to it.
    // Once only: the epochs of a chip that kept its old phase go on.
    const bool phaseMoved =
        m_epochSeen && static_cast<i32>(epoch - m_lastEpochMs) % static_cast<i32>(interval) != 0;
    if (m_phaseSent && phaseMoved && !m_heldForPhase)
    {
        m_heldForPhase = 1;
        VnMeLog(kPhaseLevel, "<VnMeAcqMgr::CloseEpoch><reports held for the moved phase>\n");
        return;
    }
    m_heldForPhase = 0;
    // The position engine never gets two sets of one time. An epoch equal to the last closes
    // nothing, and its measurements wait for the next epoch (one interval on would put every
    // later epoch a period ahead of the reports). An epoch before the last (on the counter's
    // circle, so the wrap is no step back) is one interval on.
    if (m_epochSeen && epoch == m_lastEpochMs)
    {
        VnMeLog(kPhaseLevel, "<VnMeAcqMgr::CloseEpoch><epoch %lu already closed>\n",
                static_cast<unsigned long>(epoch));
        return;
    }
    if (m_epochSeen && VnLmsBefore(epoch, m_lastEpochMs))
    {
        epoch = m_groupMgr->getTargetTimeLms(m_lastEpochMs + interval);
    }
    m_msmtMgr->MsmtsComplete(epoch, interval, 1);
    if (VnSlogRecord::IsOutputEnabled(0))
    {
        VnSlogRecord record(VN_SLOG_GP, kEpochRecordVersion);
        record.PutI32(static_cast<i32>(epoch));
        record.PutU16(interval);
        record.PutU8(1);
        record.Emit(0);
    }
    m_lastEpochMs = epoch;
    m_epochSeen = 1;
}

void VnMeAcqMgr::AdvanceFirstFix()
{
    if (m_firstFixMs >= kFirstFixMs)
    {
        return;
    }
    m_firstFixMs += kFirstFixStepMs;
    if (m_firstFixMs >= kFirstFixMs)
    {
        VnMeLog(kFirstFixLevel, "VnMeAcqMgr::IsFirstFix(false)\n");
    }
}

// ---- Chip answers in "AcqReady" --------------------------------------------------------------

void VnMeAcqMgr::OnChipResponse(const VnEvent* e)
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    switch (rsp->GetCode())
    {
    case kCodePpsCapture:
        OnPpsCapture();
        break;
    case kCodeCapture:
        OnCapture();
        break;
    case kCodeCntin:
        OnCntinResult();
        break;
    case kCodeChecksum:
        m_router->DispatchToAsicInit(e); // a late patch checksum
        break;
    case kCodeStatus:
        m_msmtMgr->SetChipStatus(static_cast<u8>(rsp->GetByte(kStatusByte) & kStatusMask));
        break;
    default:
        break;
    }
}

// ---- PPS -----------------------------------------------------------------------------------

void VnMeAcqMgr::SetPpsAiding(u8 enable, f64 ppsTimeMs, f64 periodMs)
{
    if (m_syncInArmed)
    {
        return;
    }
    if (!enable)
    {
        m_ppsPeriodMs = 0.0;
        m_lastPpsMs = 0.0;
        StopPps();
        return;
    }
    if (!(periodMs >= kPpsMinPeriodMs) || !std::isfinite(periodMs) || !std::isfinite(ppsTimeMs))
    {
        m_ppsPeriodMs = 0.0;
        m_lastPpsMs = 0.0;
        return;
    }
    const f64 d = VnLmsFold(ppsTimeMs - m_lastPpsMs);
    if (!m_ppsLocked && std::fabs(d) < kPpsLockMs)
    {
        m_ppsLocked = 1;
        VnMeLog(kPpsLevel, "<VnMeAcqMgr::SetPpsAiding><GPS LOCKED><dRes =%f>\n", d);
    }
    else
    {
        VnMeLog(kPpsLevel, "<VnMeAcqMgr::SetPpsAiding><GPS NOT LOCKED><dRes =%f>\n", d);
    }
    const bool wasOff = !(m_ppsPeriodMs > 0.0);
    m_ppsPeriodMs = periodMs;
    m_lastPpsMs = VnLmsOnCircle(ppsTimeMs);
    if (wasOff)
    {
        RephasePps();
    }
}

void VnMeAcqMgr::SendPpsSetup(u32 startTick, u8 enable)
{
    VnMeRegPkt p(kPpsSetupId, 2, m_asicIf);
    p.SetWord(0, startTick);
    p.SetBit(1, 0, enable);
    p.SetBits(1, VnMeRegPkt::kBits8_15, kPpsSetupMark);
    p.SendOnChan0();
}

void VnMeAcqMgr::StopPps()
{
    m_ppsPeriodMs = 0.0;
    SendPpsSetup(0, 0);
}

void VnMeAcqMgr::RephasePps()
{
    VnMeTimeRef ref;
    m_msmtMgr->GetTimeRef(&ref);
    const f64 period = m_ppsPeriodMs;
    const f32 since = static_cast<f32>(VnLmsFold(1000.0 * ref.heartbeatS - m_lastPpsMs));
    const f64 n = RoundPeriods(since / period);
    m_lastPpsMs = VnLmsOnCircle((n + kPpsLeadPeriods) * period + m_lastPpsMs);

    const f64 k = m_asicIf->GetConfig()->m_dSampleClockHz / 1000.0; // ticks per ms
    const u32 periodTicks = WrapMs(period * k + 0.5);
    SendPpsSetup(0, 0); // stopped, the period kept
    PpsCmd(periodTicks, m_asicIf).SendOnChan0();
    const u32 ahead = WrapMs(VnLmsFold(m_lastPpsMs - 1000.0 * ref.heartbeatS) * k);
    SendPpsSetup(ahead + ref.tick - 1u, 1);
}

void VnMeAcqMgr::OnPpsCapture()
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    if (!rsp->HasWords(2))
    {
        return;
    }
    VnMeTimeRef ref;
    m_msmtMgr->GetTimeRef(&ref);
    const f64 p = m_asicIf->GetConfig()->m_dSamplePeriod;
    const f64 t = (FoldTicks(rsp->GetWord0() - ref.tick + 1u) * p + ref.heartbeatS) * 1000.0;
    m_pe->PpsCaptured(WrapMs(t));
    VnMeLog(kCaptureLevel, "Got PpsCapture @ %.10f ASIC ms (%d)\n   ", t, m_ppsSettle);
    if (!(m_ppsPeriodMs > 0.0) || m_syncInArmed)
    {
        StopPps();
        return;
    }
    const f64 period = m_ppsPeriodMs;
    const f64 n = RoundPeriods(VnLmsFold(t - m_lastPpsMs) / period);
    const f64 expected = VnLmsOnCircle(n * period + m_lastPpsMs);
    f64 off = VnLmsFold(t - expected);
    m_lastPpsMs = expected;
    if (off > kPpsClampMs || off < -kPpsClampMs)
    {
        off = off > 0.0 ? kPpsStepMs : -kPpsStepMs;
        m_ppsSettle = kPpsClamped;
    }
    if (m_ppsSettle == kPpsClamped)
    {
        m_ppsSettle = kPpsSettle; // the clamped offset is applied
    }
    else if (m_ppsSettle != 0)
    {
        --m_ppsSettle;
        off = 0.0;
    }
    const f64 k = 0.001 / p; // ticks per ms
    const u32 periodTicks = WrapMs(period * k + 0.5);
    const f64 adj = std::floor(0.5 - k * off);
    if (adj != 0.0)
    {
        PpsCmd(static_cast<u32>(static_cast<i32>(adj)), periodTicks, m_asicIf).SendOnChan0();
        if (m_ppsSettle == 0)
        {
            m_ppsSettle = kPpsSettle;
        }
    }
}

// ---- Reference-time capture and CNTIN ------------------------------------------------------

void VnMeAcqMgr::StartRefTimeCapture()
{
    if (m_syncInArmed)
    {
        return;
    }
    CaptureCmd(kRefTimeCapture, m_asicIf).SendOnChan0();
    m_refTimeTimeout.FireIn(this, AM2AM_REFTIME_TIMEOUT, 0, kCaptureTimeoutMs);
}

void VnMeAcqMgr::OnCapture()
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    f64 t = rsp->GetTimeStamp();
    const f64 r = rsp->GetRefTimeRate(m_asicIf->GetConfig());
    if (!(t >= 0.0))
    {
        return; // rejected: the timeout stays armed
    }
    m_refTimeTimeout.Disarm();
    if (!rsp->GetW3Bit31())
    {
        const f32 tickMs = static_cast<f32>(1000.0 * m_asicIf->GetConfig()->m_dSamplePeriod);
        t -= kSyncInDelayTicks * tickMs;
        VnMeLog(kCaptureLevel, "Got SyncinCapture @ %.10f ASIC ms\n", t);
        m_otSyncInSm.GotPulse(VnMeAcqMgrSyncIn::kPulseKind, t);
        return;
    }
    const bool valid = r >= 0.0;
    if (valid)
    {
        VnMeLog(kCaptureLevel, "Got RefTimeCapture @ %.10f ASIC ms RefTimeCnt=%f secs\n", t, r);
    }
    m_pe->RefTimeCaptured(WrapMs(t), valid ? r : 0.0, valid ? 1 : 0);
}

void VnMeAcqMgr::StartCntin()
{
    m_cntinTimeout.FireIn(this, AM2CI_CNTIN_TOUT, 0, kCaptureTimeoutMs);
    m_asicIf->StartCntin();
}

void VnMeAcqMgr::OnCntinResult()
{
    VnMeRspPacket* rsp = m_asicIf->GetRspPacket();
    const u32 drops = rsp->GetDropCount();
    const f64 ratio = rsp->GetWordRatio();
    const VnMeAsicCfg* cfg = m_asicIf->GetConfig();
    if (rsp->GetDropCount() != drops || !(cfg->m_dSampleClockHz > 0.0))
    {
        return; // rejected: the timeout stays armed
    }
    m_cntinTimeout.Disarm();
    const f64 offset = ratio * cfg->m_ulCntInHz / cfg->m_dSampleClockHz - 1.0;
    m_pe->SetCntinMeas(kCntinOk, offset, static_cast<u16>(m_clkMod->GetCalPpb()));
}
