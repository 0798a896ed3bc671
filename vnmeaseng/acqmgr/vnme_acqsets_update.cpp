// The satellite-set update: the signal and satellite aiding become the planners' sets and
// queues, and search objects whose satellite changed hands are moved, told or killed.
#include "vnmeaseng/acqmgr/vnme_acqsets.h"

#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/acqmgr/vnme_plannerview.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_userdyn.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnme_if.h"
#include "vnmeaseng/vnme_log.h"

static const char kModule[] = "vnme_acqsets_update";

namespace
{
const VnLogLevel kReacqLevel = LOG_DEV02 + LOG_DEBUG; // 71
const VnLogLevel kFastLevel = LOG_DEV08 + LOG_DEBUG;  // 119
// Both clear: power-managed tracking allowed.
const u16 kFlagsNoPmm = VnMeSigAid::kFlagNoPmm1 | VnMeSigAid::kFlagNoPmm2;
const u16 kFlagSbasData = 0x0100; // an SBAS satellite's data wanted (SBAS ids only)
const u16 kFlagSticky = 0x2000;   // passed on to the blind planner
const i16 kLowElevationDeg = -30; // below it an aided satellite is searched far
const u32 kPowerFull = 0;
const u32 kPowerSave = 1;

bool Meets(const VnSet& a, const VnSet& b)
{
    return !a.IsDisjoint(b);
}

// A satellite id a set can hold; the record and the list carry outside values.
bool IsSvId(u32 id)
{
    return id >= VnIdList::kFirstId && id <= VnIdList::kLastId;
}
} // namespace

struct VnMeAcqSets::Update
{
    // From the aiding.
    VnSet aided, reacquire, needBits, pmm, bitsChanged, pmmRise, pmmFall, known;
    // From the slots.
    VnSet sa, sb, sw, searching;
    // The classification.
    VnSet addA, addB, gone, remA, remB, revive, kill, changed;
    // After the moves.
    VnSet nowA, nowB;
};

void VnMeAcqSets::UpdateSets()
{
    if (!m_sigAid)
    {
        return; // no list yet: nothing to plan
    }
    if (VnLog* log = VnLog::Get())
    {
        if (log->IsEnabled(kReacqLevel))
        {
            log->Printf(kReacqLevel, "<AltScan><REACQ LIST =");
            m_book.reacq.Print(kReacqLevel);
            log->Printf(kReacqLevel, ">\n");
        }
    }
    Update u;
    ReadSigAid(u);
    ReadSatAid(u);
    SetAltScans();
    SurveySlots(u);
    Classify(u);
    MoveSlots(u);
    Requeue(u);
    if (m_newSigAid)
    {
        if (m_blnd)
        {
            m_blnd->SetAidList(m_sigAid);
        }
        ToBlnd(AM2BL_NEW_SIG_AID, 0);
        m_newSigAid = 0;
    }
    AskForChannels(u);
    LogFastSvs();
    CheckBook(u);
}

// Step 2 and 3: the list's sets, and what changed since the last update.
void VnMeAcqSets::ReadSigAid(Update& u)
{
    u.reacquire = m_book.reacq;
    bool sbas = false;
    for (u16 i = 0; i < m_sigAid->count && i < VnMeSigAid::kMaxEntries; ++i)
    {
        const VnMeSigAidEntry& entry = m_sigAid->sv[i];
        VN_ASSERT(kModule, IsSvId(entry.svId));
        u.aided.Add(entry.svId);
        if (entry.flags & VnMeSigAid::kFlagReacquire)
        {
            u.reacquire.Add(entry.svId);
        }
        if (entry.flags & VnMeSigAid::kFlagNavBits)
        {
            u.needBits.Add(entry.svId);
        }
        if (m_powerState == kPowerSave && !(entry.flags & kFlagsNoPmm))
        {
            u.pmm.Add(entry.svId);
        }
        if (entry.flags & kFlagSticky)
        {
            m_book.sticky13.Add(entry.svId);
        }
        if ((entry.flags & kFlagSbasData) && VnMeIsSbasSv(entry.svId))
        {
            sbas = true;
        }
    }
    m_book.sbasData = sbas ? 1 : 0;
    u.bitsChanged = u.needBits.Minus(m_book.bitAid).Or(m_book.bitAid.Minus(u.needBits));
    u.pmmRise = u.pmm.Minus(m_book.pmm);
    u.pmmFall = m_book.pmm.Minus(u.pmm);
    m_book.bitAid = u.needBits;
    m_book.pmm = u.pmm;
    m_aided = u.aided;
}

// Step 4: which satellites have an acquisition-aiding entry, and which are low.
void VnMeAcqSets::ReadSatAid(Update& u)
{
    m_book.lowElev.Clear();
    if (const VnMeSatAiding* aiding = m_aidTm->GetAiding())
    {
        for (const VnMeAidSv& sv : aiding->sv)
        {
            if (sv.svId == VnMeAidSv::kUnused || !IsSvId(sv.svId))
            {
                continue;
            }
            u.known.Add(sv.svId);
            if (sv.elevation < kLowElevationDeg)
            {
                m_book.lowElev.Add(sv.svId);
            }
        }
    }
    m_known = u.known;
}

// Step 5: alternate scans by power state, at full power once the chip has run 30 s. Its count
// tells that only until the count wraps: an engine that came up (or went back to full power) in
// the 30 s after the wrap took a chip 49.7 days old for one just powered on and waited. So the
// engine's extended count, which follows the chip across wraps and restarts, tells it as well,
// and what either has told holds for the run.
void VnMeAcqSets::SetAltScans()
{
    if (m_msmtMgr->CurrentTimeMs() > kAltScanAfterMs || m_followedMs > kAltScanAfterMs)
    {
        m_chipRanLong = 1;
    }
    u8 limit = 0;
    if (m_powerState == kPowerFull && m_chipRanLong)
    {
        limit = 1;
        m_book.altScansOff = 0;
    }
    else if (m_powerState == kPowerSave)
    {
        m_book.altScansOff = 1;
    }
    else
    {
        return;
    }
    if (m_asst)
    {
        m_asst->SetAltScanLimit(limit);
    }
}

// Step 6: the satellites of each planner's objects, and the objects told of flag changes.
void VnMeAcqSets::SurveySlots(Update& u)
{
    const VnSet queued = m_book.aq.GetSet().Or(m_book.bq.GetSet());
    for (VnSetIter it(m_book.aso.Or(m_book.bso).Or(m_book.w2k)); !it.AtEnd(); it.Next())
    {
        const u16 s = it.Index();
        const VnSet sv = m_cont->SvSet(s);
        const bool scan = m_cont->IsScan(s);
        // A killed object may still wind down while its satellites are queued again (a killed
        // pair's other satellite, for one), so only the planners' own objects are checked.
        VN_ASSERT(kModule, scan || m_book.w2k.IsMember(s) || sv.IsDisjoint(queued));
        VnSet& into = m_book.aso.IsMember(s) ? u.sa : m_book.bso.IsMember(s) ? u.sb : u.sw;
        into = into.Or(sv);
        if (!scan && !m_cont->IsTracking(s))
        {
            u.searching = u.searching.Or(sv);
        }
        if (sv.IsSubsetOf(u.bitsChanged))
        {
            ToSo(s, AM2SO_BITNEEDED, sv.IsSubsetOf(u.needBits) ? 1 : 0);
        }
        if (sv.IsSubsetOf(u.pmmRise))
        {
            ToSo(s, AM2SO_TRKMODE, 2);
        }
        else if (Meets(sv, u.pmmFall))
        {
            ToSo(s, AM2SO_TRKMODE, 0);
        }
    }
}

// Step 7: who gains, loses, revives or kills which satellites.
void VnMeAcqSets::Classify(Update& u) const
{
    const VnSet saq = u.sa.Or(m_book.aq.GetSet());
    const VnSet sbq = u.sb.Or(m_book.bq.GetSet());
    u.addA = u.known.And(u.aided).Minus(saq);
    u.addB = u.aided.Minus(u.known.Or(sbq));
    // Not aided, unless only objects already told to die hold it. A satellite that a queue or a
    // planner's object holds as well must leave them too: the kill set may still hold an
    // earlier object of it (one winding down) while the satellite moved on.
    u.gone = u.aided.Or(u.sw.Minus(saq.Or(sbq))).Not();
    u.remA = u.gone.Or(u.addB).And(saq);
    u.remB = u.gone.Or(u.addA).And(sbq);
    const VnSet added = u.addA.Or(u.addB);
    u.revive = added.And(u.sw);
    u.kill = u.reacquire.Or(u.gone).Or(added.And(u.searching).Minus(u.revive));
    u.changed = added.Or(u.gone);
}

// Step 8: objects killed and moved between the slot sets.
void VnMeAcqSets::MoveSlots(Update& u)
{
    for (VnSetIter it(m_book.aso.Or(m_book.bso).Or(m_book.w2k)); !it.AtEnd(); it.Next())
    {
        const u16 s = it.Index();
        const VnSet sv = m_cont->SvSet(s);
        if (m_cont->IsDual(s))
        {
            if (Meets(sv, u.remA))
            {
                m_book.w2k.Add(s);
                m_book.aso.Remove(s);
                ToSo(s, AM2SO_KILL_IMMD, 0);
            }
            continue;
        }
        const bool scan = m_cont->IsScan(s);
        const bool scanChanged = scan && Meets(sv, u.changed);
        if (Meets(sv, u.kill) || scanChanged)
        {
            ToSo(s, AM2SO_KILL_IMMD, 0);
        }
        if (Meets(sv, u.addA) && !scan)
        {
            m_book.aso.Add(s);
        }
        if (Meets(sv, u.remA))
        {
            m_book.aso.Remove(s);
        }
        if (Meets(sv, u.addB) && !scan)
        {
            m_book.bso.Add(s);
        }
        if (Meets(sv, u.remB))
        {
            m_book.bso.Remove(s);
        }
        if (Meets(sv, u.gone) || scanChanged)
        {
            m_book.w2k.Add(s);
        }
        if (Meets(sv, u.revive) && !scan)
        {
            m_book.w2k.Remove(s);
        }
    }
    u.nowA = SatsOf(m_book.aso);
    u.nowB = SatsOf(m_book.bso);
}

// Step 9: the queues follow, and each planner whose satellites changed is told.
void VnMeAcqSets::Requeue(const Update& u)
{
    m_book.aq.RemoveSet(u.remA);
    m_book.aq.AppendSet(u.addA.Minus(u.nowA));
    if (u.remB.IsNonEmpty() || u.addB.IsNonEmpty())
    {
        m_book.bq.RemoveSet(u.remB);
        m_book.bq.AppendSet(u.addB.Minus(u.nowB));
        ToBlnd(AM2BL_SVIDSET_CHGD, 0);
    }
    if (u.remA.IsNonEmpty() || u.addA.IsNonEmpty())
    {
        ToAsst(AM2AS_SVIDSET_CHGD, 0);
    }
}

// Step 11: the blind planner frees channels for the assisted queue, less the blind objects just
// killed. Only a positive count is sent: a negative one would wrap to about 250 and make the blind
// planner kill every search it may.
void VnMeAcqSets::AskForChannels(const Update& u)
{
    if (m_book.aq.Count() == 0)
    {
        return;
    }
    const i32 n = m_book.aq.Count() - static_cast<i32>(u.kill.And(u.nowB).Count());
    if (n > 0)
    {
        ToBlnd(AM2BL_REQ2FREE_CHNLS, static_cast<u8>(n));
    }
}

// Step 12: the aided satellites count as fast while dynamics are high; logged on change only.
void VnMeAcqSets::LogFastSvs()
{
    const VnSet fast = m_userDyn && m_userDyn->IsHighDynamics() ? m_aidTm->GetAidedSet() : VnSet();
    if (fast.Equals(m_fastSvs))
    {
        return;
    }
    const VnSet fresh = fast.Minus(m_fastSvs);
    m_fastSvs = fast;
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(kFastLevel))
    {
        return;
    }
    log->Printf(kFastLevel, "FASTSV New fast SvIds[");
    fresh.Print(kFastLevel);
    log->Printf(kFastLevel, "]\n");
    log->Printf(kFastLevel, "FASTSV Speed up SO[");
    for (VnSetIter it(m_book.aso.Or(m_book.bso)); !it.AtEnd(); it.Next())
    {
        if (Meets(m_cont->SvSet(it.Index()), fresh))
        {
            log->Printf(kFastLevel, "%02d ", it.Index());
        }
    }
    log->Printf(kFastLevel, "]\n");
}

// Step 13: the book's invariants.
void VnMeAcqSets::CheckBook(const Update& u) const
{
    VN_ASSERT(kModule, m_book.aso.IsDisjoint(m_book.bso) && m_book.aso.IsDisjoint(m_book.w2k) &&
                           m_book.bso.IsDisjoint(m_book.w2k));
    VN_ASSERT(kModule, m_book.aq.GetSet().IsDisjoint(m_book.bq.GetSet()));
    const VnSet held = m_book.aq.GetSet().Or(m_book.bq.GetSet()).Or(u.nowA).Or(u.nowB);
    VN_ASSERT(kModule, held.IsSubsetOf(u.aided));
}
