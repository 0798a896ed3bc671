// Event router: slots, dispatch and posting.
#include "vnmeaseng/event_router/vnme_evtrtr.h"

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnme_evtrtr";

namespace
{
void LogChannel(const char* format, u8 channel) VN_PRINTF_FORMAT(1, 0);
// Logs one channel number at a development debug level; the u8 is widened to int to match the
// single %i in the format, and nothing is formatted when there is no log or the level is off.
void LogChannel(const char* format, u8 channel)
{
    const VnLogLevel level = LOG_DEV07 + LOG_DEBUG;
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(level))
    {
        log->Printf(level, format, static_cast<int>(channel));
    }
}

// Runs the event through the machine at once; an empty slot is an assertion here, unlike a channel
// packet, which DispatchChanPkt drops.
void Dispatch(QHsm* machine, const VnEvent* e)
{
    VN_ASSERT(kModule, machine != 0);
    machine->Dispatch(e);
}

// Queues only the event's signal and parameter, so the target sees no other field of the event.
bool Post(VnActive* target, const VnEvent* e)
{
    VN_ASSERT(kModule, target != 0);
    return target->PostFifo(e->sig, e->param);
}
} // namespace

VnMeEventRouter::VnMeEventRouter(VnEventPump* framework) : m_framework(framework), m_acqMgr(0)
{
    // Every slot starts empty, since each registration asserts that its slot is still null.
    for (int i = 0; i < kSubCount; ++i)
    {
        m_sub[i] = 0;
    }
    for (int i = 0; i < kChannels; ++i)
    {
        m_channels[i] = 0;
    }
    for (int i = 0; i < kSrchObjs; ++i)
    {
        m_srchObjs[i] = 0;
    }
}

void VnMeEventRouter::RegisterActive(VnActive** slot, VnActive* machine)
{
    // The slot is filled before the machine joins the event pump; registering into an occupied
    // slot asserts rather than replacing it.
    VN_ASSERT(kModule, *slot == 0);
    *slot = machine;
    m_framework->Add(machine);
}

void VnMeEventRouter::UnRegisterActive(VnActive** slot, VnActive* machine)
{
    // Only the machine that holds the slot can unregister it, so a second unregistration or a
    // wrong machine asserts.
    VN_ASSERT(kModule, *slot == machine);
    *slot = 0;
    m_framework->Remove(machine);
}

void VnMeEventRouter::RegisterAcqMgr(VnActive* machine)
{
    RegisterActive(&m_acqMgr, machine);
}

void VnMeEventRouter::UnRegisterAcqMgr(VnActive* machine)
{
    UnRegisterActive(&m_acqMgr, machine);
}

void VnMeEventRouter::RegisterChannel(VnActive* machine, u8 channel)
{
    // Logged before the range check, so an out-of-range channel still shows in the log before it
    // asserts.
    LogChannel("<EVT_ROUTER><RegisterChannel><ChNum=%i>\n", channel);
    VN_ASSERT(kModule, channel < kChannels);
    RegisterActive(&m_channels[channel], machine);
}

void VnMeEventRouter::UnRegisterChannel(VnActive* machine, u8 channel)
{
    LogChannel("<EVT_ROUTER><UN-RegisterChannel><ChNum=%i>\n", channel);
    VN_ASSERT(kModule, channel < kChannels);
    UnRegisterActive(&m_channels[channel], machine);
}

void VnMeEventRouter::RegisterSrchObj(u8 slot, VnActive* object)
{
    VN_ASSERT(kModule, slot < kSrchObjs);
    RegisterActive(&m_srchObjs[slot], object);
}

void VnMeEventRouter::UnRegisterSrchObj(u8 slot, VnActive* object)
{
    VN_ASSERT(kModule, slot < kSrchObjs);
    UnRegisterActive(&m_srchObjs[slot], object);
}

void VnMeEventRouter::RegisterSub(Sub which, QHsm* machine)
{
    // Sub-machines are only stored, not added to the event pump, so they run only through
    // DispatchToSub.
    VN_ASSERT(kModule, m_sub[which] == 0);
    m_sub[which] = machine;
}

void VnMeEventRouter::UnRegisterSub(Sub which, QHsm* machine)
{
    VN_ASSERT(kModule, m_sub[which] == machine);
    m_sub[which] = 0;
}

void VnMeEventRouter::DispatchChanPkt(u8 channel, const VnEvent* e)
{
    VN_ASSERT(kModule, channel < kChannels);
    if (m_channels[channel])
    {
        m_channels[channel]->Dispatch(e);
    }
}

void VnMeEventRouter::DispatchPkt(const VnEvent* e)
{
    Dispatch(m_acqMgr, e);
}

void VnMeEventRouter::DispatchToSub(Sub which, const VnEvent* e)
{
    Dispatch(m_sub[which], e);
}

void VnMeEventRouter::DispatchToSo(u8 slot, const VnEvent* e)
{
    VN_ASSERT(kModule, slot < kSrchObjs);
    Dispatch(m_srchObjs[slot], e);
}

bool VnMeEventRouter::PostToAcqMgr(const VnEvent* e)
{
    return Post(m_acqMgr, e);
}

bool VnMeEventRouter::PostToSo(u8 slot, const VnEvent* e)
{
    VN_ASSERT(kModule, slot < kSrchObjs);
    return Post(m_srchObjs[slot], e);
}
