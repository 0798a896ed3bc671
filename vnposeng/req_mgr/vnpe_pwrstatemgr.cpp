// Power-state manager: the qualifying test, the subset and the eight states.
#include "vnposeng/req_mgr/vnpe_pwrstatemgr.h"

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"

namespace
{
// Runs a hierarchical state machine that switches the engine between full power and a power-save
// set of at most eight strong satellites. Update stores the fix and measurement table and
// dispatches a new-measurement event. In SteadyNormalMode, seven qualifying satellites start a 6 s
// confirmation, after which PowerSaveMode's entry chooses the set and tells the filter. Fewer than
// five qualifying satellites start a 3 s wait back to full power. Every 300 s, a refresh forces 60
// s of full power.
const VnLogLevel kTraceLevel = LOG_DEV07 + LOG_DEBUG;
const VnLogLevel kModeLevel = LOG_VNLAPI + LOG_INFO;
const f32 kMinStrengthDbm = -142.0f; // weaker tracks would be lost with fewer channels
} // namespace

const VnPeRangeAidEntry* VnPeRangeAidLookup::GetEntry(u32 sat) const
{
    return m_gen->GetEntry(sat);
}

VnPePwrStateMgr::VnPePwrStateMgr(VnEventPump* pump, VnPeReqFilterIf* filter,
                                 const VnPeAidLookupIf* aid, u8 enable)
    : VnActive(VN_SMID_PWR_STATE_MGR, kTraceLevel), m_pump(pump), m_filter(filter), m_msmt(0),
      m_aid(aid), m_fix(0), m_enable(enable)
{
    SetInitial(&Initial);
    Start(kPriority, m_storage, kRingLength, 0);
    m_pump->Add(this);
}

VnPePwrStateMgr::~VnPePwrStateMgr()
{
    m_exitTimer.Disarm();
    m_refreshTimer.Disarm();
    m_collectTimer.Disarm();
    m_pump->Remove(this);
}

void VnPePwrStateMgr::Send(u8 sig, u8 param)
{
    VnEvent e = {sig, param};
    Dispatch(&e);
}

void VnPePwrStateMgr::Update(const VnPeFixStatus* fix, const VnPeMsmtMgr* msmt)
{
    m_fix = fix;
    m_msmt = msmt;
    // The pointers are stored before sending because the state handlers read m_msmt when they take
    // this event.
    Send(PE2PE_LP_NEW_MEAS, 0);
}

void VnPePwrStateMgr::EnablePowerSave(u8 on)
{
    Send(PE2PE_LP_ENABLE_LOW_PWR, on ? 1 : 0);
}

bool VnPePwrStateMgr::Qualifies(u32 sat) const
{
    const VnPeRangeAidEntry* entry = m_aid->GetEntry(sat);
    // A satellite with no entry, or aided only from the almanac, never qualifies.
    if (!entry || entry->source == kAlmanacSource)
    {
        return false;
    }
    const VnMeasSv& sv = m_msmt->GetSvMeas(sat);
    // Both limits are strict: exactly -142 dBm fails, and so does a detail of 2 or more.
    return sv.strength > kMinStrengthDbm && static_cast<i32>(sv.detail) < kMaxDetail;
}

u32 VnPePwrStateMgr::CountQualifying(VnSet* candidates) const
{
    u32 count = 0;
    // Only satellites that the filter needs and that are present this epoch are tested.
    VnSet pool = m_needBits.And(m_msmt->PresentSet());
    for (VnSetIter it(pool); !it.AtEnd(); it.Next())
    {
        if (Qualifies(it.Index()))
        {
            if (candidates)
            {
                candidates->Add(it.Index());
            }
            ++count;
        }
    }
    return count;
}

// Without a filter nothing is known to be needed, so power save never starts.
VnSet VnPePwrStateMgr::NeedBits() const
{
    return m_filter ? m_filter->GetNeedBitSvSet() : VnSet();
}

bool VnPePwrStateMgr::CanEnterPowerSave()
{
    if (!m_enable || !m_msmt)
    {
        return false;
    }
    m_needBits = NeedBits();
    // With no satellite needing bits, power save neither starts here nor continues in
    // ShouldLeavePowerSave.
    if (m_needBits.IsEmpty())
    {
        return false;
    }
    // Candidates are rebuilt only here; ShouldLeavePowerSave counts without touching them, so
    // PowerSaveMode's entry uses the set from the last CanEnterPowerSave.
    m_candidates.Clear();
    return CountQualifying(&m_candidates) >= kEnterCount;
}

bool VnPePwrStateMgr::ShouldLeavePowerSave()
{
    if (!m_enable || !m_msmt)
    {
        return true;
    }
    m_needBits = NeedBits();
    if (m_needBits.IsEmpty())
    {
        return true;
    }
    // The gap between 7 to enter and 5 to leave means that with 5 or 6 qualifying satellites,
    // power save neither starts nor ends.
    return CountQualifying(0) < kLeaveCount;
}

// Drops the weakest member until eight remain. The running minimum starts at the first member's
// strength, so a pass always removes one member, even when none is below 0 dBm.
VnSet VnPePwrStateMgr::SelectSvSubset(const VnSet& candidates) const
{
    VnSet s = m_msmt ? candidates.And(m_msmt->PresentSet()) : VnSet();
    while (s.Count() > kMaxSubset)
    {
        VnSetIter it(s);
        u32 chosen = it.Index();
        // Strengths truncate to whole dBm, so -130.4 and -130.9 tie at -130; with the strict
        // comparison, the earlier member is removed.
        i32 minimum = static_cast<i32>(m_msmt->GetSvMeas(chosen).strength);
        for (it.Next(); !it.AtEnd(); it.Next())
        {
            i32 level = static_cast<i32>(m_msmt->GetSvMeas(it.Index()).strength);
            if (level < minimum)
            {
                minimum = level;
                chosen = it.Index();
            }
        }
        s.Remove(chosen);
    }
    return s;
}

VnState VnPePwrStateMgr::Initial(QHsm* me, const VnEvent*)
{
    me->Trace().Log("initial", 0);
    me->InitTran(&SteadyNormalMode);
    return 0;
}

VnState VnPePwrStateMgr::NormalMode(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("NormalMode", e);
    VnPePwrStateMgr* self = static_cast<VnPePwrStateMgr*>(me);
    if (e->sig == PE2PE_LP_ENABLE_LOW_PWR)
    {
        // In full power, the flag only gates CanEnterPowerSave and triggers no transition.
        self->m_enable = e->param ? 1 : 0;
        return 0;
    }
    return &QHsm::Top;
}

VnState VnPePwrStateMgr::SteadyNormalMode(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("SteadyNormalMode", e);
    VnPePwrStateMgr* self = static_cast<VnPePwrStateMgr*>(me);
    if (e->sig == PE2PE_LP_NEW_MEAS)
    {
        if (self->CanEnterPowerSave())
        {
            me->Tran(&Wait2confirm);
        }
        return 0;
    }
    return &NormalMode;
}

VnState VnPePwrStateMgr::Wait2confirm(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("Wait2confirm", e);
    VnPePwrStateMgr* self = static_cast<VnPePwrStateMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_exitTimer.FireIn(self, PE2PE_LP_EXIT_TIMER, 0, kConfirmMs);
        return 0;
    case Q_EXIT_SIG:
        self->m_exitTimer.Disarm();
        return 0;
    case PE2PE_LP_EXIT_TIMER:
        me->Tran(&SteadyPowerSave);
        return 0;
    case PE2PE_LP_NEW_MEAS:
        // The confirmation is cancelled only below five qualifying satellites; with five or six,
        // the timer keeps running.
        if (self->ShouldLeavePowerSave())
        {
            me->Tran(&SteadyNormalMode);
        }
        return 0;
    }
    return &NormalMode;
}

VnState VnPePwrStateMgr::Wait4Refresh(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("Wait4Refresh", e);
    VnPePwrStateMgr* self = static_cast<VnPePwrStateMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // New measurements are not handled here or in NormalMode, so power save cannot restart
        // before this timer fires.
        self->m_collectTimer.FireIn(self, PE2PE_LP_COLLECT_NAV_TIMER, 0, kCollectMs);
        return 0;
    case PE2PE_LP_COLLECT_NAV_TIMER:
        me->Tran(&SteadyNormalMode);
        return 0;
    }
    return &NormalMode;
}

VnState VnPePwrStateMgr::PowerSaveMode(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("PowerSaveMode", e);
    VnPePwrStateMgr* self = static_cast<VnPePwrStateMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        VNPE_LOG(kModeLevel, "\tSAVE power\n");
        // The subset is chosen from the candidates of the measurement that started the
        // confirmation, narrowed to those still present.
        self->m_saveSet = self->SelectSvSubset(self->m_candidates);
        self->m_refreshTimer.FireIn(self, PE2PE_LP_REFRESH_TIMER, 0, kRefreshMs);
        if (self->m_filter)
        {
            self->m_filter->EnterPowerSave(1);
        }
        return 0;
    case Q_EXIT_SIG:
        VNPE_LOG(kModeLevel, "\tFULL power\n");
        self->m_saveSet.Clear();
        self->m_refreshTimer.Disarm();
        if (self->m_filter)
        {
            self->m_filter->EnterPowerSave(0);
        }
        return 0;
    case PE2PE_LP_REFRESH_TIMER:
        // The refresh timer leads out of PowerSaveMode, so its exit action restores full power
        // before Wait4Refresh starts.
        me->Tran(&Wait4Refresh);
        return 0;
    case PE2PE_LP_ENABLE_LOW_PWR:
        self->m_enable = e->param ? 1 : 0;
        // Disabling leaves power save at once, without the 3 s cancel wait.
        if (!self->m_enable)
        {
            me->Tran(&SteadyNormalMode);
        }
        return 0;
    }
    return &QHsm::Top;
}

VnState VnPePwrStateMgr::SteadyPowerSave(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("SteadyPowerSave", e);
    VnPePwrStateMgr* self = static_cast<VnPePwrStateMgr*>(me);
    if (e->sig == PE2PE_LP_NEW_MEAS)
    {
        if (self->ShouldLeavePowerSave())
        {
            // Leaving first waits 3 s in Wait2CancelMode, which is still under PowerSaveMode, so
            // the save set stays in force.
            me->Tran(&Wait2CancelMode);
        }
        return 0;
    }
    return &PowerSaveMode;
}

VnState VnPePwrStateMgr::Wait2CancelMode(QHsm* me, const VnEvent* e)
{
    me->Trace().Log("Wait2CancelMode", e);
    VnPePwrStateMgr* self = static_cast<VnPePwrStateMgr*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_exitTimer.FireIn(self, PE2PE_LP_EXIT_TIMER, 0, kCancelMs);
        return 0;
    case Q_EXIT_SIG:
        self->m_exitTimer.Disarm();
        return 0;
    case PE2PE_LP_EXIT_TIMER:
        me->Tran(&SteadyNormalMode);
        return 0;
    case PE2PE_LP_NEW_MEAS:
        // Requalifying returns to SteadyPowerSave inside PowerSaveMode, so its entry does not
        // rerun: the save set and refresh timer are kept, even though m_candidates was rebuilt.
        if (self->CanEnterPowerSave())
        {
            me->Tran(&SteadyPowerSave);
        }
        return 0;
    }
    return &PowerSaveMode;
}
