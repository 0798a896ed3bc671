// Search bookkeeping: construction, the event switch and the senders.
#include "vnmeaseng/acqmgr/vnme_acqsets.h"

#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"

// Both planners and the signal-aiding list start null until SetPlanners and SetSignalAidList are
// called; a zero m_followedMs means the chip's followed time is not known.
VnMeAcqSets::VnMeAcqSets(VnMeEventRouter* router, VnMeSoCont* container, VnMeAidTm* aidTm,
                         const VnMeMsmtMgr* msmtMgr, const VnMeUserDynamic* userDyn)
    : m_router(router), m_cont(container), m_aidTm(aidTm), m_msmtMgr(msmtMgr), m_userDyn(userDyn),
      m_asst(nullptr), m_blnd(nullptr), m_sigAid(nullptr), m_book(), m_powerState(0), m_adjust(0),
      m_newSigAid(0), m_followedMs(0), m_chipRanLong(0)
{
    m_book.altScansOff = 1; // until full power has run long enough
    m_book.sbasData = 0;
}

// Either pointer may be null; ToAsst and ToBlnd then drop that planner's events without sending
// them.
void VnMeAcqSets::SetPlanners(VnMeAsstView* asst, VnMeBlndView* blnd)
{
    m_asst = asst;
    m_blnd = blnd;
}

// Returns true for every signal handled here and false otherwise, so the caller can pass the event
// on.
bool VnMeAcqSets::OnEvent(const VnEvent* e)
{
    switch (e->sig)
    {
    case DSP2AM_EGYFOUND:
        EnergyFound(e->param);
        return true;
    case ME2AM_NEW_SIG_AID:
        // The flag is set before UpdateSets, which reads it.
        m_newSigAid = 1;
        UpdateSets();
        Dump();
        return true;
    case ME2AM_NEW_SAT_AID:
        UpdateSets();
        Dump();
        return true;
    case ME2AM_NEW_PWR_STATE:
        // Stored power state; single-object pairing below runs only at state 0.
        m_powerState = e->param;
        return true;
    case SO2AM_CHAVAIL:
        ChannelFreed(e->param);
        return true;
    case SO2AM_EXHAUSTED:
        EndOfSearch(e->param, true);
        return true;
    case SO2AM_STOPPED:
        EndOfSearch(e->param, false);
        return true;
    case SO2AM_SINGLEPMM:
        if (m_powerState == 0)
        {
            IdSvPairs(e->param);
        }
        return true;
    case CM2AM_ADJ_EVENT:
        // Adjustment bits accumulate by OR until CM2AM_SEND_DEFERED_EVENT sends and clears them.
        m_adjust |= e->param;
        return true;
    case CM2AM_SEND_DEFERED_EVENT:
        SendDeferred();
        return true;
    default:
        return false;
    }
}

void VnMeAcqSets::ToBlnd(u8 sig, u8 param)
{
    if (m_blnd)
    {
        const VnEvent e = {sig, param};
        m_router->DispatchToBlnd(&e);
    }
}

void VnMeAcqSets::ToAsst(u8 sig, u8 param)
{
    if (m_asst)
    {
        const VnEvent e = {sig, param};
        m_router->DispatchToAsst(&e);
    }
}

void VnMeAcqSets::ToSo(u16 slot, u8 sig, u8 param)
{
    const VnEvent e = {sig, param};
    // The slot is narrowed to u8; slots run 0..11.
    m_router->DispatchToSo(static_cast<u8>(slot), &e);
}

void VnMeAcqSets::ToEverySo(u8 sig, u8 param)
{
    // Copies: an object's handler may start or end searches through the planners.
    const VnSet blind = m_book.bso;
    const VnSet assisted = m_book.aso;
    for (VnSetIter it(blind); !it.AtEnd(); it.Next())
    {
        ToSo(it.Index(), sig, param);
    }
    for (VnSetIter it(assisted); !it.AtEnd(); it.Next())
    {
        ToSo(it.Index(), sig, param);
    }
}

// Union of the satellite sets of the given slots, for example slots holding {7} and {9,12} give
// {7,9,12}; an empty slot set gives an empty set.
VnSet VnMeAcqSets::SatsOf(const VnSet& slots) const
{
    VnSet sats;
    for (VnSetIter it(slots); !it.AtEnd(); it.Next())
    {
        sats = sats.Or(m_cont->SvSet(it.Index()));
    }
    return sats;
}
