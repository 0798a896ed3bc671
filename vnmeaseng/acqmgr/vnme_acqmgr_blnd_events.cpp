// The blind planner's answers to the acquisition manager: set changes, search ends, channels to
// give back and a new aiding order.
#include "vnmeaseng/acqmgr/vnme_acqmgr_blnd.h"

#include "vnmeaseng/acqmgr/vnme_acqsets.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"

namespace
{
// Keeps the list's members that are in the set, then appends the set's new members in id order.
void Follow(VnIdList* list, const VnSet& set)
{
    // Example: a list [5, 3, 9] and a set {2, 3, 7, 9} give [3, 9], then [3, 9, 2, 7].
    list->RemoveSet(list->GetSet().Minus(set));
    list->AppendSet(set.Minus(list->GetSet()));
}
} // namespace

void VnMeAcqMgrBlnd::SetChange()
{
    const VnSet searched = Searched();
    const VnSet tracked = Tracked();
    // A satellite counts as done once it is tracked or no blind object holds it any more.
    const VnSet done = tracked.Or(searched.Not());
    // Done satellites move from the running lists into the done sets.
    m_fastDone = m_fastDone.Or(m_fastList.GetSet().And(done));
    m_slowDone = m_slowDone.Or(m_slowList.GetSet().And(done));
    m_fastList.RemoveSet(done);
    m_slowList.RemoveSet(done);
    // Energy is kept only for satellites still searched, and every tracked satellite counts as
    // having energy.
    m_energy = m_energy.And(searched).Or(tracked);
    // Both queues follow the blind queue plus the searched satellites.
    const VnSet q = Book().bq.GetSet().Or(searched);
    Follow(&m_fastQueue, q);
    Follow(&m_slowQueue, q);
    FreeForFast();
}

void VnMeAcqMgrBlnd::EnergyFound(u16 sv)
{
    // A tracked satellite has finished both phases.
    if (Tracked().IsMember(sv))
    {
        m_fastList.Remove(sv);
        m_slowList.Remove(sv);
        m_fastDone.Add(sv);
        m_slowDone.Add(sv);
    }
    m_energy.Add(sv);
    FreeForFast();
}

void VnMeAcqMgrBlnd::SearchOver(u16 sv, bool exhausted)
{
    // The satellite leaves the queue of each phase it ran in; only an exhausted search marks that
    // phase done.
    if (m_fastList.GetSet().IsMember(sv))
    {
        m_fastQueue.Remove(sv);
        if (exhausted)
        {
            m_fastDone.Add(sv);
        }
    }
    if (m_slowList.GetSet().IsMember(sv))
    {
        m_slowQueue.Remove(sv);
        if (exhausted)
        {
            m_slowDone.Add(sv);
        }
    }
    // The satellite also leaves both running lists and the energy set.
    m_fastList.Remove(sv);
    m_slowList.Remove(sv);
    m_energy.Remove(sv);
    if (m_fastQueue.Count() < VnIdList::kCapacity)
    {
        m_fastQueue.Append(sv); // to the back, unless still queued
    }
}

// With no fast search left, one channel is given back for the next fast search.
void VnMeAcqMgrBlnd::FreeForFast()
{
    // Nothing is freed while any fast search runs.
    if (m_fastList.Count() > 0)
    {
        return;
    }
    // The fast list is empty here, so n counts searched satellites that are not tracked; any at
    // all frees one channel.
    const u32 n = Searched().Minus(m_fastList.GetSet()).Minus(Tracked()).Count();
    FreeChannels(n > 0 ? 1 : 0);
}

// Victims in order: searches in neither list; fast searches without energy, newest first, all
// but one; slow searches not tracking; then the last fast search. SBAS searches are counted but
// never killed.
void VnMeAcqMgrBlnd::FreeChannels(u32 n)
{
    // A request for zero channels does nothing.
    if (n == 0)
    {
        return;
    }
    const VnSet searched = Searched();
    const VnSet tracked = Tracked();
    VnIdList victims;
    victims.AppendSet(
        searched.Minus(m_fastList.GetSet()).Minus(m_slowList.GetSet()).Minus(tracked));
    // Example: with three fast searches and none with energy, this loop takes only two of them.
    const i16 fastFirst = static_cast<i16>(m_fastList.Count() - 1);
    for (i16 i = 0, taken = 0; i < m_fastList.Count() && taken < fastFirst; ++i)
    {
        if (!m_energy.IsMember(m_fastList.At(i)))
        {
            victims.Append(m_fastList.At(i));
            ++taken;
        }
    }
    for (i16 i = 0; i < m_slowList.Count(); ++i)
    {
        if (!tracked.IsMember(m_slowList.At(i)))
        {
            victims.Append(m_slowList.At(i));
        }
    }
    for (i16 i = 0; i < m_fastList.Count(); ++i)
    {
        if (!m_energy.IsMember(m_fastList.At(i)))
        {
            victims.Append(m_fastList.At(i));
        }
    }

    // No more than n channels are freed, and no more than there are victims.
    u32 k = n < static_cast<u32>(victims.Count()) ? n : static_cast<u32>(victims.Count());
    // Each pass walks the slots and kills the object holding the front victim; the pass count is
    // bounded by k, so the loop ends even if a victim is in no slot.
    for (u32 pass = 0, passes = k; pass < passes && k > 0 && victims.Count() > 0; ++pass)
    {
        const VnSet slots = Book().bso; // a killed object stays until its end comes back
        for (VnSetIter it(slots); !it.AtEnd() && k > 0 && victims.Count() > 0; it.Next())
        {
            const u16 sv = victims.Front();
            if (m_cont->SvSet(it.Index()).IsMember(sv))
            {
                if (VnMeIsGpsSv(sv))
                {
                    VnMeTellSo(m_router, it.Index(), AM2SO_KILL_IMMD);
                }
                victims.Remove(sv);
                --k;
            }
        }
    }
}

bool VnMeAcqMgrBlnd::SameAidList() const
{
    const VnMeSigAid* list = m_aidList;
    // A null list counts as zero entries.
    const u16 count = list ? list->count : 0;
    if (count != m_lastAid.count)
    {
        return false;
    }
    // Ids are compared in order, so a reordering counts as a new list; entries past kMaxEntries
    // are not compared.
    for (u16 i = 0; i < count && i < VnMeSigAid::kMaxEntries; ++i)
    {
        if (list->sv[i].svId != m_lastAid.sv[i].svId)
        {
            return false;
        }
    }
    return true;
}

void VnMeAcqMgrBlnd::NewAidingOrder()
{
    if (SameAidList())
    {
        return;
    }
    VnIdList& bq = Book().bq;
    const VnSet searched = Searched();
    const VnSet q = searched.Or(bq.GetSet());
    // True when every queued or searched satellite has finished a fast search or has one running.
    const bool allFastDone = q.IsSubsetOf(m_fastDone.Or(m_fastList.GetSet()));
    // Budget is the number of blind searches without energy; a list position at or past it marks
    // that satellite's search for a kill.
    const i32 budget = static_cast<i32>(searched.Count()) - static_cast<i32>(m_energy.Count());
    // Each searched entry with energy raises the limit by one, so it does not use up one of the
    // surviving places.
    i32 limit = kFirstKillLimit;
    VnSet marked;
    // The blind queue is rebuilt in aiding order, from satellites that were already queued or
    // searched.
    bq = VnIdList();
    const u16 count = m_aidList ? m_aidList->count : 0;
    for (i32 i = 0; i < count && i < VnMeSigAid::kMaxEntries; ++i)
    {
        const u16 sv = m_aidList->sv[i].svId;
        if (sv > VnIdList::kLastId || !q.IsMember(sv))
        {
            continue;
        }
        if (searched.IsMember(sv))
        {
            const bool slow = m_slowList.GetSet().IsMember(sv);
            if (m_energy.IsMember(sv))
            {
                ++limit;
            }
            else if (i >= budget || (allFastDone && ((i < limit && !slow) || (i >= limit && slow))))
            {
                marked.Add(sv);
            }
        }
        bq.Append(sv);
    }
    // Both queues take the aiding order, searched satellites included; the blind queue then drops
    // them.
    m_fastQueue = bq;
    m_slowQueue = bq;
    bq.RemoveSet(searched);

    // Every object that holds a marked satellite gets the immediate kill.
    const VnSet slots = Book().bso;
    for (VnSetIter it(slots); !it.AtEnd(); it.Next())
    {
        if (!m_cont->SvSet(it.Index()).IsDisjoint(marked))
        {
            VnMeTellSo(m_router, it.Index(), AM2SO_KILL_IMMD);
        }
    }
    // Searches start until the queue is empty or a start fails.
    while (bq.Count() > 0 && StartOne() >= 0)
    {
    }
    // The ids are stored for the next comparison, after the starts.
    m_lastAid.count = count;
    for (u16 i = 0; i < count && i < VnMeSigAid::kMaxEntries; ++i)
    {
        m_lastAid.sv[i] = m_aidList->sv[i];
    }
}
