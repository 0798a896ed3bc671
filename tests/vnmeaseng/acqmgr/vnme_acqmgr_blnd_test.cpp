// The blind planner on the bookkeeping with fake search objects: which satellite each free
// channel searches, in which modes, which searches give their channels back, and a new order.
#include <algorithm>
#include <vector>

#include "vnmeaseng/fakes/PlannerFixture.h"

namespace
{

using VnMeTest::FakeSrchObj;
using VnMeTest::PlannerTest;

const u32 kGpsPool = VnMeChanMgr::kClassSearch;
const u32 kBlindPools = VnMeChanMgr::kClassSbas | VnMeChanMgr::kClassSearch;

class BlndTest : public PlannerTest
{
protected:
    // Blind satellites (no acquisition aiding) in the aiding order.
    void aidBlind(const std::vector<u8>& svs, u16 flags = 0)
    {
        std::vector<VnMeTest::AidedSv> list;
        for (u8 sv : svs)
        {
            list.push_back({sv, flags});
        }
        giveSigAid(list);
    }
    // Holds the free channels of the pools, all but the highest leaveFree of them.
    void hold(u32 pools, int leaveFree = 0)
    {
        std::vector<u16> taken;
        for (u16 ch = chans.Reserve(pools); ch != VnMeChanMgr::kNone; ch = chans.Reserve(pools))
        {
            taken.push_back(ch);
        }
        for (int i = 0; i < leaveFree && !taken.empty(); ++i)
        {
            chans.Release(taken.back());
            taken.pop_back();
        }
    }
    // The blind object of a satellite; null when there is none.
    FakeSrchObj* objectOf(u8 sv)
    {
        for (VnSetIter it(book().bso); !it.AtEnd(); it.Next())
        {
            if (so(it.Index())->svId() == sv)
            {
                return so(it.Index());
            }
        }
        return nullptr;
    }
    std::vector<u8> searched()
    {
        std::vector<u8> out;
        for (VnSetIter it(book().bso); !it.AtEnd(); it.Next())
        {
            out.push_back(so(it.Index())->svId());
        }
        return out;
    }
    void toBlnd(u8 sig, u8 param = 0)
    {
        const VnEvent e = {sig, param};
        router.DispatchToBlnd(&e);
        pump.Run();
    }
    // A report that leaves the satellite measured at the time (s).
    void measured(u8 sv, f64 timeS)
    {
        VnMeSigMeas r;
        VnMeMsmtMgr::InitSigMeas(&r, sv);
        r.flags = VNME_SIG_TMT | VNME_SIG_PK;
        r.timeTag = timeS;
        msmt.AddSigMeas(r);
    }
};

TEST_F(BlndTest, OnlySbasQueuedGivesAGpsChannelBack)
{
    aidBlind({40, 41});
    EXPECT_EQ(book().bso.Count(), 0u);
    EXPECT_EQ(chans.FreeSet().Count(), static_cast<u32>(VnMeChanMgr::kChannels));
    EXPECT_EQ(blnd.StartOne(), VnMeAcqMgrBlnd::kNoChannel);

    hold(kGpsPool);
    EXPECT_EQ(blnd.StartOne(), kVnMeSbasChannel); // the SBAS channel takes them
    EXPECT_EQ(searched(), (std::vector<u8>{40}));
}

TEST_F(BlndTest, WithSbasDataWantedEachChannelTakesItsKind)
{
    hold(kGpsPool, 1);
    giveSigAid({{40, 0x0100}, {5, 0}}); // SBAS data of 40 wanted
    ASSERT_EQ(book().sbasData, 1);
    // Channel 0..7 first: the GPS satellite, though the SBAS one leads the order.
    ASSERT_NE(objectOf(5), nullptr);
    EXPECT_LT(objectOf(5)->channel(), kVnMeSbasChannel);
    ASSERT_NE(objectOf(40), nullptr);
    EXPECT_EQ(objectOf(40)->channel(), kVnMeSbasChannel);
}

TEST_F(BlndTest, AGpsSatelliteRefusedOnTheSbasChannelWaitsInEveryQueue)
{
    hold(kGpsPool);
    book().sbasData = 1;
    book().bq.Append(5);
    toBlnd(AM2BL_SVIDSET_CHGD);
    EXPECT_EQ(blnd.StartOne(), VnMeAcqMgrBlnd::kRefused);
    EXPECT_TRUE(chans.IsFree(kVnMeSbasChannel));
    EXPECT_EQ(ids(book().bq), (std::vector<u8>{5}));
    EXPECT_EQ(ids(blnd.FastQueue()), (std::vector<u8>{5}));
    EXPECT_EQ(ids(blnd.SlowQueue()), (std::vector<u8>{5}));
    EXPECT_EQ(blnd.FastList().Count(), 0);
}

TEST_F(BlndTest, NoFreeSlotPutsTheSatelliteBackInFrontAndStartsNothingMore)
{
    for (u16 slot = 0; slot < VnMeSoCont::kSlots; ++slot)
    {
        ASSERT_GE(cont.CreateNormalSrchObj(11, 60, 1, kModes, kModes, 0, 0, 0, 0), 0);
    }
    aidBlind({5, 6, 7});
    EXPECT_EQ(ids(book().bq), (std::vector<u8>{5, 6, 7}));
    EXPECT_EQ(ids(blnd.FastQueue()), (std::vector<u8>{5, 6, 7}));
    EXPECT_EQ(ids(blnd.SlowQueue()), (std::vector<u8>{5, 6, 7}));
    EXPECT_EQ(blnd.FastList().Count(), 0);
    EXPECT_EQ(chans.FreeSet().Count(), static_cast<u32>(VnMeChanMgr::kChannels));
}

TEST_F(BlndTest, ARecentlyMeasuredSatelliteGoesFirstFastThenSlow)
{
    measured(5, 900.0); // 100 s before now
    measured(4, 870.0); // 130 s before
    msmt.SetTimeRef(VnMeTimeRef{0, 1000.0, 0.0});
    hold(kBlindPools, 3);
    aidBlind({3, 4, 5});
    ASSERT_EQ(book().bso.Count(), 3u);
    EXPECT_EQ(so(0)->svId(), 5);
    EXPECT_EQ(so(0)->firstModes(), (std::vector<u32>{5, 6}));
    EXPECT_EQ(so(1)->svId(), 3);
    EXPECT_EQ(so(1)->firstModes(), (std::vector<u32>{5}));
    EXPECT_EQ(so(2)->svId(), 4);
    EXPECT_EQ(ids(blnd.SlowList()), (std::vector<u8>{5}));
    EXPECT_EQ(ids(blnd.FastList()), (std::vector<u8>{4, 3, 5}));
}

TEST_F(BlndTest, TheSameOrderTwiceChangesNothing)
{
    hold(kBlindPools, 2);
    aidBlind({1, 2, 3, 4});
    const std::vector<u8> queue = ids(blnd.FastQueue());
    EXPECT_EQ(searched(), (std::vector<u8>{1, 2}));
    aidBlind({1, 2, 3, 4});
    EXPECT_EQ(ids(blnd.FastQueue()), queue);
    EXPECT_FALSE(so(0)->killed());
    EXPECT_FALSE(so(1)->killed());
    // Reversed: the two searches now beyond the budget make way for the new head of the order.
    aidBlind({4, 3, 2, 1});
    EXPECT_EQ(members(book().bq.GetSet()), (std::vector<u32>{1, 2}));
    std::vector<u8> now = searched();
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<u8>{3, 4}));
}

TEST_F(BlndTest, FreeingChannelsKillsTheNewestFastSearchesFirstAndNeverSbas)
{
    hold(kGpsPool, 3);
    aidBlind({1, 2, 3, 40});
    ASSERT_EQ(ids(blnd.FastList()), (std::vector<u8>{40, 3, 2, 1}));
    for (u8 sv : {1, 2, 3, 40})
    {
        objectOf(sv)->setSlowKill(true);
    }
    toBlnd(AM2BL_REQ2FREE_CHNLS, 2); // 40 is counted, not killed
    EXPECT_FALSE(objectOf(40)->killed());
    EXPECT_TRUE(objectOf(3)->killed());
    EXPECT_FALSE(objectOf(2)->killed());
    toBlnd(AM2BL_REQ2FREE_CHNLS, 5);
    EXPECT_TRUE(objectOf(2)->killed());
    EXPECT_TRUE(objectOf(1)->killed());
    EXPECT_FALSE(objectOf(40)->killed());
}

TEST_F(BlndTest, FreeingNeverTakesTheLastFastSearchBeforeTheOthers)
{
    hold(kBlindPools, 3);
    aidBlind({1, 2, 3});
    ASSERT_EQ(ids(blnd.FastList()), (std::vector<u8>{3, 2, 1}));
    objectOf(1)->setSlowKill(true);
    objectOf(2)->setSlowKill(true);
    objectOf(3)->setSlowKill(true);
    toBlnd(AM2BL_REQ2FREE_CHNLS, 2);
    EXPECT_TRUE(objectOf(3)->killed());
    EXPECT_TRUE(objectOf(2)->killed());
    EXPECT_FALSE(objectOf(1)->killed());
}

TEST_F(BlndTest, AnExhaustedSearchSendsItsSatelliteToTheBack)
{
    hold(kBlindPools, 1);
    aidBlind({1, 2, 3});
    ASSERT_EQ(searched(), (std::vector<u8>{1}));
    objectOf(1)->exhaust(); // its channel goes to the next fast search
    pump.Run();
    EXPECT_TRUE(blnd.FastDone().IsMember(1));
    EXPECT_EQ(searched(), (std::vector<u8>{2}));
    EXPECT_EQ(ids(blnd.FastQueue()), (std::vector<u8>{3, 1}));
}

// A new order over eight searches with none left to start fresh: the fast-only searches among
// the first six entries (seven, as one found energy) and those beyond the budget are killed.
TEST_F(BlndTest, ANewOrderKillsByBudgetAndLimit)
{
    aidBlind({1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_EQ(book().bso.Count(), 8u);
    for (u8 sv = 1; sv <= 8; ++sv)
    {
        objectOf(sv)->setSlowKill(true);
    }
    objectOf(2)->reportEnergy();
    pump.Run();
    ASSERT_TRUE(blnd.Energy().IsMember(2));
    aidBlind({8, 7, 6, 5, 4, 3, 2, 1});
    std::vector<u8> killed;
    for (u8 sv = 1; sv <= 8; ++sv)
    {
        if (objectOf(sv)->killed())
        {
            killed.push_back(sv);
        }
    }
    EXPECT_EQ(killed, (std::vector<u8>{1, 3, 4, 5, 6, 7, 8}));
}

TEST_F(BlndTest, ANewOrderWithFreshSatellitesKillsOnlyBeyondTheBudget)
{
    aidBlind({1, 2, 3, 4, 5, 6, 7, 8});
    for (u8 sv = 1; sv <= 8; ++sv)
    {
        objectOf(sv)->setSlowKill(true);
    }
    aidBlind({9, 1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<u8> killed;
    for (u8 sv = 1; sv <= 8; ++sv)
    {
        if (objectOf(sv)->killed())
        {
            killed.push_back(sv);
        }
    }
    EXPECT_EQ(killed, (std::vector<u8>{8}));
}

} // namespace
