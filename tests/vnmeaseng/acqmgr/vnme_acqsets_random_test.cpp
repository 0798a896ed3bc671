// Random aiding, power states, clock events, planners starting searches and objects ending, over
// the 12 slots: the bookkeeping's invariants hold after every pump pass and nothing asserts.
#include <random>

#include "vnmeaseng/fakes/AcqSetsFixture.h"

namespace
{

using VnMeTest::AcqSetsTest;
using VnMeTest::FakeSrchObj;

const u16 kFlagChoices[] = {0, 0, 0x0001, 0x1000, 0x0002, 0x0006, 0x2000, 0x0100};

class AcqSetsRandomTest : public AcqSetsTest
{
protected:
    explicit AcqSetsRandomTest() : rng(1) {}

    u32 pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng); }

    void randomSigAid()
    {
        std::vector<VnMeTest::AidedSv> svs;
        const u32 n = pick(15);
        for (u32 i = 0; i < n; ++i)
        {
            const u8 sv = static_cast<u8>(1 + pick(40));
            bool dup = false;
            for (const auto& a : svs)
            {
                dup = dup || a.sv == sv;
            }
            if (!dup)
            {
                svs.push_back({sv, kFlagChoices[pick(8)]});
            }
        }
        aided.Clear();
        for (const auto& a : svs)
        {
            aided.Add(a.sv);
        }
        giveSigAid(svs);
    }
    void randomSatAid()
    {
        std::vector<u8> known;
        std::vector<u8> low;
        const u32 n = pick(12);
        for (u32 i = 0; i < n; ++i)
        {
            const u8 sv = static_cast<u8>(1 + pick(40));
            bool dup = false;
            for (u8 k : known)
            {
                dup = dup || k == sv;
            }
            for (u8 k : low)
            {
                dup = dup || k == sv;
            }
            if (!dup)
            {
                (pick(6) == 0 ? low : known).push_back(sv);
            }
        }
        giveSatAid(known, low);
    }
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
    void randomObjectEvent()
    {
        std::vector<u16> live;
        for (u16 s = 0; s < VnMeSoCont::kSlots; ++s)
        {
            if (cont.IsOccupied(s) && !so(s)->ended())
            {
                live.push_back(s);
            }
        }
        if (live.empty())
        {
            return;
        }
        FakeSrchObj* o = so(live[pick(static_cast<u32>(live.size()))]);
        if (o->killed())
        {
            pick(2) ? o->stop() : o->exhaust();
            pump.Run();
            return;
        }
        switch (pick(8))
        {
        case 0:
            o->reportEnergy();
            break;
        case 1:
            o->exhaust();
            break;
        case 2:
            o->stop();
            break;
        case 3:
        case 7:
            o->startPmm();
            break;
        case 4:
            if (!cont.IsDual(o->slot()))
            {
                o->setPhase(pick(5));
            }
            break;
        default:
            o->setHacq(pick(2) == 0);
            break;
        }
        pump.Run();
    }
    void step()
    {
        switch (pick(12))
        {
        case 0:
            randomSigAid();
            break;
        case 1:
            randomSatAid();
            break;
        case 2:
            post(ME2AM_NEW_PWR_STATE, static_cast<u8>(pick(2)));
            break;
        case 3:
            post(CM2AM_ADJ_EVENT, static_cast<u8>(pick(256)));
            post(CM2AM_SEND_DEFERED_EVENT);
            break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
            plan();
            break;
        default:
            randomObjectEvent();
            break;
        }
    }
    void checkInvariants()
    {
        const VnMeAcqBook& b = book();
        ASSERT_TRUE(b.aso.IsDisjoint(b.bso) && b.aso.IsDisjoint(b.w2k) && b.bso.IsDisjoint(b.w2k));
        VnSet occupied;
        VnSet owned;
        for (u16 s = 0; s < VnMeSoCont::kSlots; ++s)
        {
            if (cont.IsOccupied(s))
            {
                occupied.Add(s);
                if (!so(s)->ended())
                {
                    owned.Add(so(s)->channel());
                }
            }
        }
        ASSERT_TRUE(b.aso.Or(b.bso).Or(b.w2k).Equals(occupied));
        ASSERT_TRUE(b.aq.GetSet().IsDisjoint(b.bq.GetSet()));
        ASSERT_TRUE(b.aq.GetSet().Or(b.bq.GetSet()).IsSubsetOf(aided));
        const VnSet reserved = chans.FreeSet().Not().And(VnSet::FromWords(0xFFF, 0));
        ASSERT_TRUE(reserved.Equals(owned));
    }

    std::mt19937 rng;
    VnSet aided;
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
