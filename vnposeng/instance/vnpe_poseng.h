// The position engine as one object: it holds every manager, creates the measurement engine,
// carries the engine interface's calls to the right manager and is the measurement engine's
// way back (VnPeIf). Created at load from pool 10 and destroyed at stop.
#ifndef VNPE_POSENG_H
#define VNPE_POSENG_H

#include "vntypes.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/instance/vnpe_members.h"
#include "vnpe_peif.h"
#include "vnposeng/instance/vnpe_std_members.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"

class VnEngineImplStd;
class VnSettingsImpl;
class VnEventPump;
class VnPeEngineCallBacks;
class VnRequest;
class VnLog;

class VnPosEng : public VnPeIf, public VnPeStoredReadsIf
{
public:
    enum
    {
        kCpuUsageFull = 10,
        kSatLimitFull = 32,
    };

    // The members come from the source; without one the instance builds its standard members.
    VnPosEng(VnEngineImplStd* engine, VnSettingsImpl* settings, VnEventPump* pump,
             VnPeEngineCallBacks* callbacks, VnPeMemberSource* source);
    // Destroys the measurement engine and tears the members down. The host's callbacks run inside
    // (released requests, the stopped chip) and its engine-stopped callback may throw through
    // them, so this is not a destructor's work: the owner calls it first.
    void Teardown();
    ~VnPosEng() override;

    // VnPeIf
    void SetSIGMeasuement(const VnMeas& meas) override;
    void SetDataSubFrame(const VnNavSubFrame& subFrame) override;
    void SetWaasData(const VnMeWaasMsg& msg) override;
    void AsicStarted(u32 asicMs, u32 counterLow, u16 counterHigh, u8 rtc, u8 rtcValid, f64 value1,
                     f64 value2, u8 flag) override;
    void AsicStopped() override;
    void SetCntinMeas(u32 status, f64 offset, f64 uncertainty) override;
    void PpsCaptured(u32) override {}
    void RefTimeCaptured(u32, f64, u8) override {}
    void SetPfmData(const VnMePfmData& data) override;
    void SetSyncinEvent(u32 event, f64 value) override;
    void AsicDead() override;
    bool CbOnFreqUpdate(u32 code) override;

    // Engine interface calls.
    void StartRequest(VnRequest* request);
    void StopRequest(VnRequest* request);
    void StopAllRequests();
    void EnablePowerSave(u8 on);
    void SetCpuUsage(u32 usage) { m_cpuUsage = usage; }
    void SetPps(u8 enable, i32 offsetUs, u32 width);
    bool SetAsstEph(const VnAsstEph& eph);
    bool SetAsstAlm(const VnAsstAlm& alm);
    bool SetAsstIono(const VnAsstIono& iono);
    bool SetAsstUtc(const VnAsstUtc& utc);
    bool SetAsstAcq(const VnAsstAcq& acq);
    bool SetAsstPos(const VnAsstPos& pos);
    bool SetAsstTime(const VnAsstTime& time);
    bool SetFixStatus(const VN_FIX_STATUS& fix);
    void RefFreqStatus(const VnRefFreqStatus& status);
    bool SetGpsTime(const VnGpsTime& time, u32 direction);
    bool SetUtcTime(const VnUtcTime& time, u32 direction);
    bool SetSensorData(i16 count, const VnSensorData* records);
    void RxAsicData(const u8* bytes, u16 count);
    void WriteNv();
    // VnPeStoredReadsIf: the reads once time is known.
    u32 ReadNv() override;
    u32 ReadXeo() override;
    void BeforePump(u32 ms);
    void AfterPump(u32 ms);

    // Engine loop and rebuild.
    bool IsChipDead() const { return m_chipDead != 0; }
    bool IsResetRequested();
    bool IsRestartRequested();
    u8 GetWakeFlag();
    void ClearWakeFlag();
    void TakeInputs(VnPeReqSmInputs& inputs);
    void RestoreInputs(const VnPeReqSmInputs& inputs);
    VnRequest* TakePlainPeriodic();
    bool GetAsstEph(u32 prnIndex, VnAsstEph& eph);
    bool GetAsstAlm(u32 prnIndex, VnAsstAlm& alm);

    u32 GetCpuUsage() const { return m_cpuUsage; }
    const VnPeMembers& Members() const { return m_m; }
    VnMeIf* GetMeasEng() const { return m_measEng; }
    VnEventPump* Pump() const { return m_pump; }
    VnPeEngineCallBacks* Callbacks() const { return m_callbacks; }

    // Also set by the request machine when its watchdog gives the chip up.
    u32 m_chipDead;

private:
    static u32 SatLimit(u32 cpuUsage);
    static void LogSatMeas(VnLog& log, const VnMeas& meas);
    void RunReads(bool xeoFirst);

    // Kept for the request machine and the stores that the instance hands them to.
    [[maybe_unused]] VnEngineImplStd* m_engine;
    [[maybe_unused]] VnSettingsImpl* m_settings;
    VnEventPump* m_pump;
    VnMeIf* m_measEng;
    VnPeEngineCallBacks* m_callbacks;
    VnPeStdMembers m_std;
    VnPeMemberSource* m_source;
    VnPeMembers m_m;
    u32 m_cpuUsage;
    u8 m_tornDown;
};

#endif // VNPE_POSENG_H
