// Wait for kill: idle command until the chip's idle report, then one confirmation.
#include "vnmeaseng/dsp/vndsp_wait4kill.h"

#include "vnmeaseng/vnme_log.h"

namespace
{
VnDspWait4Kill* Self(QHsm* me)
{
    return static_cast<VnDspWait4Kill*>(me);
}
} // namespace

VnDspWait4Kill::VnDspWait4Kill(const VnDspArgs& a, u8 altScan)
    : VnDspBase(a, 0, altScan), m_otKillTimer(), m_bKillConfirmed(0)
{
    Launch(&Initial);
}

VnState VnDspWait4Kill::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Idle);
    return 0;
}

VnState VnDspWait4Kill::Idle(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "idle", e);
    VnDspWait4Kill* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // The timer is armed on entry without sending anything, so the first idle command goes out
        // only after kRetryMs (3000 ms).
        self->m_otKillTimer.FireIn(self, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, kRetryMs);
        return 0;
    case DSP2DSP_WAIT_FOR_KILL_TIMEOUT:
        self->SendIdle();
        // Re-arming after each send repeats the idle command every 3 s until a confirmed idle
        // report disarms the timer.
        self->m_otKillTimer.FireIn(self, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, kRetryMs);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_NO:
        self->ReportSeqError();
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_OK:
    {
        const VnMeRspPacket& p = self->Packet();
        p.LogRspPacket();
        // The confirmation flag lets only the first idle report reach the search object; later
        // packets are just logged.
        if (p.GetCode() == VN_DSP_PKT_IDLE && !self->m_bKillConfirmed)
        {
            self->m_bKillConfirmed = 1;
            self->m_otKillTimer.Disarm();
            self->SignalSo(DSP2SO_KILL_CONFIRMED);
        }
        return 0;
    }
    default:
        break;
    }
    // Signals not handled here pass to the top state.
    return &QHsm::Top;
}
