// The assisted planner's machine: the state the clock calls for, what each state loads, and the
// events of the drilling and frequency-search states.
#include "vnmeaseng/acqmgr/vnme_acqmgr_asst.h"

#include <cfloat>
#include <cmath>

#include "vnconst.h"
#include "vnmeaseng/acqmgr/vnme_acqsets.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

// Runs the assisted acquisition planner as a hierarchical state machine. ChooseState reads the
// clock model's oscillator-offset uncertainty and picks either the drilling state wait4gpsLost or
// one of the five frequency-search states fc50 to fc2000; the fc states sit under wait4gpsFreq,
// and both branches sit under assisted. Each leaf's entry loads its mode lists, the window
// manager's two offset lists and the scan limit from kRowsTable through Load. Drilling tracks
// per-satellite results in m_drillDone and m_drillAlive and re-chooses the state once every drill
// failed, and a clock-uncertainty change re-chooses it from any leaf. Init must follow
// construction so the router registers the planner, which the destructor undoes.
static const char kModule[] = "vnme_acqmgr_asst";

namespace
{
const VnLogLevel kAssLevel = LOG_DEV02 + LOG_INFO; // 70
const VnLogLevel kSetLevel = LOG_DEV07 + LOG_INFO; // 110: the drilled set on entry
const f64 kDrillBelow = 3e-8;                      // oscillator uncertainty that only drills
const int kOffsetsPerList = 8;                     // offsets of the longest list of the table

// What a state loads on entry. Offsets in ppb; a list of count 0 is "none".
struct StateRow
{
    const char* name;
    // Sized for kMaxModes modes plus one terminating entry.
    u32 drill[VnMeAcqMgrAsst::kMaxModes + 1];
    u32 far[VnMeAcqMgrAsst::kMaxModes + 1];
    i16 list1[kOffsetsPerList];
    u8 count1;
    i16 list2[kOffsetsPerList];
    u8 count2;
    u8 zeroFirst; // while alternate scans are off each given list starts with an extra 0
    u8 scans;     // alternate scans allowed in the state
    u32 belowPpb; // chosen while the whole ppb of the uncertainty lie below this
};

enum Row
{
    kLost,
    kFc50,
    kFc100,
    kFc300,
    kFc500,
    kFc2000,
    kRows
};

// Every state gets this single scan-mode list.
const u32 kScanModes[] = {VNME_MODE_SCANBIN2000, VNME_MODE_END};

// Each state's modes and offsets, in Row order.
const StateRow kRowsTable[kRows] = {
    {"wait4gpsLost",
     {VNME_MODE_HACQ, VNME_MODE_LACQ},
     {VNME_MODE_SECOND_A, VNME_MODE_SECOND_B, VNME_MODE_SECOND_C},
     {},
     0,
     {},
     0,
     0,
     1,
     0},
    {"fc50",
     {VNME_MODE_SCANBIN2000, VNME_MODE_HACQ, VNME_MODE_MACQ, VNME_MODE_MICROBIN},
     {VNME_MODE_SCANBIN2000, VNME_MODE_SECOND_A, VNME_MODE_SECOND_B, VNME_MODE_SECOND_C},
     {},
     0,
     {-40, -24, -8, 8, 24, 40},
     6,
     0,
     0,
     51},
    {"fc100",
     {VNME_MODE_SCANBIN2000, VNME_MODE_HACQ, VNME_MODE_MACQ, VNME_MODE_MICROBIN},
     {VNME_MODE_SCANBIN2000, VNME_MODE_SECOND_A, VNME_MODE_SECOND_B, VNME_MODE_SECOND_C},
     {},
     0,
     {-6, 6, -18, 18, -30, 30, -42, 42},
     8,
     1,
     1,
     101},
    {"fc300",
     {VNME_MODE_SCANBIN2000, VNME_MODE_LSSBIN, VNME_MODE_MCHACQ, VNME_MODE_MICROBIN},
     {VNME_MODE_SCANBIN2000, VNME_MODE_SECOND_A, VNME_MODE_SECOND_B, VNME_MODE_SECOND_C},
     {-29, 29, -87, 87, -145, 145, -203, 203},
     8,
     {-8, 8, -24, 24, -40, 40, -56, 56},
     8,
     1,
     1,
     301},
    {"fc500",
     {VNME_MODE_SCANBIN2000, VNME_MODE_SLOWBIN500},
     {VNME_MODE_SCANBIN2000, VNME_MODE_SECOND_A, VNME_MODE_SECOND_B, VNME_MODE_SECOND_C},
     {},
     0,
     {},
     0,
     0,
     1,
     501},
    {"fc2000",
     {VNME_MODE_SCANBIN2000, VNME_MODE_SLOWBIN2000},
     {VNME_MODE_SCANBIN2000, VNME_MODE_SECOND_A, VNME_MODE_SECOND_B, VNME_MODE_SECOND_C},
     {},
     0,
     {},
     0,
     0,
     1,
     0},
};

const char* Ok(u32 flags, u32 bit, const char* ok, const char* bad)
{
    return (flags & bit) ? ok : bad;
}

// Fills a window-manager offset list (fractions, FLT_MAX after the last).
void FillOffsets(f32* out, const i16* ppb, u8 count, bool zeroFirst)
{
    // out needs room for count + 2 entries: the optional leading 0 and the closing FLT_MAX. An
    // empty list gets no zero and holds only FLT_MAX.
    int n = 0;
    if (zeroFirst && count > 0)
    {
        out[n++] = 0.0f;
    }
    for (u8 i = 0; i < count; ++i)
    {
        // Each ppb value is divided by VN_PPB_PER_UNIT to give a fraction.
        out[n++] = static_cast<f32>(ppb[i] / VN_PPB_PER_UNIT);
    }
    out[n] = FLT_MAX;
}
} // namespace

VnMeAcqMgrAsst::VnMeAcqMgrAsst(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router,
                               VnMeAcqSets* sets, VnMeSoCont* cont, VnMeMsmtMgr* msmtMgr,
                               VnMeChanMgr* chanMgr, VnMeClkModMgr* clkMod, VnMeWinMgr* winMgr)
    : QHsm(id, traceLevel), m_router(router), m_sets(sets), m_cont(cont), m_msmtMgr(msmtMgr),
      m_chanMgr(chanMgr), m_clkMod(clkMod), m_winMgr(winMgr), m_limit(0), m_killAll(0),
      m_firstSwitch(1), m_registered(0), m_scan(), m_drill(), m_far()
{
    // Initial is only stored here; the state machine does not start until Init.
    SetInitial(&Initial);
}

VnMeAcqMgrAsst::~VnMeAcqMgrAsst()
{
    // Unregisters only if Init registered the planner.
    if (m_registered)
    {
        m_router->UnRegisterAsst(this);
    }
}

void VnMeAcqMgrAsst::Init()
{
    QHsm::Init(nullptr);
    m_router->RegisterAsst(this);
    m_registered = 1;
}

VnStateHandler VnMeAcqMgrAsst::ChooseState()
{
    // The clock model is read at the measurement manager's current time, cut to 32 bits; an
    // invalid offset always selects fc2000.
    const VnMeClkInput c = m_clkMod->GetState(static_cast<u32>(m_msmtMgr->CurrentTimeMs()));
    if (!c.Has(OSCOFFSET_VALID))
    {
        VnMeLog(kAssLevel, "<DbgAss><Tm=INV><OscOffPpb(xxx, 2000)><ClkModFlg=SExx|SBxx|OSxx>\n");
        return &Fc2000;
    }
    VnMeLog(kAssLevel, "<DbgAss><Tm=%i> <OscOffPpb(%5.2f, %5.2f)> <ClkModFlg=%s|%s|%s>\n",
            static_cast<int>(c.time), c.offset * VN_PPB_PER_UNIT, c.offsetUnc * VN_PPB_PER_UNIT,
            Ok(c.flags, SUBEPOCH_VALID, "SEok", "SExx"), Ok(c.flags, SUBBIT_VALID, "SBok", "SBxx"),
            Ok(c.flags, OSCOFFSET_VALID, "OSok", "OSxx"));
    VN_ASSERT(kModule, c.offsetUnc >= 0.0);
    // Uncertainty below kDrillBelow only drills. Otherwise the floored ppb picks the first fc row
    // whose belowPpb exceeds it: 99.9 ppb floors to 99 and picks fc100, 500.5 picks fc500, and 501
    // or more falls through to fc2000.
    if (c.offsetUnc < kDrillBelow)
    {
        return &Wait4GpsLost;
    }
    // Above the widest bound (the cap follows the calibrated uncertainty) the widest search.
    static const VnStateHandler kFc[] = {&Fc50, &Fc100, &Fc300, &Fc500};
    const f64 ppb = std::floor(c.offsetUnc * VN_PPB_PER_UNIT);
    for (int row = kFc50; row <= kFc500; ++row)
    {
        if (ppb < kRowsTable[row].belowPpb)
        {
            return kFc[row - kFc50];
        }
    }
    return &Fc2000;
}

void VnMeAcqMgrAsst::LoadModes(u32* dst, const u32* src)
{
    int n = 0;
    while (src[n] != VNME_MODE_END)
    {
        // The assert keeps the copy within kMaxModes entries, leaving the last slot for the end
        // marker.
        VN_ASSERT(kModule, n < kMaxModes);
        dst[n] = src[n];
        ++n;
    }
    dst[n] = VNME_MODE_END;
}

void VnMeAcqMgrAsst::Load(int row)
{
    const StateRow& r = kRowsTable[row];
    // Every state gets the same scan list; the drill and far lists come from the row.
    LoadModes(m_scan, kScanModes);
    LoadModes(m_drill, r.drill);
    LoadModes(m_far, r.far);
    // With alternate scans off, rows with zeroFirst put a 0 ahead of each non-empty list and the
    // limit is 0. With them on, the limit is the row's scans flag, so fc50 gets 0 either way.
    const bool scansOff = Book().altScansOff != 0;
    f32 offsets[kOffsetsPerList + 2];
    FillOffsets(offsets, r.list1, r.count1, r.zeroFirst && scansOff);
    m_winMgr->SetOffsetList(offsets, VNME_WINREQ_OFFSET1);
    FillOffsets(offsets, r.list2, r.count2, r.zeroFirst && scansOff);
    m_winMgr->SetOffsetList(offsets, VNME_WINREQ_OFFSET2);
    m_limit = (r.scans && !scansOff) ? 1 : 0;
}

const char* VnMeAcqMgrAsst::StateName()
{
    // In Row order, so the matching index also picks the name; a machine in none of these leaves
    // is named "assisted".
    static const VnStateHandler kStates[kRows] = {&Wait4GpsLost, &Fc50,  &Fc100,
                                                  &Fc300,        &Fc500, &Fc2000};
    for (int row = 0; row < kRows; ++row)
    {
        if (IsIn(kStates[row]))
        {
            return kRowsTable[row].name;
        }
    }
    return "assisted";
}

VnState VnMeAcqMgrAsst::Initial(QHsm* me, const VnEvent*)
{
    // The initial transition goes straight to the leaf ChooseState picks.
    me->InitTran(static_cast<VnMeAcqMgrAsst*>(me)->ChooseState());
    return 0;
}

VnState VnMeAcqMgrAsst::Assisted(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "assisted", e);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return 0;
    default:
        break;
    }
    // Assisted handles only entry and exit and passes every other event to the top state.
    return &QHsm::Top;
}

VnState VnMeAcqMgrAsst::Wait4GpsLost(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "wait4gpsLost", e);
    VnMeAcqMgrAsst* self = static_cast<VnMeAcqMgrAsst*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    {
        self->KillSearching();
        self->Load(kLost);
        const VnSet s = self->AssistedSats();
        // Both sets start as the complement of the assisted set, so each assisted satellite begins
        // neither done nor alive and every other satellite counts as both.
        self->m_drillDone = s.Not();
        self->m_drillAlive = s.Not();
        VnMeLogSet(kSetLevel, "<DbgAss><wait4gpsLost><ENTRY SVIDSET=", s, ">\n");
        return 0;
    }
    case Q_EXIT_SIG:
        return 0;
    case AM2AS_SVIDSET_CHGD:
    {
        const VnSet before = self->m_assisted;
        self->SetChange();
        const VnSet left = before.Minus(self->m_assisted);
        const VnSet fresh = self->m_assisted.Minus(before);
        // Satellites that left the assisted set become done and alive, and new ones start as
        // neither, the same rule as on entry.
        self->m_drillDone = self->m_drillDone.Or(left).Minus(fresh);
        self->m_drillAlive = self->m_drillAlive.Or(left).Minus(fresh);
        self->StartSearches();
        VnMeLogSet(kAssLevel, "<DbgAss><wait4gpsLost><CHANGE SVIDSET=", self->m_assisted, ">\n");
        return 0;
    }
    case AM2AS_GOTEGY:
        // A drill with energy makes the satellite both alive and done.
        self->m_drillAlive.Add(e->param);
        self->m_drillDone.Add(e->param);
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsLost><GOTEGY DRILL SV=%i>\n", e->param);
        return 0;
    case AM2AS_NOEGYFOUND:
        self->m_drillAlive.Remove(e->param);
        self->m_drillDone.Add(e->param);
        // Re-chosen only when every satellite is done and no assisted one is alive. For example,
        // with assisted {3, 7}, if 3 got energy and 7 none, 3 stays alive and nothing happens.
        if (self->m_drillDone.Not().IsEmpty() &&
            self->m_drillAlive.IsDisjoint(self->AssistedSats()))
        {
            me->Tran(self->ChooseState()); // every drill failed
        }
        return 0;
    case AM2AS_STOPPED_SCAN:
        self->ScanOver(e->param);
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsLost><STOPPED SCAN SV=%i>\n", e->param);
        return 0;
    case AM2AS_NOEGYFOUND_SCAN:
        self->ScanOver(e->param);
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsLost><NOEGY SCAN SV=%i>\n", e->param);
        return 0;
    case AM2AS_STOPPED:
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsLost><STOPPED DRILL SV=%i>\n", e->param);
        return 0;
    case AM2AS_GOTEGY_SCAN:
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsLost><GOTEGY SCAN SV=%i>\n", e->param);
        return 0;
    case AM2AS_CHAVAIL:
        // CreateSO runs only when PairManager returns false.
        if (!self->PairManager())
        {
            self->CreateSO();
        }
        return 0;
    case AM2AS_CLKUNC_CHG:
        // m_killAll makes the next entry of wait4gpsFreq call KillAll instead of KillSearching.
        self->m_killAll = 1;
        me->Tran(self->ChooseState());
        return 0;
    default:
        break;
    }
    return &Assisted;
}

VnState VnMeAcqMgrAsst::Wait4GpsFreq(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "wait4gpsFreq", e);
    VnMeAcqMgrAsst* self = static_cast<VnMeAcqMgrAsst*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        if (self->m_killAll)
        {
            self->KillAll();
        }
        else
        {
            self->KillSearching();
        }
        // m_killAll is cleared after use. m_limit is zeroed here, but the fc leaf entered next
        // sets it again in Load.
        self->m_killAll = 0;
        self->m_limit = 0;
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq><ENTRY>\n");
        return 0;
    case Q_EXIT_SIG:
        return 0;
    case AM2AS_SVIDSET_CHGD:
        self->SetChange();
        self->StartSearches();
        VnMeLogSet(kAssLevel, "<DbgAss><wait4gpsFreq><CHANGE SVIDSET=", self->m_assisted, ">\n");
        return 0;
    case AM2AS_STOPPED_SCAN:
        self->ScanOver(e->param);
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq><STOPPED SCAN SV=%i>\n", e->param);
        return 0;
    case AM2AS_NOEGYFOUND_SCAN:
        self->ScanOver(e->param);
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq><NOEGY SCAN SV=%i>\n", e->param);
        return 0;
    case AM2AS_STOPPED:
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq><STOPPED DRILL SV=%i>\n", e->param);
        return 0;
    case AM2AS_GOTEGY:
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq><GOTEGY DRILL SV=%i>\n", e->param);
        return 0;
    case AM2AS_GOTEGY_SCAN:
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq><GOTEGY SCAN SV=%i>\n", e->param);
        return 0;
    case AM2AS_NOEGYFOUND:
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq><NOEGY DRILL SV=%i>\n", e->param);
        return 0;
    case AM2AS_CHAVAIL:
        self->CreateSO();
        return 0;
    case AM2AS_CLKUNC_CHG:
    {
        // A move between fc states re-enters only the leaf, so its Load runs but this entry does
        // not. Only the first move from fc2000 to a narrower fc state also stops the running
        // searches and clears m_firstSwitch, which starts at 1.
        const bool wasWidest = me->IsIn(&Fc2000);
        me->Tran(self->ChooseState());
        const bool narrower =
            me->IsIn(&Fc50) || me->IsIn(&Fc100) || me->IsIn(&Fc300) || me->IsIn(&Fc500);
        if (self->m_firstSwitch && wasWidest && narrower)
        {
            self->KillSearching();
            self->m_firstSwitch = 0;
            VnMeLog(kAssLevel, "Switch fcState\n");
        }
        return 0;
    }
    default:
        break;
    }
    return &Assisted;
}

VnState VnMeAcqMgrAsst::FcState(QHsm* me, const VnEvent* e, int row)
{
    // Shared handler of the five fc leaves: entry loads the row, and every other event goes up to
    // wait4gpsFreq.
    VnMeTraceState(me, kRowsTable[row].name, e);
    VnMeAcqMgrAsst* self = static_cast<VnMeAcqMgrAsst*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->Load(row);
        VnMeLog(kAssLevel, "<DbgAss><wait4gpsFreq::%s><ENTRY><MAX_SCAN=%i>\n", kRowsTable[row].name,
                self->m_limit);
        return 0;
    case Q_EXIT_SIG:
        return 0;
    default:
        break;
    }
    return &Wait4GpsFreq;
}

VnState VnMeAcqMgrAsst::Fc2000(QHsm* me, const VnEvent* e)
{
    return FcState(me, e, kFc2000);
}

VnState VnMeAcqMgrAsst::Fc500(QHsm* me, const VnEvent* e)
{
    return FcState(me, e, kFc500);
}

VnState VnMeAcqMgrAsst::Fc300(QHsm* me, const VnEvent* e)
{
    return FcState(me, e, kFc300);
}

VnState VnMeAcqMgrAsst::Fc100(QHsm* me, const VnEvent* e)
{
    return FcState(me, e, kFc100);
}

VnState VnMeAcqMgrAsst::Fc50(QHsm* me, const VnEvent* e)
{
    return FcState(me, e, kFc50);
}
