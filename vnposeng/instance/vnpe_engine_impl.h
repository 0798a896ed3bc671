// The engine behind VnEngine: loads its components on the first call that needs them, runs the
// event pump at the end of every call, keeps the timer requests itself and rebuilds its
// components when the request machine or the time manager asks for it.
#ifndef VNPE_ENGINE_IMPL_H
#define VNPE_ENGINE_IMPL_H

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/api/VnEngine.h"
#include "vnposeng/instance/vnpe_callbacks.h"
#include "vnposeng/instance/vnpe_component_factory.h"
#include "vnposeng/instance/vnpe_timer_reqs.h"

class VnSettingsImpl;
class VnEventPump;
class VnPosEng;
class VnLog;
class VnPeMemberSource;

class VnEngineImplStd : public VnEngine
{
public:
    enum
    {
        kNoWakeup = 100000000, // ms
        kPpsMaxOffsetUs = 500000,
        kPpsMaxWidth = 500000000,
    };

    // As VnEngine::Create, with the member source every position-engine instance of this engine
    // is built from (null: the standard members).
    static VnEngineImplStd* Create(VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                                   VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite,
                                   VnNvReadFunc nvRead, VnNvWriteFunc nvWrite,
                                   VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc,
                                   VnMemFreeFunc memFree, VnPeMemberSource* members);

    VnEngineImplStd(VnConfigureFunc configure, VnEngineStoppedFunc stopped, VnTimeMsFunc timeMs,
                    VnChipWriteFunc chipWrite, VnNvReadFunc nvRead, VnNvWriteFunc nvWrite,
                    VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc, VnMemFreeFunc memFree,
                    VnPeMemberSource* members);

    void Destroy(VnMemFreeFunc memFree) override;
    void SetTimeUsCallBack(VnTimeUsFunc func) override { m_callbacks.SetTimeUsFunc(func); }
    void SetLogCallBack(VnLogOutputFunc func) override { m_callbacks.SetLogOutputFunc(func); }
    void SetWakeupCallBack(VnWakeupFunc func) override { m_callbacks.SetWakeupFunc(func); }
    void SetFreqUpdateCallBack(VnFreqUpdateFunc func) override
    {
        m_callbacks.SetFreqUpdateFunc(func);
    }
    void SetAsstRequestCallBack(VnAsstRequestFunc func) override
    {
        m_callbacks.SetAsstRequestFunc(func);
    }
    void TimerExpired() override;
    void RxAsicData(const u8* bytes, u16 count) override;
    void RefFreqStatus(const VnRefFreqStatus& status) override;
    void EnablePowerSave(u8 on) override;
    void SetCpuUsage(u32 usage) override;
    bool StartRequest(VnRequest* request) override;
    bool StopRequest(VnRequest* request) override;
    bool StopAllRequests() override;
    bool SetAsstTime(const VnAsstTime& time) override;
    bool SetUtcTime(const VnUtcTime& time, u32 direction) override;
    bool SetGpsTime(const VnGpsTime& time, u32 direction) override;
    bool SetAsstPos(const VnAsstPos& pos) override;
    bool SetAsstEph(const VnAsstEph& eph) override;
    bool SetAsstAlm(const VnAsstAlm& alm) override;
    bool SetAsstIono(const VnAsstIono& iono) override;
    bool SetAsstUtc(const VnAsstUtc& utc) override;
    bool SetAsstAcq(const VnAsstAcq& acq) override;
    bool SetSensorData(i16 count, const VnSensorData* records) override;
    bool SetFixStatus(const VN_FIX_STATUS& fix) override;
    bool SetPpsSettings(u8 enable, i32 offsetUs, u32 width) override;
    void SetHostData(void* data) override { m_hostData = data; }
    void* GetHostData() override { return m_hostData; }

    // Passes the wake-up to the host, limited by the timer requests.
    void ArmWakeup(u32 ms);

    bool IsLoaded() const { return m_loaded != 0; }
    VnPosEng* GetPosEng() const { return m_posEng; }
    VnSettingsImpl* GetSettings() const { return m_settings; }
    VnPeEngineCallBacks& CallBacks() { return m_callbacks; }

private:
    // Loads when asked and possible; false (with the idle wake-up armed) when not loaded.
    // When loaded, refreshes the logger's time.
    bool Enter(bool load);
    // Runs the engine loop; the result of every call that did its work.
    bool Leave();
    enum LoadResult
    {
        kLoadDone,
        kLoadFailed,  // a component could not be allocated
        kLoadRefused, // the host's configure callback answered non-zero
    };

    void Load();
    LoadResult LoadComponents();
    // Destroys and frees whatever components exist; null-safe.
    void ReleaseComponents();
    void Stop();
    void RunLoop();
    void Rebuild();
    void RebuildForReset();
    void RebuildForRestart();
    VnLog* LogAt(VnLogLevel level) const;

    VnSettingsImpl* m_settings;
    VnEventPump* m_pump;
    VnPosEng* m_posEng;
    u8 m_loaded;
    VnComponentFactory m_factory;
    VnPeEngineCallBacks m_callbacks;
    u8 m_powerSave;
    i32 m_ppsOffsetUs;
    u32 m_ppsWidth;
    u8 m_ppsEnable;
    u32 m_cpuUsage;
    void* m_hostData;
    u8 m_inLoop;
    u8 m_loadBlocked; // set during a load and from Destroy on
    VnPeTimerReqs m_timerReqs;
    VnLog* m_log;
};

#endif // VNPE_ENGINE_IMPL_H
