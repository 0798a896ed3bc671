// The request starter against fake factories and a fake engine: what each kind's request is
// made and set up with, the slot limits, slots freed on refusal and release, and which results
// reach the slot's owner.

#include "Navtask/Requests/RequestFakes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using namespace RequestFakes;

// What the result, status and release callbacks saw, by slot.
std::vector<std::string>* seen = nullptr;

// Records the slot's kind, the result word, and whether a data pointer came with it.
void noteResult(TaskSlot* slot, std::uint32_t word, const void* data)
{
    seen->push_back("result " + std::to_string(slot->setup.kind) + " " + std::to_string(word) +
                    (data ? " data" : ""));
}
// "held" or "free" tells whether the slot still holds its request when the owner hears the status:
// it is held after acceptance and already dropped after a refusal.
void noteStatus(TaskSlot* slot, std::uint32_t status)
{
    seen->push_back("status " + std::to_string(status) + (slot->request ? " held" : " free"));
}
void noteRelease(TaskSlot* slot)
{
    seen->push_back("release " + std::to_string(slot->setup.kind));
}
void noteSyncinTime(TaskSlot*, std::uint32_t word, const VnGpsTime* time)
{
    seen->push_back("time " + std::to_string(word) + " " + std::to_string(time->week));
}

class RequestStarterTest : public RequestFixture
{
public:
    void SetUp() override
    {
        RequestFixture::SetUp();
        // The callbacks are free functions, so they reach this test's notes through the global
        // pointer, which is set again for each test.
        seen = &notes;
    }

    TaskSlot* startWithNotes(const TaskRequestSpec& setup)
    {
        // The callbacks go in before the start, because the fake engine accepts from inside
        // StartRequest; the "status 0 held" note arrives while startTaskRequest is still running.
        TaskSlot* slot = allocTaskSlot(engine, setup);
        slot->resultCallback = &noteResult;
        slot->statusCallback = &noteStatus;
        slot->releaseCallback = &noteRelease;
        slot->syncinTimeCallback = &noteSyncinTime;
        EXPECT_EQ(START_OK, startTaskRequest(engine, slot));
        return slot;
    }

    std::vector<std::string> notes;
};

struct KindCase
{
    TaskRequestSpec setup;
    const char* made;
    // These are only the setup calls the fake records, meaning stop criteria, accuracy and NMEA
    // rate, in the order they were made.
    std::vector<std::string> calls; // beyond the callback setters
};

TEST_F(RequestStarterTest, EachKindIsMadeByItsFactoryWithItsParametersAndStarted)
{
    // The periodic cases show the mapping: a timeout of -1 reaches SetStopCriteria as 65535 and
    // the flag is always 65535. A NMEA rate of 0 skips SetNmeaRate. Wide values keep their low 16
    // bits, so 0x10007 gives 7, 0x1000C gives 12, and a rate of 0x10000 counts as 0.
    const KindCase cases[] = {
        {{1, 2000, 10, 20, 0, 600, 5},
         "periodic 2000",
         {"SetStopCriteria 10 20 600 65535", "SetNmeaRate 5"}},
        {{1, 1000, 0xFFFFFFFF, 0xFFFFFFFF, 0, -1, 0},
         "periodic 1000",
         {"SetStopCriteria 4294967295 4294967295 65535 65535"}},
        {{2, 50, 0x10007, 0, 0, 30, 0x10000}, "singleShot 30 50 7", {}},
        {{3, 25, 0, 0, 0, 20, 0}, "measSingleShot 20 25", {}},
        {{4, 3000, 0, 0, 0, -1, 0}, "measPeriodic 3000", {}},
        {{5, 0, 0, 0, 0, -1, 0}, "collectEph", {}},
        {{6, 0, 0, 0, 0, 15, 0}, "queryCntin", {}},
        {{7, 0, 0, 0, 0, 40, 0}, "querySyncin 40", {}},
        {{8, 500, 3, 0, 0, -1, 0}, "timer 3 500", {}},
        {{9, 0x1000C, 2, 1, 5, 60, 0}, "factoryTest 12 2 1 60 5", {}},
        {{10, 0, 0, 0, 0, -1, 0}, "queryRqdAsst", {}},
        {{11, 5, 0, 0, 0, -1, 0}, "queryGpsData 5", {}},
    };
    for (const KindCase& c : cases)
    {
        SCOPED_TRACE(c.made);
        journal.clear();
        TaskSlot* slot = allocTaskSlot(engine, c.setup);
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(START_OK, startTaskRequest(engine, slot));
        FakeRequest& r = made.last();
        // The request's made string names the factory and its arguments, so this checks both which
        // factory was chosen and how the setup fields were passed to it.
        EXPECT_EQ(c.made, r.made);
        EXPECT_EQ(c.calls, r.calls);
        // The slot itself is the request's user data, which is how the engine's callbacks find
        // their way back to the slot.
        EXPECT_EQ(slot, r.user);
        EXPECT_EQ(slot->request, &r);
        EXPECT_TRUE(r.fix && r.meas && r.nmea && r.release && r.factTest && r.timer);
        // The journal was cleared for this case, so the start must be the only thing that reached
        // the engine.
        EXPECT_EQ(std::vector<std::string>{std::string("engine StartRequest ") + c.made}, journal);
        // The release clears slot->request, which frees the slot again before the next case.
        r.sendRelease();
        EXPECT_EQ(nullptr, slot->request);
    }
}

TEST_F(RequestStarterTest, CommandDefaultsOfEveryKind)
{
    const std::pair<std::uint32_t, const char*> defaults[] = {
        {1, "periodic 1000"},     {2, "singleShot 30 50 0"}, {3, "measSingleShot 65535 4294967295"},
        {4, "measPeriodic 1000"}, {8, "timer 0 0"},          {9, "factoryTest 65535 2 1 65535 10"},
        {11, "queryGpsData 63"},
    };
    for (const auto& d : defaults)
    {
        SCOPED_TRACE(d.second);
        // newTaskSlot fills the setup from the command defaults for the kind; none of the defaults
        // asks for a NMEA rate.
        TaskSlot* slot = newTaskSlot(engine, d.first);
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(0u, slot->setup.nmeaRate);
        EXPECT_EQ(START_OK, startTaskRequest(engine, slot));
        EXPECT_EQ(d.second, made.last().made);
        made.last().sendRelease();
    }
    // made.all[0] is the periodic default. It sets no stop criteria of its own, so every field
    // goes out at its maximum and SetNmeaRate is never called.
    EXPECT_EQ(std::vector<std::string>{"SetStopCriteria 4294967295 4294967295 65535 65535"},
              made.all[0]->calls); // a periodic request without stop criteria
}

TEST_F(RequestStarterTest, KindsWithoutAnEngineRequestAndFailedFactoriesLeaveTheSlotFree)
{
    // Kind 0, kind 13 and the largest u32 have no factory, so nothing is made and the slot keeps
    // no request.
    for (std::uint32_t kind : {0u, 13u, 0xFFFFFFFFu})
    {
        TaskSlot* slot = newTaskSlot(engine, kind);
        EXPECT_EQ(START_FAILED, startTaskRequest(engine, slot));
        EXPECT_EQ(nullptr, slot->request);
    }
    made.failing = true; // the engine's allocation fails: status 3 with no request
    TaskSlot* slot = newTaskSlot(engine, REQ_KIND_PERIODIC);
    slot->statusCallback = &noteStatus;
    seen = &notes;
    EXPECT_EQ(START_FAILED, startTaskRequest(engine, slot));
    EXPECT_EQ(nullptr, slot->request);
    // The failed factory's status 3 never reaches the owner and the engine is never asked, so the
    // only sign of the failure is START_FAILED.
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(journalStarting("engine StartRequest").empty());
    // A missing engine and a missing slot both give START_NO_ENGINE, not START_FAILED.
    EXPECT_EQ(START_NO_ENGINE, startTaskRequest(nullptr, slot));
    EXPECT_EQ(START_NO_ENGINE, startTaskRequest(engine, nullptr));
}

TEST_F(RequestStarterTest, EightSlotsAtMostNoneWhileStoppingAndAReleasedSlotIsFreeAgain)
{
    std::vector<TaskSlot*> slots;
    for (int i = 0; i < kTaskSlots; ++i)
    {
        slots.push_back(newTaskSlot(engine, REQ_KIND_COLLECT_EPH));
        ASSERT_NE(nullptr, slots.back());
        EXPECT_EQ(START_OK, startTaskRequest(engine, slots.back()));
    }
    // All kTaskSlots slots hold running requests, so no slot is left.
    EXPECT_EQ(nullptr, newTaskSlot(engine, REQ_KIND_COLLECT_EPH));
    made.all[3]->sendRelease();
    // Releasing the fourth request frees only slots[3], so the next slot handed out is that one.
    EXPECT_EQ(slots[3], newTaskSlot(engine, REQ_KIND_PERIODIC));

    clearTaskSlots(context);
    context.stopping = true;
    EXPECT_EQ(nullptr, newTaskSlot(engine, REQ_KIND_PERIODIC));
    context.stopping = false;
    // After clearing, the search begins at the front of context.taskSlots.
    EXPECT_EQ(&context.taskSlots[0], newTaskSlot(engine, REQ_KIND_PERIODIC));
}

TEST_F(RequestStarterTest, ARefusalFreesTheSlotAndItsReleaseStillReachesTheOwnerOnce)
{
    engine->acceptOnStart = false;
    TaskSlot* slot = startWithNotes({REQ_KIND_PERIODIC, 1000, 0, 0, 0, -1, 0});
    FakeRequest& r = made.last();
    // The slot drops the refused request before the owner hears the status, which is why the note
    // says "free", and a search for the slot's null owner then finds nothing.
    r.sendStatus(VN_REQ_STATUS_NO_ROOM);
    EXPECT_EQ(nullptr, slot->request);
    EXPECT_EQ(nullptr, findTaskSlotByOwner(engine, nullptr));
    r.sendRelease();
    // The engine's later release still reaches the owner, once.
    EXPECT_EQ((std::vector<std::string>{"status 3 free", "release 1"}), notes);

    // Accepted, then released by the engine.
    engine->acceptOnStart = true;
    notes.clear();
    slot = startWithNotes({REQ_KIND_PERIODIC, 1000, 0, 0, 0, -1, 0});
    made.last().sendRelease();
    EXPECT_EQ((std::vector<std::string>{"status 0 held", "release 1"}), notes);
    EXPECT_EQ(nullptr, slot->request);
}

TEST_F(RequestStarterTest, AReleaseOfAnEarlierRequestLeavesTheSlotsNewRequestAlone)
{
    engine->acceptOnStart = false;
    TaskSlot* slot = startWithNotes({REQ_KIND_COLLECT_EPH, 0, 0, 0, 0, -1, 0});
    FakeRequest& refused = made.last();
    // The slot is freed right away, so the next start reuses it while the refused request is still
    // waiting for its release.
    refused.sendStatus(VN_REQ_STATUS_REJECTED);
    TaskSlot* again = startWithNotes({REQ_KIND_COLLECT_EPH, 0, 0, 0, 0, -1, 0});
    ASSERT_EQ(slot, again);
    notes.clear();
    // This release belongs to the older request and no longer matches slot->request, so it is
    // dropped: the owner hears nothing and the new request stays.
    refused.sendRelease();
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(&made.last(), slot->request);
}

TEST_F(RequestStarterTest,
       FixesReachTheOwnerOnlyForPeriodicAndSingleShotMeasurementsOnlyForTheirKinds)
{
    VN_FIX_STATUS fix = {};
    for (std::uint32_t kind = REQ_KIND_PERIODIC; kind <= REQ_KIND_MEAS_PERIODIC; ++kind)
    {
        SCOPED_TRACE(kind);
        notes.clear();
        startWithNotes(commandDefaults(kind));
        FakeRequest& r = made.last();
        r.sendFix(fix);
        // Both a fix and a measurement are played for every kind; exactly one result note means
        // kinds 1 and 2 pass on only the fix, and kinds 3 and 4 pass on only the measurement.
        r.meas(&r, reinterpret_cast<const VnMeasReport*>(&fix));
        bool fixKind = kind <= REQ_KIND_SINGLE_SHOT;
        EXPECT_EQ((std::vector<std::string>{"status 0 held",
                                            "result " + std::to_string(kind) + " 0 data"}),
                  notes)
            << (fixKind ? "the fix" : "the measurement");
        r.sendRelease();
    }
}

// Each start here is accepted ("status 0 held"). The gps data passes on its word and its data, the
// timer passes on its count with no data, the syncin status passes on its word, and the syncin
// time goes to syncinTimeCallback with its word and the week of the time.
TEST_F(RequestStarterTest, OtherResultsReachTheOwnerAsTheEngineGaveThem)
{
    startWithNotes(commandDefaults(REQ_KIND_QUERY_GPS_DATA));
    made.last().gpsData(&made.last(), 4, &notes);
    startWithNotes(commandDefaults(REQ_KIND_TIMER));
    made.last().timer(&made.last(), 1234);
    startWithNotes(commandDefaults(REQ_KIND_QUERY_SYNCIN));
    FakeRequest& syncin = made.last();
    syncin.syncinStatus(&syncin, VN_SYNCIN_STAT_RCVD_PULSE);
    VnGpsTime time = {2345, 1000, 0, 0, 10};
    syncin.syncinTime(&syncin, VN_SYNCIN_STAT_REPORT_TIME, &time);
    EXPECT_EQ(
        (std::vector<std::string>{"status 0 held", "result 11 4 data", "status 0 held",
                                  "result 8 1234", "status 0 held", "result 7 1", "time 2 2345"}),
        notes);

    startWithNotes(commandDefaults(REQ_KIND_QUERY_RQD_ASST));
    VnPeRqdAsstData record = {};
    // The record pointer reaches the owner with the word 0.
    made.last().rqdAsst(&made.last(), &record);
    EXPECT_EQ((std::vector<std::string>{"status 0 held", "result 11 4 data", "status 0 held",
                                        "result 8 1234", "status 0 held", "result 7 1",
                                        "time 2 2345", "status 0 held", "result 10 0 data"}),
              notes);
}

TEST_F(RequestStarterTest, StopByOwnerAndStopAll)
{
    int owner = 0;
    TaskSlot* mine = newTaskSlot(engine, REQ_KIND_PERIODIC);
    // The owner is only a pointer to compare with, so any address will do.
    mine->owner = &owner;
    startTaskRequest(engine, mine);
    TaskSlot* other = newTaskSlot(engine, REQ_KIND_COLLECT_EPH);
    startTaskRequest(engine, other);
    EXPECT_EQ(mine, findTaskSlotByOwner(engine, &owner));
    stopTaskRequest(engine, mine);
    EXPECT_EQ(nullptr, findTaskSlotByOwner(engine, &owner));
    // The slot no longer holds a request, so stopTaskRequest has nothing to send; the single
    // StopRequest line in the journal is from the first stop.
    stopTaskRequest(engine, mine); // released already: nothing reaches the engine
    EXPECT_EQ(1u, journalStarting("engine StopRequest").size());
    // The fake engine releases every running request, which clears the slot of the remaining
    // collection request.
    stopAllTaskRequests(engine);
    EXPECT_EQ(nullptr, other->request);
}

} // namespace
