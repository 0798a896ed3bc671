// Several single and dual search objects under random acquisition-manager commands, DSP reports,
// chip idle reports and passing time, with a minimal acquisition manager that destroys an object
// on its end report and fills free slots. No engine assertion may fire, and the channel manager's
// taken channels are exactly the live objects' channels, one each.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "vnmeaseng/fakes/SrchObjFixture.h"

namespace
{

// Drives live objects with random steps and plays the acquisition manager in reapEnded. It counts
// creations, ends and tracking steps so the run can prove it covered them.
class SrchObjRandom : public VnMeTest::SrchObjTest
{
protected:
    // Uniform over 0 to n-1 inclusive. For example, pick(4) gives 0 to 3, so pick(4) == 0 has a
    // one-in-four chance.
    u32 pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng_); }

    std::vector<u32> randomModes(u32 first, u32 last)
    {
        std::vector<u32> modes;
        // Gives 1 to 8 modes, each between first and last inclusive.
        const u32 n = 1 + pick(8);
        for (u32 k = 0; k < n; ++k)
        {
            modes.push_back(first + pick(last - first + 1));
        }
        return modes;
    }

    // A planner's start: a channel of the satellite's kind, then the object.
    void createOne()
    {
        // Slots from kSlot on are not the container's here: the recording object holds kSlot.
        VnSetIter lowest(cont.FreeSet());
        // Does nothing when no container slot below kSlot is free.
        if (lowest.AtEnd() || lowest.Index() >= kSlot)
        {
            return;
        }
        const bool sbas = pick(4) == 0;
        // One in four objects is SBAS, and a quarter of the rest are dual (3 in 16 overall). SBAS
        // objects are never dual.
        const bool dual = !sbas && pick(4) == 0;
        // Reserves the channel before making the object, as a planner does; kNone means none of
        // that class is free.
        const u16 channel =
            chans.Reserve(sbas ? VnMeChanMgr::kClassSbas : VnMeChanMgr::kClassSearch);
        if (channel == VnMeChanMgr::kNone)
        {
            return;
        }
        // SBAS ids run 33 to 51 and GPS ids 1 to 32.
        const u8 sv = static_cast<u8>(sbas ? 33 + pick(19) : 1 + pick(32));
        i16 slot = 0;
        if (dual)
        {
            VnSet pair;
            pair.Add(sv);
            // The partner is the next GPS id, wrapping 32 to 1. For example, 5 pairs with 6.
            pair.Add(sv % 32 + 1);
            slot = cont.CreateDualSvIdSrchObj(static_cast<u8>(channel), kGroup, pair, 0, 0);
        }
        else
        {
            std::vector<u32> modes = randomModes(1, 13);
            std::vector<u32> reacq = randomModes(14, 16);
            // Each list ends with a 0 entry.
            modes.push_back(0);
            reacq.push_back(0);
            slot = cont.CreateNormalSrchObj(static_cast<u8>(channel), sv, kGroup, modes.data(),
                                            reacq.data(), static_cast<u8>(pick(2)),
                                            static_cast<i32>(pick(2) * 2), pick(8) == 0, 0);
        }
        // A failed creation gives its channel back. Otherwise the channel would stay taken with no
        // object and break expectChannelsAreTheObjects.
        if (slot < 0)
        {
            chans.Release(channel);
        }
        created_ += slot >= 0;
        // Delivers whatever creation queued before the next step.
        run();
    }

    // The acquisition manager's side of an end: destroy the object that reported it.
    void reapEnded()
    {
        const std::vector<VnMeTest::Seen>& seen = am.seen();
        // am.seen() only grows, and reaped_ is the index of the first unread report, so each end
        // is handled once across steps.
        for (; reaped_ < seen.size(); ++reaped_)
        {
            const VnMeTest::Seen& s = seen[reaped_];
            // The occupancy check skips a slot that has already been destroyed or reported twice.
            if ((s.sig == SO2AM_STOPPED || s.sig == SO2AM_EXHAUSTED) && cont.IsOccupied(s.param))
            {
                cont.Destroy(s.param);
                ++ended_;
            }
        }
    }

    std::vector<u8> liveSlots() const
    {
        std::vector<u8> slots;
        for (u8 s = 0; s < VnMeSoCont::kSlots; ++s)
        {
            if (cont.IsOccupied(s))
            {
                slots.push_back(s);
            }
        }
        return slots;
    }

    void step()
    {
        const std::vector<u8> live = liveSlots();
        // Values 0 and 9 create an object (9 also changes the window first). Values 1 to 3 send a
        // command, 4 to 6 a report, 7 confirms a kill and 8 lets time pass.
        const u32 what = pick(10);
        if (live.empty() || what == 0)
        {
            createOne();
            return;
        }
        const u8 slot = live[pick(static_cast<u32>(live.size()))];
        static const u8 kCommands[] = {AM2SO_KILL_IMMD, AM2SO_KILL_DEFF,           AM2SO_REACQ,
                                       AM2SO_BITNEEDED, AM2SO_CMADJ_EVENT,         AM2SO_TRKMODE,
                                       AM2SO_CHAVAIL,   VnMeSrchObj::kDrillStopSig};
        static const u8 kReports[] = {DSP2SO_M1EGY,      DSP2SO_FREQ_BIT_NO, DSP2SO_FREQ_BIT_YES,
                                      DSP2SO_NOEGYFOUND, DSP2SO_VITERBI,     DSP2SO_MOVEME,
                                      DSP2SO_TRK1ST2,    AM2SO_PWROK,        DSP2SO_SEQ_ERROR};
        switch (what)
        {
        case 1:
        case 2:
        case 3:
        {
            // sizeof of a u8 array is its element count.
            const u8 sig = kCommands[pick(sizeof(kCommands))];
            // A tracking-mode command takes 0 or 2, while every other command takes any byte.
            const u8 param = static_cast<u8>(sig == AM2SO_TRKMODE ? pick(2) * 2 : pick(256));
            tellTo(slot, sig, param);
            break;
        }
        case 4:
        case 5:
        case 6:
            postTo(slot, kReports[pick(sizeof(kReports))], static_cast<u8>(pick(8)));
            break;
        case 7:
            confirmKillOf(slot);
            break;
        case 8:
            advanceMs(pick(4000));
            break;
        default:
            win.highDynamics = pick(4) == 0;
            win.plain.flags = pick(16);
            createOne();
            break;
        }
    }

    void expectChannelsAreTheObjects()
    {
        std::set<u16> held;
        for (u8 s : liveSlots())
        {
            const u16 c = base(s)->Channel();
            ASSERT_TRUE(held.insert(c).second) << "channel " << c << " held twice";
        }
        for (u16 c = 0; c < VnMeChanMgr::kChannels; ++c)
        {
            // A channel is taken exactly when one live object holds it.
            ASSERT_EQ(!chans.IsFree(c), held.count(c) == 1) << "channel " << c;
        }
    }

    std::mt19937 rng_;
    size_t reaped_ = 0;
    // How much the run exercised.
    u32 created_ = 0;
    u32 ended_ = 0;
    u32 tracked_ = 0; // steps x single objects seen tracking
};

TEST_F(SrchObjRandom, ChannelsStayOwnedAndNothingAsserts)
{
    // Fixed seeds make every failing run repeatable, and SCOPED_TRACE names the seed.
    for (u32 seed : {1u, 2u, 3u, 4u, 5u})
    {
        SCOPED_TRACE(seed);
        rng_.seed(seed);
        for (int k = 0; k < 3000; ++k)
        {
            ASSERT_NO_THROW(step()) << "step " << k;
            ASSERT_NO_THROW(reapEnded()) << "step " << k;
            expectChannelsAreTheObjects();
            for (u8 s : liveSlots())
            {
                tracked_ += cont.IsTracking(s) && !cont.IsDual(s);
            }
            // A fatal ASSERT inside a helper returns only from the helper, so the test stops here.
            if (HasFatalFailure())
            {
                return;
            }
        }
        // After DestroyAll all twelve channels must be free.
        cont.DestroyAll();
        EXPECT_EQ(chans.FreeSet().Count(), 12u);
    }
    // These thresholds fail a run that stopped creating, ending or tracking objects, even if
    // nothing asserted.
    EXPECT_GT(created_, 500u);
    EXPECT_GT(ended_, 400u);
    EXPECT_GT(tracked_, 1000u);
}

} // namespace
