#pragma once

// Random aiding, object events and the bookkeeping's invariants, over any bookkeeping world
// (AcqSetsWorld and what derives from it): the random tests of the bookkeeping and of the real
// planners share them.
//  - randomSigAid / randomSatAid: up to 15 listed satellites with random flags, up to 12 with
//    acquisition aiding (one in six below the horizon).
//  - randomObjectEvent: a live object reports energy, ends, starts discrete tracking, changes
//    phase or "Hacq"; a killed one ends.
//  - randomStep: one of the above or a power state, or a move of the test's own.
//  - checkInvariants: slot sets disjoint and covering every occupied slot, queues disjoint and
//    aided, and exactly the live objects' channels reserved.

#include <random>
#include <vector>

#include "vnmeaseng/fakes/AcqSetsFixture.h"

namespace VnMeTest
{

template <class World> class RandomBook : public World
{
protected:
    RandomBook() : rng(1) {}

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
        this->giveSigAid(svs);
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
        this->giveSatAid(known, low);
    }
    void randomObjectEvent()
    {
        std::vector<u16> live;
        for (u16 s = 0; s < VnMeSoCont::kSlots; ++s)
        {
            if (this->cont.IsOccupied(s) && !this->so(s)->ended())
            {
                live.push_back(s);
            }
        }
        if (live.empty())
        {
            return;
        }
        FakeSrchObj* o = this->so(live[pick(static_cast<u32>(live.size()))]);
        if (o->killed())
        {
            pick(2) ? o->stop() : o->exhaust();
            this->pump.Run();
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
            if (!this->cont.IsDual(o->slot()))
            {
                o->setPhase(pick(5));
            }
            break;
        default:
            o->setHacq(pick(2) == 0);
            break;
        }
        this->pump.Run();
    }
    // One step of `kinds` kinds picked at random: 0 signal aiding, 1 satellite aiding, 2 a power
    // state; from 3 on the test's own move, own(k) answering whether it took kind k; else an
    // object's event.
    template <class Own> void randomStep(u32 kinds, Own own)
    {
        const u32 k = pick(kinds);
        switch (k)
        {
        case 0:
            randomSigAid();
            break;
        case 1:
            randomSatAid();
            break;
        case 2:
            this->post(ME2AM_NEW_PWR_STATE, static_cast<u8>(pick(2)));
            break;
        default:
            if (!own(k))
            {
                randomObjectEvent();
            }
            break;
        }
    }
    void checkInvariants()
    {
        const VnMeAcqBook& b = this->book();
        ASSERT_TRUE(b.aso.IsDisjoint(b.bso) && b.aso.IsDisjoint(b.w2k) && b.bso.IsDisjoint(b.w2k));
        VnSet occupied;
        VnSet owned;
        for (u16 s = 0; s < VnMeSoCont::kSlots; ++s)
        {
            if (this->cont.IsOccupied(s))
            {
                occupied.Add(s);
                if (!this->so(s)->ended())
                {
                    owned.Add(this->so(s)->channel());
                }
            }
        }
        ASSERT_TRUE(b.aso.Or(b.bso).Or(b.w2k).Equals(occupied));
        ASSERT_TRUE(b.aq.GetSet().IsDisjoint(b.bq.GetSet()));
        ASSERT_TRUE(b.aq.GetSet().Or(b.bq.GetSet()).IsSubsetOf(aided));
        const VnSet reserved = this->chans.FreeSet().Not().And(VnSet::FromWords(0xFFF, 0));
        ASSERT_TRUE(reserved.Equals(owned));
    }

    static constexpr u16 kFlagChoices[] = {0, 0, 0x0001, 0x1000, 0x0002, 0x0006, 0x2000, 0x0100};

    std::mt19937 rng;
    VnSet aided;
};

} // namespace VnMeTest
