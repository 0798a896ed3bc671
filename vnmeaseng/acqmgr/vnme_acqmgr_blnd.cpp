// The blind planner's machine and how it starts one search.
#include "vnmeaseng/acqmgr/vnme_acqmgr_blnd.h"

#include <cmath>

#include "vnmeaseng/acqmgr/vnme_acqsets.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

// Module tag passed to VN_ASSERT in this file.
static const char kModule[] = "vnme_acqmgr_blnd";

namespace
{
const u32 kChannelClasses = VnMeChanMgr::kClassSbas | VnMeChanMgr::kClassSearch;
// Converts between the measurement clock's milliseconds and VnMeTime's seconds in Recent.
const f64 kMsPerS = 1000.0;

// Mode lists, each ending at 0.
const u32 kFastModes[] = {VNME_MODE_FASTBIN5000, VNME_MODE_END};
// Fast then slow: for a recently measured satellite.
const u32 kFastSlowModes[] = {VNME_MODE_FASTBIN5000, VNME_MODE_SLOWBIN5000, VNME_MODE_END};
// Slow only: for a satellite picked by ChooseSlow.
const u32 kSlowModes[] = {VNME_MODE_SLOWBIN5000, VNME_MODE_END};
// While any satellite ever carried aiding flag 13: every blind search runs the full ladder.
const u32 kStickyModes[] = {VNME_MODE_FASTBIN5000, VNME_MODE_SLOWBIN5000, VNME_MODE_HACQ,
                            VNME_MODE_MACQ,        VNME_MODE_LACQ,        VNME_MODE_END};
// The second mode list every blind search is given.
const u32 kSecondModes[] = {VNME_MODE_SECOND_A, VNME_MODE_SECOND_B, VNME_MODE_SECOND_C,
                            VNME_MODE_END};
} // namespace

VnMeAcqMgrBlnd::VnMeAcqMgrBlnd(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router,
                               VnMeAcqSets* sets, VnMeChanMgr* chanMgr, VnMeSoCont* cont,
                               VnMeMsmtMgr* msmtMgr)
    : QHsm(id, traceLevel), m_router(router), m_sets(sets), m_chanMgr(chanMgr), m_cont(cont),
      m_msmtMgr(msmtMgr), m_aidList(nullptr), m_lastAid()
{
    // The SBAS id range; satellites in it are kept off channels other than the SBAS one.
    for (u32 sv = kVnMeFirstSbasSv; sv <= kVnMeLastSbasSv; ++sv)
    {
        m_sbas.Add(sv);
    }
    // The machine enters its state before it registers, so it is ready before the router can
    // dispatch to it.
    SetInitial(&Initial);
    Init(nullptr);
    m_router->RegisterBlnd(this);
}

VnMeAcqMgrBlnd::~VnMeAcqMgrBlnd()
{
    m_router->UnRegisterBlnd(this);
}

// BlindMgr is the only state.
VnState VnMeAcqMgrBlnd::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&BlindMgr);
    return 0;
}

// Each signal goes to one member. The sv-carrying events pass e->param as the satellite; no energy
// counts as an exhausted search and a stop does not. Unhandled signals go to the top state.
VnState VnMeAcqMgrBlnd::BlindMgr(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "blindmgr", e);
    VnMeAcqMgrBlnd* self = static_cast<VnMeAcqMgrBlnd*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return 0;
    case AM2BL_SVIDSET_CHGD:
        self->SetChange();
        return 0;
    case AM2BL_NEW_SIG_AID:
        self->NewAidingOrder();
        return 0;
    case AM2BL_GOTEGY:
        self->EnergyFound(e->param);
        return 0;
    case AM2BL_NOEGYFOUND:
        self->SearchOver(e->param, true);
        return 0;
    case AM2BL_STOPPED:
        self->SearchOver(e->param, false);
        return 0;
    case AM2BL_REQ2FREE_CHNLS:
        self->FreeChannels(e->param);
        return 0;
    case AM2BL_CHAVAIL:
        self->StartOne();
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

VnMeAcqBook& VnMeAcqMgrBlnd::Book() const
{
    return m_sets->Book();
}

// Satellites held by the blind search objects (the bso slots).
VnSet VnMeAcqMgrBlnd::Searched() const
{
    return VnMeSatsOf(*m_cont, Book().bso);
}

VnSet VnMeAcqMgrBlnd::Tracked() const
{
    return VnMeSatsOf(*m_cont, Book().bso, true);
}

// Returns kNoChannel when nothing is queued, no channel is free, or only SBAS satellites wait and
// the channel is not the SBAS one.
i32 VnMeAcqMgrBlnd::StartOne()
{
    VnIdList& bq = Book().bq;
    if (bq.Count() == 0)
    {
        return kNoChannel;
    }
    const u16 channel = m_chanMgr->Reserve(kChannelClasses);
    if (channel == VnMeChanMgr::kNone)
    {
        return kNoChannel;
    }
    if (channel != kVnMeSbasChannel && bq.GetSet().IsSubsetOf(m_sbas))
    {
        m_chanMgr->Release(channel); // SBAS satellites only search on the SBAS channel
        return kNoChannel;
    }
    const Choice c = Choose(channel);
    VN_ASSERT(kModule, c.sv != VnIdList::kNone);
    // The satellite leaves the queue before its object is made; Create puts it back on failure.
    bq.Remove(c.sv);
    return Create(channel, c);
}

// Order: a channel match while SBAS data is wanted, then the queue front while sticky13 is
// non-empty, then the recency rule.
VnMeAcqMgrBlnd::Choice VnMeAcqMgrBlnd::Choose(u16 channel)
{
    if (Book().sbasData)
    {
        const u16 sv = ChooseForSbasData(channel);
        if (sv != VnIdList::kNone)
        {
            return Choice{sv, false, false};
        }
    }
    if (Book().sticky13.IsNonEmpty())
    {
        return Choice{Book().bq.Front(), false, false};
    }
    return ChooseByRecency(channel);
}

// The first queued satellite that suits the channel.
u16 VnMeAcqMgrBlnd::ChooseForSbasData(u16 channel)
{
    for (i16 i = 0; i < m_fastQueue.Count(); ++i)
    {
        const u8 sv = m_fastQueue.At(i);
        if (VnMeSuitsChannel(sv, channel) && Book().bq.GetSet().IsMember(sv))
        {
            m_fastQueue.Remove(sv);
            VnMeMoveToFront(&m_fastList, sv);
            return sv;
        }
    }
    return VnIdList::kNone;
}

// Recently measured satellites first (fast then slow), then slow searches while the fast ones
// are all under way, then the next fast search. Candidates are always queued satellites.
VnMeAcqMgrBlnd::Choice VnMeAcqMgrBlnd::ChooseByRecency(u16 channel)
{
    const VnSet& bq = Book().bq.GetSet();
    // Every waiting satellite is a fast candidate (slow candidates leave as their searches end).
    VN_ASSERT(kModule, bq.IsSubsetOf(m_fastQueue.GetSet()));
    const VnSet searched = Searched();
    const VnSet all = bq.Or(searched);
    // Satellites queued or searched that have neither finished a fast search nor one running;
    // newSlow is the same for slow.
    const VnSet newFast = all.Minus(m_fastDone).Minus(m_fastList.GetSet());
    const VnSet newSlow = all.Minus(m_slowDone).Minus(m_slowList.GetSet());

    // A satellite measured recently and still queued, the first in fast-queue order, runs fast
    // then slow and joins both lists.
    const u16 recent = VnMeFirstIn(m_fastQueue, Recent().And(bq));
    if (recent != VnIdList::kNone)
    {
        m_fastQueue.Remove(recent);
        VnMeMoveToFront(&m_fastList, recent);
        m_slowQueue.Remove(recent);
        VnMeMoveToFront(&m_slowList, recent);
        return Choice{recent, true, false};
    }
    // Example: with no new fast candidate, 5 slow and 2 fast searches running, a slow search is
    // tried; with 6 slow ones the next fast one is tried.
    if (newFast.IsEmpty() && m_slowList.Count() < kMaxSlowList && m_fastList.Count() > 0)
    {
        const u16 slow = ChooseSlow(channel, newSlow, searched);
        if (slow != VnIdList::kNone)
        {
            return Choice{slow, false, true};
        }
    }
    return Choice{ChooseFast(channel, newFast, newSlow, searched), false, false};
}

u16 VnMeAcqMgrBlnd::ChooseSlow(u16 channel, const VnSet& newSlow, const VnSet& searched)
{
    // Queued, unsearched members of the slow queue, narrowed to new slow candidates when there are
    // any; non-SBAS channels drop SBAS satellites.
    VnSet c2 = m_slowQueue.GetSet().Minus(searched).And(Book().bq.GetSet());
    if (newSlow.IsNonEmpty())
    {
        c2 = c2.And(newSlow);
    }
    if (channel != kVnMeSbasChannel)
    {
        c2 = c2.Minus(m_sbas);
    }
    const u16 sv = VnMeFirstIn(m_slowQueue, c2);
    if (sv != VnIdList::kNone)
    {
        m_slowQueue.Remove(sv);
        VnMeMoveToFront(&m_slowList, sv);
    }
    return sv;
}

u16 VnMeAcqMgrBlnd::ChooseFast(u16 channel, const VnSet& newFast, const VnSet& newSlow,
                               const VnSet& searched)
{
    VnSet c3 = m_fastQueue.GetSet().Minus(searched).And(Book().bq.GetSet());
    if (channel != kVnMeSbasChannel)
    {
        c3 = c3.Minus(m_sbas);
    }
    // Satellites not yet done or running are preferred; if none is left, a satellite may be
    // searched fast again.
    VnSet c4 = c3.Minus(m_fastDone).Minus(m_fastList.GetSet());
    if (c4.IsEmpty())
    {
        c4 = c3;
    }
    if (newFast.IsEmpty() && newSlow.IsNonEmpty())
    {
        // The head of the slow queue is left for the slow searches to come.
        VnSet firstSix;
        // The first kMaxSlowList entries of the slow queue are excluded, unless that would leave
        // no candidate.
        for (i16 i = 0; i < m_slowQueue.Count() && i < kMaxSlowList; ++i)
        {
            firstSix.Add(m_slowQueue.At(i));
        }
        if (c4.Minus(firstSix).IsNonEmpty())
        {
            c4 = c4.Minus(firstSix);
        }
    }
    const u16 sv = VnMeFirstIn(m_fastQueue, c4);
    if (sv != VnIdList::kNone)
    {
        m_fastQueue.Remove(sv);
        VnMeMoveToFront(&m_fastList, sv);
    }
    return sv;
}

VnSet VnMeAcqMgrBlnd::Recent() const
{
    const i64 now = m_msmtMgr->CurrentTimeMs();
    VnSet recent;
    // Only GPS ids are checked.
    for (u8 sv = 1; sv <= kVnMeLastGpsSv; ++sv)
    {
        const VnMeSvState* s = m_msmtMgr->GetSvState(sv, 1);
        // The test passes when SinceS returns more than −120 s: −30 s gives −30000 + 120000 =
        // 90000 > 0, while −150 s gives −30000.
        if (s && VnMeTime::SinceS(s->meas.timeTag, now / kMsPerS) * kMsPerS + kRecentMs > 0.0)
        {
            recent.Add(sv);
        }
    }
    return recent;
}

i32 VnMeAcqMgrBlnd::Create(u16 channel, const Choice& c)
{
    // A sticky flag-13 satellite anywhere overrides the choice with the full ladder.
    const u32* first = c.slowToo ? kFastSlowModes : (c.slowOnly ? kSlowModes : kFastModes);
    if (Book().sticky13.IsNonEmpty())
    {
        first = kStickyModes;
    }
    const i16 slot = m_cont->CreateNormalSrchObj(
        static_cast<u8>(channel), static_cast<u8>(c.sv), kVnMeSrchKindNormal, first, kSecondModes,
        Book().bitAid.IsMember(c.sv) ? 1 : 0, Book().pmm.IsMember(c.sv) ? 2 : 0, 0,
        Book().sbasData);
    if (slot < 0)
    {
        // No free slot: the satellite waits at the front and this round starts nothing more.
        PutBack(c.sv, slot == VnMeSoCont::kNoSlot);
        m_chanMgr->Release(channel);
        return slot == VnMeSoCont::kNoSlot ? kNoChannel : kRefused;
    }
    // Recording the slot in bso makes its satellites count as searched.
    Book().bso.Add(static_cast<u32>(slot));
    return channel;
}

void VnMeAcqMgrBlnd::PutBack(u16 sv, bool front)
{
    // The pick was put on the running lists by Choose, so it is taken off them first.
    m_fastList.Remove(sv);
    m_slowList.Remove(sv);
    // Fast, slow and blind queues all take the satellite, at the front or at the back.
    VnIdList* queues[] = {&m_fastQueue, &m_slowQueue, &Book().bq};
    for (VnIdList* q : queues)
    {
        if (front)
        {
            VnMeMoveToFront(q, sv);
        }
        else
        {
            q->Append(sv);
        }
    }
}
