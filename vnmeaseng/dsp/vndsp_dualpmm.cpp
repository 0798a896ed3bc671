// Dual discrete tracking: the start of both satellites' windows, the choice of the window's
// satellite and the end record of satellite B.
#include "vnmeaseng/dsp/vndsp_pmmtrk.h"

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_math.h"

namespace
{
const u16 kStartTimeoutMs = 6500;
const f64 kEarlyA = 0.26; // window A opens this early (scaled by 1 - r)
const f64 kEarlyB = 0.1;
const u16 kGiveUpDual = 4; // more weak windows of one satellite end tracking
} // namespace

VnDspDualPmmTrk::VnDspDualPmmTrk(const VnDspArgs& a, u8 svIdB, u8 group, u8 altScan)
    : VnDspPmmTrk(a, group, altScan, 1), m_usWeakCountA(0), m_usWeakCountB(0),
      m_usStepMsA(kStepMsA), m_usStepMsB(kStepMsB), m_ucSvIdB(svIdB)
{
    Launch(&Initial);
}

VnDspDualPmmTrk::~VnDspDualPmmTrk()
{
    if (VnSlogRecord::IsOutputEnabled(0))
    {
        VnSlogRecord r(VN_SLOG_DF, VN_DSP_END_VERSION);
        r.PutU8(m_ucSvIdB);
        r.PutSet(VnSet::FromWords(m_bAltScan, 0));
        r.PutI8(m_cChanNum);
        r.Emit(0);
    }
}

// A pair whose satellite B is SBAS cannot be primed (the priming command names GPS satellites
// only): B would never reach the chip.
VnState VnDspDualPmmTrk::Initial(QHsm* me, const VnEvent*)
{
    VnDspDualPmmTrk* self = static_cast<VnDspDualPmmTrk*>(me);
    if (self->m_ucSvIdB < 1 || self->m_ucSvIdB >= kFirstSbas)
    {
        self->ReportNoEnergy();
        me->InitTran(&PmmTrackWaitHereToBeKilled);
        return 0;
    }
    me->InitTran(&PmmTrackRunning);
    return 0;
}

void VnDspDualPmmTrk::Begin()
{
    m_usPeriodMs = kPeriodMs;
    StartChanTimer(kStartTimeoutMs);
    m_ulMsCount = 0;
    VnMeAcqWindow wa;
    VnMeAcqWindow wb;
    m_pWinMgr->GetAcqWindowNow(m_ucSvId, &wa, VNME_WINREQ_PLAIN);
    m_pWinMgr->GetAcqWindowNow(m_ucSvIdB, &wb, VNME_WINREQ_PLAIN);
    m_bOptA = (wa.flags & kBitTimingFlag) && (wb.flags & kBitTimingFlag) ? 1 : 0;
    m_usStepMsA = kStepMsA;
    m_usStepMsB = kStepMsB;
    SetUpWindows(m_bSbas, wa.doppler);
    const u8 ch = static_cast<u8>(m_cChanNum);
    const u32 ncoB = VnDspMath::CarrNcoWord(Plan(), wb.doppler);
    DataTimeCmd(1, wb.codeEpochS - kEarlyB * (1.0 - wb.doppler), m_ucSvIdB, ncoB, m_pAsicIf)
        .Send(ch);
    SendBitTimingByte();
    SendFirstTrigger(wa, kEarlyA);
    const u8 a = m_ucSvId;
    m_ucSvId = m_ucSvIdB;
    LogDspStart(wb, 0);
    m_ucSvId = a;
    m_usWeakCountA = 0;
    m_usWeakCountB = 0;
}

bool VnDspDualPmmTrk::ProcessTrack()
{
    const bool pong = m_bTrigB20 != 0;
    const VnDspPmmWin w = {pong ? m_ucSvIdB : m_ucSvId,
                           pong ? m_usStepMsB : m_usStepMsA,
                           pong ? &m_usWeakCountB : &m_usWeakCountA,
                           kGiveUpDual,
                           m_bTrigB20,
                           static_cast<u8>(!pong),
                           pong ? "Pong" : "Ping"};
    return MeasureWindow(w);
}
