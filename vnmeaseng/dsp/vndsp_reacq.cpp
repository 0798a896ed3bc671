// Re-acquisition: start around the window, the dwell cycle and its end after 14 dwells.
#include "vnmeaseng/dsp/vndsp_reacq.h"

#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
// Maximum wait for the first reports, passed to BeginPeriod; later dwells restart the timer with
// kTimeoutMs instead.
const u16 kStartTimeoutMs = 6500;
const u16 kTimeoutMs = 4500;
const u8 kCohGps = 5;
const u8 kCohSbas = 1;
// A GPS dwell sums 100 / 5 = 20 coherent results; an SBAS dwell 100 / 1 = 100.
const u16 kWindowMs = 100; // sums = 100 / coherent ms
const f64 kEarlyS = 0.1;   // the dwell opens this early (scaled by 1 - r)
// ProcessSNR returning any other status ends the machine idle with no energy, before the strength
// test below.
const u8 kM1Running = 2;   // M1 status of a dwell that goes on
// An SNR at or above this sends the zoomed mini correlation vector and signals the search object.
const u8 kStrongSnr = 7;

VnDspPm1Reacq* Self(QHsm* me)
{
    return static_cast<VnDspPm1Reacq*>(me);
}
} // namespace

VnDspPm1Reacq::VnDspPm1Reacq(const VnDspArgs& a, u8 group, u8 altScan)
    : VnDspBase(a, group, altScan), m_ucReacqCohMs(0), m_usDwellCount(0)
{
    m_ulDspMode = kModeId;
    Launch(&Initial);
}

VnState VnDspPm1Reacq::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Pm1ReacqRunning);
    return 0;
}

void VnDspPm1Reacq::Begin()
{
    VnMeAcqWindow w;
    BeginPeriod(kPeriodMs, kStartTimeoutMs, &w);
    const u8 c = m_bSbas ? kCohSbas : kCohGps;
    m_ucReacqCohMs = c;
    m_ucCohMs = c;
    ProgramWideChan(c, static_cast<u16>(kWindowMs / c), w.doppler);
    const u8 ch = static_cast<u8>(m_cChanNum);
    // The re-acquisition command takes dwells per period: 1000 / 5 = 200 for GPS, 1000 for SBAS.
    ReacqCmd(static_cast<u16>(m_usPeriodMs / c), m_pAsicIf).Send(ch);
    SendFirstTrigger(w, kEarlyS);
    // The dwell count starts from zero on each start, so every start gets the full kDwells dwells.
    m_usDwellCount = 0;
}

void VnDspPm1Reacq::OnReport(const VnMeRspPacket& p)
{
    switch (p.GetCode())
    {
    case VN_DSP_PKT_M1:
        if (ProcessSNR(p) != kM1Running)
        {
            EndIdleNoEnergy(&Pm1ReacqWaitHereToBeKilled);
        }
        break;
    case VN_DSP_PKT_MINICV_ZOOM:
        Egy0MiniCvZoom(p);
        break;
    case VN_DSP_PKT_REGS:
        ProcessRegs(p);
        break;
    default:
        break;
    }
    // The strength test, timer restart and dwell count wait until every report the state expects
    // for this dwell is in.
    if (!AllRptsIn())
    {
        return;
    }
    if (m_ucSnr >= kStrongSnr)
    {
        ReportM1Zoom(m_bOptA);
        SignalSo(DSP2SO_M1EGY);
    }
    StartChanTimer(kTimeoutMs);
    // Post-increment: counts 0 to 12 go on, and the dwell that finds the count at 13 (the 14th)
    // ends the machine, after its report and timer restart.
    if (m_usDwellCount++ >= kDwells - 1)
    {
        EndNoEnergy(&Pm1ReacqWaitHereToBeKilled);
    }
}

VnState VnDspPm1Reacq::Pm1ReacqRunning(QHsm* me, const VnEvent* e)
{
    static const PeriodState kState = {"Pm1ReacqRunning",
                                       [](QHsm* m) { Self(m)->Begin(); },
                                       [](QHsm* m, const VnMeRspPacket& p)
                                       { Self(m)->OnReport(p); },
                                       &Pm1ReacqWaitHereToBeKilled,
                                       0,
                                       VN_DSP_RPT_MINICV | VN_DSP_RPT_REGS | VN_DSP_RPT_M1,
                                       kTimeoutMs};
    return RunPeriodState(me, e, kState);
}

VnState VnDspPm1Reacq::Pm1ReacqWaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    return Park(me, e, "Pm1ReacqWaitHereToBeKilled");
}
