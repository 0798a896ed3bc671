// The search object: the per-satellite controller that the search-object container builds in a
// slot. It walks its satellite from frequency-bin scans and code/carrier searches through energy
// found and bit synchronisation to continuous or discrete tracking, into reacquisition when the
// signal is lost, and ends in "WaitHereToBeKilled", reporting that it stopped or ran out of
// modes. Each leaf state owns one DSP object, built in place on entry and destroyed on exit; the
// leaf states are rows of one table (name, parent, DSP class, restart rule, own events) run by
// one handler shape. Satellites move between chip channels as they progress: search channels
// 0..8 while searching, tracking channels 9..11 once energy is found.
#ifndef VNME_SRCHOBJ_H
#define VNME_SRCHOBJ_H

#include "vnmeaseng/search/vnme_sobase.h"

class VnMeSoCont;

class VnMeSrchObj : public VnMeSoBase
{
public:
    enum
    {
        kMaxModes = 7,   // modes copied from a list; one more entry holds the terminating 0
        kMaxTrkMode = 2, // 2: discrete tracking
        kHacqEffort = 3, // added on each "Hacq" entry
        kEffortLimit = 10,
        kWeakDbm = -144,    // this weak or weaker: two-dimensional bit synchronisation
        kViterbiResync = 5, // more failed decodings than this: bit synchronisation again
        kModeTrack = 1,     // first mode only: straight to tracking or bit synchronisation
        kModeSacq = 8,      // the short code/carrier search, which the planners never name
    };
    // The acquisition manager's signal that ends a drill search under high dynamics; the
    // signal list gives it no name.
    static const u8 kDrillStopSig = 57;

    // Bits of AM2SO_CMADJ_EVENT's parameter.
    enum
    {
        kAdjHighRateA = 1u << 0, // restarts a 5.115 MHz search
        kAdjHighRateB = 1u << 1,
        kAdjLowRate = 1u << 2, // restarts a 2.046 MHz search
        kAdjAll = 1u << 3,     // restarts every search
        kAdjSlow = 1u << 5,    // restarts the slow searches, resynchronises bits
    };

    // The leaf states, rows of the leaf table.
    enum Leaf
    {
        kScanBin2000,
        kSlowBin2000,
        kSlowBin500,
        kSlowBin5000,
        kFastBin5000,
        kMacq,
        kLacq,
        kMchacq,
        kLssBin,
        kMicroBin,
        kSacq,
        kHacq,
        kBit1d,
        kBit2d,
        kContinuousTrack,
        kDiscreteTrack,
        kPm1Reacq,
        kFastRacq,
        kMediumRacq,
        kSlowRacq,
        kWaitHereToBeKilled,
        kLeafCount
    };

    explicit VnMeSrchObj(const VnMeSoArgs& args);
    ~VnMeSrchObj() override {}

    // VnMeSrchObjView
    u8 GetSvId(u8) const override { return m_ucSvId; }
    u32 GetPhase() const override { return m_ulStage; }
    bool IsInHacq() override { return IsIn(StateOf(kHacq)); }
    void SetBitAiding(const VnMeBitAid& aid) override;

    // The leaf state a mode of the search list (2..13) or the reacquisition list (14..16)
    // selects; 0, 1, a mode of the other list and unknown modes: "WaitHereToBeKilled".
    static Leaf LeafOfMode(u32 mode, bool reacqList);
    // LeafOfMode, except that a leaf which high dynamics ends (the drills, the slow
    // reacquisition) is "WaitHereToBeKilled" under high dynamics.
    Leaf LeafToRun(u32 mode, bool reacqList) const;
    static VnStateHandler StateOf(Leaf leaf);
    static const char* NameOf(Leaf leaf);
    // The leaf the object is in (kLeafCount before its first state).
    Leaf CurrentLeaf() const;

    u32 m_aulSrchModes[kMaxModes + 1];
    u32 m_aulReacqModes[kMaxModes + 1];
    u8 m_ucSrchCount, m_ucReacqCount;
    u8 m_ucSrchIdx, m_ucReacqIdx;
    u8 m_ucSvId;
    u8 m_ucEffort;
    u32 m_ulStage;
    u8 m_bBitNeeded;
    u32 m_ulTrkMode;
    u8 m_bKillDeferred;
    VnMeSoCont* m_pSoCont;

private:
    struct LeafRow;
    template <Leaf L> static VnState LeafState(QHsm* me, const VnEvent* e);
    VnState RunLeaf(const LeafRow& row, const VnEvent* e);
    void EnterLeaf(const LeafRow& row);
    void Restart(u8 rule, u8 adjust);

    // Facts.
    bool IsSbas() const;
    bool BitTimingKnown() const;
    bool WinFlag0() const;
    bool HighDynamics() const;

    // Steps shared by the states.
    void Kill();
    void DeferKill();
    void GoTo(Leaf leaf) { Tran(StateOf(leaf)); }
    void Track();
    void TrackOrSync(bool bitSync1d);
    void ChooseBitSync();
    void NextSearch();
    void NextReacq(bool reset, bool fast);
    void ByWinFlag0(Leaf set, Leaf clear) { GoTo(WinFlag0() ? set : clear); }
    void PlaceForSearch();
    void SignalLost();
    bool BetterTrackChannel();

    // The leaves' own events: true when consumed.
    static bool BinningLeafEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool SacqEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool HacqEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool Bit1dEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool Bit2dEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool ContinuousTrackEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool DiscreteTrackEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool Pm1ReacqEvents(VnMeSrchObj* me, const VnEvent* e);
    static bool WaitEvents(VnMeSrchObj* me, const VnEvent* e);
    // Entry steps around the DSP object's start.
    static void HacqBefore(VnMeSrchObj* me);
    static void ContinuousTrackBefore(VnMeSrchObj* me);
    static void DiscreteTrackAfter(VnMeSrchObj* me);

    // Composite states.
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState SearchObject(QHsm* me, const VnEvent* e);
    static VnState Searching(QHsm* me, const VnEvent* e);
    static VnState Binning(QHsm* me, const VnEvent* e);
    static VnState Drill(QHsm* me, const VnEvent* e);
    static VnState EnergyFound(QHsm* me, const VnEvent* e);
    static VnState Synchronizing(QHsm* me, const VnEvent* e);
    static VnState Tracking(QHsm* me, const VnEvent* e);
    static VnState Reacquisition(QHsm* me, const VnEvent* e);

    static const LeafRow kLeaves[kLeafCount];
};

// The container's placement maker for single objects.
VnMeSrchObjView* VnMeMakeSrchObjIn(const VnMeSoArgs& args);

#endif // VNME_SRCHOBJ_H
