// Search object: the state tree. Composite states are handlers; leaf states are rows of one table
// run by one handler shape (drain, DSP object built on entry and destroyed on exit, restart rule,
// the row's own events).
#include "vnmeaseng/search/vnme_srchobj.h"

#include "vn_frame/vnhsm/vnhsm_signals.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
// Every state handler receives the object through its QHsm base; this turns it back into the
// search object to reach its members.
VnMeSrchObj* Self(QHsm* me)
{
    return static_cast<VnMeSrchObj*>(me);
}

// AM2SO_CMADJ_EVENT's restart rules.
enum Rule : u8
{
    kNoRule, // the row handles it itself, or ignores it
    kRuleA,  // re-enter on bit 3
    kRuleB,  // code/carrier searches: bit 3, or the sample-rate bits outside the M3 stage
    kRuleB5, // rule B, bit 5 as bit 3
};

const VnLogLevel kMoveLevel = LOG_DEV09 + LOG_DEBUG; // 127: channel moves of tracked satellites
const u8 kOwnGroup = 1; // the row's DSP takes the object's group (else group 0)
} // namespace

// One row of the leaf table. RunLeaf reads it on every event, EnterLeaf on entry, and LeafOfMode
// and LeafToRun when picking the next leaf from a mode list.
struct VnMeSrchObj::LeafRow
{
    const char* name;
    VnStateHandler parent;
    // Rows with 0 are never chosen from a mode list. They are reached only by direct transitions
    // such as GoTo(kBit1d).
    u32 mode;           // the mode that selects this leaf, 0 for none
    VnMeSoDspMaker dsp; // the DSP class built on entry
    u8 ownGroup;        // kOwnGroup: the object's group
    u8 rule;            // Rule of AM2SO_CMADJ_EVENT
    // Set only on Lacq, Mchacq, LssBin, MicroBin and SlowRacq.
    u8 drillStop;       // high dynamics ends it: not entered, or left on signal 57
    // WaitHereToBeKilled is the only row with 0, so the end state keeps whatever is queued.
    u8 drain;           // empty the queue before the DSP starts
    bool (*events)(VnMeSrchObj* me, const VnEvent* e); // the row's own events, or null
    void (*before)(VnMeSrchObj* me);                   // entry, before the DSP starts
    void (*after)(VnMeSrchObj* me);                    // entry, after the DSP started
};

// Mode -> state -> DSP class and arguments. The bin and code/carrier classes carry their own
// numbers (bin mode; coherent code, dwell, correlator flag and mode id).
const VnMeSrchObj::LeafRow VnMeSrchObj::kLeaves[kLeafCount] = {
    {"ScanBin2000", &Binning, VNME_MODE_SCANBIN2000, &VnMeSoMakeDsp<VnDspScanbin>, 0, kRuleA, 0, 1,
     0, 0, 0},
    {"SlowBin2000", &Binning, VNME_MODE_SLOWBIN2000, &VnMeSoMakeDsp<VnDspSlowbin2000>, 0, kRuleA, 0,
     1, 0, 0, 0},
    {"SlowBin500", &Binning, VNME_MODE_SLOWBIN500, &VnMeSoMakeDsp<VnDspSlowbin500>, 0, kRuleA, 0, 1,
     0, 0, 0},
    {"SlowBin5000", &Binning, VNME_MODE_SLOWBIN5000, &VnMeSoMakeDsp<VnDspSlowBinBlond>, 0, kRuleA,
     0, 1, 0, 0, 0},
    {"FastBin5000", &Binning, VNME_MODE_FASTBIN5000, &VnMeSoMakeDsp<VnDspFastBinBlond>, 0, kRuleA,
     0, 1, 0, 0, 0},
    {"Macq", &Drill, VNME_MODE_MACQ, &VnMeSoMakeDsp<VnDspMacq>, 0, kRuleB5, 0, 1, 0, 0, 0},
    {"Lacq", &Drill, VNME_MODE_LACQ, &VnMeSoMakeDsp<VnDspLacq>, 0, kRuleB5, 1, 1, 0, 0, 0},
    {"Mchacq", &Drill, VNME_MODE_MCHACQ, &VnMeSoMakeDsp<VnDspMchacq>, 0, kRuleA, 1, 1, 0, 0, 0},
    {"LssBin", &Drill, VNME_MODE_LSSBIN, &VnMeSoMakeDsp<VnDspLssbin>, 0, kRuleA, 1, 1, 0, 0, 0},
    {"MicroBin", &Drill, VNME_MODE_MICROBIN, &VnMeSoMakeDsp<VnDspMchacqmicro>, 0, kRuleA, 1, 1, 0,
     0, 0},
    {"Sacq", &Searching, kModeSacq, &VnMeSoMakeDsp<VnDspCacq>, 0, kNoRule, 0, 1, &SacqEvents, 0, 0},
    {"Hacq", &Searching, VNME_MODE_HACQ, &VnMeSoMakeDsp<VnDspHacq>, 0, kRuleB, 0, 1, &HacqEvents,
     &HacqBefore, 0},
    {"bit1d", &Synchronizing, 0, &VnMeSoMake1dBit, 0, kNoRule, 0, 1, &Bit1dEvents, 0, 0},
    {"bit2d", &Synchronizing, 0, &VnMeSoMakeDsp<VnDsp2dbit>, 0, kNoRule, 0, 1, &Bit2dEvents, 0, 0},
    {"ContinuousTrack", &Tracking, 0, &VnMeSoMakeGroupedDsp<VnDspTrk>, kOwnGroup, kNoRule, 0, 1,
     &ContinuousTrackEvents, &ContinuousTrackBefore, 0},
    {"DiscreteTrack", &Tracking, 0, &VnMeSoMakeGroupedDsp<VnDspPmmTrk>, kOwnGroup, kNoRule, 0, 1,
     &DiscreteTrackEvents, 0, &DiscreteTrackAfter},
    {"Pm1Reacq", &Reacquisition, 0, &VnMeSoMakeGroupedDsp<VnDspPm1Reacq>, 0, kRuleA, 0, 1,
     &Pm1ReacqEvents, 0, 0},
    {"FastRacq", &Reacquisition, VNME_MODE_SECOND_A, &VnMeSoMakeDsp<VnDspHacq>, 0, kRuleA, 0, 1, 0,
     0, 0},
    {"MediumRacq", &Reacquisition, VNME_MODE_SECOND_B, &VnMeSoMakeDsp<VnDspMacq>, 0, kRuleA, 0, 1,
     0, 0, 0},
    {"SlowRacq", &Reacquisition, VNME_MODE_SECOND_C, &VnMeSoMakeDsp<VnDspLacq>, 0, kRuleA, 1, 1, 0,
     0, 0},
    {"WaitHereToBeKilled", &SearchObject, 0, &VnMeSoMakeDsp<VnDspWait4Kill>, 0, kNoRule, 0, 0,
     &WaitEvents, 0, 0},
};

VnMeSrchObj::Leaf VnMeSrchObj::LeafOfMode(u32 mode, bool reacqList)
{
    // Modes VNME_MODE_SECOND_A..C belong to the reacquisition list; every other mode belongs to
    // the search list.
    const bool reacqMode = mode >= VNME_MODE_SECOND_A && mode <= VNME_MODE_SECOND_C;
    for (int k = 0; k < kLeafCount; ++k)
    {
        // A row matches only when its mode is equal and the list kinds agree. For example,
        // VNME_MODE_SECOND_B with reacqList true gives kMediumRacq, but with reacqList false no
        // row matches. The mode != 0 test stops the many rows with mode 0 from matching the
        // terminating 0 of a list.
        if (mode != 0 && kLeaves[k].mode == mode && reacqMode == reacqList)
        {
            return static_cast<Leaf>(k);
        }
    }
    return kWaitHereToBeKilled;
}

VnMeSrchObj::Leaf VnMeSrchObj::LeafToRun(u32 mode, bool reacqList) const
{
    const Leaf leaf = LeafOfMode(mode, reacqList);
    // Rows whose drillStop is set are replaced by the end state while the window manager reports
    // high dynamics. WaitHereToBeKilled's own drillStop is 0, so a leaf that is already the end
    // state maps to itself.
    return kLeaves[leaf].drillStop && HighDynamics() ? kWaitHereToBeKilled : leaf;
}

const char* VnMeSrchObj::NameOf(Leaf leaf)
{
    // Guards against kLeafCount, which CurrentLeaf returns when no leaf handler matches.
    return leaf < kLeafCount ? kLeaves[leaf].name : "none";
}

// Each instantiation is its own function, so every leaf has a distinct handler address. That lets
// the state machine tell leaves apart and lets CurrentLeaf compare addresses, while all of them
// share RunLeaf.
template <VnMeSrchObj::Leaf L> VnState VnMeSrchObj::LeafState(QHsm* me, const VnEvent* e)
{
    return Self(me)->RunLeaf(kLeaves[L], e);
}

VnStateHandler VnMeSrchObj::StateOf(Leaf leaf)
{
    // Must list the handlers in Leaf enum order, the same order as kLeaves, because both arrays
    // are indexed by Leaf.
    static const VnStateHandler kStates[kLeafCount] = {
        &LeafState<kScanBin2000>,   &LeafState<kSlowBin2000>, &LeafState<kSlowBin500>,
        &LeafState<kSlowBin5000>,   &LeafState<kFastBin5000>, &LeafState<kMacq>,
        &LeafState<kLacq>,          &LeafState<kMchacq>,      &LeafState<kLssBin>,
        &LeafState<kMicroBin>,      &LeafState<kSacq>,        &LeafState<kHacq>,
        &LeafState<kBit1d>,         &LeafState<kBit2d>,       &LeafState<kContinuousTrack>,
        &LeafState<kDiscreteTrack>, &LeafState<kPm1Reacq>,    &LeafState<kFastRacq>,
        &LeafState<kMediumRacq>,    &LeafState<kSlowRacq>,    &LeafState<kWaitHereToBeKilled>,
    };
    return kStates[leaf];
}

VnMeSrchObj::Leaf VnMeSrchObj::CurrentLeaf() const
{
    for (int k = 0; k < kLeafCount; ++k)
    {
        // A linear search of the current state against each leaf handler; composite handlers never
        // match.
        if (GetState() == StateOf(static_cast<Leaf>(k)))
        {
            return static_cast<Leaf>(k);
        }
    }
    return kLeafCount;
}

// ---- The leaf shape ----------------------------------------------------------------------------

void VnMeSrchObj::EnterLeaf(const LeafRow& row)
{
    // The before step runs ahead of the drain and the DSP start. For example,
    // ContinuousTrackBefore may move the object to another channel before the tracker is built.
    if (row.before)
    {
        row.before(this);
    }
    if (row.drain && Drain(true))
    {
        DeferKill(); // a deferred kill outlives the drain
    }
    // Only the ContinuousTrack and DiscreteTrack rows pass the object's group; every other DSP
    // gets group 0.
    StartDsp(row.dsp, m_ucSvId, row.ownGroup == kOwnGroup ? m_ucGroup : 0, m_bBitNeeded);
    // Only DiscreteTrack has an after step: it tells the acquisition manager once its DSP exists.
    if (row.after)
    {
        row.after(this);
    }
}

VnState VnMeSrchObj::RunLeaf(const LeafRow& row, const VnEvent* e)
{
    VnMeTraceState(this, row.name, e);
    // Entry and exit are never given to the row's own events. The DSP object is built on every
    // entry and stopped on every exit, including self-transitions.
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        EnterLeaf(row);
        return 0;
    case Q_EXIT_SIG:
        StopDsp();
        return 0;
    default:
        break;
    }
    // The row's own events run before the row rule, so rows with kNoRule (Sacq, bit2d) can handle
    // AM2SO_CMADJ_EVENT themselves. HacqEvents does not consume it, so Hacq's rule B still
    // applies.
    if (e->sig >= Q_USER_SIG && row.events && row.events(this, e))
    {
        return 0;
    }
    // The event is consumed even when Restart decides not to re-enter, so parent states never see
    // it from a row that has a rule. bit1d has no rule and no own handling, so its
    // AM2SO_CMADJ_EVENT reaches Synchronizing.
    if (e->sig == AM2SO_CMADJ_EVENT && row.rule != kNoRule)
    {
        Restart(row.rule, e->param);
        return 0;
    }
    // Without high dynamics, signal 57 falls back to the row's rule. For Mchacq, LssBin, MicroBin
    // and SlowRacq (rule A), it re-enters only when bit 3 of the parameter is set.
    if (e->sig == kDrillStopSig && row.drillStop)
    {
        if (HighDynamics())
        {
            GoTo(kWaitHereToBeKilled);
        }
        else
        {
            Restart(row.rule, e->param);
        }
        return 0;
    }
    // An event no step consumed goes to the parent handler named in the row.
    return row.parent;
}

// Re-entering the leaf starts a new DSP object of the same class.
void VnMeSrchObj::Restart(u8 rule, u8 adjust)
{
    // Worked examples. Rule B5 with adjust 0x20 (kAdjSlow) re-enters at once. Rule A with 0x20
    // does not, because rule A only reacts to kAdjAll. Rule B with 0x04 (kAdjLowRate) re-enters a
    // low-rate search outside mode 3, but not a high-rate one, whose rate bits are 0x03.
    bool again = (adjust & kAdjAll) != 0 || (rule == kRuleB5 && (adjust & kAdjSlow) != 0);
    if (!again && (rule == kRuleB || rule == kRuleB5))
    {
        // Relies on every row with rule B or B5 (Macq, Lacq, Hacq) building a DSP object readable
        // as VnDspCcrnmm.
        const VnDspCcrnmm* dsp = static_cast<const VnDspCcrnmm*>(m_pDsp);
        const u8 rateBits = dsp->IsHighRate() ? (kAdjHighRateA | kAdjHighRateB) : kAdjLowRate;
        again = !dsp->InMode3() && (adjust & rateBits) != 0;
    }
    if (again)
    {
        Tran(GetState());
    }
}

// ---- The leaves' own events --------------------------------------------------------------------

bool VnMeSrchObj::SacqEvents(VnMeSrchObj* me, const VnEvent* e)
{
    switch (e->sig)
    {
    // Whether bit timing was found or not, Sacq passes true, so any needed synchronisation is
    // one-dimensional.
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_FREQ_BIT_YES:
        me->TrackOrSync(true);
        return true;
    // Sacq consumes every AM2SO_CMADJ_EVENT. Only kAdjAll acts: an SBAS object ends, and a GPS
    // object re-enters Sacq with a fresh DSP. All other bits are dropped.
    case AM2SO_CMADJ_EVENT:
        if (e->param & kAdjAll)
        {
            if (me->IsSbas())
            {
                me->Kill();
            }
            else
            {
                me->GoTo(kSacq);
            }
        }
        return true;
    default:
        return false;
    }
}

bool VnMeSrchObj::HacqEvents(VnMeSrchObj* me, const VnEvent* e)
{
    if (e->sig == DSP2SO_FREQ_BIT_NO || e->sig == DSP2SO_FREQ_BIT_YES)
    {
        // Passing false lets ChooseBitSync pick two-dimensional synchronisation for a weak GPS
        // signal.
        me->TrackOrSync(false);
        return true;
    }
    return false;
}

void VnMeSrchObj::HacqBefore(VnMeSrchObj* me)
{
    // Entries add 3 each. SignalLost restarts from FastBin5000 once the total reaches 10, e.g.
    // after four entries (3, 6, 9, 12) if no DSP2SO_TRK1ST2 lowered it.
    me->m_ucEffort = static_cast<u8>(me->m_ucEffort + kHacqEffort);
}

bool VnMeSrchObj::Bit1dEvents(VnMeSrchObj* me, const VnEvent* e)
{
    if (e->sig != DSP2SO_FREQ_BIT_NO && e->sig != DSP2SO_NOEGYFOUND)
    {
        return false;
    }
    // Failed one-dimensional synchronisation ends an SBAS object; a GPS object falls back to Hacq.
    if (me->IsSbas())
    {
        me->Kill();
    }
    else
    {
        me->GoTo(kHacq);
    }
    return true;
}

bool VnMeSrchObj::Bit2dEvents(VnMeSrchObj* me, const VnEvent* e)
{
    switch (e->sig)
    {
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_NOEGYFOUND:
        me->GoTo(kLacq);
        return true;
    // Only kAdjSlow acts here: it restarts bit2d for a GPS object that needs bits, else drops to
    // Lacq. Other bits are consumed and ignored.
    case AM2SO_CMADJ_EVENT:
        if (e->param & kAdjSlow)
        {
            me->GoTo(!me->IsSbas() && me->m_bBitNeeded ? kBit2d : kLacq);
        }
        return true;
    default:
        return false;
    }
}

void VnMeSrchObj::ContinuousTrackBefore(VnMeSrchObj* me)
{
    // The result is ignored: the tracker starts on whichever channel the object holds afterwards.
    me->BetterTrackChannel();
}

bool VnMeSrchObj::ContinuousTrackEvents(VnMeSrchObj* me, const VnEvent* e)
{
    switch (e->sig)
    {
    case DSP2SO_FREQ_BIT_YES:
        return true;
    case DSP2SO_VITERBI:
        // The parameter is compared as a count, e.g. 6 failed decodings (more than 5) send the
        // object back to bit1d.
        if (e->param > kViterbiResync)
        {
            me->GoTo(kBit1d);
        }
        return true;
    case DSP2SO_MOVEME:
        if (me->BitTimingKnown())
        {
            // A self-transition builds a new tracker, running ContinuousTrackBefore again so a
            // better channel can be taken.
            me->GoTo(kContinuousTrack);
        }
        else
        {
            me->ChooseBitSync();
        }
        return true;
    case DSP2SO_TRK1ST2:
        // Lowers the effort by one and stops at 0, pulling it back from the kEffortLimit restart.
        if (me->m_ucEffort > 0)
        {
            --me->m_ucEffort;
        }
        return true;
    case AM2SO_BITNEEDED:
        // This overrides Tracking's handling of the same signal so the tracker's navigation bits
        // are reset before bit1d.
        me->m_bBitNeeded = e->param != 0;
        if (me->m_bBitNeeded && !me->IsSbas())
        {
            static_cast<VnDspTrk*>(me->m_pDsp)->ResetNavBits();
            me->GoTo(kBit1d);
        }
        return true;
    case AM2SO_TRKMODE:
        me->m_ulTrkMode = e->param;
        // Only mode 2 moves the object: to DiscreteTrack when the window's VNME_WIN_BM flag is
        // set, else to bit1d. Other values are just stored, and SearchObject's handler, which
        // would go straight to DiscreteTrack, is never reached.
        if (e->param == kMaxTrkMode)
        {
            me->ByWinFlag0(kDiscreteTrack, kBit1d);
        }
        return true;
    case AM2SO_CHAVAIL:
    {
        // Captured before the move, so the log shows the old and new channels.
        const u16 from = me->m_usChan;
        if (me->BetterTrackChannel())
        {
            VnMeLog(kMoveLevel,
                    "VnMeSrchObj::ContinuousTrack - moving PRN %u from chan0 = %d to chan0 = %d, "
                    "bitValid = %u\n",
                    static_cast<unsigned>(me->m_ucSvId), static_cast<int>(from),
                    static_cast<int>(me->m_usChan), me->BitTimingKnown() ? 1u : 0u);
            // Re-entering rebuilds the tracker on the new channel. Nothing happens when no better
            // channel was taken.
            me->GoTo(kContinuousTrack);
        }
        return true;
    }
    case AM2SO_PWROK:
        // Unlike DiscreteTrack, this acts only on parameter 1 and only when discrete tracking is
        // wanted (any nonzero mode).
        if (e->param == 1 && me->m_ulTrkMode != 0)
        {
            me->ByWinFlag0(kDiscreteTrack, kBit1d);
        }
        return true;
    default:
        return false;
    }
}

void VnMeSrchObj::DiscreteTrackAfter(VnMeSrchObj* me)
{
    me->PostToAm(SO2AM_SINGLEPMM, static_cast<u8>(me->m_usSoIdx));
}

bool VnMeSrchObj::DiscreteTrackEvents(VnMeSrchObj* me, const VnEvent* e)
{
    switch (e->sig)
    {
    case AM2SO_TRKMODE:
        me->m_ulTrkMode = e->param;
        // Only mode 0 leaves discrete tracking. Other values, including 2, are just stored.
        if (e->param == 0)
        {
            me->ByWinFlag0(kContinuousTrack, kBit1d);
        }
        return true;
    case AM2SO_CHAVAIL:
        me->RestartOnFreedChannel();
        return true;
    case AM2SO_PWROK:
        // Acts on any parameter, but only after the track mode was set back to 0.
        if (me->m_ulTrkMode == 0)
        {
            me->ByWinFlag0(kContinuousTrack, kBit1d);
        }
        return true;
    default:
        return false;
    }
}

bool VnMeSrchObj::Pm1ReacqEvents(VnMeSrchObj* me, const VnEvent* e)
{
    // Only AM2SO_TRKMODE is handled here; consuming it keeps SearchObject from re-entering
    // DiscreteTrack on mode 2.
    if (e->sig != AM2SO_TRKMODE)
    {
        return false;
    }
    me->m_ulTrkMode = e->param;
    // Continuous tracking requested during discrete reacquisition ends the object instead.
    if (e->param == 0)
    {
        me->GoTo(kWaitHereToBeKilled);
    }
    return true;
}

bool VnMeSrchObj::WaitEvents(VnMeSrchObj* me, const VnEvent* e)
{
    switch (e->sig)
    {
    case DSP2SO_KILL_CONFIRMED:
        me->ReportEnd();
        return true;
    // Consumed so SearchObject's Kill never re-enters this state, which would build a new wait
    // DSP.
    case AM2SO_KILL_IMMD:
    case AM2SO_TRKMODE: // an ending object is not brought back to tracking
        return true;
    default:
        return false;
    }
}

// ---- Composite states --------------------------------------------------------------------------

VnState VnMeSrchObj::Initial(QHsm* me, const VnEvent*)
{
    VnMeSrchObj* self = Self(me);
    const u32 first = self->m_aulSrchModes[0];
    Leaf leaf = kWaitHereToBeKilled;
    // A discrete-tracking start skips searching entirely.
    if (self->m_ulTrkMode == kMaxTrkMode)
    {
        leaf = kDiscreteTrack;
    }
    else if (first == kModeTrack)
    {
        // A first mode of kModeTrack leaves the search index at 0.
        leaf = self->BitTimingKnown() ? kContinuousTrack : kBit1d;
    }
    else
    {
        // Mode 0 is used up here. For example, the list {5, 7, 0} has count 3: the first step runs
        // mode 5's leaf, NextSearch then runs mode 7 and moves the index to 2, and the next
        // NextSearch reads the 0 and ends in WaitHereToBeKilled.
        self->m_ucSrchIdx = 1;
        leaf = self->LeafToRun(first, false);
    }
    me->InitTran(StateOf(leaf));
    return 0;
}

VnState VnMeSrchObj::SearchObject(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "SearchObject", e);
    VnMeSrchObj* self = Self(me);
    // Channel reports are checked before any signal, for every state below.
    if (self->ApplyChannelReport(*e))
    {
        return 0;
    }
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return 0;
    case AM2SO_KILL_IMMD:
        self->Kill();
        return 0;
    case AM2SO_BITNEEDED:
        self->m_bBitNeeded = e->param != 0;
        return 0;
    case AM2SO_TRKMODE:
        // During an alternate scan the requested track mode is ignored entirely.
        if (!self->m_bAltScan)
        {
            self->m_ulTrkMode = e->param;
            if (e->param == kMaxTrkMode)
            {
                self->GoTo(kDiscreteTrack);
            }
        }
        return 0;
    default:
        break;
    }
    return &QHsm::Top;
}

VnState VnMeSrchObj::Searching(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "Searching", e);
    VnMeSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // Cleared before PlaceForSearch, so a DeferKill posted while placing sets it again.
        self->m_bKillDeferred = 0;
        self->PlaceForSearch();
        self->m_ulStage = VN_SO_PHASE_SEARCHING;
        return 0;
    case Q_EXIT_SIG:
        // A later return to searching finds no further mode.
        self->m_ucSrchIdx = static_cast<u8>(self->m_ucSrchCount - 1);
        return 0;
    case DSP2SO_NOEGYFOUND:
    case SO2SO_DEFERED_KILL:
        // NextSearch ends the object at once when a kill was deferred.
        self->NextSearch();
        return 0;
    case AM2SO_KILL_DEFF:
        // During searching a deferred kill only takes effect at the next NextSearch, whereas
        // EnergyFound kills at once.
        self->m_bKillDeferred = 1;
        return 0;
    default:
        break;
    }
    return &SearchObject;
}

VnState VnMeSrchObj::Binning(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "Binning", e);
    VnMeSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return 0;
    case DSP2SO_FREQ_BIT_NO:
        self->GoTo(kBit1d);
        return 0;
    case DSP2SO_FREQ_BIT_YES:
        if (self->m_bAltScan)
        {
            self->Kill();
        }
        else
        {
            // Unlike Drill and Reacquisition, binning does not check whether bit timing is known
            // here.
            self->GoTo(self->m_bBitNeeded ? kBit1d : kContinuousTrack);
        }
        return 0;
    default:
        break;
    }
    return &Searching;
}

VnState VnMeSrchObj::Drill(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "Drill", e);
    VnMeSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return 0;
    case DSP2SO_M1EGY:
        // The order matters: tracking wins even under high dynamics, and two-dimensional
        // synchronisation is tried only for GPS with free ASIC memory; otherwise Lacq.
        if (!self->m_bBitNeeded && self->BitTimingKnown())
        {
            self->Track();
        }
        else if (self->HighDynamics())
        {
            self->GoTo(kWaitHereToBeKilled);
        }
        else if (!self->IsSbas() && self->m_pAsicIf->GetConfig()->HasFreeBit2dMem())
        {
            self->GoTo(kBit2d);
        }
        else
        {
            self->GoTo(kLacq);
        }
        return 0;
    default:
        break;
    }
    return &Searching;
}

VnState VnMeSrchObj::EnergyFound(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "EnergyFound", e);
    VnMeSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->MoveToTrackChannel(!self->IsSbas());
        return 0;
    case Q_EXIT_SIG:
        return 0;
    case AM2SO_KILL_DEFF:
        self->Kill();
        return 0;
    default:
        break;
    }
    return &SearchObject;
}

VnState VnMeSrchObj::Synchronizing(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "synchronizing", e);
    VnMeSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_ulStage = VN_SO_PHASE_SYNCHRONIZING;
        return 0;
    case Q_EXIT_SIG:
        return 0;
    case AM2SO_CMADJ_EVENT:
        // SBAS objects and adjustments without kAdjSlow are consumed and ignored. bit2d consumes
        // this signal itself, so only bit1d reaches here.
        if (self->IsSbas() || (e->param & kAdjSlow) == 0)
        {
            return 0;
        }
        [[fallthrough]]; // resynchronise as on bit timing found
    case DSP2SO_FREQ_BIT_YES:
        if (self->m_bBitNeeded)
        {
            self->GoTo(kBit1d);
        }
        else
        {
            self->Track();
        }
        return 0;
    case AM2SO_CHAVAIL:
        // Consumed here so it never reaches SearchObject during synchronisation.
        return 0;
    default:
        break;
    }
    return &EnergyFound;
}

VnState VnMeSrchObj::Tracking(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "Tracking", e);
    VnMeSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_ulStage = VN_SO_PHASE_TRACKING;
        return 0;
    case Q_EXIT_SIG:
        return 0;
    case AM2SO_BITNEEDED:
        // Reached from DiscreteTrack, since ContinuousTrack consumes this signal itself.
        self->m_bBitNeeded = e->param != 0;
        if (self->m_bBitNeeded && !self->IsSbas())
        {
            self->GoTo(kBit1d);
        }
        return 0;
    case DSP2SO_NOEGYFOUND:
    case AM2SO_REACQ:
        self->SignalLost();
        return 0;
    default:
        break;
    }
    return &EnergyFound;
}

VnState VnMeSrchObj::Reacquisition(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "Reacquisition", e);
    VnMeSrchObj* self = Self(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        self->m_ulStage = VN_SO_PHASE_REACQUIRING;
        return 0;
    case Q_EXIT_SIG:
        return 0;
    case DSP2SO_M1EGY:
    case DSP2SO_FREQ_BIT_NO:
    case DSP2SO_FREQ_BIT_YES:
        // Found energy leads straight back to tracking only when no bits are needed and the bit
        // timing is known; the track mode then picks discrete or continuous.
        if (!self->m_bBitNeeded && self->BitTimingKnown())
        {
            if (self->m_bAltScan)
            {
                self->Kill();
            }
            else
            {
                self->GoTo(self->m_ulTrkMode == kMaxTrkMode ? kDiscreteTrack : kContinuousTrack);
            }
        }
        else
        {
            self->ChooseBitSync();
        }
        return 0;
    case DSP2SO_NOEGYFOUND:
        // Discrete reacquisition has no list to fall back on. Otherwise the list continues from
        // its current index without a reset.
        if (self->m_ulTrkMode == kMaxTrkMode)
        {
            self->GoTo(kWaitHereToBeKilled);
        }
        else
        {
            self->NextReacq(false, false);
        }
        return 0;
    default:
        break;
    }
    return &SearchObject;
}
