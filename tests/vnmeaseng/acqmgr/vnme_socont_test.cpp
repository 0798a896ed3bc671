// Search-object container: slots lowest first, the SBAS channel check, the dual mark, the slot
// queries, objects built and destroyed in the container's own memory.
#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/LogLines.h"
#include "vnmeaseng/fakes/VnMeFakes.h"

namespace
{

using VnMeTest::FakeSrchObj;

// Checks VnMeSoCont, which builds search objects in its own storage through a maker table (the
// fake makers here) and answers each create with a slot index, kRefused or kNoSlot. The fixture
// chains a pump, a router and a channel manager into the container. Objects sign on with the
// router by slot, so Destroy must free that router slot and release the object's channel. The mode
// lists below end at 0: the object keeps only what comes before it, so firstModes reads {5, 6}.
const u32 kModes[] = {5, 6, 0};
const u32 kSecond[] = {14, 15, 16, 0};

// Builds the two-SV set for the dual creates; as a set it has no order, so Pair(9, 3) reads back
// as 3 then 9.
VnSet Pair(u32 a, u32 b)
{
    VnSet set;
    set.Add(a);
    set.Add(b);
    return set;
}

class SoContTest : public VnTest::EngineTest
{
protected:
    // Creates a normal object of kind 1 on the given channel and SV with the shared mode lists;
    // check asks for the SBAS channel test, and scan marks it a scan object.
    i16 single(u8 channel, u8 sv, u8 check = 0, u8 scan = 0)
    {
        return cont.CreateNormalSrchObj(channel, sv, 1, kModes, kSecond, 0, 0, scan, check);
    }
    // The cast holds because the container builds every object through kFakeMakers.
    FakeSrchObj* fake(u16 slot) { return static_cast<FakeSrchObj*>(cont.Get(slot)); }

    VnEventPump pump;
    VnMeEventRouter router{&pump};
    VnMeChanMgr chans;
    // The links hand the container the router and the channel manager, and Destroy releases each
    // object's channel through the manager.
    VnMeSoCont cont{VnMeTest::kFakeMakers, VnMeSoLinks{&router, nullptr, nullptr, &chans, nullptr}};
};

TEST_F(SoContTest, TheSbasCheckRefusesASatelliteTheChannelCannotTake)
{
    struct Row
    {
        u8 channel;
        u8 sv;
        u8 check;
        bool refused;
    };
    // Channel 8 counts as the SBAS channel and SV 40 as an SBAS satellite; with check set, a
    // mismatch either way is refused.
    const Row rows[] = {
        {8, 5, 1, true},                                       // GPS on the SBAS channel
        {3, 40, 1, true},                                      // SBAS on a GPS channel
        {8, 40, 1, false}, {3, 5, 1, false}, {8, 5, 0, false}, // no check asked
        {3, 40, 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << int(row.channel) << " " << int(row.sv));
        const i16 slot = single(row.channel, row.sv, row.check);
        if (row.refused)
        {
            EXPECT_EQ(slot, VnMeSoCont::kRefused);
            // A refusal takes no slot, so all 12 stay free.
            EXPECT_EQ(cont.FreeSet().Count(), 12u);
        }
        else
        {
            ASSERT_EQ(slot, 0);
            cont.Destroy(0);
        }
    }
    // For a dual object the check covers both SVs: one GPS SV on channel 8 refuses it, while two
    // SBAS SVs are accepted into slot 0.
    EXPECT_EQ(cont.CreateDualSvIdSrchObj(8, 1, Pair(40, 5), 0, 1), VnMeSoCont::kRefused);
    EXPECT_EQ(cont.CreateDualSvIdSrchObj(8, 1, Pair(40, 41), 0, 1), 0);
    EXPECT_EQ(cont.CreateDualSvIdSrchObj(3, 1, Pair(4, 5), 0, 1), 1);
    EXPECT_EQ(cont.FreeSet().Count(), 10u);
}

TEST_F(SoContTest, SlotsAreTakenAndReusedLowestFirstAndRunOut)
{
    for (u8 i = 0; i < VnMeSoCont::kSlots; ++i)
    {
        ASSERT_EQ(single(i % 8, static_cast<u8>(i + 1)), i);
    }
    // With all 12 slots taken, both create kinds answer kNoSlot rather than kRefused.
    EXPECT_EQ(single(0, 20), VnMeSoCont::kNoSlot);
    EXPECT_EQ(cont.CreateDualSvIdSrchObj(0, 1, Pair(20, 21), 0, 0), VnMeSoCont::kNoSlot);
    cont.Destroy(7);
    cont.Destroy(3);
    // Slots 7 and 3 were freed in that order, yet the lowest, 3, goes first and the dual gets 7.
    EXPECT_EQ(single(0, 20), 3);
    EXPECT_EQ(cont.CreateDualSvIdSrchObj(0, 1, Pair(21, 22), 0, 0), 7);
    EXPECT_TRUE(cont.FreeSet().IsEmpty());
}

TEST_F(SoContTest, ObjectsGetTheirArgumentsAndAnswerTheSlotQueries)
{
    logger.enableAll();
    ASSERT_EQ(cont.CreateNormalSrchObj(2, 17, 4, kModes, kSecond, 1, 2, 1, 0), 0);
    ASSERT_EQ(cont.CreateDualSvIdSrchObj(5, 3, Pair(9, 3), 0, 0), 1);
    const std::vector<std::string> lines = VnMeTest::logLines(host);
    EXPECT_EQ(lines.front(), "Normal SO 0 created\n");
    EXPECT_EQ(lines.back(), "<CreateDualSvIdSrchObj><SV=3/9><SO=1>\n");

    FakeSrchObj* so = fake(0);
    EXPECT_EQ(so->Trace().GetId(), VN_SMID_SO_FIRST + 0);
    // Priority follows the slot here: 24 for slot 0, 25 for slot 1.
    EXPECT_EQ(so->GetPriority(), 24);
    EXPECT_EQ(so->channel(), 2);
    EXPECT_EQ(so->level(), 2);
    EXPECT_EQ(so->bitFlag(), 1);
    EXPECT_EQ(so->firstModes(), (std::vector<u32>{5, 6}));
    EXPECT_EQ(fake(1)->GetPriority(), 25);

    u16 a = 0, b = 0;
    bool dual = true;
    cont.GetSvIds(0, &a, &b, &dual);
    EXPECT_EQ(a, 17);
    EXPECT_EQ(b, VnMeSoCont::kNoSecondSv);
    EXPECT_FALSE(dual);
    cont.GetSvIds(1, &a, &b, &dual);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 9);
    EXPECT_TRUE(dual);
    EXPECT_EQ(cont.SvSet(1).LowWord(), Pair(3, 9).LowWord());
    EXPECT_EQ(cont.Kind(0), 4);
    EXPECT_EQ(cont.Kind(1), 3);
    EXPECT_TRUE(cont.IsScan(0));
    EXPECT_FALSE(cont.IsScan(1));
    EXPECT_TRUE(cont.IsDual(1));
    EXPECT_FALSE(cont.IsDual(0));

    EXPECT_FALSE(cont.IsInHacq(0));
    so->setHacq(true);
    EXPECT_TRUE(cont.IsInHacq(0));
    EXPECT_FALSE(cont.IsInHacq(1));

    EXPECT_FALSE(cont.IsTracking(0));
    EXPECT_TRUE(cont.IsTracking(1)); // a dual object always tracks
    so->setPhase(VN_SO_PHASE_SYNCHRONIZING);
    EXPECT_TRUE(cont.IsSynchronizing(0));
    EXPECT_FALSE(cont.IsSynchronizing(1));
    so->setPhase(VN_SO_PHASE_TRACKING);
    EXPECT_TRUE(cont.IsTracking(0));

    EXPECT_EQ(cont.Get(2), nullptr);
    EXPECT_VN_ASSERT(cont.IsOccupied(12));
    EXPECT_VN_ASSERT(cont.Kind(2));
    // Pair(3, 3) holds a single SV, so a dual create with it must assert.
    EXPECT_VN_ASSERT(cont.CreateDualSvIdSrchObj(5, 1, Pair(3, 3), 0, 0));
}

TEST_F(SoContTest, DestroyRunsTheObjectDownInPlaceAndClearsTheDualMark)
{
    ASSERT_EQ(single(1, 5), 0);
    ASSERT_EQ(cont.CreateDualSvIdSrchObj(2, 1, Pair(6, 7), 0, 0), 1);
    const auto* begin = reinterpret_cast<const unsigned char*>(&cont);
    const auto* object = reinterpret_cast<const unsigned char*>(fake(1));
    EXPECT_GE(object, begin);
    EXPECT_LT(object, begin + sizeof(cont)); // built in the container's own memory

    logger.enableAll();
    cont.Destroy(1);
    cont.Destroy(1); // a free slot: nothing
    cont.Destroy(0);
    // Each object's channel is released before its destroyed line, and the repeated Destroy(1)
    // adds no line.
    EXPECT_EQ(VnMeTest::logLines(host),
              (std::vector<std::string>{" ch 2 released\n", "Dual SvId SO 1 destroyed\n",
                                        " ch 1 released\n", "Normal SO 0 destroyed\n"}));
    EXPECT_FALSE(cont.IsDual(1));
    EXPECT_FALSE(cont.IsOccupied(1));
    {
        // Their router slots are free again (the router asserts on an occupied one).
        FakeSrchObj first(&router, 0, 0, 9);
        FakeSrchObj second(&router, 1, 0, 9);
    }
    EXPECT_EQ(single(3, 4), 0);
    EXPECT_EQ(single(4, 8), 1);
    EXPECT_FALSE(cont.IsDual(1));
}

TEST_F(SoContTest, DestroyingTheContainerDestroysEveryObject)
{
    {
        VnMeSoCont other{VnMeTest::kFakeMakers,
                         VnMeSoLinks{&router, nullptr, nullptr, nullptr, nullptr}};
        other.CreateNormalSrchObj(0, 1, 1, kModes, kSecond, 0, 0, 0, 0);
        other.CreateDualSvIdSrchObj(1, 1, Pair(2, 3), 0, 0);
    }
    FakeSrchObj first(&router, 0, 0, 1); // the router asserts on an occupied slot
    FakeSrchObj second(&router, 1, 0, 2);
    SUCCEED();
}

TEST_F(SoContTest, MoreThanOneActiveCountsSbasObjectsTrackingOrSynchronizing)
{
    ASSERT_EQ(single(8, 40), 0);
    ASSERT_EQ(single(0, 3), 1);
    ASSERT_EQ(single(1, 4), 2);
    fake(0)->setPhase(VN_SO_PHASE_TRACKING);
    fake(1)->setPhase(VN_SO_PHASE_TRACKING);
    fake(2)->setPhase(VN_SO_PHASE_SYNCHRONIZING);
    // Only slot 0 is an active SBAS object; the GPS objects on channels 0 and 1 do not count, so
    // one is not more than one.
    EXPECT_FALSE(cont.MoreThanOneActive());

    ASSERT_EQ(single(9, 41), 3); // searching: not counted
    EXPECT_FALSE(cont.MoreThanOneActive());
    fake(3)->setPhase(VN_SO_PHASE_SYNCHRONIZING);
    // A second SBAS object synchronizing makes two; reacquiring drops it again.
    EXPECT_TRUE(cont.MoreThanOneActive());
    fake(3)->setPhase(VN_SO_PHASE_REACQUIRING);
    EXPECT_FALSE(cont.MoreThanOneActive());

    ASSERT_EQ(cont.CreateDualSvIdSrchObj(10, 1, Pair(3, 45), 0, 0), 4); // a dual tracks
    EXPECT_TRUE(cont.MoreThanOneActive());
}

} // namespace
