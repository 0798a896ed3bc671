// Continuous tracking: construction, the start of tracking with its set-up command, the states and
// the navigation-bit restart.
#include "vnmeaseng/dsp/vndsp_trk.h"

#include <cmath>
#include <cstdlib>

#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_navbits.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const u8 kCohGps = 5; // coherent ms
const u8 kCohSbas = 2;
const u8 kBitMsGps = 20;      // data-bit period, ms
const u8 kBitMsSbas = 2;      // SBAS symbol period
const f32 kLoopA = 9.0f;      // third-order loop constant
const f32 kLoopB = 3.0f;      // second-order loop constant
// GPS example, c = 5: a = 9.0 x 1.2 x 5 x 0.001 = 0.054 and b = 3.0 x 1.89 x 5 x 0.001 = 0.02835.
const f64 kLoopAScale = 1.2;  // a = 9.0 x 1.2 x c x 0.001
const f64 kLoopBScale = 1.89; // b = 3.0 x 1.89 x c x 0.001
const f64 kSqrt2OverPi = 0.45015815;
const f64 kPi = 3.14159265358979323846;
const u8 kRateValue = 30;
const u32 kCorrCfgMask = 127; // the set-up value keeps the word's low 7 bits
const u8 kNibbleGps = 7;      // channel programming nibble
const u8 kNibbleSbas = 3;
// Stored as is in the set-up record's b20.
const u8 kBlockPairs = 2;              // word 1 bits 27-31 hold this minus one
// Only RF types 1 and 3 take kLoopCoefB; every other type takes kLoopCoefA.
const u16 kLoopCoefA[2] = {1248, 352}; // word 2 halves; RF types 1 and 3 use the next pair
const u16 kLoopCoefB[2] = {832, 512};
// With the 1000 ms period: 3 x 1500 = 4500 ms before the first report.
const u16 kStartMarginMs = 500; // first time-out: 3 x (period + 500)
// 5 x 1300 = 6500 ms, restarted after each trigger or own track report.
const u16 kRptMarginMs = 300;   // later time-outs: 5 x (period + 300)
const u32 kStrongBitsFlag = 1u << 0;
const u32 kAidedFlag = 1u << 2;
// Indexes into m_pfThresh: GPS gives -148 dBm for both, SBAS -140 dBm.
const u8 kThreshL2 = 2; // threshold entries of the set-up's carrier-loop limits
const u8 kThreshL3 = 3;

VnDspTrk* Self(QHsm* me)
{
    return static_cast<VnDspTrk*>(me);
}

u16 Round16(f64 x)
{
    // Adds 0.5 before truncating, so non-negative values round to nearest: 7077.888 gives 7078.
    return static_cast<u16>(static_cast<u32>(x + 0.5));
}
} // namespace

VnDspTrk::VnDspTrk(const VnDspArgs& a, u8 group, u8 altScan)
    : VnDspBase(a, group, altScan), m_otSetup(), m_sLastPllPhase(0), m_usLastFllPhase(0),
      m_dPllPhaseCyc(0.0), m_dFllPhaseCyc(0.0), m_bFllBitState(0), m_cFllUnlockCnt(0),
      m_cPllUnlockCnt(0), m_ucChanFlagB(0), m_ucChanFlagA(1), m_ucSbasWeakCnt(0), m_ucBlockCnt(0),
      m_dWaasDecSecs(0.0), m_bFiltReset(1), m_pViterbiMem(0), m_otDspFilt(*this, m_pfThresh),
      m_otPlan(Plan()), m_usDroppedRpts(0)
{
    m_ulDspMode = kModeId;
    VnMeLog(kTraceLevel, "Size,m_otDspFilt,%ld\n", static_cast<long>(sizeof(m_otDspFilt)));
    // Only SBAS channels take Viterbi memory; the destructor returns it and clears the pointer.
    if (m_bSbas)
    {
        m_pViterbiMem = Cfg()->AllocTrkMem();
    }
    Launch(&Initial);
}

VnDspTrk::~VnDspTrk()
{
    if (m_pViterbiMem)
    {
        Cfg()->FreeTrkMem(m_pViterbiMem);
        m_pViterbiMem = 0;
    }
}

bool VnDspTrk::LssHighAccel() const
{
    return m_pMsmtMgr->IsHighAcceleration();
}

void VnDspTrk::SetBitAiding(const u16*) const {}

void VnDspTrk::ResetNavBits()
{
    NavRecord(VnMeNavBits::kRestart, 0, 0, 0, 0, 0);
    NavRecord(VnMeNavBits::kRestart | VnMeNavBits::kStreamA, 0, 0, 0, 0, 0);
}

// ---- Start -------------------------------------------------------------------------------------

void VnDspTrk::BuildSetup(const VnDspTrkSetup& s, bool sbas, u32 rfType, const VnDspFreqPlan& plan,
                          const f32* thresh, VnMeTrkSetupRec* rec)
{
    const u8 c = s.cohMs;
    const u8 S = sbas ? 1 : 0;
    // Coherent sums per data bit: 20 / 5 = 4 for GPS; SBAS sets 0.
    const u8 m = sbas ? 0 : static_cast<u8>(kBitMsGps / c);
    *rec = VnMeTrkSetupRec();
    rec->b1 = S;
    rec->b2 = 1;
    // Coherent sums per period: 1000 / 5 = 200 for GPS, 1000 / 2 = 500 for SBAS.
    rec->h6 = static_cast<u16>(kPeriodMs / c);
    rec->b8 = 0; // left free by the set-up
    rec->b0 = S;
    rec->b3 = m;
    rec->b20 = kBlockPairs;
    rec->b5 = 1; // the channel-word flags: bit 26 set, bit 25 clear
    rec->b4 = 0;
    // The rate per coherent sum in 2^25 fixed point, truncated: GPS 30 / 200 x 33554432 =
    // 5033164.8 gives 5033164.
    rec->d36 = static_cast<u32>(s.rate / (1000.0 / c) * 33554432.0);
    const bool altCoef = rfType == 1 || rfType == 3;
    rec->h48 = altCoef ? kLoopCoefB[0] : kLoopCoefA[0];
    rec->h50 = altCoef ? kLoopCoefB[1] : kLoopCoefA[1];
    rec->d24 = VnDspMath::CorrCfgWord(1, c, sbas ? kBitMsSbas : kBitMsGps);
    const f64 a = s.loopA * kLoopAScale * c * 0.001;
    const f64 b = s.loopB * kLoopBScale * c * 0.001;
    // GPS: h10 = 0.054 x 131072 = 7077.9 gives 7078, and h12 = 0.002916 x 131072 = 382.2 gives
    // 382.
    rec->h10 = Round16(a * 131072.0);
    rec->h12 = Round16(a * a * 131072.0);
    rec->h16 = Round16(b * 1048576.0 * kSqrt2OverPi);
    rec->h18 = Round16(b * b * 2097152.0 / kPi);
    rec->h14 = Round16(a * a * a * 524288.0);
    const f32 l3 = VnDspMath::DbmToPower(thresh[kThreshL3], c);
    const f32 l2 = VnDspMath::DbmToPower(thresh[kThreshL2], c);
    u32 halves6[2];
    u32 halves7[2];
    // Column 0 fills the low 16 bits of d40 and d44, column 1 the high 16 bits.
    for (u8 col = 0; col < 2; ++col)
    {
        const f32 n3 = VnDspMath::NoiseScale(plan, l3, c, m, col);
        // Masked to 16 bits so column 0 cannot spill into column 1's half.
        halves6[col] = static_cast<u32>(16.0f * VnDspMath::SqrtQ8(n3 / 256.0f)) & 0xFFFFu;
        const f32 n2 = VnDspMath::NoiseScale(plan, l2, c, m, col);
        halves7[col] = VnDspMath::PackFloat16(static_cast<u32>(n2));
    }
    rec->d40 = halves6[0] | (halves6[1] << 16);
    rec->d44 = halves7[0] | (halves7[1] << 16);
    // The flags b28 to b35 depend only on the satellite type: b28, b30 and b31 are set for GPS
    // only, b29, b34 and b35 always, b32 and b33 never.
    rec->b28 = !S;
    rec->b30 = !S;
    rec->b32 = 0;
    rec->b34 = 1;
    rec->b29 = 1;
    rec->b31 = !S;
    rec->b33 = 0;
    rec->b35 = 1;
}

void VnDspTrk::StartTracking()
{
    VnMeAcqWindow w;
    m_pWinMgr->GetAcqWindowNow(m_ucSvId, &w, VNME_WINREQ_PLAIN);
    // The bit-timing flag counts only for GPS; SBAS clears optA whatever the window says.
    m_bOptA = !m_bSbas && (w.flags & kBitTimingFlag) ? 1 : 0;
    m_bOptB = (w.flags & kStrongBitsFlag) ? 1 : 0;
    m_bOptC = (w.flags & kAidedFlag) ? 1 : 0;
    m_usPeriodMs = kPeriodMs;
    const u8 c = m_bSbas ? kCohSbas : kCohGps;
    m_otSetup.cohMs = c;
    m_otSetup.loopA = kLoopA;
    m_otSetup.loopB = kLoopB;
    m_otSetup.rate = kRateValue;
    m_otSetup.corrCfg =
        VnDspMath::CorrCfgWord(1, c, m_bSbas ? kBitMsSbas : kBitMsGps) & kCorrCfgMask;
    m_ucCohMs = c;
    m_lCarrNco = static_cast<i32>(VnDspMath::CarrNcoWord(m_otPlan, w.doppler));
    m_ulCodeNco = VnDspMath::CodeNcoWord(m_otPlan, true, w.doppler);
    m_otDspFilt.Init(w.doppler, m_ucSvId);
    // Armed before the channel commands, so a start that yields no report still ends on time-out.
    StartChanTimer(static_cast<u16>(3 * (m_usPeriodMs + kStartMarginMs)));
    f64 t0 = w.codeEpochS;
    if (m_bSbas)
    {
        // A random whole 0..3 ms offset of the symbol phase.
        const u32 r = static_cast<u32>(std::rand());
        // (r - 1) & 3 keeps 0 to 3 ms; like every time step, it is scaled by 1 - Doppler ratio.
        t0 += ((r - 1u) & 3u) / 1000.0 * (1.0 - w.doppler);
    }
    StartChannel(t0, w.doppler);
    LogDspStart(w, 0);
}

void VnDspTrk::StartChannel(f64 t0, f64 d)
{
    const u8 ch = static_cast<u8>(m_cChanNum);
    // Order: zero the NCOs, program the channel, send the set-up and bit timing, then the timed
    // trigger at t0, and last the navigation-bit restart.
    NcoCmd(0, 0, 0, m_pAsicIf).Send(ch);
    ProgramTrkChan(m_otSetup.cohMs, 0, m_bSbas ? kNibbleSbas : kNibbleGps, d);
    VnMeTrkSetupRec rec;
    BuildSetup(m_otSetup, m_bSbas, Cfg()->m_ulRfType, m_otPlan, m_pfThresh, &rec);
    TrkSetupCmd(rec, m_pAsicIf).SendSetup(ch);
    SendBitTimingByte();
    TriggerCmd(t0, 0, m_pAsicIf).SendTimed(ch);
    ResetNavBits();
}

// ---- States ------------------------------------------------------------------------------------

VnState VnDspTrk::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&TrackRunning);
    return 0;
}

void VnDspTrk::OnPacket()
{
    const VnMeRspPacket& p = Packet();
    p.LogRspPacket();
    // Packets on channel 0 are ignored without restarting the channel timer.
    if (p.GetChannel() == 0)
    {
        return;
    }
    if (p.GetCode() == VN_DSP_PKT_TRIGGER)
    {
        AssignGroup();
        ProcessTrigger(p);
    }
    else if (p.GetCode() == VN_DSP_PKT_TRACK && p.GetChannel() == m_cChanNum + 1)
    {
        // Track packets name the channel one above m_cChanNum. A track report arriving while the
        // trigger time is still negative ends tracking, as does a non-zero ProcessTrack.
        if (m_dTrigTimeSecs < 0.0 || ProcessTrack(p) != 0)
        {
            EndNoEnergy(&TrackWaitHereToBeKilled);
        }
    }
    else
    {
        // Other packets skip the timer restart, so only triggers and this channel's track reports
        // keep it alive.
        return;
    }
    StartChanTimer(static_cast<u16>(5 * (m_usPeriodMs + kRptMarginMs)));
}

VnState VnDspTrk::TrackRunning(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "TrackRunning", e);
    VnDspTrk* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->StartTracking();
        return 0;
    case Q_EXIT_SIG:
        return 0;
    case DSP2DSP_CHAN_TIMEOUT:
        self->EndNoEnergy(&TrackWaitHereToBeKilled);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_NO:
        // A sequence-number gap clears the received-trigger flag before the packet is handled.
        self->m_bTrigRcvd = 0;
        self->OnPacket();
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        self->OnPacket();
        return 0;
    case VN_DSP_SIG_SETUP_ANSWER:
        return 0;
    default:
        break;
    }
    // Unhandled signals go to the top state.
    return &QHsm::Top;
}

VnState VnDspTrk::TrackWaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    return Park(me, e, "TrackWaitHereToBeKilled");
}
