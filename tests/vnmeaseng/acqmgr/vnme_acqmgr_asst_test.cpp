// The assisted planner on the bookkeeping with fake search objects: the state the clock calls
// for, what each state loads, drills and their failure, kills on clock changes, far searches,
// alternate scans, the drill table and pairs.
#include <string>
#include <vector>

#include "vnmeaseng/fakes/PlannerFixture.h"

namespace
{

using VnMeTest::FakeSrchObj;
using VnMeTest::PlannerTest;

// Helpers for driving the assisted planner over the fake bookkeeping and search objects.
class AsstTest : public PlannerTest
{
protected:
    // Satellites with acquisition aiding (elevation 45, or below -30 for low), all in the list.
    void aidAssisted(const std::vector<u8>& svs, const std::vector<u8>& low = {},
                     const std::vector<VnMeTest::AidedSv>& blind = {})
    {
        // The signal aid list holds the blind entries first, then svs, then low, each of the
        // latter with 0.
        giveSatAid(svs, low);
        std::vector<VnMeTest::AidedSv> list(blind);
        for (u8 sv : svs)
        {
            list.push_back({sv, 0});
        }
        for (u8 sv : low)
        {
            list.push_back({sv, 0});
        }
        giveSigAid(list);
    }
    void toAsst(u8 sig, u8 param = 0)
    {
        const VnEvent e = {sig, param};
        // The pump runs so that every reaction to the event is processed before the test checks.
        router.DispatchToAsst(&e);
        pump.Run();
    }
    void enterState(f64 ppb)
    {
        // The clock uncertainty takes effect on the state only through the clock-change report.
        setClockPpb(ppb);
        clockChanged();
    }
    FakeSrchObj* objectOf(u8 sv)
    {
        // Returns the first active object for sv, or nullptr when the active set holds none.
        for (VnSetIter it(book().aso); !it.AtEnd(); it.Next())
        {
            if (so(it.Index())->svId() == sv)
            {
                return so(it.Index());
            }
        }
        return nullptr;
    }
    // The list must end in 0, which is not copied.
    static std::vector<u32> modes(const u32* list)
    {
        std::vector<u32> out;
        for (; *list != 0; ++list)
        {
            out.push_back(*list);
        }
        return out;
    }
};

TEST_F(AsstTest, WithoutAnOscillatorOffsetItSearchesWidest)
{
    EXPECT_STREQ(asst.StateName(), "fc2000");
    EXPECT_TRUE(win.offsetsPpb(VNME_WINREQ_OFFSET1).empty());
    EXPECT_TRUE(win.offsetsPpb(VNME_WINREQ_OFFSET2).empty());
    EXPECT_EQ(asst.GetAltScanLimit(), 0); // alternate scans are off at first
}

TEST_F(AsstTest, TheOscillatorUncertaintyChoosesTheState)
{
    // Below 30 ppb the planner waits for the GPS to be lost. Each state then covers up to and
    // including its number (50, 100, 300, 500), and anything above 500 falls into fc2000. 29.9
    // still counts as below 30.
    const struct
    {
        f64 ppb;
        const char* state;
    } rows[] = {{29, "wait4gpsLost"}, {30, "fc50"},          {40, "fc50"},    {50, "fc50"},
                {51, "fc100"},        {100, "fc100"},        {101, "fc300"},  {300, "fc300"},
                {301, "fc500"},       {500, "fc500"},        {501, "fc2000"}, {5000, "fc2000"},
                {5001, "fc2000"},     {29.9, "wait4gpsLost"}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.ppb);
        enterState(row.ppb);
        EXPECT_STREQ(asst.StateName(), row.state);
    }
}

// What each state loads: drill and far modes, both offset lists (ppb) and the scan limit, with
// alternate scans on and off.
TEST_F(AsstTest, EachStateLoadsItsListsAndOffsets)
{
    typedef std::vector<u32> M;
    typedef std::vector<int> O;
    const M far = {2, 14, 15, 16};
    const struct
    {
        f64 ppb;
        u8 scansOff;
        M drill;
        M far;
        O list1;
        O list2;
        u8 limit;
    } rows[] = {
        {10, 0, {9, 13}, {14, 15, 16}, {}, {}, 1},
        {10, 1, {9, 13}, {14, 15, 16}, {}, {}, 0},
        {1000, 0, {2, 3}, far, {}, {}, 1},
        {400, 0, {2, 4}, far, {}, {}, 1},
        {200,
         0,
         {2, 7, 11, 12},
         far,
         {-29, 29, -87, 87, -145, 145, -203, 203},
         {-8, 8, -24, 24, -40, 40, -56, 56},
         1},
        {200,
         1,
         {2, 7, 11, 12},
         far,
         {0, -29, 29, -87, 87, -145, 145, -203, 203},
         {0, -8, 8, -24, 24, -40, 40, -56, 56},
         0},
        {80, 0, {2, 9, 10, 12}, far, {}, {-6, 6, -18, 18, -30, 30, -42, 42}, 1},
        {80, 1, {2, 9, 10, 12}, far, {}, {0, -6, 6, -18, 18, -30, 30, -42, 42}, 0},
        {40, 0, {2, 9, 10, 12}, far, {}, {-40, -24, -8, 8, 24, 40}, 0},
        {40, 1, {2, 9, 10, 12}, far, {}, {-40, -24, -8, 8, 24, 40}, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.ppb) + " ppb, scans off " + std::to_string(row.scansOff));
        book().altScansOff = row.scansOff;
        enterState(row.ppb);
        // Every state scans with mode 2 alone.
        EXPECT_EQ(modes(asst.ScanModes()), M{2});
        EXPECT_EQ(modes(asst.DrillModes()), row.drill);
        EXPECT_EQ(modes(asst.FarModes()), row.far);
        EXPECT_EQ(win.offsetsPpb(VNME_WINREQ_OFFSET1), row.list1);
        EXPECT_EQ(win.offsetsPpb(VNME_WINREQ_OFFSET2), row.list2);
        EXPECT_EQ(asst.GetAltScanLimit(), row.limit);
    }
}

TEST_F(AsstTest, DrillsAtThePredictedFrequencyThenSearchesInFrequencyWhenAllFail)
{
    enterState(10);
    aidAssisted({3, 4});
    ASSERT_NE(objectOf(3), nullptr);
    ASSERT_NE(objectOf(4), nullptr);
    // The wait4gpsLost drill modes are {9, 13}.
    EXPECT_EQ(objectOf(3)->firstModes(), (std::vector<u32>{9, 13}));

    // Only 200 ppb is set, with no clock change. The state moves only when all the drills have
    // failed.
    setClockPpb(200); // no clock event: the drills decide
    objectOf(3)->exhaust();
    pump.Run();
    EXPECT_STREQ(asst.StateName(), "wait4gpsLost");
    ASSERT_NE(objectOf(3), nullptr); // drilled again on the freed channel
    objectOf(3)->exhaust();
    objectOf(4)->exhaust();
    pump.Run();
    // With both drills exhausted, the planner leaves wait4gpsLost for the state matching 200 ppb,
    // and 3 starts again with that state's drill list.
    EXPECT_STREQ(asst.StateName(), "fc300");
    ASSERT_NE(objectOf(3), nullptr);
    EXPECT_EQ(objectOf(3)->firstModes(), (std::vector<u32>{2, 7, 11, 12}));
}

TEST_F(AsstTest, EnergyKeepsTheDrillsAlive)
{
    enterState(10);
    aidAssisted({3, 4});
    objectOf(3)->reportEnergy();
    pump.Run();
    // The energy report marks 3 as alive, so exhausting 4 alone does not leave wait4gpsLost.
    EXPECT_TRUE(asst.DrillAlive().IsMember(3));
    objectOf(4)->exhaust();
    pump.Run();
    EXPECT_STREQ(asst.StateName(), "wait4gpsLost");
}

TEST_F(AsstTest, AClockChangeWhileDrillingKillsEveryAssistedSearch)
{
    enterState(10);
    aidAssisted({3, 4, 5});
    objectOf(3)->setPhase(VN_SO_PHASE_TRACKING);
    for (u8 sv : {3, 4, 5})
    {
        objectOf(sv)->setSlowKill(true);
    }
    // Leaving wait4gpsLost by a clock change kills every assisted object, the tracking one
    // included.
    enterState(200);
    EXPECT_STREQ(asst.StateName(), "fc300");
    for (u8 sv : {3, 4, 5})
    {
        EXPECT_TRUE(objectOf(sv)->killed()) << int(sv);
    }
}

TEST_F(AsstTest, TheFirstNarrowingOutOfTheWidestStateKillsTheSearchesOnce)
{
    aidAssisted({3, 4, 5});
    objectOf(3)->setPhase(VN_SO_PHASE_TRACKING);
    objectOf(4)->setHacq(true);
    for (u8 sv : {3, 4, 5})
    {
        objectOf(sv)->setSlowKill(true);
    }
    // 1000 ppb keeps fc2000, so this clock change kills nothing.
    enterState(1000); // still the widest: nothing
    EXPECT_FALSE(objectOf(5)->killed());
    enterState(200);
    // On the first move out of fc2000, a tracking object is spared. One marked with setHacq gets
    // the deferred kill, and the others get the immediate one.
    EXPECT_FALSE(objectOf(3)->killed()); // tracking
    EXPECT_TRUE(objectOf(4)->killed());
    EXPECT_EQ(objectOf(4)->seen().back().sig, AM2SO_KILL_DEFF); // "Hacq" winds down
    EXPECT_TRUE(objectOf(5)->killed());
    EXPECT_EQ(objectOf(5)->seen().back().sig, AM2SO_KILL_IMMD);

    // Once the killed objects stop, the pump lets the planner create them again for 4 and 5.
    objectOf(4)->stop();
    objectOf(5)->stop();
    pump.Run();
    enterState(1000);
    for (u8 sv : {4, 5})
    {
        ASSERT_NE(objectOf(sv), nullptr);
        objectOf(sv)->setSlowKill(true);
    }
    enterState(200); // the second time nothing is killed
    EXPECT_FALSE(objectOf(4)->killed());
    EXPECT_FALSE(objectOf(5)->killed());
}

TEST_F(AsstTest, ASatelliteBelowTheHorizonGetsAFarSearch)
{
    aidAssisted({}, {7});
    ASSERT_NE(objectOf(7), nullptr);
    // Its first modes hold mode 2 only.
    EXPECT_EQ(objectOf(7)->firstModes(), (std::vector<u32>{2}));
}

TEST_F(AsstTest, WithRoomAnAlternateScanTakesAFreeChannel)
{
    book().altScansOff = 0;
    enterState(1000);
    // At fc2000 with alternate scans on, one scan may run.
    ASSERT_EQ(asst.GetAltScanLimit(), 1);
    aidAssisted({3});
    ASSERT_EQ(ids(asst.GetAltScanQueue()), (std::vector<u8>{3}));
    toAsst(AM2AS_CHAVAIL);
    ASSERT_EQ(book().aso.Count(), 2u);
    const FakeSrchObj* scan = so(1);
    EXPECT_EQ(scan->svId(), 3);
    // The new object in slot 1 carries the scan flag and runs mode 2.
    EXPECT_EQ(scan->GetScanFlag(), 1);
    EXPECT_EQ(scan->firstModes(), (std::vector<u32>{2}));
    EXPECT_TRUE(asst.GetAltScanSet().IsMember(3));
    EXPECT_EQ(asst.GetAltScanQueue().Count(), 0);

    so(1)->exhaust(); // scan over: 3 waits for the next scan
    pump.Run();
    // After the scan is exhausted, 3 stays in the scan set and a new scan object takes the freed
    // channel, so two objects remain.
    EXPECT_TRUE(asst.GetAltScanSet().IsMember(3)); // started again on the freed channel
    EXPECT_EQ(book().aso.Count(), 2u);
}

TEST_F(AsstTest, WithSbasDataAndOnlySbasQueuedAGpsChannelRunsAScan)
{
    book().altScansOff = 0;
    enterState(1000);
    ASSERT_NE(chans.Reserve(VnMeChanMgr::kClassSbas), VnMeChanMgr::kNone); // channel 8 busy
    giveSatAid({3, 40});
    // 0x0100 on 40 sets the bookkeeping's SBAS data flag.
    giveSigAid({{3, 0}, {40, 0x0100}}); // SBAS data of 40 wanted
    ASSERT_EQ(book().sbasData, 1);
    ASSERT_NE(objectOf(3), nullptr);
    bool scanOn3 = false;
    for (VnSetIter it(book().aso); !it.AtEnd(); it.Next())
    {
        const FakeSrchObj* o = so(it.Index());
        // A scan on 3 must run on a channel below 8, because the SBAS channel is taken.
        scanOn3 = scanOn3 || (o->svId() == 3 && o->GetScanFlag() && o->channel() < 8);
    }
    EXPECT_TRUE(scanOn3);
    // 40 stays queued.
    EXPECT_EQ(ids(book().aq), (std::vector<u8>{40}));
}

// The drill table: the Doppler uncertainty beyond the clock's (d) and the clock's (c), in whole
// ppb (half a ppb more keeps the rows off the rounding of the fractions).
TEST_F(AsstTest, TheWindowsDopplerUncertaintyWidensTheDrill)
{
    typedef std::vector<u32> M;
    const struct
    {
        f64 c;
        f64 d; // NaN: no window
        M want;
    } rows[] = {
        {50, 100, {2, 9, 10, 12}}, // below 200: the state's drill list
        {50, 199.5, {2, 9, 10, 12}},
        {50, 200.5, {9, 2, 4}},
        {100, 499.5, {9, 2, 4}},
        {200, 250, {2, 4}},   // d + c = 450
        {200, 300.5, {2, 4}}, // d + c = 500
        {200, 301.5, {2, 3}},
        {50, 500.5, {9, 2, 3}},
        {101, 250.5, {2, 4}},
        {200, 600, {2, 3}},
        {50, -10, {9, 2, 3}}, // window surer than the clock: counts as
                              // large
        {200, 1e12, {2, 3}},  // an unknown uncertainty
        {50, NAN, {2, 9, 10, 12}},
    };
    // Each row uses a new satellite so earlier objects cannot answer for it.
    u8 sv = 1;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.c) + "/" + std::to_string(row.d));
        enterState(row.c);
        if (!std::isnan(row.d))
        {
            // The window's total uncertainty is the clock's plus d. NaN rows set none, so the
            // state's own drill list applies.
            win.setDopplerUncPpb(sv, row.c + row.d);
        }
        aidAssisted({sv});
        ASSERT_NE(objectOf(sv), nullptr);
        EXPECT_EQ(objectOf(sv)->firstModes(), row.want);
        ++sv;
    }
}

TEST_F(AsstTest, APairWhollyQueuedBecomesOneObject)
{
    enterState(10);
    book().aq.Append(3);
    book().aq.Append(4);
    book().engaged.Append(3);
    book().engaged.Append(4);
    // Both members of the pair are queued, so the planner asks for a channel.
    EXPECT_TRUE(asst.WantsChannel());
    toAsst(AM2AS_CHAVAIL);
    ASSERT_EQ(book().aso.Count(), 1u);
    const u16 slot = static_cast<u16>(VnSetIter(book().aso).Index());
    // One dual object holds both satellites, and both leave the queue and the engaged list.
    EXPECT_TRUE(cont.IsDual(slot));
    EXPECT_EQ(members(cont.SvSet(slot)), (std::vector<u32>{3, 4}));
    EXPECT_EQ(book().aq.Count(), 0);
    EXPECT_EQ(book().engaged.Count(), 0);
}

TEST_F(AsstTest, APairHalfQueuedGoesBackAndTheQueuedOneIsDrilled)
{
    enterState(10);
    book().aq.Append(5);
    for (u8 sv : {5, 3, 9, 7})
    {
        book().engaged.Append(sv);
    }
    // Only 5 of its pair is queued, so no channel is wanted. The engaged list is put back in id
    // order.
    EXPECT_FALSE(asst.WantsChannel());
    EXPECT_EQ(ids(book().engaged), (std::vector<u8>{3, 5, 7, 9})); // pairs back in id order
    toAsst(AM2AS_CHAVAIL);
    ASSERT_NE(objectOf(5), nullptr);
    // 5 is drilled alone in a single object, and the engaged list is left as it was.
    EXPECT_FALSE(cont.IsDual(static_cast<u16>(VnSetIter(book().aso).Index())));
    EXPECT_EQ(ids(book().engaged), (std::vector<u8>{3, 5, 7, 9}));
}

TEST_F(AsstTest, APairWithoutAChannelWaitsAtTheFrontOfTheQueue)
{
    enterState(10);
    // Reserves SBAS and search channels until none is left.
    while (chans.Reserve(VnMeChanMgr::kClassSbas | VnMeChanMgr::kClassSearch) != VnMeChanMgr::kNone)
    {
    }
    book().aq.Append(8);
    book().aq.Append(3);
    book().aq.Append(4);
    book().engaged.Append(3);
    book().engaged.Append(4);
    toAsst(AM2AS_CHAVAIL);
    EXPECT_EQ(book().aso.Count(), 0u);
    // With no channel, the pair 3, 4 goes before 8 at the front of the queue and no object is
    // made.
    EXPECT_EQ(ids(book().aq), (std::vector<u8>{3, 4, 8}));
}

TEST_F(AsstTest, NoFreeSlotPutsTheSatelliteBackInFront)
{
    for (u16 slot = 0; slot < VnMeSoCont::kSlots; ++slot)
    {
        // Every slot is filled with an object for satellite 11, leaving none for new satellites.
        ASSERT_GE(cont.CreateNormalSrchObj(11, 60, 1, kModes, kModes, 0, 0, 0, 0), 0);
    }
    aidAssisted({3, 4});
    EXPECT_EQ(ids(book().aq), (std::vector<u8>{3, 4}));
    // The satellites that found no slot hold no channel, so every channel is still free.
    EXPECT_EQ(chans.FreeSet().Count(), static_cast<u32>(VnMeChanMgr::kChannels));
}

} // namespace
