// Random aiding, power states, clock events, planners starting searches and objects ending, over
// the 12 slots: the bookkeeping's invariants hold after every pump pass and nothing asserts.
#include <random>

#include "vnmeaseng/fakes/RandomBookFixture.h"

namespace
{

using VnMeTest::AcqSetsTest;
using VnMeTest::FakeSrchObj;

class AcqSetsRandomTest : public VnMeTest::RandomBook<AcqSetsTest>
{
protected:
    bool room() const { return cont.FreeSet().IsNonEmpty() && chans.FreeSet().IsNonEmpty(); }
    // What a planner would start: a drill or blind search from a queue, a scan, or a pair.
    void plan()
    {
        if (!room())
        {
            return;
        }
        FakeSrchObj* o = book().engaged.Count() >= 2 ? startPair() : nullptr;
        switch (o ? 4 : pick(4))
        {
        case 3:
            // A pair of queued satellites, as paired satellites come back to AQ.
            if (book().aq.Count() >= 2)
            {
                const u8 a = static_cast<u8>(book().aq.PopFront());
                const u8 b = static_cast<u8>(book().aq.PopFront());
                o = startDual(a, b);
            }
            break;
        case 0:
            if (book().aq.Count() > 0)
            {
                o = start(static_cast<u8>(book().aq.PopFront()), book().aso);
            }
            break;
        case 1:
            if (book().bq.Count() > 0)
            {
                o = start(static_cast<u8>(book().bq.PopFront()), book().bso);
            }
            break;
        case 2:
            if (book().aq.Count() > 0)
            {
                o = start(book().aq.At(static_cast<i16>(pick(book().aq.Count()))), book().aso, 1);
            }
            break;
        default:
            break;
        }
        if (o)
        {
            o->setSlowKill(pick(2) == 0);
        }
    }
    // As the assisted planner's pair manager: the first pair wholly in AQ, others back in line.
    FakeSrchObj* startPair()
    {
        for (i16 pairs = book().engaged.Count() / 2; pairs > 0; --pairs)
        {
            const u8 a = static_cast<u8>(book().engaged.PopFront());
            const u8 b = static_cast<u8>(book().engaged.PopFront());
            if (book().aq.GetSet().IsMember(a) && book().aq.GetSet().IsMember(b))
            {
                book().aq.Remove(a);
                book().aq.Remove(b);
                return startDual(a, b);
            }
            book().engaged.Append(a);
            book().engaged.Append(b);
        }
        return nullptr;
    }
    // Besides aiding, power states and object events: a clock event (kind 3), a planner's start
    // (kinds 4-8).
    void step()
    {
        randomStep(12,
                   [this](u32 k)
                   {
                       if (k == 3)
                       {
                           post(CM2AM_ADJ_EVENT, static_cast<u8>(pick(256)));
                           post(CM2AM_SEND_DEFERED_EVENT);
                           return true;
                       }
                       if (k <= 8)
                       {
                           plan();
                           return true;
                       }
                       return false;
                   });
    }
};

TEST_F(AcqSetsRandomTest, BookkeepingHoldsUnderRandomEvents)
{
    for (u32 seed : {1u, 2u, 3u, 4u})
    {
        SCOPED_TRACE(seed);
        rng.seed(seed);
        for (int i = 0; i < 3000; ++i)
        {
            step();
            checkInvariants();
            if (HasFatalFailure())
            {
                return;
            }
        }
    }
}

} // namespace
