// The host's only entry into the positioning engine. The host creates one engine with its nine
// callbacks, installs the others through the setters, and then calls it from one thread only.
// Every host function but the two memory functions receives the engine first; the host finds
// its own state through GetHostData.
#ifndef VNENGINE_H
#define VNENGINE_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnpe_host_records.h"

class VnEngine;
class VnSettings;
class VnRequest;
class VnNvStorageReader;
class VnXEOFileReader;
struct VnPeRqdAsstData;

typedef u16 (*VnConfigureFunc)(VnEngine* engine, VnSettings* settings); // 0 = success
typedef void (*VnEngineStoppedFunc)(VnEngine* engine, u32 reason);      // VnStopReason
typedef u32 (*VnTimeMsFunc)(VnEngine* engine);
typedef u32 (*VnTimeUsFunc)(VnEngine* engine);
typedef void (*VnChipWriteFunc)(VnEngine* engine, const u8* bytes, u16 count);
typedef void (*VnWakeupFunc)(VnEngine* engine, u32 ms, u32 zero, u8 wakeFlag);
typedef void (*VnLogOutputFunc)(VnEngine* engine, const char* text);
typedef i16 (*VnFreqUpdateFunc)(VnEngine* engine, u32 code);
typedef void (*VnAsstRequestFunc)(VnEngine* engine, const VnPeRqdAsstData* required);
typedef void (*VnNvReadFunc)(VnEngine* engine, VnNvStorageReader* reader);
typedef void (*VnNvWriteFunc)(VnEngine* engine, u32 phase, const u8* bytes, i16 count);
typedef void (*VnXeoReadFunc)(VnEngine* engine, VnXEOFileReader* reader);

// Reference-frequency update codes passed to the frequency-update function.
enum VnFreqUpdateCode
{
    VN_STARTHOLD = 0,
    VN_BREAKHOLD = 1,
    VN_FREQ_REQUEST = 2,
    VN_FREQ_FORCE = 3,
    VN_FREQ_QUERY = 4,
    VN_FREQ_OFF = 5,
};

class VnEngine
{
public:
    // Null when the engine object cannot be allocated. Nothing is loaded yet.
    static VnEngine* Create(VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                            VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite, VnNvReadFunc nvRead,
                            VnNvWriteFunc nvWrite, VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc,
                            VnMemFreeFunc memFree);

    // Stops a loaded engine normally, releases every request it still holds, frees it.
    virtual void Destroy(VnMemFreeFunc memFree) = 0;
    virtual void SetTimeUsCallBack(VnTimeUsFunc func) = 0;
    virtual void SetLogCallBack(VnLogOutputFunc func) = 0;
    virtual void SetWakeupCallBack(VnWakeupFunc func) = 0;
    virtual void SetFreqUpdateCallBack(VnFreqUpdateFunc func) = 0;
    virtual void SetAsstRequestCallBack(VnAsstRequestFunc func) = 0;
    virtual void TimerExpired() = 0;
    virtual void RxAsicData(const u8* bytes, u16 count) = 0;
    virtual void RefFreqStatus(const VnRefFreqStatus& status) = 0;
    virtual void EnablePowerSave(u8 on) = 0;
    virtual void SetCpuUsage(u32 usage) = 0; // non-zero normal, 0 low
    // The engine owns the request from here on: it releases and frees it in every outcome.
    virtual bool StartRequest(VnRequest* request) = 0;
    virtual bool StopRequest(VnRequest* request) = 0;
    virtual bool StopAllRequests() = 0;
    virtual bool SetAsstTime(const VnAsstTime& time) = 0;
    virtual bool SetUtcTime(const VnUtcTime& time, u32 direction) = 0;
    virtual bool SetGpsTime(const VnGpsTime& time, u32 direction) = 0; // 1 downlink
    virtual bool SetAsstPos(const VnAsstPos& pos) = 0;
    virtual bool SetAsstEph(const VnAsstEph& eph) = 0;
    virtual bool SetAsstAlm(const VnAsstAlm& alm) = 0;
    virtual bool SetAsstIono(const VnAsstIono& iono) = 0;
    virtual bool SetAsstUtc(const VnAsstUtc& utc) = 0;
    virtual bool SetAsstAcq(const VnAsstAcq& acq) = 0;
    virtual bool SetSensorData(i16 count, const VnSensorData* records) = 0;
    virtual bool SetFixStatus(const VN_FIX_STATUS& fix) = 0;
    virtual bool SetPpsSettings(u8 enable, i32 offsetUs, u32 width) = 0;
    virtual void SetHostData(void* data) = 0;
    virtual void* GetHostData() = 0;

protected:
    virtual ~VnEngine() {}
};

#endif // VNENGINE_H
