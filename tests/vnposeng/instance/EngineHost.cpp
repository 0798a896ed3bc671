/*
 * Test support that stands in for an engine's host and its instance members, so that tests can
 * drive a real engine and check what it calls. HostFns are the host's plain functions. They route
 * every engine callback to the current fixture's FakeHost and HostCalls through static pointers
 * that the fixture sets. ReqLog tags each request with an integer id and logs its status, timer
 * and release callbacks as strings. RecordingMembers hands the instance one Parts object for every
 * member interface, plus a HoldingReqSm-based request machine, and notes each call. EngineHostTest
 * creates an engine over all of these and destroys it before the members it was built from.
 */
#include "EngineHost.h"

#include <algorithm>

#include "support/engine/IdleMeIf.h"
#include "support/engine/NvFile.h"
#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace VnTest
{

// These statics hold one fixture's objects at a time, and every HostFns call dereferences them.
// The fixture constructor must set them before the engine can call back.
FakeHost* HostFns::host = nullptr;
HostCalls* HostFns::calls = nullptr;
// The list is shared by every request and outlives each fixture, so the fixture constructor clears
// it.
std::vector<std::string> ReqLog::events;

u16 HostFns::configure(VnEngine* engine, VnSettings* settings)
{
    ++calls->configureCalls;
    calls->events.push_back("configure");
    // With settingsLogAll set, every facility and priority bit is turned on before the test's own
    // settings are applied.
    if (calls->settingsLogAll)
    {
        settings->SetLogFacMask(0xFFFFFFFFu);
        settings->SetLogPriMask(0xFF);
    }
    if (calls->freqPlan >= 0)
    {
        settings->SetFreqPlan(static_cast<u32>(calls->freqPlan));
    }
    // Any key other than exactly 16 bytes is ignored. A 16-byte key is passed as two 8-byte halves
    // starting at key and key + 8.
    if (calls->xeoKey.size() == 16)
    {
        const u8* key = reinterpret_cast<const u8*>(calls->xeoKey.data());
        settings->SetXeoKey(key, key + 8);
    }
    // The hook runs after the settings above are applied, so code that calls back into the engine
    // sees them, and it runs before the result is returned.
    if (calls->duringConfigure)
    {
        calls->duringConfigure(engine);
    }
    return calls->configureResult;
}

void HostFns::stopped(VnEngine* engine, u32 reason)
{
    // The event is recorded and the test hook runs before FakeHost learns of the stop, so the hook
    // sees the host as it was before the stop.
    calls->events.push_back("stopped:" + std::to_string(reason));
    if (calls->duringStopped)
    {
        calls->duringStopped(engine, reason);
    }
    host->EngineStopped(reason);
}

u32 HostFns::timeMs(VnEngine*)
{
    return host->GetTimeMs();
}

void HostFns::chipWrite(VnEngine*, const u8* bytes, u16 count)
{
    host->WriteAsic(bytes, count);
}

void HostFns::nvRead(VnEngine* engine, VnNvStorageReader* reader)
{
    ++calls->nvReads;
    // NV contents come only from a current NvFile. Without one, the read is counted but the reader
    // gets no data.
    if (NvFile::Current())
    {
        NvFile::Read(engine, reader);
    }
}

void HostFns::nvWrite(VnEngine* engine, u32 phase, const u8* bytes, i16 count)
{
    // FakeHost records every NV write whether or not an NvFile is current.
    host->NvWrite(phase, bytes, count);
    if (NvFile::Current())
    {
        NvFile::Write(engine, phase, bytes, count);
    }
}

void HostFns::xeoRead(VnEngine*, VnXEOFileReader* reader)
{
    ++calls->xeoReads;
    const u8* bytes = reinterpret_cast<const u8*>(calls->xeoFile.data());
    // The file is fed in slices of at most 100 bytes. For example, 250 bytes arrive as 100, 100
    // and 50. An empty file feeds nothing but still counts as a read.
    for (size_t at = 0; at < calls->xeoFile.size(); at += 100)
    {
        reader->FeedXeoData(bytes + at,
                            static_cast<u32>(std::min<size_t>(100, calls->xeoFile.size() - at)));
    }
}

void HostFns::log(VnEngine*, const char* text)
{
    host->LogOutput(text);
}

void HostFns::wakeup(VnEngine*, u32 ms, u32, u8 flag)
{
    host->SetWakeupTimer(ms, flag);
}

namespace
{
std::string idOf(VnRequest* r)
{
    // A null request is logged as "null" instead of being dereferenced.
    if (!r)
    {
        return "null";
    }
    // The id is whatever integer tag stored as the user data. An untagged request therefore shows
    // the raw user-data value.
    return std::to_string(reinterpret_cast<intptr_t>(r->GetUserData()));
}
} // namespace

void ReqLog::status(VnRequest* r, u32 status)
{
    events.push_back("status:" + idOf(r) + ":" + std::to_string(status));
}

void ReqLog::release(VnRequest* r)
{
    events.push_back("release:" + idOf(r));
}

void ReqLog::timer(VnRequest* r, u32)
{
    events.push_back("timer:" + idOf(r));
}

VnRequest* ReqLog::tag(VnRequest* r, int id)
{
    r->SetUserData(reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    // Setting the release callback here means every tagged request logs "release:<id>" when it is
    // freed.
    r->SetReleaseCallBack(&ReqLog::release);
    return r;
}

// Recording members ------------------------------------------------------------------------

struct RecordingMembers::Parts : VnPeTimeIf,
                                 VnPeNvIf,
                                 VnPeAsstIf,
                                 VnPeMsmtIf,
                                 VnPeCntinIf,
                                 VnPeDrIf,
                                 VnTest::IdleMeIf
{
    RecordingMembers* o;
    explicit Parts(RecordingMembers* owner) : o(owner) {}

    // Each getter reads the owner's fields at the moment of the call, so a test can change its
    // answers between engine steps.
    bool NeedsReset() const override { return o->reset; }
    bool IsTimeValid() const override { return o->timeValid; }
    u32 GetCurrentLms() const override { return 0; }
    u32 GetGpsTime(u32, VnGpsTime* out) const override
    {
        out->week = 2000;
        out->ms = 1000;
        // The output time is always filled in. Only the return code shows whether it counts: 0
        // when time is valid, all bits set otherwise.
        return o->timeValid ? 0 : 0xFFFFFFFFu;
    }
    u32 GetPreciseGpsTime(u32 lms, VnGpsTime* out, f64* correction) const override
    {
        *correction = 0.0;
        // The correction is always zero, and the time and validity come from GetGpsTime.
        return GetGpsTime(lms, out);
    }
    void SetCurentAsicLms(u32 ms) override
    {
        o->note("time.SetCurentAsicLms:" + std::to_string(ms));
    }
    void SetStartingAsicLms(u32, u32, u16, u8) override { o->note("time.SetStartingAsicLms"); }
    void SetRtcByte(u8) override { o->note("time.SetRtcByte"); }
    void SetDataSubFrmMeas(const VnNavSubFrame&) override
    {
        o->note("time.SetDataSubFrmMeas");
        // With subframeGivesTime set, the first subframe makes IsTimeValid and GetGpsTime report
        // valid time from then on.
        if (o->subframeGivesTime)
        {
            o->timeValid = true;
        }
    }

    void WriteNow() override { o->note("nv.WriteNow"); }
    void SetDataToIgnore(u32 mask) override
    {
        o->note("nv.SetDataToIgnore:" + std::to_string(mask));
    }
    VnNvStorageReader* BeginRead() override
    {
        o->note("nv.BeginRead");
        return reinterpret_cast<VnNvStorageReader*>(this);
    }
    u32 EndRead() override
    {
        o->note("nv.EndRead");
        return 7;
    }
    u32 Status() override { return o->nvStatus; }

    bool GetAsstEph(u32 index, VnAsstEph& eph) override
    {
        eph.svIndex = index;
        // The slot is always stamped with the index, but only PRNs in ephPrns report an ephemeris
        // as present.
        return o->ephPrns.IsMember(index);
    }
    bool GetAsstAlm(u32, VnAsstAlm&) override { return false; }
    void TakeLoadedNv() override { o->note("asst.TakeLoadedNv"); }
    void ParseSubFrame(const VnNavSubFrame&) override { o->note("asst.ParseSubFrame"); }
    bool GetLla(f64 lla[3]) override
    {
        lla[0] = 48.5;
        lla[1] = 11.25;
        lla[2] = 500;
        // The position values are always written, and hasPosition alone decides whether the caller
        // should use them.
        return o->hasPosition;
    }
    void SetWaasData(const VnMeWaasMsg&, const f32* latLon) override
    {
        // A null latLon is recorded as "nopos". Otherwise the two values are joined with a comma.
        o->note(latLon ? "asst.SetWaasData:" + std::to_string(latLon[0]) + "," +
                             std::to_string(latLon[1])
                       : std::string("asst.SetWaasData:nopos"));
    }
    VnXEOFileReader* BeginXeoRead(f64 seconds) override
    {
        o->note("asst.BeginXeoRead:" + std::to_string(static_cast<long long>(seconds)));
        return reinterpret_cast<VnXEOFileReader*>(this);
    }
    u32 EndXeoRead() override
    {
        o->note("asst.EndXeoRead");
        return 0;
    }

    void SetMeas(const VnMeas&, u32 limit) override
    {
        o->note("msmt.SetMeas:" + std::to_string(limit));
    }
    u32 EpochAsicMs(const VnMeas&) override { return 4242; }

    void RefFreqStatus(const VnRefFreqStatus& s) override
    {
        o->note("cntin.RefFreqStatus:" + std::to_string(s.status));
    }
    void SetCntinMeas(u32, f64, f64) override { o->note("cntin.SetCntinMeas"); }

    void SetSensorData(i16 count, const VnSensorData*) override
    {
        o->note("dr.SetSensorData:" + std::to_string(count));
    }

    void ProcessAsicData(const u8*, i16 count) override
    {
        o->note("me.ProcessAsicData:" + std::to_string(count));
    }
    void SetUserDynamics(u16 code, f32 accel) override
    {
        o->note("me.SetUserDynamics:" + std::to_string(code) + ":" + std::to_string(accel));
    }
};

// Parts keeps a back-pointer to this object, and the request machine's owner is set here, because
// every note from either one lands in calls.
RecordingMembers::RecordingMembers() : parts_(new Parts(this))
{
    reqSm.owner = this;
}

RecordingMembers::~RecordingMembers()
{
    // The instance's members point into parts_, so the engine must be destroyed before this
    // object. The fixture destructor keeps that order.
    delete parts_;
}

void RecordingMembers::Build(VnPosEng&, VnPeMembers& m)
{
    note("build");
    // One Parts object serves the assistance, time, measurement, NV, CNTIN and DR slots. Their
    // calls differ only in the recorded prefix.
    m.asst = parts_;
    m.time = parts_;
    m.msmt = parts_;
    m.reqSm = &reqSm;
    m.nv = parts_;
    m.cntin = parts_;
    m.dr = parts_;
}

void RecordingMembers::Tear(VnPeMembers& m)
{
    note("tear");
    // Clearing reset here means a rebuilt instance's time manager stops asking for a reset.
    reset = false;
    if (assertInTear)
    {
        // The assertion comes before the held requests are stopped and the members are cleared.
        VnAssertFailed("recording_members", __LINE__);
    }
    reqSm.StopAllRequests();
    // Resetting the block leaves the instance with no pointers into parts_ or reqSm after
    // teardown.
    m = VnPeMembers();
}

VnMeIf* RecordingMembers::CreateMeasEng(VnEventPump*, VnPeIf* pe, VnCallBacks*)
{
    note("CreateMeasEng");
    // The instance pointer is recorded even when no measurement engine is supplied.
    peIf = pe;
    return withMeasEng ? parts_ : nullptr;
}

void RecordingMembers::DestroyMeasEng(VnMeIf*, VnCallBacks*)
{
    note("DestroyMeasEng");
}

bool RecordingMembers::called(const std::string& call) const
{
    return indexOf(call) >= 0;
}

int RecordingMembers::count(const std::string& call) const
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

int RecordingMembers::indexOf(const std::string& call) const
{
    auto it = std::find(calls.begin(), calls.end(), call);
    // The position of the first match, or -1 when the call was never noted. called is true only
    // for a non-negative result.
    return it == calls.end() ? -1 : static_cast<int>(it - calls.begin());
}

void RecordingMembers::ReqSm::StartRequest(VnRequest* request)
{
    owner->note("reqSm.StartRequest");
    // The call is noted before the holding machine acts, so it is recorded even when the request
    // is refused for lack of room.
    HoldingReqSm::StartRequest(request);
}

void RecordingMembers::ReqSm::StopRequest(VnRequest* request)
{
    owner->note("reqSm.StopRequest");
    HoldingReqSm::StopRequest(request);
}

void RecordingMembers::ReqSm::TakeInputs(VnPeReqSmInputs& inputs)
{
    // The base class copies the pending block and empties its own list. The test's ephemeris set
    // then replaces the block's set.
    HoldingReqSm::TakeInputs(inputs);
    inputs.ephPrns = owner->ephPrns;
    inputs.ephPrns.Add(9); // named by the machine, not held by the store: left out
}

void RecordingMembers::ReqSm::NewMeas(u32 cpu)
{
    owner->note("reqSm.NewMeas:" + std::to_string(cpu));
}

void RecordingMembers::ReqSm::SetDataSubFrame(const VnNavSubFrame&)
{
    owner->note("reqSm.SetDataSubFrame");
}

void RecordingMembers::ReqSm::MeIsOn()
{
    owner->note("reqSm.MeIsOn");
}

void RecordingMembers::ReqSm::MeIsOff()
{
    owner->note("reqSm.MeIsOff");
}

void RecordingMembers::ReqSm::AsicDead()
{
    owner->note("reqSm.AsicDead");
}

void RecordingMembers::ReqSm::ClearWakeFlag()
{
    owner->note("reqSm.ClearWakeFlag");
}

void RecordingMembers::ReqSm::NoteNvRead(bool read)
{
    owner->note(std::string("pfm.NvRead:") + (read ? "1" : "0"));
}

void RecordingMembers::ReqSm::NoteXeoRead(bool read)
{
    owner->note(std::string("pfm.XeoRead:") + (read ? "1" : "0"));
}

void RecordingMembers::ReqSm::RefFreqStatus(const VnRefFreqStatus& s)
{
    owner->note("reqSm.RefFreqStatus:" + std::to_string(s.status));
}

void RecordingMembers::ReqSm::EnablePowerSave(u8 on)
{
    owner->note("reqSm.EnablePowerSave:" + std::to_string(on));
}

void RecordingMembers::ReqSm::SetPpsAiding(u8 enable, i32 offset, u32 width)
{
    owner->note("reqSm.SetPpsAiding:" + std::to_string(enable) + ":" + std::to_string(offset) +
                ":" + std::to_string(width));
}

// Fixture ----------------------------------------------------------------------------------

EngineHostTest::EngineHostTest()
{
    // The static host pointers must point at this fixture's members before create, because the
    // engine may call back during creation.
    HostFns::host = &host;
    HostFns::calls = &calls;
    // Events left by an earlier test are cleared, because the list is static.
    ReqLog::events.clear();
    // A null member source gives the engine's default members. recording() later replaces this
    // engine.
    create(nullptr);
}

void EngineHostTest::create(VnPeMemberSource* members)
{
    // Creation may fail and leave engine null. The callbacks below are installed only on success.
    engine = VnEngineImplStd::Create(&HostFns::configure, &HostFns::stopped, &HostFns::timeMs,
                                     &HostFns::chipWrite, &HostFns::nvRead, &HostFns::nvWrite,
                                     &HostFns::xeoRead, &FakeHost::memAlloc, &FakeHost::memFree,
                                     members);
    if (engine)
    {
        engine->SetLogCallBack(&HostFns::log);
        engine->SetWakeupCallBack(&HostFns::wakeup);
    }
}

EngineHostTest::~EngineHostTest()
{
    // The engine goes first because its instances still use the recording members. Resetting
    // recording_ first would leave them pointing at freed objects.
    destroy();
    recording_.reset();
    VnLog::Set(nullptr);
}

void EngineHostTest::destroy()
{
    if (engine)
    {
        engine->Destroy(&FakeHost::memFree);
        engine = nullptr;
    }
}

RecordingMembers& EngineHostTest::recording()
{
    if (!recording_)
    {
        // A fresh engine whose instances are built from the recording members.
        recording_.reset(new RecordingMembers());
        // The default-member engine from the constructor is destroyed, so that the next step
        // builds one over the recording members.
        destroy();
    }
    if (!engine)
    {
        // A later call with no engine reuses the same members, so their records carry across the
        // rebuild.
        create(recording_.get()); // also again after the test destroyed the engine
    }
    return *recording_;
}

VnRequest* EngineHostTest::makePeriodic(u32 periodMs, int id)
{
    // The request is tagged before it is returned, so its status callbacks during a later
    // StartRequest already report this id.
    return ReqLog::tag(VnRequest::CreatePeriodic(periodMs, &ReqLog::status, &FakeHost::memAlloc,
                                                 &FakeHost::memFree),
                       id);
}

VnRequest* EngineHostTest::makeTimer(u32 periodMs, int id)
{
    return ReqLog::tag(VnRequest::CreateTimer(1, periodMs, &ReqLog::timer, &ReqLog::status,
                                              &FakeHost::memAlloc, &FakeHost::memFree),
                       id);
}

} // namespace VnTest
