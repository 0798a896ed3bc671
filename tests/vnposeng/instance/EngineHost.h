#pragma once

// Engine-level test kit: the host's plain functions over a FakeHost, requests that record their
// callbacks, and recording members for the position-engine instance.
//
//     class MyTest : public VnTest::EngineHostTest {};
//     TEST_F(MyTest, Loads) { engine->StartRequest(makePeriodic(1000)); ... }

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vnposeng/api/VnEngine.h"
#include "HoldingReqSm.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace VnTest
{

// What the host's functions saw, beyond FakeHost's own records.
struct HostCalls
{
    u16 configureResult = 0;
    int configureCalls = 0;
    int xeoReads = 0;
    int nvReads = 0;
    bool settingsLogAll = true;      // configure enables every log level
    i64 freqPlan = -1;               // configure sets this plan when not negative
    std::string xeoKey;              // configure sets this predicted-orbit key (16 bytes) if any
    std::string xeoFile;             // the predicted-orbit read feeds it in 100-byte chunks
    std::vector<std::string> events; // "configure", "stopped:<reason>"
    // Run inside the configure and engine-stopped callbacks (a host calling back in).
    std::function<void(VnEngine*)> duringConfigure;
    std::function<void(VnEngine*, u32 reason)> duringStopped;
};

// The nine creation functions and the installable ones, acting on the current host; the NV
// functions also act on the current NvFile, when a test has one.
struct HostFns
{
    static FakeHost* host;
    static HostCalls* calls;
    static u16 configure(VnEngine*, VnSettings* settings);
    static void stopped(VnEngine*, u32 reason);
    static u32 timeMs(VnEngine*);
    static void chipWrite(VnEngine*, const u8* bytes, u16 count);
    static void nvRead(VnEngine*, VnNvStorageReader*);
    static void nvWrite(VnEngine*, u32 phase, const u8* bytes, i16 count);
    static void xeoRead(VnEngine*, VnXEOFileReader*);
    static void log(VnEngine*, const char* text);
    static void wakeup(VnEngine*, u32 ms, u32 zero, u8 flag);
};

// Request callbacks record "<what>:<request id>[:<value>]" into one list.
struct ReqLog
{
    static std::vector<std::string> events;
    static void status(VnRequest* r, u32 status);
    static void release(VnRequest* r);
    static void timer(VnRequest* r, u32 ms);
    // The id a request carries in the records: its user data.
    static VnRequest* tag(VnRequest* r, int id);
};

// Members that record every call the instance makes; the request machine keeps requests the
// way HoldingReqSm does, so nothing leaks.
class RecordingMembers : public VnPeMemberSource
{
public:
    struct ReqSm : public HoldingReqSm
    {
        RecordingMembers* owner = nullptr;
        void StartRequest(VnRequest* request) override;
        void StopRequest(VnRequest* request) override;
        void NewMeas(u32 cpuUsage) override;
        void SetDataSubFrame(const VnNavSubFrame&) override;
        void MeIsOn() override;
        void MeIsOff() override;
        void AsicDead() override;
        bool IsFactoryTestActive() override { return owner->factoryTest; }
        bool IsRestartRequested() override { return owner->restart; }
        // The input block carries the ephemeris set the test gives.
        void TakeInputs(VnPeReqSmInputs& inputs) override;
        u8 GetWakeFlag() override { return owner->wakeFlag; }
        void ClearWakeFlag() override;
        void NoteNvRead(bool) override;
        void NoteXeoRead(bool) override;
        void RefFreqStatus(const VnRefFreqStatus&) override;
        void EnablePowerSave(u8 on) override;
        bool SetAsstEph(const VnAsstEph& e) override
        {
            return note("SetAsstEph:" + std::to_string(e.svIndex));
        }
        bool SetAsstAlm(const VnAsstAlm&) override { return note("SetAsstAlm"); }
        bool SetAsstIono(const VnAsstIono&) override { return note("SetAsstIono"); }
        bool SetAsstUtc(const VnAsstUtc&) override { return note("SetAsstUtc"); }
        bool SetAsstAcq(const VnAsstAcq&) override { return note("SetAsstAcq"); }
        bool SetAsstPos(const VnAsstPos&) override { return note("SetAsstPos"); }
        bool SetAsstTime(const VnAsstTime&) override { return note("SetAsstTime"); }
        bool SetFixStatus(const VN_FIX_STATUS*) override { return note("SetFixStatus"); }
        bool SetGpsTime(const VnGpsTime& t, u32 direction) override
        {
            return note("SetGpsTime:" + std::to_string(t.week) + ":" + std::to_string(direction));
        }
        bool note(const std::string& what)
        {
            owner->note("reqSm." + what);
            return !owner->refuseRecords;
        }
        void SetPpsAiding(u8 enable, i32 offset, u32 width) override;
    };

    RecordingMembers();
    ~RecordingMembers() override;

    void Build(VnPosEng& owner, VnPeMembers& members) override;
    void Tear(VnPeMembers& members) override;
    VnMeIf* CreateMeasEng(VnEventPump*, VnPeIf* pe, VnCallBacks*) override;
    void DestroyMeasEng(VnMeIf*, VnCallBacks*) override;

    void note(const std::string& call) { calls.push_back(call); }
    bool called(const std::string& call) const;
    int count(const std::string& call) const;
    int indexOf(const std::string& call) const;

    std::vector<std::string> calls;
    bool timeValid = false;
    bool subframeGivesTime = false; // the next subframe makes GPS time known
    bool factoryTest = false;
    bool restart = false;
    bool reset = false; // the time manager asks for a reset until the instance is torn down
    VnSet ephPrns;      // PRN indexes the input block names and the store holds
    bool hasPosition = false;
    bool withMeasEng = true;
    bool refuseRecords = false; // the request machine's setters answer false
    bool assertInTear = false;  // Tear fails an engine assertion
    u8 wakeFlag = 0;
    u32 nvStatus = 0x40; // the NV storage's ignore mask
    VnPeIf* peIf = nullptr;
    ReqSm reqSm;

private:
    struct Parts;
    Parts* parts_;
};

// Fixture: an engine over a fresh fake host with log and wake-up installed; destroyed after
// the test unless the test did it.
class EngineHostTest : public ::testing::Test
{
protected:
    EngineHostTest();
    ~EngineHostTest() override;

    void destroy();
    // Recording members for every instance: the engine is created again with them as its member
    // source, so a test asks for them before it uses the engine (and again after it destroyed
    // the engine, for a new one). They outlive the engine.
    RecordingMembers& recording();
    VnRequest* makePeriodic(u32 periodMs, int id = 1);
    VnRequest* makeTimer(u32 periodMs, int id);
    size_t logPos(const std::string& text) const { return host.logText().find(text); }

    FakeHost host;
    HostCalls calls;
    VnEngine* engine = nullptr;

private:
    void create(VnPeMemberSource* members);

    std::unique_ptr<RecordingMembers> recording_;
};

} // namespace VnTest
