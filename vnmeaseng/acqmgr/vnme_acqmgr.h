// The acquisition manager: the active object that runs the chip. It owns the chip bring-up
// machine and, once the chip runs ("AcqReady"), keeps it alive and in step with the engine's
// time: every heartbeat closes an epoch and feeds the watchdog, and the PPS, reference-time,
// CNTIN and status captures run here (vnme_acqmgr_time.cpp). A dead chip is reported to the
// position engine, which decides what follows.
//
// Search planning (satellite sets, planners, search objects, channels), sync-in and the
// user-dynamics classifier join this object later; until then their events are left to the top
// state.
#ifndef VNME_ACQMGR_H
#define VNME_ACQMGR_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_asicinit.h"

class VnMeEventRouter;
class VnMeAsicIf;
class VnPeIf;
class VnMeMsmtMgr;
class VnMeGroupMgr;
class VnMeClkModMgr;
class VnMeAidTm;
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
               VnPeIf* pe, VnMeMsmtMgr* msmtMgr, VnMeGroupMgr* groupMgr, VnMeClkModMgr* clkMod,
               VnMeAidTm* aidTm);
    // Puts the chip to sleep (RF types 3, 4) or resets its controller, then leaves the router.
    ~VnMeAcqMgr() override;

    bool IsFirstFix() const { return m_firstFixMs < kFirstFixMs; }
    // Hands bit aiding to the tracking search object of the record's satellite.
    void SetBitAiding(const VnMeBitAid& aid);
    // PPS aiding from the interface (times in chip ms); vnme_acqmgr_time.cpp.
    void SetPpsAiding(u8 enable, f64 ppsTimeMs, f64 periodMs);
    // The signal-aiding list the interface keeps; read at satellite-set updates.
    void SetSignalAidList(const VnMeSigAid* list) { m_sigAid = list; }

    bool IsSyncInArmed() const { return m_syncInArmed != 0; }
    u32 GetPowerState() const { return m_powerState; }
    bool IsReady() { return IsIn(&AcqReady); }
    f64 GetPpsPeriodMs() const { return m_ppsPeriodMs; }
    f64 GetLastPpsMs() const { return m_lastPpsMs; }
    bool IsPpsLocked() const { return m_ppsLocked != 0; }
    VnMeAcqMgrAsicInit& AsicInit() { return m_otAsicInitSm; }

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Off(QHsm* me, const VnEvent* e);
    static VnState AcqReady(QHsm* me, const VnEvent* e);

    void ReportDead(VnLogLevel level);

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

    VnMeAcqMgrAsicInit m_otAsicInitSm;

    const VnMeSigAid* m_sigAid;
    u32 m_powerState;
    u32 m_firstFixMs;
    u32 m_lastEpochMs;
    u8 m_epochSeen; // m_lastEpochMs holds a closed epoch
    u8 m_pollCount; // heartbeats until the next status poll
    u8 m_syncInArmed;
    f64 m_ppsPeriodMs; // 0: PPS off
    f64 m_lastPpsMs;
    u8 m_ppsSettle; // captures left without correction
    u8 m_ppsLocked;

    VnTimer m_watchdog;
    VnTimer m_refTimeTimeout;
    VnTimer m_cntinTimeout;
    VnEvent m_storage[kQueueLength];
};

#endif // VNME_ACQMGR_H
