// Both planners on the bookkeeping, the container and the channel manager, with fake objects
// that end at random, under random aiding, power states, clock changes and windows: nothing
// asserts, the bookkeeping holds after every step, and once the aiding is gone and every object
// has ended no channel and no slot is left owned.
#include <set>
#include <string>
#include <vector>

#include "vnmeaseng/fakes/PlannerFixture.h"
#include "vnmeaseng/fakes/RandomBookFixture.h"

namespace
{

using VnMeTest::FakeSrchObj;

class PlannerSoak : public VnMeTest::RandomBook<VnMeTest::PlannerTest>
{
protected:
    void randomClock()
    {
        static const f64 kPpb[] = {5, 29, 30, 45, 80, 150, 250, 400, 700, 3000, 6000};
        setClockPpb(kPpb[pick(11)]);
        post(CM2AM_ADJ_EVENT, 1u << VnMeAcqSets::kClkUncBit);
        post(CM2AM_SEND_DEFERED_EVENT);
    }
    void randomWindow()
    {
        const u8 sv = static_cast<u8>(1 + pick(40));
        if (pick(3) == 0)
        {
            win.windows.erase(sv);
        }
        else
        {
            win.setDopplerUncPpb(sv, pick(1200));
        }
    }
    // Besides aiding, power states and object events: a clock change (kind 3), a window (4),
    // objects that end slowly when killed (5).
    void step()
    {
        randomStep(14,
                   [this](u32 k)
                   {
                       switch (k)
                       {
                       case 3:
                           randomClock();
                           return true;
                       case 4:
                           randomWindow();
                           return true;
                       case 5:
                           for (u16 s = 0; s < VnMeSoCont::kSlots; ++s)
                           {
                               if (cont.IsOccupied(s) && pick(2))
                               {
                                   so(s)->setSlowKill(true);
                               }
                           }
                           return true;
                       default:
                           return false;
                       }
                   });
    }
    // Every object ends, killed or not, until none is left.
    void endEverything()
    {
        for (int round = 0; round < 20; ++round)
        {
            bool any = false;
            for (u16 s = 0; s < VnMeSoCont::kSlots; ++s)
            {
                if (cont.IsOccupied(s) && !so(s)->ended())
                {
                    so(s)->stop();
                    any = true;
                }
            }
            pump.Run();
            if (!any)
            {
                return;
            }
        }
    }
};

TEST_F(PlannerSoak, RandomRunsLeaveNothingOwned)
{
    msmt.SetTimeRef(VnMeTimeRef{0, 40.0, 0.0}); // past the time alternate scans wait for
    for (u32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
    {
        SCOPED_TRACE(seed);
        rng.seed(seed);
        u32 blindSeen = 0;
        u32 assistedSeen = 0;
        std::set<std::string> states;
        for (int i = 0; i < 4000; ++i)
        {
            step();
            blindSeen += book().bso.Count();
            assistedSeen += book().aso.Count();
            states.insert(asst.StateName());
            checkInvariants();
            if (HasFatalFailure())
            {
                return;
            }
        }
        // Both planners kept searches running (half a search per step at least), in several
        // states.
        EXPECT_GT(blindSeen, 2000u);
        EXPECT_GT(assistedSeen, 2000u);
        EXPECT_GE(states.size(), 4u);
        giveSigAid({});
        aided.Clear();
        endEverything();
        checkInvariants();
        EXPECT_EQ(cont.FreeSet().Count(), static_cast<u32>(VnMeSoCont::kSlots));
        EXPECT_EQ(chans.FreeSet().And(VnSet::FromWords(0xFFF, 0)).Count(),
                  static_cast<u32>(VnMeChanMgr::kChannels));
        EXPECT_EQ(book().aq.Count() + book().bq.Count(), 0);
    }
}

} // namespace
