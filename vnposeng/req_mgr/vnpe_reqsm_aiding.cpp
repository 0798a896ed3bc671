// Request state machine: the aiding each epoch sends the measurement engine. Which satellites to
// search and how (signal aiding), where to find them (satellite aiding), the navigation bits about
// to come (bit aiding), and the search below the horizon of a stale reference position.
#include "vnposeng/req_mgr/vnpe_reqsm.h"

#include "vnconst.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_bitaidmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
const VnLogLevel kNeedBitLevel = LOG_DEV02 + LOG_DEBUG; // the signal-aiding change line
const u32 kAllGpsFeature = 1; // feature bit: every GPS satellite in the signal aiding
const u32 kFirstGps = 1;
const u32 kLastGps = 32;
const u32 kLastSbas = 51;
const u32 kSbasNone = 0; // SBAS modes of the settings
const u32 kSbasFirst = 2;
const u32 kMsPerS = 1000;
const u32 kHalfSecondMs = 500;
const u32 kBitAidLeadMs = 89; // bit aiding looks this far back from now
const u32 kSubframeMs = 6000;
const u32 kBitAidBeforeMs = 60;       // bit aiding starts this much before the subframe
const f64 kSearchCodeUncS = 604800.0; // a search entry's code: anywhere in the week
const i16 kSearchElevation = -90;     // a search entry's satellite: below the horizon
const u32 kSearchSource = 3;          // a search entry is as coarse as an almanac's
const f64 kSearchDopplerUnc = 9e99;   // and its Doppler unknown
const f64 kEmptyAidTimeUnc = 100.0;   // time uncertainty of an aiding record without entries

bool IsGps(u32 prn)
{
    return prn >= kFirstGps && prn <= kLastGps;
}

void Append(VnMeSigAid& list, u16 prn, u16 flags)
{
    if (list.count < VnMeSigAid::kMaxEntries)
    {
        list.sv[list.count].svId = prn;
        list.sv[list.count].flags = flags;
        ++list.count;
    }
}

void EmptyRecord(VnMeSatAiding& r)
{
    r.sysTime = 0.0;
    r.sysTimeUnc = kEmptyAidTimeUnc;
    r.timeStamp = 0;
    for (u32 i = 0; i < VnMeSatAiding::kEntries; ++i)
    {
        r.sv[i] = VnMeAidSv();
        r.sv[i].svId = VnMeAidSv::kUnused;
    }
}
} // namespace

// --- The aiding of an epoch ---------------------------------------------------------------

void VnReqSm::UpdateAiding(u32 t, const VnSet& measured, const VN_FIX_STATUS& fix)
{
    bool force = false;
    const VnSettingsImpl* s = m_l.settings;
    if (s->m_farStartEnable)
    {
        force = CheckRefPos(t, measured, fix);
    }
    if (m_searchMode & kSearchRunning)
    {
        m_l.rangeAid->Recompute(t, measured);
    }
    else
    {
        UpdateSignalAiding(measured, force);
        m_l.rangeAid->Recompute(t, measured);
        SendSatAiding();
    }
    SendBitAiding();
}

// The generator's aiding as the measurement engine's record, kept until the next one.
void VnReqSm::SendSatAiding()
{
    const VnPeRangeAidGen& gen = *m_l.rangeAid;
    EmptyRecord(m_satAid);
    const VnPeRangeAidHeader& h = gen.GetHeader();
    m_satAid.sysTime = h.timeOfWeek;
    m_satAid.sysTimeUnc = h.timeUnc;
    m_satAid.timeStamp = h.refLms;
    u32 i = 0;
    for (VnArrayIter it(gen.Iterate()); it.HasMore() && i < VnMeSatAiding::kEntries;)
    {
        const VnPeRangeAidEntry* e = gen.GetEntry(it.Next());
        if (!e)
        {
            continue;
        }
        VnMeAidSv& a = m_satAid.sv[i++];
        a.svId = e->satellite;
        a.msCount = e->age;
        a.flags = e->flags;
        a.reserved = e->reserved;
        a.codeOffset = e->codeDelay;
        a.codeOffsetUnc = e->codeDelayUnc;
        a.doppler = e->rangeRate;
        a.dopplerUnc = e->rangeRateUnc;
        a.dopplerRate = e->rangeAccel;
        a.azimuth = e->azimuth;
        a.elevation = e->elevation;
        a.carried = static_cast<u32>(e->source);
    }
    if (m_me)
    {
        m_me->SetSatAiding(&m_satAid);
    }
}

// The subframe about to be sent, from its start less a margin; in the first seconds of a week
// that start lies in the week before.
void VnReqSm::SendBitAiding()
{
    VnGpsTime gps;
    if (m_l.time->GetGpsTime(m_l.time->GetCurrentLms() - kBitAidLeadMs, &gps) == VNPE_TIME_UNKNOWN)
    {
        return;
    }
    u32 start = gps.ms / kSubframeMs * kSubframeMs;
    start = start >= kBitAidBeforeMs ? start - kBitAidBeforeMs
                                     : start + VNPE_MS_PER_WEEK - kBitAidBeforeMs;
    VnPeBitAidRecord records[VnPeBitAidMgr::kSlots] = {};
    const u32 n = m_l.asst->m_bitAid.BuildBitAiding(start, records);
    for (u32 i = 0; i < n && i < VnPeBitAidMgr::kSlots && m_me; ++i)
    {
        const VnPeBitAidRecord& r = records[i];
        VnMeBitAid aid = VnMeBitAid();
        aid.count = r.count;
        aid.svId = r.prn;
        aid.reserved[0] = r.zero[0];
        aid.reserved[1] = r.zero[1];
        aid.startMs = r.startMs;
        for (u32 w = 0; w < VnMeBitAid::kMaxWords; ++w)
        {
            aid.words[w] = r.words[w];
        }
        m_me->SetBitAiding(aid);
    }
}

// --- The reference-position check ---------------------------------------------------------

// Searches below the horizon of a reference position too old to trust; returns whether the
// signal aiding must be sent again.
bool VnReqSm::CheckRefPos(u32 t, const VnSet& measured, const VN_FIX_STATUS& fix)
{
    const VnSettingsImpl* s = m_l.settings;
    const u32 ageLimitS = s->m_farStart[0];
    const u32 seriesS = s->m_farStart[1];
    const u32 repeatS = s->m_farStart[2];
    const u32 searchS = s->m_farStart[3];
    const u32 sinceSearch = (t - m_searchStart + kHalfSecondMs) / kMsPerS;
    VnPeAsstPosMgr& refPos = m_l.asst->m_refPos;
    bool force = false;
    if (m_searchMode & kSearchRunning)
    {
        if (!measured.IsDisjoint(m_searchSet))
        {
            // A satellite below its horizon was seen: the position is wrong.
            refPos.Clear();
            m_l.rangeAid->RecomputeNow(t, 0);
            StopSearch(t);
            force = true;
        }
        if (sinceSearch >= searchS)
        {
            StopSearch(t);
            force = true;
        }
        return force;
    }
    VnAsstPos pos;
    if (!fix.posValid && refPos.GetRefPos(&pos) != VNPE_REFPOS_NONE)
    {
        const u32 sinceCheck = (t - m_ageCheckStamp + kHalfSecondMs) / kMsPerS;
        u32 age = 0;
        if (refPos.GetRefPosAge(&age) && age > ageLimitS)
        {
            if (m_ageCheckStamp == kNoAgeCheck || sinceCheck > ageLimitS)
            {
                m_ageCheckStamp = t;
                StartSearch(t);
            }
            else if (sinceCheck < seriesS)
            {
                if (sinceSearch >= repeatS)
                {
                    StartSearch(t);
                }
            }
            else
            {
                refPos.Clear();
                m_l.rangeAid->RecomputeNow(t, 0);
            }
        }
    }
    return force;
}

void VnReqSm::StopSearch(u32 t)
{
    m_searchStart = t;
    m_searchMode &= ~kSearchRunning;
    m_sigAid.count = 0;
}

// Every satellite the almanac puts below the reference position's horizon, searched anywhere.
void VnReqSm::StartSearch(u32 t)
{
    m_searchStart = t;
    m_searchMode |= kSearchRunning;
    f64 ecef[3];
    f64 lla[3];
    if (!m_l.asst->m_refPos.GetEcef(ecef) || !EcefToLla(ecef, lla))
    {
        m_searchMode &= ~kSearchRunning;
        return;
    }
    m_searchSet.Clear();
    for (u32 prn = kFirstGps; prn <= kLastGps; ++prn)
    {
        VnPeAlm alm;
        if (m_l.asst->m_alm.GetAlm(prn, &alm) && !m_l.asst->m_alm.IsAlmAboveHorizon(prn, t, ecef))
        {
            m_searchSet.Add(prn);
        }
    }
    EmptyRecord(m_searchAid);
    m_searchList.count = 0;
    u32 i = 0;
    for (VnSetIter it(m_searchSet); !it.AtEnd(); it.Next())
    {
        const u16 prn = static_cast<u16>(it.Index());
        Append(m_searchList, prn, kSearchWord);
        if (i < VnMeSatAiding::kEntries)
        {
            VnMeAidSv& a = m_searchAid.sv[i++];
            a.svId = prn;
            a.codeOffsetUnc = kSearchCodeUncS;
            a.elevation = kSearchElevation;
            a.carried = kSearchSource;
            a.dopplerUnc = kSearchDopplerUnc;
        }
    }
    if (m_me)
    {
        m_me->SetSatAiding(&m_searchAid);
        m_me->SetSignalAiding(m_searchList);
    }
}

// --- Signal aiding ------------------------------------------------------------------------

// The search word of an entry: the power-save word while power save runs, the primary mark on
// the satellites of the kind the SBAS mode puts first.
u16 VnReqSm::WordOf(u16 prn, u16 base) const
{
    const bool gps = IsGps(prn);
    const bool primary = m_l.settings->m_sbasMode == kSbasFirst ? !gps : gps;
    return primary ? static_cast<u16>(base | kPrimaryFlag) : base;
}

void VnReqSm::SendSignalAiding()
{
    if (m_me)
    {
        m_me->SetSignalAiding(m_sigAid);
    }
}

void VnReqSm::UpdateSignalAiding(const VnSet& measured, bool force)
{
    const VnSet needBits = m_l.filter ? m_l.filter->GetNeedBitSvSet() : VnSet();
    const bool changed = !needBits.Equals(m_needBits);
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kNeedBitLevel))
    {
        log->Printf(kNeedBitLevel, "<SetSignalAiding><CHANGE=%c><NEEDBIT =", changed ? 'T' : 'F');
        needBits.Print(kNeedBitLevel);
        log->Printf(kNeedBitLevel, "><");
        m_needBits.Print(kNeedBitLevel);
        log->Printf(kNeedBitLevel, ">\n");
    }
    m_needBits = needBits;
    if (m_l.settings->m_features.IsMember(kAllGpsFeature))
    {
        m_sigAid.count = 0;
        for (u32 prn = kFirstGps; prn <= kLastGps; ++prn)
        {
            Append(m_sigAid, static_cast<u16>(prn), kAllGpsWord);
        }
        SendSignalAiding();
        return;
    }
    if (m_sigAid.count != 0 && m_l.rangeAid->HasAiding())
    {
        SendListOfKinds(changed);
        return;
    }
    SendVisibility(measured, force, changed);
}

// The list stays; each entry gets the word of its kind, and a change of the power-save set
// rebuilds it from the set.
void VnReqSm::SendListOfKinds(bool needBitsChanged)
{
    const VnSet& save = m_pwr.PowerSaveSet();
    const u16 base = save.IsNonEmpty() ? kPowerSaveWord : kSearchWord;
    if (save.Equals(m_pwrSet))
    {
        bool change = false;
        for (u16 i = 0; i < m_sigAid.count; ++i)
        {
            VnMeSigAidEntry& e = m_sigAid.sv[i];
            u16 word = WordOf(e.svId, base);
            if (needBitsChanged && m_needBits.IsMember(e.svId))
            {
                word |= kNeedBitsFlag;
            }
            change = change || e.flags != word;
            e.flags = word;
        }
        if (change)
        {
            SendSignalAiding();
        }
        return;
    }
    m_pwrSet = save;
    if (m_me)
    {
        m_me->SetPowerState(save.IsNonEmpty() ? VNMEIF_PWR_SAVE : VNMEIF_PWR_FULL);
    }
    m_sigAid.count = 0;
    if (save.IsNonEmpty())
    {
        for (VnSetIter it(save); !it.AtEnd(); it.Next())
        {
            const u16 prn = static_cast<u16>(it.Index());
            Append(m_sigAid, prn, WordOf(prn, base));
        }
    }
    else
    {
        const u32 last = m_l.settings->m_sbasMode == kSbasNone ? kLastGps : kLastSbas;
        for (u32 prn = kFirstGps; prn <= last; ++prn)
        {
            Append(m_sigAid, static_cast<u16>(prn), WordOf(static_cast<u16>(prn), base));
        }
    }
    SendSignalAiding();
}

// Without a list or range aiding: the visible satellites of the almanac and the SBAS table, the
// primary kind first and marked.
void VnReqSm::SendVisibility(const VnSet& measured, bool force, bool needBitsChanged)
{
    const u32 mode = m_l.settings->m_sbasMode;
    bool listsChanged = m_l.asst->m_alm.GetVisibilityList(measured, &m_almList, kSearchWord);
    if (mode != kSbasNone)
    {
        listsChanged = m_l.asst->m_waasList.Update(&m_sbasList, kSearchWord) || listsChanged;
    }
    else
    {
        m_sbasList.count = 0;
    }
    if (!listsChanged && !force && !needBitsChanged)
    {
        return;
    }
    const VnPeVisibilityList& primary = mode == kSbasFirst ? m_sbasList : m_almList;
    const VnPeVisibilityList* secondary =
        mode == kSbasNone ? 0 : (mode == kSbasFirst ? &m_almList : &m_sbasList);
    m_sigAid.count = 0;
    for (u16 i = 0; i < primary.count; ++i)
    {
        Append(m_sigAid, primary.pairs[i].prn,
               static_cast<u16>(primary.pairs[i].flags | kPrimaryFlag));
    }
    for (u16 i = 0; secondary && i < secondary->count; ++i)
    {
        Append(m_sigAid, secondary->pairs[i].prn, secondary->pairs[i].flags);
    }
    if (needBitsChanged)
    {
        for (u16 i = 0; i < m_sigAid.count; ++i)
        {
            if (m_needBits.IsMember(m_sigAid.sv[i].svId))
            {
                m_sigAid.sv[i].flags |= kNeedBitsFlag;
            }
        }
    }
    SendSignalAiding();
}
