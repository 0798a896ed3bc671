// The request state machine: takes the host's requests into a pending list, switches the
// measurement engine on, to standby and off, hands requests to the bag, runs the epochs and
// watches the chip. States: idle, standby, on{wait4me, processing}.
#ifndef VNPE_REQSM_H
#define VNPE_REQSM_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"
#include "vnposeng/instance/vnpe_members.h"
#include "vnposeng/req_mgr/vnpe_cntinmgr.h"
#include "vnposeng/req_mgr/vnpe_pfmmon.h"
#include "vnposeng/req_mgr/vnpe_pwrstatemgr.h"
#include "vnme_if.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/req_mgr/vnpe_nmeagen.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"
#include "vnposeng/req_mgr/vnpe_reqfan.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"

class VnEventPump;
class VnMeIf;
class VnSettingsImpl;
class VnPeTimeManager;
class VnPeAsstMgr;
class VnPeRangeAidGen;
class VnPeMsmtMgr;
class VnPeEngineCallBacks;
class VnPeFixStatus;

// The machine's neighbours; none is owned.
struct VnReqSmLinks
{
    VnEventPump* pump;
    const VnSettingsImpl* settings;
    VnPeTimeManager* time;
    VnPeAsstMgr* asst;
    VnPeReqFilterIf* filter;
    VnPeRangeAidGen* rangeAid;
    VnPeMsmtMgr* msmt;
    VnPeNvIf* nv;
    VnPeCntinMgr* cntin;
    VnPeEngineCallBacks* callbacks;
    u32* chipDead; // the instance's chip-dead flag
    VnPeFixStatus* fixStatus;
    VnPeStoredReadsIf* reads;   // null: nothing is read again once time is set
    VnPeMeasQualityIf* quality; // the filter's, for the measurement reports; may be null
};

class VnReqSm : public VnActive, public VnPeReqSmIf, public VnPeCntinSink
{
public:
    enum
    {
        kPriority = 49,
        kRingLength = 32,
        kUserWaitMs = 16000,    // T14: assistance alone keeps the chip on this long
        kStartupWatchMs = 5000, // T17 while the chip starts or stops
        kEpochWatchMs = 10000,  // T17 between measurement sets
        // Input flags.
        kAlmFlag = 0x001, // the input flags of each kind of assistance
        kEphFlag = 0x002,
        kIonoFlag = 0x004,
        kUtcFlag = 0x008,
        kAcqFlag = 0x010,
        kPosFlag = 0x020,
        kTimeFlag = 0x040,
        kRefFreqFlag = 0x080, // a reference-frequency status waiting
        kHostFixFlag = 0x100,
        kMaxAsstPrnIndex = 31,  // host ephemerides and almanacs are GPS PRN 1..32
        kRqdAsstDue = 0x800,    // the required-assistance report is due at the next epoch
        kNvWriteSig = 18,       // T18's signal, which has no name
        kFactoryTestFlags = 14, // signal-aiding flags of the factory test's satellite
        kSearchWord = 14,       // signal-aiding flags: the normal search of a satellite
        kPowerSaveWord = 8,     // replaces it while the power-save set is not empty
        kPrimaryFlag = 0x0100,  // entries of the primary list
        kNeedBitsFlag = 0x1000, // the filter needs the satellite's navigation bits
        kAllGpsWord = 0x200E,   // the all-GPS list of the feature bit
        kSearchRunning = 0x2,   // search mode bit: a below-horizon search is running
    };

    // Age-check stamp before the first check.
    static constexpr u32 kNoAgeCheck = 0xFFFFFFFFu;

    explicit VnReqSm(const VnReqSmLinks& links);
    ~VnReqSm() override;

    // Set by the instance when it creates the measurement engine; null runs without one.
    void SetMeIf(VnMeIf* me) { m_me = me; }
    // Where the hand-outs to the request handlers go; the machine's own bag until replaced.
    void SetFanOut(VnPeReqFanOutIf* fan) { m_fan = fan ? fan : &m_bagFan; }

    // VnPeReqSmIf
    void StartRequest(VnRequest* request) override;
    void StopRequest(VnRequest* request) override;
    void StopAllRequests() override;
    void EnablePowerSave(u8 on) override { m_pwr.EnablePowerSave(on); }
    void SetPpsAiding(u8 enable, i32 offsetUs, u32 width) override;
    bool SetAsstEph(const VnAsstEph& eph) override;
    bool SetAsstAlm(const VnAsstAlm& alm) override;
    bool SetAsstIono(const VnAsstIono& iono) override;
    bool SetAsstUtc(const VnAsstUtc& utc) override;
    bool SetAsstAcq(const VnAsstAcq& acq) override;
    bool SetAsstPos(const VnAsstPos& pos) override;
    bool SetAsstTime(const VnAsstTime& time) override;
    bool SetFixStatus(const VN_FIX_STATUS* fix) override;
    void RefFreqStatus(const VnRefFreqStatus& status) override;
    bool SetGpsTime(const VnGpsTime& time, u32 direction) override;
    void NewMeas(u32 cpuUsage) override;
    void SetDataSubFrame(const VnNavSubFrame& subFrame) override;
    void SetPfmData(const VnMePfmData& data) override { m_pfm.SetPfmData(data); }
    void SetSyncinEvent(u32 event, f64 value) override;
    void AsicDead() override { Send(PE2PE_ASIC_IS_DEAD, 0); }
    void MeIsOn() override { Send(ME2PE_ME_IS_ON, 0); }
    void MeIsOff() override { PostFifo(ME2PE_ME_IS_OFF, 0); }
    bool IsFactoryTestActive() override;
    bool IsRestartRequested() override { return m_restart != 0; }
    u8 GetWakeFlag() override { return m_wakeFlag; }
    void ClearWakeFlag() override { m_wakeFlag = 0; }
    void TakeInputs(VnPeReqSmInputs& inputs) override;
    void RestoreInputs(const VnPeReqSmInputs& inputs) override;
    VnRequest* TakePlainPeriodic() override { return m_bag.TakePlainPeriodic(); }
    void PumpStarted(u32 ms) override { m_pfm.PumpStart(ms); }
    void PumpEnded(u32 ms) override { m_pfm.PumpEnd(ms); }
    void NoteRtcValid(bool valid) override { m_pfm.SetRtcStatus(valid ? 1 : 0); }
    void NoteNvRead(bool read) override { m_pfm.SetStoStatus(read ? 1 : 0); }
    void NoteXeoRead(bool read) override { m_pfm.SetXeoStatus(read ? 1 : 0); }

    // The one entry of the assistance setters: raises the input flags, then US2PE_ASSTDATA.
    void RaiseInputs(u32 flags);
    // Result of a reference-frequency measurement; the uncertainty in ppb.
    void SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb) override;

    const VnPeReqSmInputs& Inputs() const { return m_in; }
    VnPeReqBag& Bag() { return m_bag; }
    VnPePwrStateMgr& PowerState() { return m_pwr; }
    VnPePfmMonitor& Pfm() { return m_pfm; }
    bool IsUserWaitRunning() const { return m_t14.IsArmed(); }
    bool IsNvTimerArmed() const { return m_t18.IsArmed(); }
    const VnPeCommonReqParms& CommonReqParms() const { return m_common; }

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Idle(QHsm* me, const VnEvent* e);
    static VnState Standby(QHsm* me, const VnEvent* e);
    static VnState On(QHsm* me, const VnEvent* e);
    static VnState Wait4Me(QHsm* me, const VnEvent* e);
    static VnState Processing(QHsm* me, const VnEvent* e);

private:
    void Send(u8 sig, u8 param);

    // Pending list: a stack of at most five.
    bool Push(VnRequest* request);
    VnRequest* Pop();
    void RemovePending(VnRequest* request);
    void ReleasePending();
    bool IsKindPending(u32 kind) const;
    void ClearInputs();

    // Steps of the machine.
    bool Refuses(VnRequest* request);
    void ActivatePending();
    void Activated(u32 kind);
    void PushCommonReqParms();
    void PushChipConfig();
    void StartProcessing();
    void CheckCntinNeed();
    void StartFactoryTest();
    void ApplyAsst(bool withTimePos);
    void ApplyRecords();
    void ApplyTimed();
    // ApplyAsst's steps that need the running chip; each returns whether time was set.
    bool ApplyTime();
    bool ApplyAcq();
    bool ApplyHostFix();
    bool ApplyRefFreq();
    void ReadStoresAgain();
    // The epoch's sentences for a fix status, each to the log and every handler.
    void EmitNmea(const VN_FIX_STATUS& fix, bool pfm);
    void HandSentence(u32 kind, const VN_FIX_STATUS& fix, const char* text, u32 length,
                      VnLogLevel level);
    void ProcessEpoch();
    void ReportRqdAsst();
    void ReanchorTime();
    void ChipDied();
    // Every request dropped: the pending ones released (before the chip runs) or the active ones
    // cancelled (while it runs), the inputs cleared.
    void DropPending();
    void CancelActive();
    // After the chip died: to idle, with a restart requested.
    void RestartFromIdle();
    void ArmUserTimer();

    // The epoch's steps.
    void RunFilter(bool* nmea);
    void FactoryOscUpdate();
    void UpdateAiding(u32 t, const VnSet& measured, const VN_FIX_STATUS& fix);
    bool CheckRefPos(u32 t, const VnSet& measured, const VN_FIX_STATUS& fix);
    void StartSearch(u32 t);
    void StopSearch(u32 t);
    void UpdateSignalAiding(const VnSet& measured, bool force);
    void SendListOfKinds(bool needBitsChanged);
    void SendVisibility(const VnSet& measured, bool force, bool needBitsChanged);
    void SendSatAiding();
    void SendBitAiding();
    void PushOscAiding();
    void PhaseAndPps(const VN_FIX_STATUS& fix);
    void StitchLine();
    void StatusLines(const VN_FIX_STATUS& fix);
    void TimeLine(VnLog* log, const VN_FIX_STATUS& fix);
    void PositionLine(VnLog* log, const VN_FIX_STATUS& fix);
    void PrnLines(VnLog* log);
    u16 WordOf(u16 prn, u16 flags) const;
    void SendSignalAiding();

    u8 m_restart;
    u8 m_wakeFlag;
    VnEventPump* m_pump;
    VnEvent m_storage[kRingLength];
    VnMeIf* m_me;
    VnReqSmLinks m_l;
    VnPeReqSmInputs m_in;
    VnPeReqBag m_bag;
    VnPeBagFanOut m_bagFan;
    VnPeReqFanOutIf* m_fan;
    VnTimer m_t14;
    VnPeNmeaGen m_nmea;
    VnPePfmMonitor m_pfm;
    VnRequest* m_stopTarget;
    VnPeCommonReqParms m_common;
    VnPeRangeAidLookup m_aidLookup;
    VnPePwrStateMgr m_pwr;
    VnTimer m_t15;
    VnTimer m_t17;
    VnTimer m_t18;
    // PPS aiding asked for by the host, sent at the next epoch.
    u8 m_ppsEnable;
    u8 m_ppsPending;
    i32 m_ppsOffsetUs;
    u32 m_ppsWidth;
    u8 m_phaseKnown;
    f64 m_phaseCorrMs;
    u8 m_phaseSent; // set by the first 1 Hz phase, never cleared

    // Aiding sent to the measurement engine; it keeps the satellite record by pointer.
    VnMeSigAid m_sigAid;
    VnPeVisibilityList m_almList;
    VnPeVisibilityList m_sbasList;
    VnSet m_needBits; // the filter's set as sent last
    VnSet m_pwrSet;   // the power-save set as applied last
    VnMeSatAiding m_satAid;
    // The below-horizon search of a stale reference position.
    VnMeSatAiding m_searchAid;
    VnMeSigAid m_searchList;
    VnSet m_searchSet;
    u32 m_searchMode;
    u32 m_searchStart;
    u32 m_ageCheckStamp;
};

#endif // VNPE_REQSM_H
