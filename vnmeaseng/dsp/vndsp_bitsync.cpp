// The start and the report cycle both bit searches share.
#include "vnmeaseng/dsp/vndsp_bitsync.h"

#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/vnme_log.h"

void VnDspBitSync::SendStartTrigger(const VnMeAcqWindow& w)
{
    SendBitTimingByte();
    TriggerCmd(w.codeEpochS, 1, m_pAsicIf).SendTimed(static_cast<u8>(m_cChanNum));
    LogDspStart(w, 0);
}

// Handled events return 0; any other event returns the top state so the hierarchy's default
// handling applies.
VnState VnDspBitSync::Running(const VnEvent* e, const VnDspBitOps& ops, bool usable)
{
    switch (e->sig)
    {
    case DSP2DSP_CHAN_TIMEOUT:
        EndNoEnergy(ops.park);
        return 0;
    case AI2DSP_GOT_PACKET_SEQ_NO:
    case AI2DSP_GOT_PACKET_SEQ_OK:
    case VN_DSP_SIG_SETUP_ANSWER:
        // Without a work block, every packet event parks, the set-up answer included; with one,
        // the set-up answer is taken and nothing more is done.
        if (!usable)
        {
            Tran(ops.park); // no work block: the packet is not processed
        }
        else if (e->sig == AI2DSP_GOT_PACKET_SEQ_NO)
        {
            ReportSeqError();
        }
        else if (e->sig == AI2DSP_GOT_PACKET_SEQ_OK)
        {
            ReportCycle(ops);
        }
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

void VnDspBitSync::ReportCycle(const VnDspBitOps& ops)
{
    const VnMeRspPacket& p = Packet();
    if (p.GetCode() == VN_DSP_PKT_TIMING)
    {
        p.LogRspPacket();
        ProcessTiming(p);
        ArmRpts();
        Expect(ops.expected);
        return;
    }
    if (p.GetCode() == VN_DSP_PKT_TRIGGER)
    {
        p.LogRspPacket();
        ProcessTrigger(p);
        // The trigger only restarts the time-out: with a 1000 ms period, CycleTimeoutMs gives
        // (1000 + 500) x 3 = 4500 ms.
        StartChanTimer(CycleTimeoutMs());
        return;
    }
    RunPacket(ops.rows, ops.rowCount);
    // Decisions wait until every report that the last timing packet armed has arrived.
    if (!AllRptsIn())
    {
        return;
    }
    if (m_dTrigTimeSecs < 0.0)
    {
        Tran(ops.park); // reports without a trigger have no time
    }
    else if (ops.decide(this))
    {
        SignalSo(DSP2SO_FREQ_BIT_YES);
    }
    else if (ops.givesUp(this))
    {
        EndNoEnergy(ops.park);
    }
    // Reached whichever branch ran; a period with no verdict waits for the next timing packet to
    // re-arm its reports.
    StartChanTimer(CycleTimeoutMs());
}
