#pragma once

// Doubles for the main loop: an engine that records every call and lets a test script its
// reactions, a HAL that plays a list of host events and keeps the stored files in memory or on
// disk, and a chipset that records its writes. All share one journal of what happened in order.

#include "Navtask/Hal/IChipset.h"
#include "Navtask/Hal/IHalFactory.h"
#include "Navtask/Hal/IHalManager.h"
#include "Navtask/Hal/ReplacingFileStream.h"
#include "Navtask/HostCallbacks.h"
#include "Navtask/MainLoop.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace LoopFakes
{

using namespace Vantrel::Navtask;

using Journal = std::vector<std::string>;

class FakeChipset : public Hal::IChipset
{
public:
    explicit FakeChipset(Journal& journal) : journal(journal) {}
    Buffer currentBuffer() override { return Buffer(); }
    std::uint32_t lastReadSize() override { return 0; }
    HANDLE dataReadyEvent() override { return nullptr; }
    std::vector<std::vector<std::uint8_t>> writes;
    bool failWrites = false;

protected:
    void doReadInto(std::uint8_t*, std::uint32_t) override {}
    bool doReadWaiting() override { return false; }
    void doWrite(const std::uint8_t* bytes, std::uint32_t length) override;
    void doSetPinHigh(Hal::GpioPinId) override {}
    void doSetPinLow(Hal::GpioPinId) override {}
    void doNotifyDriver() override {}

private:
    Journal& journal;
};

class FakeHal : public IHalManager, public IHalFactory
{
public:
    using InputStream = IHalManager::InputStream;
    using OutputStream = IHalManager::OutputStream;

    explicit FakeHal(Journal& journal) : journal(journal) {}
    ~FakeHal() override;

    InputStream nvRamReader() override;
    OutputStream nvRamWriter() override;
    InputStream xeoReader() override;
    boost::shared_ptr<INmeaProcessor> nmeaProcessor(std::uint32_t) override { return {}; }
    void start() override;
    bool stop() override;
    void releaseNvRam() override;
    void releaseXeo() override;
    std::uint32_t createNmeaProcessor(const char*) override { return NO_NMEA_PROCESSOR; }
    bool releaseNmeaProcessor(std::uint32_t) override { return false; }
    // Journals "hal wait <ms>" and plays the next scripted event; once they are used up, a fatal
    // error ends the loop.
    void waitForEvents(NAVTASKRL_EVENT& event, std::uint32_t timeoutMs) override;
    void discardNvRam() override;
    void addTimingSample(std::uint32_t code, std::uint32_t bytes, std::int64_t) override;

    std::deque<boost::function<void(NAVTASKRL_EVENT&)>> script;
    boost::shared_ptr<FakeChipset> chipset; // given while started when haveChipset
    bool haveChipset = true;
    boost::function<void()> onStart; // may throw
    boost::function<void()> onStop;  // may throw
    // Stored files: absent when the pointer is empty.
    boost::shared_ptr<std::string> xeoFile;
    std::wstring nvPath; // the NV file on disk, behind a replacing stream

protected:
    boost::shared_ptr<Hal::IChipset> doChipset(const CorePointer&, const Bag&) override;

private:
    Journal& journal;
    boost::shared_ptr<void> held; // the open storage stream
    boost::shared_ptr<Hal::ReplacingFileStream> writer;
    bool started = false;
};

// Records every settings call as "settings <name> <values>".
class RecordingSettings : public VnSettings
{
public:
    explicit RecordingSettings(Journal& journal) : journal(journal) {}
    void SetRfType(u32 v) override { note("SetRfType", {v}); }
    void SetFreqPlan(u32 v) override { note("SetFreqPlan", {v}); }
    void SetRfAtt(u32 v) override { note("SetRfAtt", {v}); }
    void SetPadNum(u8 v) override { note("SetPadNum", {v}); }
    void SetHlvnRFSettings(u32 a, u8 b, u32 c) override { note("SetHlvnRFSettings", {a, b, c}); }
    void SetLogFacMask(u32 v) override { note("SetLogFacMask", {v}); }
    void SetLogPriMask(u32 v) override { note("SetLogPriMask", {v}); }
    void SetFeature1(u8 v) override { note("SetFeature1", {v}); }
    void SetFeature2(u8 v) override { note("SetFeature2", {v}); }
    void SetFeature4(u8 v) override { note("SetFeature4", {v}); }
    void SetFeature8(u8 v) override { note("SetFeature8", {v}); }
    void SetFarStartSettings(u8 e, u32 a, u32 b, u32 c, u32 d) override
    {
        note("SetFarStartSettings", {e, a, b, c, d});
    }
    void SetNvWritePeriod(u32 v) override { note("SetNvWritePeriod", {v}); }
    void SetXeoKey(const u8*, const u8*) override { note("SetXeoKey", {}); }

private:
    void note(const char* name, std::initializer_list<std::uint32_t> values);
    Journal& journal;
};

struct EngineScript
{
    boost::function<void(VnEngine*)> onTimer;
    boost::function<void(VnEngine*)> onStopAll;
    boost::function<void(VnEngine*)> onDestroy;
    boost::function<void(VnEngine*, const u8*, u16)> onRx;
};

class FakeEngine : public VnEngine
{
public:
    // The createEngine seam: records the callbacks and the engine made last.
    static VnEngine* Create(VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                            VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite, VnNvReadFunc nvRead,
                            VnNvWriteFunc nvWrite, VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc,
                            VnMemFreeFunc memFree);
    static VnEngine* CreateFails(VnConfigureFunc, VnEngineStoppedFunc, VnTimeMsFunc,
                                 VnChipWriteFunc, VnNvReadFunc, VnNvWriteFunc, VnXeoReadFunc,
                                 VnMemAllocFunc, VnMemFreeFunc);

    static Journal* journal;    // where every engine call goes
    static EngineScript script; // reactions of the next engine
    static FakeEngine* last;

    void Destroy(VnMemFreeFunc) override;
    void SetTimeUsCallBack(VnTimeUsFunc f) override
    {
        note("SetTimeUsCallBack");
        timeUs = f;
    }
    void SetLogCallBack(VnLogOutputFunc f) override
    {
        note("SetLogCallBack");
        log = f;
    }
    void SetWakeupCallBack(VnWakeupFunc f) override
    {
        note("SetWakeupCallBack");
        wakeup = f;
    }
    void SetFreqUpdateCallBack(VnFreqUpdateFunc f) override
    {
        note("SetFreqUpdateCallBack");
        freq = f;
    }
    void SetAsstRequestCallBack(VnAsstRequestFunc f) override
    {
        note("SetAsstRequestCallBack");
        asst = f;
    }
    void TimerExpired() override;
    void RxAsicData(const u8* bytes, u16 count) override;
    void RefFreqStatus(const VnRefFreqStatus&) override { note("RefFreqStatus"); }
    void EnablePowerSave(u8 on) override { note("EnablePowerSave " + std::to_string(on)); }
    void SetCpuUsage(u32) override { note("SetCpuUsage"); }
    bool StartRequest(VnRequest*) override
    {
        note("StartRequest");
        return true;
    }
    bool StopRequest(VnRequest*) override
    {
        note("StopRequest");
        return true;
    }
    bool StopAllRequests() override;
    bool SetAsstTime(const VnAsstTime&) override { return noteTrue("SetAsstTime"); }
    bool SetUtcTime(const VnUtcTime&, u32) override { return noteTrue("SetUtcTime"); }
    bool SetGpsTime(const VnGpsTime&, u32) override { return noteTrue("SetGpsTime"); }
    bool SetAsstPos(const VnAsstPos&) override { return noteTrue("SetAsstPos"); }
    bool SetAsstEph(const VnAsstEph&) override { return noteTrue("SetAsstEph"); }
    bool SetAsstAlm(const VnAsstAlm&) override { return noteTrue("SetAsstAlm"); }
    bool SetAsstIono(const VnAsstIono&) override { return noteTrue("SetAsstIono"); }
    bool SetAsstUtc(const VnAsstUtc&) override { return noteTrue("SetAsstUtc"); }
    bool SetAsstAcq(const VnAsstAcq&) override { return noteTrue("SetAsstAcq"); }
    bool SetSensorData(i16, const VnSensorData*) override { return noteTrue("SetSensorData"); }
    bool SetFixStatus(const VN_FIX_STATUS&) override { return noteTrue("SetFixStatus"); }
    bool SetPpsSettings(u8 enable, i32 offset, u32 width) override;
    void SetHostData(void* data) override
    {
        note("SetHostData");
        hostData = data;
    }
    void* GetHostData() override { return hostData; } // not journalled: every callback asks

    // Loads the engine the way the real one does on its first call: the configure callback, and
    // on failure the engine-stopped callback with 1. Then the wake-up callback, as every call ends.
    bool loadAndRun();

    VnConfigureFunc configure = nullptr;
    VnEngineStoppedFunc stopped = nullptr;
    VnTimeMsFunc timeMs = nullptr;
    VnChipWriteFunc chipWrite = nullptr;
    VnNvReadFunc nvRead = nullptr;
    VnNvWriteFunc nvWrite = nullptr;
    VnXeoReadFunc xeoRead = nullptr;
    VnMemAllocFunc memAlloc = nullptr;
    VnMemFreeFunc memFree = nullptr;
    VnTimeUsFunc timeUs = nullptr;
    VnLogOutputFunc log = nullptr;
    VnWakeupFunc wakeup = nullptr;
    VnFreqUpdateFunc freq = nullptr;
    VnAsstRequestFunc asst = nullptr;
    void* hostData = nullptr;
    EngineScript reactions;
    std::unique_ptr<RecordingSettings> settings;
    bool loaded = false;
    u32 nextWakeMs = 250; // what each interface call hands the wake-up callback

private:
    void note(const std::string& what) { journal->push_back("engine " + what); }
    bool noteTrue(const std::string& what)
    {
        note(what);
        return true;
    }
};

// The events a scripted HAL plays.
boost::function<void(NAVTASKRL_EVENT&)> event(std::uint32_t code, const void* data = nullptr,
                                              std::uint16_t length = 0);
boost::function<void(NAVTASKRL_EVENT&)> throwing(boost::function<void()> thrower);

} // namespace LoopFakes
