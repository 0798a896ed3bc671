// Ends of search, freed channels, deferred clock-model events, pairing and bit aiding.
#include "vnmeaseng/acqmgr/vnme_acqsets.h"

#include "vnmeaseng/acqmgr/vnme_plannerview.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnmeaseng/vnme_log.h"

static const char kModule[] = "vnme_acqsets_events";

namespace
{
const VnLogLevel kPairLevel = LOG_DEV07 + LOG_DEBUG; // 111
// kClkUncBit 4 gives the mask 16.
const u32 kClkUncMask = 1u << VnMeAcqSets::kClkUncBit;

// The planner events of one end of search, by planner and kind of object.
struct EndSignals
{
    u8 blind;
    u8 assisted;
    u8 assistedScan;
};

// One table per kind of end: energy found, search exhausted, search stopped.
const EndSignals kEnergy = {AM2BL_GOTEGY, AM2AS_GOTEGY, AM2AS_GOTEGY_SCAN};
const EndSignals kExhausted = {AM2BL_NOEGYFOUND, AM2AS_NOEGYFOUND, AM2AS_NOEGYFOUND_SCAN};
const EndSignals kStopped = {AM2BL_STOPPED, AM2AS_STOPPED, AM2AS_STOPPED_SCAN};
} // namespace

// Routes energy to the planner that owns the slot; a slot in w2k gets no event. The object is not
// destroyed here.
void VnMeAcqSets::EnergyFound(u16 slot)
{
    VN_ASSERT(kModule, m_book.aso.Or(m_book.bso).Or(m_book.w2k).IsMember(slot));
    const VnSet sv = m_cont->SvSet(slot);
    const bool scan = m_cont->IsScan(slot);
    if (m_book.bso.IsMember(slot))
    {
        VN_ASSERT(kModule, !m_cont->IsDual(slot));
        // A blind object holds one satellite; the iterator's first index is that satellite.
        ToBlnd(kEnergy.blind, static_cast<u8>(VnSetIter(sv).Index()));
    }
    else if (m_book.aso.IsMember(slot))
    {
        for (VnSetIter it(sv); !it.AtEnd(); it.Next())
        {
            ToAsst(scan ? kEnergy.assistedScan : kEnergy.assisted, static_cast<u8>(it.Index()));
        }
    }
}

// Tells the owning planner, requeues satellites where needed, drops the slot from its set and
// destroys the object; exhausted picks the no-energy events, otherwise the stopped ones.
void VnMeAcqSets::EndOfSearch(u16 slot, bool exhausted)
{
    VN_ASSERT(kModule, m_book.aso.Or(m_book.bso).Or(m_book.w2k).IsMember(slot));
    const EndSignals& sig = exhausted ? kExhausted : kStopped;
    const VnSet sv = m_cont->SvSet(slot);
    const bool scan = m_cont->IsScan(slot);
    const bool dual = m_cont->IsDual(slot);
    if (m_book.bso.IsMember(slot))
    {
        VN_ASSERT(kModule, !dual);
        const u8 a = static_cast<u8>(VnSetIter(sv).Index());
        ToBlnd(sig.blind, a);
        // The blind satellite goes to the back of bq for another search.
        m_book.bq.Append(a);
        m_book.bso.Remove(slot);
    }
    else if (m_book.aso.IsMember(slot))
    {
        VN_ASSERT(kModule, !(scan && dual));
        for (VnSetIter it(sv); !it.AtEnd(); it.Next())
        {
            ToAsst(scan ? sig.assistedScan : sig.assisted, static_cast<u8>(it.Index()));
            // Satellites of scan objects are not put back into aq; only ordinary assisted searches
            // are.
            if (!scan)
            {
                m_book.aq.Append(it.Index());
            }
        }
        m_book.aso.Remove(slot);
    }
    else
    {
        m_book.w2k.Remove(slot);
        // Only a stopped two-satellite object that was told to die gives satellites back.
        if (dual && !exhausted)
        {
            // Still-aided satellites go back to a queue, unless a queue or another object holds
            // them already (an update may have queued them meanwhile).
            const VnSet held =
                m_book.aq.GetSet().Or(m_book.bq.GetSet()).Or(SatsOf(m_book.aso.Or(m_book.bso)));
            // Example: sv {4,9}, both aided, 9 already in aq gives back {4}; 4 goes to aq if it
            // has an acquisition-aiding entry, else to bq.
            const VnSet back = sv.And(m_aided).Minus(held);
            m_book.aq.AppendSet(back.And(m_known));
            m_book.bq.AppendSet(back.Minus(m_known));
        }
    }
    // A pairing candidate that ends can no longer be paired; its slot may soon hold another.
    m_book.pairing.Remove(slot);
    // Destroyed last, because SvSet, IsScan and IsDual above read the object.
    m_cont->Destroy(slot);
}

// Every object hears of the channel first, then one planner is offered it.
void VnMeAcqSets::ChannelFreed(u8 channel)
{
    ToEverySo(AM2SO_CHAVAIL, channel);
    DispatchChannel();
    Dump();
}

void VnMeAcqSets::DispatchChannel()
{
    // Room for a scan: some are queued and the running scan set is below the limit, for example
    // limit 2, one running, three queued.
    const bool scanRoom = m_asst && m_asst->GetAltScanQueue().Count() > 0 &&
                          m_asst->GetAltScanSet().Count() < m_asst->GetAltScanLimit();
    // The assisted planner comes first; the blind planner gets the channel only when bq is not
    // empty, otherwise no planner is offered it.
    if (m_asst && (m_asst->WantsChannel() || scanRoom))
    {
        ToAsst(AM2AS_CHAVAIL, 0);
    }
    else if (m_book.bq.Count() > 0)
    {
        ToBlnd(AM2BL_CHAVAIL, 0);
    }
}

void VnMeAcqSets::SendDeferred()
{
    // Bit 4 goes to the assisted planner only and is cleared before the remaining bits go to the
    // objects.
    if (m_adjust & kClkUncMask)
    {
        ToAsst(AM2AS_CLKUNC_CHG, 0);
        m_adjust &= ~kClkUncMask;
    }
    if (m_adjust)
    {
        ToEverySo(AM2SO_CMADJ_EVENT, static_cast<u8>(m_adjust));
    }
    // Every bit is cleared once sent.
    m_adjust = 0;
}

// Only single objects whose satellite is also held by an assisted object or aq become candidates.
// Each time two candidates are gathered, both are popped, their satellites go to engaged and both
// objects are killed at once.
void VnMeAcqSets::IdSvPairs(u16 slot)
{
    if (m_cont->IsDual(slot))
    {
        return;
    }
    const VnSet sv = m_cont->SvSet(slot);
    // The satellite is neither searched by the assisted planner nor waiting for it, so there is
    // nothing to pair.
    if (sv.IsDisjoint(SatsOf(m_book.aso)) && sv.IsDisjoint(m_book.aq.GetSet()))
    {
        return;
    }
    VnLog* log = VnLog::Get();
    const bool logged = log && log->IsEnabled(kPairLevel);
    if (logged)
    {
        log->Printf(kPairLevel, "<VnMeAcqMgr::IdSvPairs><Searching(SO:%02d, SV:", slot);
        sv.Print(kPairLevel);
        log->Printf(kPairLevel, ")\n");
    }
    m_book.pairing.Append(slot);
    // One slot is appended per call, so after each call at most one candidate waits.
    while (m_book.pairing.Count() >= 2)
    {
        for (int i = 0; i < 2; ++i)
        {
            const u16 s = m_book.pairing.PopFront();
            m_book.engaged.AppendSet(m_cont->SvSet(s));
            ToSo(s, AM2SO_KILL_IMMD, 0);
        }
    }
    if (logged)
    {
        log->Printf(kPairLevel, "<VnMeAcqMgr::IdSvPairs><Engaged(SV: ");
        m_book.engaged.Print(kPairLevel);
        log->Printf(kPairLevel, ">\n");
    }
}

// Only the first tracking single object whose satellite matches gets the aid; with no match the
// aid is dropped.
void VnMeAcqSets::SetBitAiding(const VnMeBitAid& aid)
{
    for (VnSetIter it(m_book.aso.Or(m_book.bso)); !it.AtEnd(); it.Next())
    {
        const u16 s = it.Index();
        if (!m_cont->IsDual(s) && m_cont->IsTracking(s) && m_cont->Get(s)->GetSvId(0) == aid.svId)
        {
            m_cont->Get(s)->SetBitAiding(aid);
            return;
        }
    }
}
