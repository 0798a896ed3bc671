// Search-object base: set-up, the DSP object's life, queue drain, channel moves, end reports.
#include "vnmeaseng/search/vnme_sobase.h"

#include "vn_frame/vnhsm/vnhsm_signals.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/vnme_log.h"

VnMeSoBase::VnMeSoBase(VnSmId id, VnLogLevel traceLevel, u8 channel, u8 group, u16 slot, u8 altScan,
                       const VnMeSoLinks& links)
    : VnActive(id, traceLevel), m_pEvtRtr(links.router), m_aotQueue(), m_usSoIdx(slot),
      m_usChan(channel), m_ucGroup(group), m_bAltScan(altScan ? 1 : 0), m_bKilled(0),
      m_bRegistered(0), m_pChanMgr(links.chanMgr), m_pDsp(0), m_auDspMem(), m_pWinMgr(links.winMgr),
      m_pMsmtMgr(links.msmtMgr), m_pAsicIf(links.asicIf)
{
}

VnMeSoBase::~VnMeSoBase()
{
    // Logs -1 as the new channel.
    LogChannelChange(-1);
    StopDsp();
    // Unlike ReleaseChannel, this does not notify the acquisition manager.
    m_pChanMgr->Release(m_usChan);
    // Only an object that went through Launch is unregistered.
    if (m_bRegistered)
    {
        m_pEvtRtr->UnRegisterSrchObj(static_cast<u8>(m_usSoIdx), this);
    }
}

void VnMeSoBase::Launch(VnStateHandler initial)
{
    SetInitial(initial);
    // Priority is 24 plus the slot index, so slot 3 runs at 27.
    Prepare(static_cast<u8>(kFirstPriority + m_usSoIdx), m_aotQueue, kQueueLength);
    m_pEvtRtr->RegisterSrchObj(static_cast<u8>(m_usSoIdx), this);
    m_bRegistered = 1;
    Init(0);
}

void VnMeSoBase::StartDsp(VnMeSoDspMaker make, u8 svId, u8 group, u8 continueFlag, u8 svIdB)
{
    const VnMeSoDspArgs a = {{svId, static_cast<u8>(m_usChan), static_cast<u8>(m_usSoIdx),
                              m_pEvtRtr, m_pWinMgr, m_pMsmtMgr, m_pAsicIf, 0},
                             group,
                             m_bAltScan,
                             continueFlag,
                             svIdB};
    // The DSP is built in m_auDspMem, and StartDsp does not destroy one already alive there, so
    // StopDsp must come first.
    m_pDsp = make(m_auDspMem, a);
}

void VnMeSoBase::StopDsp()
{
    if (m_pDsp)
    {
        VnDspBase* dsp = m_pDsp;
        // The pointer is cleared before the destructor runs. The memory is the object's own array
        // and is not freed.
        m_pDsp = 0;
        dsp->~VnDspBase();
    }
}

bool VnMeSoBase::Drain(bool keepBookkeeping)
{
    bool killDeferred = false;
    // An event with sig 0 marks an empty queue.
    for (VnEvent e = Queue().Get(); e.sig != 0; e = Queue().Get())
    {
        if (keepBookkeeping && !ApplyChannelReport(e))
        {
            // Without keepBookkeeping every event, deferred kills included, is dropped.
            killDeferred = killDeferred || e.sig == SO2SO_DEFERED_KILL;
        }
    }
    return killDeferred;
}

bool VnMeSoBase::ApplyChannelReport(const VnEvent& e)
{
    switch (e.sig)
    {
    case DSP2SO_CHAN_RELEASED:
        ReleaseChannel(e.param);
        return true;
    case DSP2SO_NEW_CHANNEL:
        // The DSP has already moved itself, so the new channel is only recorded and nothing is
        // released.
        m_usChan = e.param;
        return true;
    default:
        return false;
    }
}

void VnMeSoBase::LogChannelChange(int channel) const
{
    VnMeLog(kChannelLevel, "old and new ch %d, %d\n", static_cast<int>(m_usChan), channel);
}

void VnMeSoBase::ReleaseChannel(u16 channel)
{
    m_pChanMgr->Release(channel);
    PostToAm(SO2AM_CHAVAIL, static_cast<u8>(channel));
}

void VnMeSoBase::MoveTo(u16 channel)
{
    LogChannelChange(channel);
    // The old channel is released and the acquisition manager notified before m_usChan changes.
    ReleaseChannel(m_usChan);
    m_usChan = channel;
}

bool VnMeSoBase::MoveToClass(u32 classes)
{
    const u16 c = Reserve(classes);
    if (c == kNoChannel)
    {
        return false;
    }
    MoveTo(c);
    return true;
}

bool VnMeSoBase::MoveToTrackChannel(bool searchFrom8)
{
    // Channels 9 and up are already tracking channels.
    if (m_usChan >= kFirstTrackChannel)
    {
        return false;
    }
    // A search channel is tried only when no tracking channel is free and the object is on channel
    // 8.
    return MoveToClass(kClassTrack) ||
           (searchFrom8 && m_usChan == kSbasChannel && MoveToClass(kClassSearch));
}

void VnMeSoBase::RestartOnFreedChannel()
{
    if (MoveToTrackChannel(true))
    {
        // The transition to the current state runs its exit and entry again.
        Tran(GetState());
    }
}

void VnMeSoBase::PostToAm(u8 sig, u8 param)
{
    const VnEvent e = {sig, param};
    m_pEvtRtr->PostSo2Am(&e);
}

void VnMeSoBase::ReportEnd()
{
    // The slot index identifies the ending object; the channel follows in a separate event.
    PostToAm(m_bKilled ? SO2AM_STOPPED : SO2AM_EXHAUSTED, static_cast<u8>(m_usSoIdx));
    PostToAm(SO2AM_CHAVAIL, static_cast<u8>(m_usChan));
}
