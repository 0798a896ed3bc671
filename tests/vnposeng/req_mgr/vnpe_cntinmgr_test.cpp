// CNTIN manager: the cycle's endings, the host's status 4, a refused frequency request, the
// measurement switched off on every way out of the measuring state, a second measurement ignored,
// a new cycle after a cancelled confirmation and the caller's record copied.
#include "ReqSmFixture.h"

#include <cstdio>
#include <functional>

using namespace VnTest;

namespace
{
u32 g_freqCalls = 0;
// Stands in for the engine's frequency-update hook: it logs each code as "freq N" in the same
// journal as the sink and the measurement engine, so the order of all three is checked together,
// and it returns 1 on every call.
i16 FreqUpdate(VnEngine*, u32 code)
{
    ++g_freqCalls;
    TheJournal().push_back("freq " + std::to_string(code));
    return 1;
}

// Turns each report and each forwarded host status into a journal line, so a test compares the
// manager's whole output sequence as strings.
class RecordingSink : public VnPeCntinSink
{
public:
    void SetCntinMeas(u32 status, f64 offset, f64 unc) override
    {
        char text[96];
        // %.3g keeps three significant digits, so an offset of -250 ppb prints as -2.5e-07 and the
        // expectations stay exact strings.
        std::snprintf(text, sizeof text, "report %u %.3g %.3g", status, offset, unc);
        TheJournal().push_back(text);
    }
    void RefFreqStatus(const VnRefFreqStatus& s) override
    {
        TheJournal().push_back("refFreq " + std::to_string(s.status));
    }
};

class VnPeCntinMgrTest : public EngineTest
{
public:
    // The callbacks start with only the memory hooks set, and the frequency hook is added in the
    // body; the journal is cleared and the pump run once at 1000 ms, so every test starts from the
    // same clock.
    VnPeCntinMgrTest()
        : callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                    &FakeHost::memAlloc, &FakeHost::memFree)
    {
        TheJournal().clear();
        callbacks.SetFreqUpdateFunc(&FreqUpdate);
        // Calls to the measurement engine are journalled as "me MeasureCNTIN(n)", 1 to switch the
        // measurement on and 0 to switch it off.
        mgr.SetMeIf(&me);
        host.setTimeMs(1000);
        pump.Run();
    }
    // Every other field stays zero; offsetPpb is in parts per billion, as the -250 that is
    // reported as -2.5e-07 shows.
    static VnRefFreqStatus Status(u32 status, u32 flags = 0, i32 offsetPpb = 0, u16 unc = 0)
    {
        VnRefFreqStatus s = {};
        s.status = status;
        s.flags = flags;
        s.offsetPpb = offsetPpb;
        s.uncertaintyPpb = unc;
        return s;
    }
    // Timeouts are reached only by moving the fake clock and letting the pump fire whatever is
    // due.
    void runAt(u32 ms)
    {
        host.setTimeMs(ms);
        pump.Run();
    }
    Journal take()
    {
        // The journal is swapped out, so each expectation sees only what was logged since the
        // previous take().
        Journal j;
        j.swap(TheJournal());
        return j;
    }
    // Request -> status 1 -> measuring.
    void toMeasuring()
    {
        mgr.Start();
        mgr.SetFreqStatus(Status(1));
        // Drops "freq 2" and "me MeasureCNTIN(1)", so callers see only what follows entry to the
        // measuring state.
        take();
    }

    VnEventPump pump;
    RecordingMeIf me;
    RecordingSink sink;
    VnPeEngineCallBacks callbacks;
    // Declared after pump, sink and callbacks, so those members are already built when the manager
    // takes their addresses.
    VnPeCntinMgr mgr{&pump, &sink, &callbacks};
};

TEST_F(VnPeCntinMgrTest, HostKnowsTheFrequency)
{
    mgr.Start();
    EXPECT_EQ(take(), Journal({"freq 2"}));
    // Status 4 carries the host's own offset: -250 ppb with uncertainty 30 is reported as status 1
    // before the status is forwarded, and the cycle closes with freq 5 without measuring.
    mgr.SetFreqStatus(Status(4, 0, -250, 30));
    EXPECT_EQ(take(), Journal({"freq 5", "report 1 -2.5e-07 30", "refFreq 4"}));
    runAt(10000); // no timer left
    EXPECT_EQ(take(), Journal());
}

TEST_F(VnPeCntinMgrTest, MeasuredAndConfirmed)
{
    mgr.Start();
    mgr.SetFreqStatus(Status(1));
    EXPECT_EQ(take(), Journal({"freq 2", "me MeasureCNTIN(1)"}));
    runAt(5000);
    // A good measurement switches measuring off and sends freq 4, but nothing is reported until
    // the host confirms.
    mgr.SetCntinMeas(1, 3e-7, 12.0);
    EXPECT_EQ(take(), Journal({"me MeasureCNTIN(0)", "freq 4"}));
    // The confirming status 1 releases the held 3e-7 with uncertainty 12, and freq 5 follows it.
    mgr.SetFreqStatus(Status(1));
    EXPECT_EQ(take(), Journal({"report 1 3e-07 12", "freq 5"}));
}

TEST_F(VnPeCntinMgrTest, EndingsOfACycle)
{
    // Each case drives one ending of a cycle and lists the whole journal expected from it, after
    // the reset shown in the loop.
    struct Case
    {
        const char* what;
        std::function<void(VnPeCntinMgrTest&)> steps;
        Journal expected;
    };
    const Case cases[] = {
        {"host never answers the request",
         [](VnPeCntinMgrTest& t)
         {
             t.mgr.Start();
             // Started at 1000 ms, so the runs at 3000 and 3001 ms pass the request deadline, and
             // freq 5 and report 4 close the cycle.
             t.runAt(3000);
             t.runAt(3001);
         },
         {"freq 2", "freq 5", "report 4 0 0"}},
        {"host refuses the frequency",
         [](VnPeCntinMgrTest& t)
         {
             t.mgr.Start();
             // Status 2 refuses the request, and the cycle closes at once with report 5.
             t.mgr.SetFreqStatus(t.Status(2));
         },
         {"freq 2", "freq 5", "report 5 0 0"}},
        {"no measurement within 4.5 s",
         [](VnPeCntinMgrTest& t)
         {
             t.toMeasuring();
             // 5500 ms is 4.5 s after measuring began at 1000 ms; the timeout reports 3 and
             // switches the measurement off last.
             t.runAt(5500);
             t.runAt(5501);
         },
         {"freq 5", "report 3 0 0", "me MeasureCNTIN(0)"}},
        {"measurement engine fails",
         [](VnPeCntinMgrTest& t)
         {
             t.toMeasuring();
             // Measurement status 2 ends the cycle with report 2.
             t.mgr.SetCntinMeas(2, 0.0, 0.0);
         },
         {"freq 5", "report 2 0 0", "me MeasureCNTIN(0)"}},
        {"frequency changes while measuring",
         [](VnPeCntinMgrTest& t)
         {
             t.toMeasuring();
             // Flag 0x4 while measuring ends the cycle with report 5.
             t.mgr.SetFreqStatus(t.Status(1, 0x4));
         },
         {"freq 5", "report 5 0 0", "me MeasureCNTIN(0)"}},
        {"status without change flags while measuring",
         [](VnPeCntinMgrTest& t)
         {
             t.toMeasuring();
             // Flag 0x1 alone changes nothing: the journal stays empty and measuring continues.
             t.mgr.SetFreqStatus(t.Status(1, 0x1));
         },
         {}},
        {"frequency changes before the confirmation",
         [](VnPeCntinMgrTest& t)
         {
             t.toMeasuring();
             t.mgr.SetCntinMeas(1, 1e-7, 5.0);
             // Flag 0x2 during the wait for confirmation drops the held 1e-7: the report is 5 with
             // zeros.
             t.mgr.SetFreqStatus(t.Status(1, 0x2));
         },
         {"me MeasureCNTIN(0)", "freq 4", "report 5 0 0", "freq 5"}},
        {"no confirmation within 2 s",
         [](VnPeCntinMgrTest& t)
         {
             t.toMeasuring();
             t.mgr.SetCntinMeas(1, 1e-7, 5.0);
             // The wait for confirmation runs 2 s from the measurement taken at 1000 ms.
             t.runAt(3000);
             t.runAt(3001);
         },
         {"me MeasureCNTIN(0)", "freq 4", "freq 5", "report 4 0 0"}},
        {"second measurement while one waits for confirmation",
         [](VnPeCntinMgrTest& t)
         {
             t.toMeasuring();
             t.mgr.SetCntinMeas(1, 1e-7, 5.0);
             // The second measurement is ignored: the report carries the first one's 1e-7 and 5,
             // not 9e-7 and 50.
             t.mgr.SetCntinMeas(1, 9e-7, 50.0);
             t.mgr.SetFreqStatus(t.Status(1));
         },
         {"me MeasureCNTIN(0)", "freq 4", "report 1 1e-07 5", "freq 5"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case starts at 1000 ms, so its timeouts line up with the times written in the
        // steps.
        runAt(1000);
        c.steps(*this);
        EXPECT_EQ(take(), c.expected);
        // Every cycle that ended leaves the manager ready for the next one.
        mgr.SetFreqStatus(Status(3, 0x6)); // ends a cycle still running; ignored in idle
        take();
        // Running far ahead fires any timer the case left behind, and what it logs is thrown away.
        runAt(20000);
        take();
    }
}

TEST_F(VnPeCntinMgrTest, RefusedFrequencyRequestTimesOutAtOnce)
{
    // Without a frequency hook nothing is logged at Start, and the next pump run at 1001 ms gives
    // report 4 with no 2 s wait.
    callbacks.SetFreqUpdateFunc(nullptr);
    mgr.Start();
    EXPECT_EQ(take(), Journal());
    runAt(1001);
    EXPECT_EQ(take(), Journal({"report 4 0 0"}));
}

TEST_F(VnPeCntinMgrTest, HostStatusFourOutsideACycleGoesToTheRequestMachine)
{
    // Outside a cycle, status 4 is only forwarded: no freq request is sent, and the later status 1
    // is ignored.
    mgr.SetFreqStatus(Status(4, 0, 10, 20));
    EXPECT_EQ(take(), Journal({"refFreq 4"}));
    mgr.SetFreqStatus(Status(1));
    EXPECT_EQ(take(), Journal());
}

TEST_F(VnPeCntinMgrTest, NewCycleMeasuresAfterACancelledConfirmation)
{
    toMeasuring();
    mgr.SetCntinMeas(1, 1e-7, 5.0);
    mgr.SetFreqStatus(Status(1, 0x2));
    take();
    // The second cycle must measure again and report its own 2e-7 and 6, not the dropped 1e-7.
    toMeasuring();
    mgr.SetCntinMeas(1, 2e-7, 6.0);
    mgr.SetFreqStatus(Status(1));
    EXPECT_EQ(take(), Journal({"me MeasureCNTIN(0)", "freq 4", "report 1 2e-07 6", "freq 5"}));
}

TEST_F(VnPeCntinMgrTest, CallersRecordIsCopied)
{
    mgr.Start();
    VnRefFreqStatus s = Status(1);
    mgr.SetFreqStatus(s);
    // The manager keeps its own copy, so the 0x6 written here afterwards does not end the cycle,
    // and the measurement still leads to freq 4.
    s.flags = 0x6; // the caller reuses its record
    take();
    mgr.SetCntinMeas(1, 1e-7, 5.0);
    EXPECT_EQ(take(), Journal({"me MeasureCNTIN(0)", "freq 4"}));
}

TEST_F(VnPeCntinMgrTest, MeasurementIsLogged)
{
    logger.enableAll();
    toMeasuring();
    mgr.SetCntinMeas(1, 2e-7, 6.5);
    bool found = false;
    for (const std::string& line : host.logTexts())
    {
        // The log shows the offset multiplied by 1e9, so 2e-7 appears as 200.000000.
        found |=
            line.find("VnPeCntinMgr::SetCntinMeas(1, 200.000000, 6.500000)\n") != std::string::npos;
    }
    EXPECT_TRUE(found);
}
} // namespace
