// The assisted planner's searches: createSO, pairs, alternate scans and the kills of its states.
#include "vnmeaseng/acqmgr/vnme_acqmgr_asst.h"

#include <cmath>

#include "vnconst.h"
#include "vnmeaseng/acqmgr/vnme_acqsets.h"
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

// Module tag passed to VN_ASSERT in this file.
static const char kModule[] = "vnme_acqmgr_asst_create";

namespace
{
// kAssLevel tags createSO's choice of search, kDrillLevel the drill-table inputs and kPairLevel
// the PairManager dump.
const VnLogLevel kAssLevel = LOG_DEV02 + LOG_INFO;   // 70
const VnLogLevel kDrillLevel = LOG_DEV01 + LOG_INFO; // 62
const VnLogLevel kPairLevel = LOG_DEV07 + LOG_DEBUG; // 111
// Both class bits set: used when no SBAS data is wanted and for pairs, so either kind of channel
// will do.
const u32 kAnySearchChannel = VnMeChanMgr::kClassSbas | VnMeChanMgr::kClassSearch;

// Drill table: Doppler-uncertainty excess d over the clock's c (both ppb) picks the first modes.
const f64 kSmallExcessPpb = 200.0; // below: the state's drill list
const f64 kLargeExcessPpb = 500.0; // from here on: the widest bins
const f64 kGoodClockPpb = 100.0;   // up to here: a high-sensitivity drill first
const f64 kMediumTotalPpb = 500.0; // d + c up to here: the 500-ppb bins
// Picked for a Doppler excess of 200 to under 500 ppb with a clock of at most 100 ppb; each list
// ends at VNME_MODE_END.
const u32 kHacqBins500[] = {VNME_MODE_HACQ, VNME_MODE_SCANBIN2000, VNME_MODE_SLOWBIN500,
                            VNME_MODE_END};
// Same excess with a clock over 100 ppb, while d + c stays at or under 500 ppb.
const u32 kBins500[] = {VNME_MODE_SCANBIN2000, VNME_MODE_SLOWBIN500, VNME_MODE_END};
// Picked for an excess of 500 ppb or more, or a negative one, with a clock of at most 100 ppb.
const u32 kHacqBins2000[] = {VNME_MODE_HACQ, VNME_MODE_SCANBIN2000, VNME_MODE_SLOWBIN2000,
                             VNME_MODE_END};
const u32 kBins2000[] = {VNME_MODE_SCANBIN2000, VNME_MODE_SLOWBIN2000, VNME_MODE_END};
// First list of a far search, for a queued satellite in the low-elevation set.
const u32 kFarFirst[] = {VNME_MODE_SCANBIN2000, VNME_MODE_END};

} // namespace

// The queue, slots and lists live in the sets object, so every read goes through it and sees the
// manager's latest changes.
VnMeAcqBook& VnMeAcqMgrAsst::Book() const
{
    return m_sets->Book();
}

// Satellites waiting in the assisted queue plus those held by the assisted search objects (the aso
// slots).
VnSet VnMeAcqMgrAsst::AssistedSats() const
{
    return Book().aq.GetSet().Or(VnMeSatsOf(*m_cont, Book().aso));
}

// An alternate scan can start only with a satellite in the scan queue and fewer than m_limit scans
// running; a limit of 0 turns scans off.
bool VnMeAcqMgrAsst::ScanRoom() const
{
    return m_scanQueue.Count() > 0 && m_scanSet.Count() < m_limit;
}

// Objects already tracking are spared; a searching object in HACQ gets the deferred kill and every
// other one the immediate kill.
void VnMeAcqMgrAsst::KillSearching()
{
    // The loop walks a copy of the slot set, so a synchronous reply that edits aso cannot disturb
    // it.
    const VnSet slots = Book().aso;
    for (VnSetIter it(slots); !it.AtEnd(); it.Next())
    {
        if (!m_cont->IsTracking(it.Index()))
        {
            VnMeTellSo(m_router, it.Index(),
                       m_cont->IsInHacq(it.Index()) ? AM2SO_KILL_DEFF : AM2SO_KILL_IMMD);
        }
    }
}

// Every assisted object gets the immediate kill, tracking or not.
void VnMeAcqMgrAsst::KillAll()
{
    const VnSet slots = Book().aso;
    for (VnSetIter it(slots); !it.AtEnd(); it.Next())
    {
        VnMeTellSo(m_router, it.Index(), AM2SO_KILL_IMMD);
    }
}

void VnMeAcqMgrAsst::SetChange()
{
    // Scans of satellites that are no longer assisted are dropped from the scan set.
    m_assisted = AssistedSats();
    m_scanSet = m_scanSet.And(m_assisted);
    // Only GPS ids 1 to kVnMeLastGpsSv may enter the scan queue, so SBAS satellites are never
    // alternate-scanned.
    VnSet gps;
    for (u32 sv = 1; sv <= kVnMeLastGpsSv; ++sv)
    {
        gps.Add(sv);
    }
    // The old order is discarded: the queue is rebuilt in id order from the assisted GPS
    // satellites not being scanned.
    m_scanQueue = VnIdList();
    m_scanQueue.AppendSet(m_assisted.Minus(m_scanSet).And(gps));
}

// Starts searches until the queue is empty or CreateSO returns a negative value; a refusal stops
// the round as well.
void VnMeAcqMgrAsst::StartSearches()
{
    while (Book().aq.Count() > 0 && CreateSO() >= 0)
    {
    }
}

// A finished scan goes to the back of the scan queue, so scans rotate over the satellites in turn.
void VnMeAcqMgrAsst::ScanOver(u16 sv)
{
    m_scanSet.Remove(sv);
    if (VnMeIsGpsSv(sv))
    {
        m_scanQueue.Append(sv);
    }
}

// True when some queued satellite is not in a waiting pair and can be searched alone; otherwise
// true only when both members of some pair are queued.
bool VnMeAcqMgrAsst::WantsChannel()
{
    VnIdList& engaged = Book().engaged;
    const VnSet& aq = Book().aq.GetSet();
    if (aq.Minus(engaged.GetSet()).IsNonEmpty())
    {
        return true;
    }
    bool wants = false;
    // Every pair is popped and put back with the lower id first, even after a match, so the whole
    // list is walked and left normalised.
    for (i16 pairs = static_cast<i16>(engaged.Count() / 2); pairs > 0; --pairs)
    {
        const u16 a = engaged.PopFront();
        const u16 b = engaged.PopFront();
        engaged.Append(a < b ? a : b);
        engaged.Append(a < b ? b : a);
        wants = wants || (aq.IsMember(a) && aq.IsMember(b));
    }
    return wants;
}

// Takes the channel for the next search; kNone when there is none (with SBAS data wanted, the
// blind planner is then offered the turn).
u16 VnMeAcqMgrAsst::TakeChannel()
{
    // Without SBAS data, any search or SBAS channel will do.
    if (!Book().sbasData)
    {
        return m_chanMgr->Reserve(kAnySearchChannel);
    }
    u16 channel = VnMeChanMgr::kNone;
    const VnSet& aq = Book().aq.GetSet();
    bool gps = false;
    bool sbas = false;
    for (VnSetIter it(aq); !it.AtEnd(); it.Next())
    {
        gps = gps || VnMeIsGpsSv(it.Index());
        sbas = sbas || VnMeIsSbasSv(it.Index());
    }
    // Queued GPS satellites ask for a search channel first; queued SBAS satellites then fall back
    // to the SBAS class.
    if (gps)
    {
        channel = m_chanMgr->Reserve(VnMeChanMgr::kClassSearch);
    }
    if (channel == VnMeChanMgr::kNone && sbas)
    {
        channel = m_chanMgr->Reserve(VnMeChanMgr::kClassSbas);
    }
    // With no queued satellite served, an alternate scan can still use a search channel.
    if (channel == VnMeChanMgr::kNone && ScanRoom())
    {
        channel = m_chanMgr->Reserve(VnMeChanMgr::kClassSearch);
    }
    if (channel == VnMeChanMgr::kNone)
    {
        // The blind planner gets the turn; it is dispatched synchronously, so any search it starts
        // exists before this returns.
        const VnEvent e = {AM2BL_CHAVAIL, 0};
        m_router->DispatchToBlnd(&e);
    }
    return channel;
}

// With SBAS data wanted: the first queued satellite that suits the channel and is not searched
// by a plain assisted object goes first.
void VnMeAcqMgrAsst::FrontForChannel(u16 channel)
{
    // Satellites held by non-scan assisted objects.
    VnSet searched;
    for (VnSetIter it(Book().aso); !it.AtEnd(); it.Next())
    {
        if (!m_cont->IsScan(it.Index()))
        {
            searched = searched.Or(m_cont->SvSet(it.Index()));
        }
    }
    VnIdList& aq = Book().aq;
    // If no queued satellite suits the channel, the order stays as it is and createSO takes the
    // unchanged front.
    for (i16 i = 0; i < aq.Count(); ++i)
    {
        const u8 sv = aq.At(i);
        if (VnMeSuitsChannel(sv, channel) && !searched.IsMember(sv))
        {
            VnMeMoveToFront(&aq, sv);
            return;
        }
    }
}

// The drill list, or wider bins when the window's Doppler is much less certain than the clock.
// A negative or unknown excess counts as large.
const u32* VnMeAcqMgrAsst::DrillModesFor(u16 sv, u32* buffer)
{
    // The state's drill list is the answer when there is no window or no valid clock offset.
    LoadModes(buffer, m_drill);
    VnMeAcqWindow w;
    if (!m_winMgr->GetAcqWindowNow(sv, &w, VNME_WINREQ_PLAIN))
    {
        return buffer;
    }
    const VnMeClkInput c = m_clkMod->GetState(static_cast<u32>(m_msmtMgr->CurrentTimeMs()));
    if (!c.Has(OSCOFFSET_VALID))
    {
        return buffer;
    }
    // Whole ppb, as the table reads them.
    const f64 rawPpb = c.offsetUnc * VN_PPB_PER_UNIT;
    // Example: an uncertainty worth 80.6 ppb gives c = 80; a Doppler uncertainty of 400 ppb gives
    // d = floor(400 − 80.6) = 319.
    const f64 cPpb = std::floor(rawPpb);
    const f64 dPpb = std::floor(w.dopplerUnc * VN_PPB_PER_UNIT - rawPpb);
    VnMeLog(kDrillLevel, "CreateNormalSrchObj-> %d (%d %d)\n", sv, VnMeClkLogInt(cPpb),
            VnMeClkLogInt(dPpb));
    const bool known = dPpb >= 0.0;
    if (known && dPpb < kSmallExcessPpb)
    {
        return buffer;
    }
    // With c = 80 and d = 319, the clock is good and d < 500, so kHacqBins500 is used; with c =
    // 150 and d = 300, d + c = 450 picks kBins500; with c = 300 it is 600, which picks kBins2000.
    const bool goodClock = cPpb <= kGoodClockPpb;
    if (known && dPpb < kLargeExcessPpb)
    {
        LoadModes(buffer, goodClock ? kHacqBins500
                                    : (dPpb + cPpb <= kMediumTotalPpb ? kBins500 : kBins2000));
    }
    else
    {
        LoadModes(buffer, goodClock ? kHacqBins2000 : kBins2000);
    }
    return buffer;
}

i32 VnMeAcqMgrAsst::CreateSO()
{
    VnIdList& aq = Book().aq;
    // Precondition: a queued satellite, or room for a scan.
    VN_ASSERT(kModule, aq.Count() > 0 || ScanRoom());
    const u16 channel = TakeChannel();
    if (channel == VnMeChanMgr::kNone)
    {
        return kNoChannel;
    }
    if (Book().sbasData)
    {
        FrontForChannel(channel);
    }
    // s names a satellite only when the queue is non-empty; the checks below test queued before
    // they use it.
    const u16 s = aq.Front();
    const bool queued = aq.Count() > 0;
    u32 drill[kMaxModes + 1];
    const u32* first = nullptr;
    u8 scan = 0;
    u16 sv = s;
    // A queued low-elevation satellite gets a far search.
    if (queued && Book().lowElev.IsMember(s))
    {
        aq.PopFront();
        first = kFarFirst;
        VnMeLog(kAssLevel, "<DbgAss><createSO><FAR SV=%i>\n", s);
    }
    else if (!queued || (Book().sbasData && ScanRoom() && !VnMeSuitsChannel(s, channel)))
    {
        VN_ASSERT(kModule, ScanRoom());
        sv = m_scanQueue.PopFront();
        // The satellite joins the scan set before the object is made; a failure below takes it out
        // again.
        m_scanSet.Add(sv);
        VN_ASSERT(kModule, m_scanSet.Count() <= m_limit);
        first = m_scan;
        scan = 1;
        VnMeLog(kAssLevel, "<DbgAss><createSO><SCAN SV=%i>\n", sv);
    }
    else
    {
        // A plain drill, with modes chosen by the Doppler and clock uncertainty.
        aq.PopFront();
        first = DrillModesFor(s, drill);
        VnMeLog(kAssLevel, "<DbgAss><createSO><DRILL SV=%i> drill list: \n", s);
    }
    // Arguments: bit aiding gives 1 and power management gives 2; m_far is the second list; scan
    // marks an alternate scan.
    const i16 slot = m_cont->CreateNormalSrchObj(
        static_cast<u8>(channel), static_cast<u8>(sv), kVnMeSrchKindNormal, first, m_far,
        Book().bitAid.IsMember(sv) ? 1 : 0, Book().pmm.IsMember(sv) ? 2 : 0, scan, Book().sbasData);
    if (slot < 0)
    {
        // Refused, or no free slot (then nothing more starts this round).
        m_chanMgr->Release(channel);
        // A failed scan goes back to the head of the scan queue; a failed drill or far search goes
        // back to the head of the queue.
        if (scan)
        {
            m_scanSet.Remove(sv);
            m_scanQueue.PushFront(sv);
        }
        else
        {
            aq.PushFront(sv);
        }
        return slot == VnMeSoCont::kNoSlot ? kNoChannel : kRefused;
    }
    // Recording the slot in aso puts its satellites in AssistedSats and under the kills.
    Book().aso.Add(static_cast<u32>(slot));
    return channel;
}

bool VnMeAcqMgrAsst::PairManager()
{
    VnIdList& engaged = Book().engaged;
    VnIdList& aq = Book().aq;
    // The dump is built only when the pair log level is on.
    if (VnLog* log = VnMeLogAt(kPairLevel))
    {
        log->Printf(kPairLevel, "<PairManager><PairCandidates: ");
        Book().pairing.Print(kPairLevel);
        log->Printf(kPairLevel, "><WaitingPair: ");
        engaged.Print(kPairLevel);
        log->Printf(kPairLevel, ">\n");
    }
    // Each pair is looked at once: a list without a queued pair ends the search.
    VnSet pair;
    // Matched pairs are not put back in the waiting list; after an early stop, the pairs already
    // looked at sit at the back, so the next call starts after the match.
    for (i16 pairs = static_cast<i16>(engaged.Count() / 2); pairs > 0 && pair.IsEmpty(); --pairs)
    {
        const u16 a = engaged.PopFront();
        const u16 b = engaged.PopFront();
        if (aq.GetSet().IsMember(a) && aq.GetSet().IsMember(b))
        {
            aq.Remove(a);
            aq.Remove(b);
            pair.Add(a);
            pair.Add(b);
        }
        else
        {
            engaged.Append(a < b ? a : b);
            engaged.Append(a < b ? b : a);
        }
    }
    if (pair.IsEmpty())
    {
        return false;
    }
    // The channel is reserved only once a pair is taken.
    const u16 channel = m_chanMgr->Reserve(kAnySearchChannel);
    i16 slot = VnMeSoCont::kNoSlot;
    if (channel != VnMeChanMgr::kNone)
    {
        slot = m_cont->CreateDualSvIdSrchObj(static_cast<u8>(channel), kVnMeSrchKindNormal, pair, 0,
                                             Book().sbasData);
    }
    if (slot < 0)
    {
        // The pair waits again at the front of the queue rather than in no list at all.
        if (channel != VnMeChanMgr::kNone)
        {
            m_chanMgr->Release(channel);
        }
        aq.PushFrontSet(pair);
        // True even when no object was made, since a pair was taken from the lists.
        return true;
    }
    // The slot joins aso like a single-satellite search.
    Book().aso.Add(static_cast<u32>(slot));
    return true;
}
