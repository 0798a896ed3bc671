// The acquisition manager's search bookkeeping: which search object belongs to which planner,
// which satellites wait for which planner, and the satellite sets the planners read. It turns the
// position engine's signal and satellite aiding into the planners' sets, routes the end of every
// search back to the planner that started it, hands freed channels on (the assisted planner
// first), passes clock-model adjustments to the search objects and pairs satellites for
// two-satellite objects. The acquisition manager hands it its "AcqReady" events (OnEvent).
#ifndef VNME_ACQSETS_H
#define VNME_ACQSETS_H

#include "vntypes.h"
#include "vnset.h"
#include "vn_frame/vnhsm/vnhsm_event.h"

class VnMeEventRouter;
class VnMeSoCont;
class VnMeAidTm;
class VnMeMsmtMgr;
class VnMeUserDynamic;
class VnMeAsstView;
class VnMeBlndView;
struct VnMeSigAid;
struct VnMeBitAid;

// The sets and lists the planners read and change (through pointers to these members).
struct VnMeAcqBook
{
    // Search-object slots (0..11): pairwise disjoint, together every occupied slot.
    VnSet aso; // assisted planner's objects
    VnSet bso; // blind planner's objects
    VnSet w2k; // told to die, end awaited
    // Satellites waiting for a planner; the two are disjoint and hold only aided satellites.
    VnIdList aq;
    VnIdList bq;
    VnIdList engaged; // satellites of killed single objects, to be paired
    VnIdList pairing; // slots of single objects in discrete tracking (pairing candidates)
    // Satellite sets.
    VnSet reacq;    // filled by the measurement manager: alternate scans saw them strong
    VnSet sticky13; // ever carried aiding flag 13
    VnSet bitAid;   // aiding flag 12 at the last update
    VnSet pmm;      // power-managed tracking allowed at the last update
    VnSet lowElev;  // aided satellites below -30 degrees
    u8 altScansOff; // 1: the assisted planner runs no alternate scans
    u8 sbasData;    // an SBAS satellite's data is wanted
};

class VnMeAcqSets
{
public:
    enum
    {
        kAltScanAfterMs = 30000, // full power: alternate scans start this long into the run
        kClkUncBit = 4,          // clock-model adjustment bit meant for the assisted planner
    };

    VnMeAcqSets(VnMeEventRouter* router, VnMeSoCont* container, VnMeAidTm* aidTm,
                const VnMeMsmtMgr* msmtMgr, const VnMeUserDynamic* userDyn);

    // The planners; either may be null while it does not exist (its events are then not sent).
    void SetPlanners(VnMeAsstView* asst, VnMeBlndView* blnd);
    // The interface's copy of the signal-aiding list, read at every set update.
    void SetSignalAidList(const VnMeSigAid* list) { m_sigAid = list; }

    // Takes the events of the search bookkeeping; false for any other.
    bool OnEvent(const VnEvent* e);
    // Hands bit aiding to the tracking single object of the record's satellite.
    void SetBitAiding(const VnMeBitAid& aid);

    // How long the engine had followed the chip's count when the chip came up (its extended
    // count, which runs on across the count's wraps and restarts, from the chip's time image).
    void SetChipFollowedMs(u64 ms) { m_followedMs = ms; }

    VnMeAcqBook& Book() { return m_book; }
    const VnMeAcqBook& Book() const { return m_book; }
    u32 GetPowerState() const { return m_powerState; }
    u32 GetAdjustBits() const { return m_adjust; }

private:
    // What one satellite-set update works with (vnme_acqsets_update.cpp).
    struct Update;
    void UpdateSets();
    void ReadSigAid(Update& u);
    void ReadSatAid(Update& u);
    void SetAltScans();
    void SurveySlots(Update& u);
    void Classify(Update& u) const;
    void MoveSlots(Update& u);
    void Requeue(const Update& u);
    void AskForChannels(const Update& u);
    void LogFastSvs();
    void CheckBook(const Update& u) const;

    // Ends of search, channels, clock events, pairing (vnme_acqsets_events.cpp).
    void EnergyFound(u16 slot);
    void EndOfSearch(u16 slot, bool exhausted);
    void ChannelFreed(u8 channel);
    void DispatchChannel();
    void SendDeferred();
    void IdSvPairs(u16 slot);

    // The debug line (vnme_acqsets_dump.cpp).
    void Dump() const;
    void PrintSats(const char* name, const VnSet& slots) const;

    void ToBlnd(u8 sig, u8 param);
    void ToAsst(u8 sig, u8 param);
    void ToSo(u16 slot, u8 sig, u8 param);
    // Sends to every object of the blind set, then of the assisted set.
    void ToEverySo(u8 sig, u8 param);
    VnSet SatsOf(const VnSet& slots) const;

    VnMeEventRouter* m_router;
    VnMeSoCont* m_cont;
    VnMeAidTm* m_aidTm;
    const VnMeMsmtMgr* m_msmtMgr;
    const VnMeUserDynamic* m_userDyn;
    VnMeAsstView* m_asst;
    VnMeBlndView* m_blnd;
    const VnMeSigAid* m_sigAid;

    VnMeAcqBook m_book;
    VnSet m_aided;   // listed at the last update
    VnSet m_known;   // with an acquisition-aiding entry at the last update
    VnSet m_fastSvs; // last logged
    u32 m_powerState;
    u32 m_adjust; // clock-model adjustment bits 0..7
    u8 m_newSigAid;
    u64 m_followedMs; // 0: not known
    u8 m_chipRanLong; // the chip has run kAltScanAfterMs: kept for the run
};

#endif // VNME_ACQSETS_H
