#pragma once

// Doubles for the request starter and the components on top of it: engine requests that record
// how they were made and set up and let a test play the engine's callbacks, factories that make
// them, an engine that plays acceptance and release, and a HAL with recording NMEA processors.

#include "Navtask/MainLoopFakes.h"

#include "Navtask/Requests/RequestStarter.h"
#include "standins/logkit/Destinations.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace RequestFakes
{

using namespace Vantrel::Navtask;
using LoopFakes::Journal;

class FakeRequest : public VnRequest
{
public:
    explicit FakeRequest(const std::string& made) : made(made) {}
    ~FakeRequest() override = default;

    void SetNmeaCallBack(VnReqNmeaFunc f) override { nmea = f; }
    void SetFixCallBack(VnReqFixFunc f) override { fix = f; }
    void SetMeasCallBack(VnReqMeasFunc f) override { meas = f; }
    void SetCntinCallBack(VnReqCntinFunc) override {}
    void SetTimerCallBack(VnReqTimerFunc f) override { timer = f; }
    void SetFactTestCallBack(VnReqFactTestFunc f) override { factTest = f; }
    void SetReleaseCallBack(VnReqReleaseFunc f) override { release = f; }
    void SetStopCriteria(u32 validFix, u32 fixes, u16 timeout, u16 flag) override;
    void SetAccuracy(u32 accuracy) override
    {
        calls.push_back("SetAccuracy " + std::to_string(accuracy));
    }
    void SetNmeaRate(u16 rate) override { calls.push_back("SetNmeaRate " + std::to_string(rate)); }
    void SetUserData(void* data) override { user = data; }
    void* GetUserData() override { return user; }

    // The engine's side.
    void sendStatus(u32 code) { status(this, code); }
    void sendRelease();
    void sendNmea(const std::string& text);
    void sendFix(const VN_FIX_STATUS& record) { fix(this, &record); }

    std::string made; // the factory and its arguments
    std::vector<std::string> calls;
    VnReqStatusFunc status = nullptr;
    VnReqNmeaFunc nmea = nullptr;
    VnReqFixFunc fix = nullptr;
    VnReqMeasFunc meas = nullptr;
    VnReqTimerFunc timer = nullptr;
    VnReqFactTestFunc factTest = nullptr;
    VnReqReleaseFunc release = nullptr;
    VnReqSyncinTimeFunc syncinTime = nullptr;
    VnReqSyncinStatusFunc syncinStatus = nullptr;
    VnReqSyncinPulseFunc syncinPulse = nullptr;
    VnReqGpsDataFunc gpsData = nullptr;
    VnReqRqdAsstFunc rqdAsst = nullptr;
    void* user = nullptr;
    bool released = false;
};

// What the fake factories made, in order; they fail (status 3 with no request) while failing.
struct MadeRequests
{
    std::vector<std::unique_ptr<FakeRequest>> all;
    bool failing = false;
    FakeRequest& last() { return *all.back(); }
};
extern MadeRequests made;

const RequestFactories& fakeFactories();

// StartRequest accepts at once (status 0) unless told otherwise; StopRequest and
// StopAllRequests release.
class RequestEngine : public LoopFakes::FakeEngine
{
public:
    bool StartRequest(VnRequest* request) override;
    bool StopRequest(VnRequest* request) override;
    bool StopAllRequests() override;
    void SetCpuUsage(u32 level) override
    {
        journal->push_back("engine SetCpuUsage " + std::to_string(level));
    }
    bool acceptOnStart = true;
    std::vector<FakeRequest*> running;
};

class RecordingProcessor : public INmeaProcessor
{
public:
    RecordingProcessor(Journal& journal, std::uint32_t id) : journal(journal), id(id) {}
    Vantrel::SignalConnection connectNmea(const boost::shared_ptr<NmeaSignal::SlotType>&) override;
    Vantrel::SignalConnection
    connectFixStatus(const boost::shared_ptr<FixStatusSignal::SlotType>&) override;
    void onNmea(const char* text, std::int32_t length) override;
    void onFixStatus(const VN_FIX_STATUS& fix) override;

private:
    Journal& journal;
    std::uint32_t id;
};

// Journals "processor create <type> -> <id>", "processor <id> nmea <text>", "processor <id>
// fix <latitude>", "processor release <id>".
class ProcessorHal : public LoopFakes::FakeHal
{
public:
    explicit ProcessorHal(Journal& journal) : FakeHal(journal), journal(journal) {}
    boost::shared_ptr<INmeaProcessor> nmeaProcessor(std::uint32_t id) override;
    std::uint32_t createNmeaProcessor(const char* type) override;
    bool releaseNmeaProcessor(std::uint32_t id) override;
    bool makeNothing = false; // create answers NO_NMEA_PROCESSOR
    std::map<std::uint32_t, boost::shared_ptr<INmeaProcessor>> processors;

private:
    Journal& journal;
    std::uint32_t nextId = 0;
};

// A context with the fake HAL, engine and factories, slots and listeners cleared.
class RequestFixture : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;
    std::vector<std::string> journalStarting(const std::string& prefix) const;

    Journal journal;
    HostContext context;
    ProcessorHal* hal = nullptr;
    RequestEngine* engine = nullptr;
};

// The "vnl" channel's texts while the object lives.
class VnlCapture
{
public:
    VnlCapture();
    ~VnlCapture();
    std::vector<std::wstring> lines() const { return capture.lines(); }
    bool has(const std::wstring& text) const;

private:
    Vantrel::Logging::MemoryCapture capture;
};

} // namespace RequestFakes
