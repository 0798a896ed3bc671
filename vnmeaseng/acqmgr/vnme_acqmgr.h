// The acquisition manager: the active object that runs the chip. It owns the chip bring-up
// machine and, once the chip runs ("AcqReady"), keeps it alive and in step with the engine's
// time: every heartbeat closes an epoch and feeds the watchdog, and the PPS, reference-time,
// CNTIN and status captures run here (vnme_acqmgr_time.cpp). A dead chip is reported to the
// position engine, which decides what follows.
//
// It also owns what decides the chip's searches: the search bookkeeping (VnMeAcqSets, which
// takes the search events of "AcqReady"), the channel manager and the search-object container,
// with the two search planners, the sync-in machine and the user-dynamics classifier. The
// planners take their events through the router.
#ifndef VNME_ACQMGR_H
#define VNME_ACQMGR_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_asicinit.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_asst.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_blnd.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_syncin.h"
#include "vnmeaseng/acqmgr/vnme_acqsets.h"
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/clkmod/vnme_userdyn.h"

class VnMeEventRouter;
class VnMeAsicIf;
class VnPeIf;
class VnMeMsmtMgr;
class VnMeGroupMgr;
class VnMeClkModMgr;
class VnMeAidTm;
class VnMeWinMgr;
struct VnMeBitAid;
struct VnMeSigAid;

class VnMeAcqMgr : public VnActive
{
public:
    enum
    {
        kPriority = 48,
        kQueueLength = 32,
        kFirstFixMs = 60000,     // the first-fix window: 60 heartbeats
        kFirstFixStepMs = 1000,  // added per heartbeat in "AcqReady"
        kWatchdogMs = 10000,     // no heartbeat this long: the chip is dead
        kCaptureTimeoutMs = 4000 // reference-time and CNTIN answers
    };

    VnMeAcqMgr(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router, VnMeAsicIf* asicIf,
               VnPeIf* pe, VnMeWinMgr* winMgr, VnMeMsmtMgr* msmtMgr, VnMeGroupMgr* groupMgr,
               VnMeClkModMgr* clkMod, VnMeAidTm* aidTm,
               const VnMeSoMakers& makers = VnMeSoMakers());
    // Puts the chip to sleep (RF types 3, 4) or resets its controller, then leaves the router;
    // every search object is destroyed.
    ~VnMeAcqMgr() override;

    bool IsFirstFix() const { return m_firstFixMs < kFirstFixMs; }
    // Hands bit aiding to the tracking search object of the record's satellite.
    void SetBitAiding(const VnMeBitAid& aid);
    // PPS aiding from the interface (times in chip ms); vnme_acqmgr_time.cpp.
    void SetPpsAiding(u8 enable, f64 ppsTimeMs, f64 periodMs);
    // The signal-aiding list the interface keeps; read at satellite-set updates.
    void SetSignalAidList(const VnMeSigAid* list) { m_sets.SetSignalAidList(list); }

    bool IsSyncInArmed() const { return m_syncInArmed != 0; }
    u32 GetPowerState() const { return m_sets.GetPowerState(); }
    bool IsReady() { return IsIn(&AcqReady); }
    f64 GetPpsPeriodMs() const { return m_ppsPeriodMs; }
    f64 GetLastPpsMs() const { return m_lastPpsMs; }
    bool IsPpsLocked() const { return m_ppsLocked != 0; }
    VnMeAcqMgrAsst& Asst() { return m_otAcqMgrAsst; }
    VnMeAcqMgrBlnd& Blnd() { return m_otAcqMgrBlnd; }
    VnMeAcqMgrAsicInit& AsicInit() { return m_otAsicInitSm; }
    VnMeAcqMgrSyncIn& SyncIn() { return m_otSyncInSm; }
    VnMeUserDynamic& UserDynamic() { return m_otUserDyn; }
    VnMeChanMgr& ChanMgr() { return m_otChanMgr; }
    VnMeSoCont& SoCont() { return m_otSoCont; }
    VnMeAcqSets& Sets() { return m_sets; }

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Off(QHsm* me, const VnEvent* e);
    static VnState AcqReady(QHsm* me, const VnEvent* e);

    void ReportDead(VnLogLevel level);
    // ME2AS_START_SYNCIN / ME2AS_STOP_SYNCIN as the sync-in machine's request or cancel.
    void ToSyncIn(const VnEvent* e);

    // Heartbeat and time captures (vnme_acqmgr_time.cpp).
    bool ProcessHeartbeat();
    void CloseEpoch();
    void AdvanceFirstFix();
    void OnChipResponse(const VnEvent* e);
    void RephasePps();
    void StopPps();
    void SendPpsSetup(u32 startTick, u8 enable);
    void OnPpsCapture();
    void StartRefTimeCapture();
    void OnCapture();
    void StartCntin();
    void OnCntinResult();

    VnMeEventRouter* m_router;
    VnMeAsicIf* m_asicIf;
    VnPeIf* m_pe;
    VnMeMsmtMgr* m_msmtMgr;
    VnMeGroupMgr* m_groupMgr;
    VnMeClkModMgr* m_clkMod;
    [[maybe_unused]] VnMeAidTm* m_aidTm; // satellite-set updates read it

    // The planners come first and go last: they hold pointers to the channel manager, the
    // container and the bookkeeping, built after them, and leave the router as they go.
    VnMeAcqMgrAsst m_otAcqMgrAsst;
    VnMeAcqMgrBlnd m_otAcqMgrBlnd;
    VnMeAcqMgrAsicInit m_otAsicInitSm;

    u32 m_firstFixMs;
    u32 m_lastEpochMs;
    u8 m_epochSeen;    // m_lastEpochMs holds a closed epoch
    u8 m_phaseSent;    // this heartbeat sent the chip a moved heartbeat phase
    u8 m_heldForPhase; // the last heartbeat held its reports for the moved phase's first epoch
    u8 m_pollCount;    // heartbeats until the next status poll
    u8 m_syncInArmed;
    f64 m_ppsPeriodMs; // 0: PPS off
    f64 m_lastPpsMs;
    u8 m_ppsSettle; // captures left without correction
    u8 m_ppsLocked;

    // After the flags: the sync-in machine clears m_syncInArmed as it starts.
    VnMeAcqMgrSyncIn m_otSyncInSm;
    VnMeUserDynamic m_otUserDyn;
    VnMeChanMgr m_otChanMgr;
    VnMeSoCont m_otSoCont; // after the channel manager: its objects give channels back
    VnMeAcqSets m_sets;

    VnTimer m_watchdog;
    VnTimer m_refTimeTimeout;
    VnTimer m_cntinTimeout;
    VnEvent m_storage[kQueueLength];
};

#endif // VNME_ACQMGR_H
