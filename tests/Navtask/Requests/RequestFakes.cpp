/*
 * Fakes for the request tests: request factories that record what each request was made with, an
 * engine that journals and drives those requests, a HAL whose NMEA processors journal what reaches
 * them, a fixture that wires them to a host context, and a capture of the "vnl" log channel. A
 * factory result goes to the engine, which adds an "engine ..." line to the shared journal; the
 * HAL adds "processor ..." lines to the same journal, so one list shows the order of both. Made
 * requests outlive the calls that handed them out and are cleared only by each fixture's SetUp.
 */
#include "Navtask/Requests/RequestFakes.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/HalControl.h"
#include "Navtask/Requests/RequestListeners.h"

#include <algorithm>

namespace RequestFakes
{

// Owns every request the fake factories made, oldest first; the unique_ptr elements keep each
// FakeRequest at a fixed address while the vector grows, so the raw pointers given to the engine
// stay valid until the list is cleared.
MadeRequests made;

namespace
{

// Puts a space before each value, so {40, 25, 0} gives " 40 25 0" and a journal line reads
// "singleShot 40 25 0".
std::string words(std::initializer_list<long long> values)
{
    std::string text;
    for (long long v : values)
    {
        text += " " + std::to_string(v);
    }
    return text;
}

// When made.failing is set, the fake reports VN_REQ_STATUS_NO_ROOM through the status callback
// with a null request and returns null, so the caller sees both kinds of refusal; otherwise the
// request is stored and its status callback kept.
FakeRequest* make(const std::string& what, VnReqStatusFunc status)
{
    if (made.failing)
    {
        if (status)
        {
            status(nullptr, VN_REQ_STATUS_NO_ROOM);
        }
        return nullptr;
    }
    made.all.push_back(std::make_unique<FakeRequest>(what));
    made.last().status = status;
    return &made.last();
}

VnRequest* periodic(u32 period, VnReqStatusFunc status, VnMemAllocFunc, VnMemFreeFunc)
{
    return make("periodic" + words({period}), status);
}
VnRequest* singleShot(u16 timeout, u32 accuracy, u16 age, VnReqStatusFunc status, VnMemAllocFunc,
                      VnMemFreeFunc)
{
    return make("singleShot" + words({timeout, accuracy, age}), status);
}
VnRequest* measSingleShot(u16 timeout, u32 accuracy, VnReqStatusFunc status, VnReqMeasFunc meas,
                          VnMemAllocFunc, VnMemFreeFunc)
{
    // Callbacks are stored only on a request that was made; on refusal r is null and nothing is
    // touched.
    FakeRequest* r = make("measSingleShot" + words({timeout, accuracy}), status);
    if (r)
    {
        r->meas = meas;
    }
    return r;
}
VnRequest* measPeriodic(u32 period, VnReqStatusFunc status, VnReqMeasFunc meas, VnMemAllocFunc,
                        VnMemFreeFunc)
{
    FakeRequest* r = make("measPeriodic" + words({period}), status);
    if (r)
    {
        r->meas = meas;
    }
    return r;
}
VnRequest* collectEph(VnReqStatusFunc status, VnMemAllocFunc, VnMemFreeFunc)
{
    return make("collectEph", status);
}
VnRequest* queryCntin(VnReqStatusFunc status, VnMemAllocFunc, VnMemFreeFunc)
{
    return make("queryCntin", status);
}
VnRequest* querySyncin(u16 timeout, VnReqSyncinTimeFunc time, VnReqSyncinStatusFunc event,
                       VnReqSyncinPulseFunc pulse, VnReqStatusFunc status, VnMemAllocFunc,
                       VnMemFreeFunc)
{
    FakeRequest* r = make("querySyncin" + words({timeout}), status);
    if (r)
    {
        r->syncinTime = time;
        r->syncinStatus = event;
        r->syncinPulse = pulse;
    }
    return r;
}
VnRequest* timer(u32 id, u32 period, VnReqTimerFunc timerFunc, VnReqStatusFunc status,
                 VnMemAllocFunc, VnMemFreeFunc)
{
    FakeRequest* r = make("timer" + words({id, period}), status);
    if (r)
    {
        r->timer = timerFunc;
    }
    return r;
}
VnRequest* factoryTest(u16 prn, u32 items, u32 mode, u16 duration, u16 averaging,
                       VnReqStatusFunc status, VnMemAllocFunc, VnMemFreeFunc)
{
    return make("factoryTest" + words({prn, items, mode, duration, averaging}), status);
}
VnRequest* queryRqdAsst(VnReqStatusFunc status, VnMemAllocFunc, VnMemFreeFunc,
                        VnReqRqdAsstFunc rqdAsst)
{
    FakeRequest* r = make("queryRqdAsst", status);
    if (r)
    {
        r->rqdAsst = rqdAsst;
    }
    return r;
}
VnRequest* queryGpsData(u32 mask, VnReqStatusFunc status, VnReqGpsDataFunc data, VnMemAllocFunc,
                        VnMemFreeFunc)
{
    FakeRequest* r = make("queryGpsData" + words({mask}), status);
    if (r)
    {
        r->gpsData = data;
    }
    return r;
}

} // namespace

// Records the call in the form the tests expect, for example "SetStopCriteria 4464 20 1 65535".
void FakeRequest::SetStopCriteria(u32 validFix, u32 fixes, u16 timeout, u16 flag)
{
    calls.push_back("SetStopCriteria" + words({validFix, fixes, timeout, flag}));
}

// The flag is set even when no release callback was registered, so a test can see the release
// either way.
void FakeRequest::sendRelease()
{
    released = true;
    if (release)
    {
        release(this);
    }
}

void FakeRequest::sendNmea(const std::string& text)
{
    nmea(this, text.data(), static_cast<i16>(text.size()));
}

const RequestFactories& fakeFactories()
{
    // Aggregate order must match the fields of RequestFactories; the static gives every caller the
    // same table with a lifetime that outlasts any context pointing at it.
    static const RequestFactories factories = {
        &periodic,    &singleShot, &measSingleShot, &measPeriodic, &collectEph,   &queryCntin,
        &querySyncin, &timer,      &factoryTest,    &queryRqdAsst, &queryGpsData,
    };
    return factories;
}

// Always succeeds; with acceptOnStart the ACCEPTED status reaches the request's callback before
// StartRequest returns.
bool RequestEngine::StartRequest(VnRequest* request)
{
    FakeRequest* r = static_cast<FakeRequest*>(request);
    journal->push_back("engine StartRequest " + r->made);
    running.push_back(r);
    if (acceptOnStart)
    {
        r->sendStatus(VN_REQ_STATUS_ACCEPTED);
    }
    return true;
}

bool RequestEngine::StopRequest(VnRequest* request)
{
    FakeRequest* r = static_cast<FakeRequest*>(request);
    journal->push_back("engine StopRequest " + r->made);
    // Removes every copy of the pointer, then releases the request whether or not it was running.
    running.erase(std::remove(running.begin(), running.end(), r), running.end());
    r->sendRelease();
    return true;
}

bool RequestEngine::StopAllRequests()
{
    journal->push_back("engine StopAllRequests");
    std::vector<FakeRequest*> stopping;
    // Swapping first empties running before any release callback runs, so a callback that starts
    // or stops a request works on the new list and not on the one being walked.
    stopping.swap(running);
    for (FakeRequest* r : stopping)
    {
        r->sendRelease();
    }
    return true;
}

Vantrel::SignalConnection
RecordingProcessor::connectNmea(const boost::shared_ptr<NmeaSignal::SlotType>&)
{
    // Returns an empty connection, so nothing ever arrives through the signals; tests call onNmea
    // and onFixStatus directly.
    return Vantrel::SignalConnection{nullptr, nullptr};
}

Vantrel::SignalConnection
RecordingProcessor::connectFixStatus(const boost::shared_ptr<FixStatusSignal::SlotType>&)
{
    return Vantrel::SignalConnection{nullptr, nullptr};
}

void RecordingProcessor::onNmea(const char* text, std::int32_t length)
{
    journal.push_back("processor " + std::to_string(id) + " nmea " + std::string(text, length));
}

void RecordingProcessor::onFixStatus(const VN_FIX_STATUS& fix)
{
    // Only the whole-number part of the latitude is journaled, so 12.9 shows as 12.
    journal.push_back("processor " + std::to_string(id) + " fix " +
                      std::to_string(static_cast<int>(fix.latitude)));
}

boost::shared_ptr<INmeaProcessor> ProcessorHal::nmeaProcessor(std::uint32_t id)
{
    auto found = processors.find(id);
    if (found == processors.end())
    {
        // An id never created or already released, such as 0 after releaseNmeaProcessor(0), throws
        // instead of returning null.
        throw Hal::HalException(Hal::HAL_ERROR_NOT_FOUND, 0);
    }
    return found->second;
}

std::uint32_t ProcessorHal::createNmeaProcessor(const char* type)
{
    // makeNothing lets a test see a creation that yields no processor, journaled as "-> none".
    if (makeNothing)
    {
        journal.push_back(std::string("processor create ") + type + " -> none");
        return NO_NMEA_PROCESSOR;
    }
    // Ids count up from nextId and are never reused, so after ids 0 and 1 are released the next
    // processor is 2.
    std::uint32_t id = nextId++;
    processors[id] = boost::shared_ptr<INmeaProcessor>(new RecordingProcessor(journal, id));
    journal.push_back(std::string("processor create ") + type + " -> " + std::to_string(id));
    return id;
}

bool ProcessorHal::releaseNmeaProcessor(std::uint32_t id)
{
    // The release is journaled even for an unknown id; the return value tells whether one was
    // removed.
    journal.push_back("processor release " + std::to_string(id));
    return processors.erase(id) != 0;
}

void RequestFixture::SetUp()
{
    made.all.clear();
    made.failing = false;
    LoopFakes::FakeEngine::journal = &journal;
    hal = new ProcessorHal(journal);
    // The context takes the HAL's settings before the engine gets the context, so the engine's
    // host data already reaches this HAL.
    context.halSettings = &hal->halSettings();
    engine = new RequestEngine;
    engine->SetHostData(&context);
    context.requestFactories = &fakeFactories();
    clearTaskSlots(context);
    clearListeners(context);
    // Cleared last, so lines written while setting up never reach a test's checks.
    journal.clear();
}

void RequestFixture::TearDown()
{
    engine->Destroy(nullptr);
    // The HAL is found again through the context, so TearDown needs context.halSettings still set
    // from SetUp; it is nulled afterwards.
    delete &halOf(context);
    context.halSettings = nullptr;
}

std::vector<std::string> RequestFixture::journalStarting(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (const std::string& line : journal)
    {
        // A prefix test: the line matches when its first prefix.size() characters equal prefix.
        if (line.compare(0, prefix.size(), prefix) == 0)
        {
            lines.push_back(line);
        }
    }
    return lines;
}

VnlCapture::VnlCapture()
{
    using namespace Vantrel;
    Logging::Kit& kit = Logging::Kit::instance();
    // Starting from a reset kit, only the "vnl" channel is switched on, at info level, with the
    // capture as its destination; ending the startup cache makes later lines go straight to the
    // capture.
    kit.reset();
    Navtask::vnlLog();
    kit.setLevel("*", Logging::levelOff);
    kit.setLevel("vnl", Navtask::LogLevel::info);
    kit.addDestination("vnl", 100, capture.destination());
    kit.endStartupCache();
}

VnlCapture::~VnlCapture()
{
    // The reset leaves the next test with a kit that has no capture attached.
    Vantrel::Logging::Kit::instance().reset();
}

bool VnlCapture::has(const std::wstring& text) const
{
    std::vector<std::wstring> all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
}

} // namespace RequestFakes
