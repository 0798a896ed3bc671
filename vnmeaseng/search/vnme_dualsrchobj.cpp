// Dual search object: discrete tracking of a pair until it ends.
#include "vnmeaseng/search/vnme_dualsrchobj.h"

#include "vn_frame/vnhsm/vnhsm_signals.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/vnme_log.h"

static const char kModule[] = "vnme_dualsrchobj";

// The object is built in place in a container slot, so its size and alignment must fit that
// memory.
static_assert(sizeof(VnMeDualSrchObj) <= VnMeSoCont::kSlotBytes, "a dual object fits its slot");
static_assert(alignof(VnMeDualSrchObj) <= alignof(std::max_align_t), "slot memory alignment");

namespace
{
VnMeDualSrchObj* Self(QHsm* me)
{
    return static_cast<VnMeDualSrchObj*>(me);
}
} // namespace

VnMeDualSrchObj::VnMeDualSrchObj(const VnMeDualSoArgs& a)
    : VnMeSoBase(a.id, a.traceLevel, a.channel, a.kind, a.slot, static_cast<u8>(a.level), a.links),
      m_ucSvIdA(a.svIdA), m_ucSvIdB(a.svIdB)
{
    // The level is the alternate-scan flag, and a pair is never only measured.
    VN_ASSERT(kModule, a.level == 0);
    // Launch registers the object and runs the initial transition, which passes DualEnergyFound
    // and DualTracking on its way into DualDiscreteTrack, whose entry starts the DSP.
    Launch(&Initial);
}

VnMeSrchObjView* VnMeMakeDualSrchObjIn(const VnMeDualSoArgs& args)
{
    // The object lives in the caller's memory and must be destroyed in place, not deleted.
    return new (args.memory) VnMeDualSrchObj(args);
}

VnState VnMeDualSrchObj::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&DualDiscreteTrack);
    return 0;
}

VnState VnMeDualSrchObj::DualSearchObject(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "DualSearchObject", e);
    VnMeDualSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return 0;
    case AM2SO_KILL_IMMD:
        // m_bKilled makes ReportEnd send SO2AM_STOPPED instead of SO2AM_EXHAUSTED.
        self->m_bKilled = 1;
        self->Tran(&WaitHereToBeKilled);
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

VnState VnMeDualSrchObj::WaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "WaitHereToBeKilled", e);
    VnMeDualSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // The end is reported once, on entry; a repeated AM2SO_KILL_IMMD is absorbed below, so no
        // second report is sent.
        self->ReportEnd();
        return 0;
    case Q_EXIT_SIG:
    case AM2SO_KILL_IMMD:
        return 0;
    default:
        break;
    }
    return &DualSearchObject;
}

VnState VnMeDualSrchObj::DualEnergyFound(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "DualEnergyFound", e);
    VnMeDualSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // This runs before the inner entries, so the pair is on a tracking channel before its DSP
        // starts.
        self->MoveToTrackChannel(true);
        return 0;
    case Q_EXIT_SIG:
        return 0;
    // A deferred kill is handled only in this state and its substates; in WaitHereToBeKilled it
    // falls through to DualSearchObject and is ignored.
    case AM2SO_KILL_DEFF:
        self->m_bKilled = 1;
        self->Tran(&WaitHereToBeKilled);
        return 0;
    default:
        break;
    }
    return &DualSearchObject;
}

VnState VnMeDualSrchObj::DualTracking(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "DualTracking", e);
    VnMeDualSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return 0;
    case DSP2SO_NOEGYFOUND:
        // A lost signal is not a kill, so the end is reported as exhausted.
        self->m_bKilled = 0;
        self->Tran(&WaitHereToBeKilled);
        return 0;
    default:
        break;
    }
    return &DualEnergyFound;
}

VnState VnMeDualSrchObj::DualDiscreteTrack(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "DualDiscreteTrack", e);
    VnMeDualSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // Queued events from any earlier DSP are dropped without bookkeeping.
        self->Drain(false);
        self->StartDsp(&VnMeSoMakeDualPmm, self->m_ucSvIdA, self->m_ucGroup, 0, self->m_ucSvIdB);
        return 0;
    case Q_EXIT_SIG:
        // Any transition out of this state destroys the DSP.
        self->StopDsp();
        return 0;
    case AM2SO_TRKMODE:
        // Any other parameter value leaves the object tracking.
        if (e->param == 0)
        {
            self->Tran(&WaitHereToBeKilled);
        }
        return 0;
    case AM2SO_CHAVAIL:
        // When the object moves, the state is re-entered and a new DSP starts on the new channel.
        self->RestartOnFreedChannel();
        return 0;
    default:
        break;
    }
    return &DualTracking;
}
