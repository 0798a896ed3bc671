#pragma once

// Search objects on the real container, channel manager, router and DSP classes, over the
// scripted chip channel of DspChannelFixture.h. The test reserves the object's channel as the
// planners do, creates the object through the container, and then feeds it as the engine does:
// the acquisition manager's commands synchronously (tell), DSP reports through its queue (post),
// chip reports on whatever channel the object is on (deliverOn). The channel fixture's recording
// object holds router slot kSlot: at most kSlot objects at a time.
//
//     class MyTest : public VnMeTest::SrchObjTest {};
//     TEST_F(MyTest, Something)
//     {
//         VnMeSrchObj* so = create(3, 5, {2, 9});
//         post(DSP2SO_NOEGYFOUND, 5);
//         EXPECT_EQ(so->CurrentLeaf(), VnMeSrchObj::kHacq);
//         confirmKill();                          // the chip's idle report on the channel
//         EXPECT_EQ(ends(), (std::vector<u8>{SO2AM_EXHAUSTED, SO2AM_CHAVAIL}));
//     }

#include <typeinfo>
#include <vector>

#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"
#include "vnmeaseng/search/vnme_dualsrchobj.h"
#include "vnmeaseng/search/vnme_somakers.h"
#include "vnmeaseng/search/vnme_srchobj.h"

namespace VnMeTest
{

class SrchObjTest : public DspChannelTest
{
protected:
    // Takes exactly this channel from the channel manager, as a planner would.
    void take(u16 channel)
    {
        std::vector<u16> others;
        u16 got = VnMeChanMgr::kNone;
        const u32 anyClass =
            VnMeChanMgr::kClassSbas | VnMeChanMgr::kClassSearch | VnMeChanMgr::kClassTrack;
        while ((got = chans.Reserve(anyClass)) != VnMeChanMgr::kNone && got != channel)
        {
            others.push_back(got);
        }
        for (u16 c : others)
        {
            chans.Release(c);
        }
        ASSERT_EQ(got, channel) << "channel already taken";
    }

    VnMeSrchObj* create(u8 channel, u8 sv, std::vector<u32> modes, std::vector<u32> reacq = {0},
                        u8 bitNeeded = 0, i32 level = 0, u8 scan = 0)
    {
        modes.push_back(0);
        reacq.push_back(0);
        take(channel);
        const i16 slot = cont.CreateNormalSrchObj(channel, sv, kGroup, modes.data(), reacq.data(),
                                                  bitNeeded, level, scan, 0);
        EXPECT_GE(slot, 0);
        run();
        slot_ = static_cast<u8>(slot);
        return single(slot_);
    }

    VnMeDualSrchObj* createDual(u8 channel, u8 a, u8 b)
    {
        take(channel);
        VnSet pair;
        pair.Add(a);
        pair.Add(b);
        const i16 slot = cont.CreateDualSvIdSrchObj(channel, kGroup, pair, 0, 0);
        EXPECT_GE(slot, 0);
        run();
        slot_ = static_cast<u8>(slot);
        return static_cast<VnMeDualSrchObj*>(cont.Get(slot_));
    }

    VnMeSrchObj* single(u16 slot) const { return static_cast<VnMeSrchObj*>(cont.Get(slot)); }
    VnMeSoBase* base(u16 slot) const
    {
        bool dual = false;
        VnMeSrchObjView* view = cont.Get(slot, &dual);
        return dual ? static_cast<VnMeSoBase*>(static_cast<VnMeDualSrchObj*>(view))
                    : static_cast<VnMeSoBase*>(static_cast<VnMeSrchObj*>(view));
    }

    // A DSP report: into the object's queue, then the pump.
    void post(u8 sig, u8 param = 0) { postTo(slot_, sig, param); }
    void postTo(u8 slot, u8 sig, u8 param)
    {
        const VnEvent e = {sig, param};
        router.PostDsp2So(slot, &e);
        run();
    }
    // An acquisition-manager command: dispatched at once, then the pump.
    void tell(u8 sig, u8 param = 0) { tellTo(slot_, sig, param); }
    void tellTo(u8 slot, u8 sig, u8 param)
    {
        const VnEvent e = {sig, param};
        router.DispatchToSo(slot, &e);
        run();
    }

    // A chip report on a channel, through the router's channel slot.
    void deliverOn(u8 channel, u16 code, std::vector<u32> words)
    {
        held_ = std::move(words);
        pktRouter.GetRspPacket()->Set(code, static_cast<u16>(held_.size()),
                                      static_cast<u8>(channel + 1), held_.data());
        const VnEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        router.DispatchChanPkt(channel, &e);
        run();
    }
    // The chip's idle report on the object's channel: its wait-for-kill machine confirms.
    void confirmKill() { confirmKillOf(slot_); }
    void confirmKillOf(u8 slot) { deliverOn(static_cast<u8>(base(slot)->Channel()), 0x2205, {}); }

    // What search objects told the acquisition manager (SO2AM_*), as (signal, parameter).
    std::vector<std::pair<u8, u8>> toAm() const
    {
        std::vector<std::pair<u8, u8>> out;
        const std::vector<Seen>& seen = am.seen();
        for (size_t k = amFrom_; k < seen.size(); ++k)
        {
            const Seen& s = seen[k];
            if (s.sig >= SO2AM_CHAVAIL && s.sig <= SO2AM_SINGLEPMM)
            {
                out.emplace_back(s.sig, s.param);
            }
        }
        return out;
    }
    // Reports from now on only.
    void forgetAm() { amFrom_ = am.seen().size(); }
    // The end reports only (no SO2AM_CHAVAIL of channel moves before them).
    std::vector<std::pair<u8, u8>> ends() const
    {
        std::vector<std::pair<u8, u8>> all = toAm();
        for (size_t k = 0; k < all.size(); ++k)
        {
            if (all[k].first == SO2AM_STOPPED || all[k].first == SO2AM_EXHAUSTED)
            {
                return std::vector<std::pair<u8, u8>>(all.begin() + static_cast<long>(k),
                                                      all.end());
            }
        }
        return {};
    }

    // Idle commands sent on a chip channel so far.
    size_t idlesOn(u8 channel) const
    {
        size_t n = 0;
        for (const VnTest::SentFrame& f : sent())
        {
            n += f.id == 0 && f.channelByte == 0x40 + channel + 0x21;
        }
        return n;
    }

    template <class T> bool dspIs(const VnMeSoBase* so) const
    {
        const auto* dsp = so->Dsp();
        return dsp != nullptr && typeid(*dsp) == typeid(T);
    }

    // Each live object holds its channel in the channel manager, no two the same.
    void expectChannelsOwned() const
    {
        std::vector<u16> held;
        for (u16 s = 0; s < VnMeSoCont::kSlots; ++s)
        {
            if (cont.IsOccupied(s))
            {
                const u16 c = base(s)->Channel();
                EXPECT_FALSE(chans.IsFree(c)) << "slot " << s << " channel " << c;
                for (u16 h : held)
                {
                    EXPECT_NE(h, c) << "slot " << s;
                }
                held.push_back(c);
            }
        }
    }

    static constexpr u8 kGroup = 2;

    VnMeChanMgr chans;
    VnMeSoCont cont{VnMeSearchMakers(), VnMeSoLinks{&router, &win, &msmt, &chans, &asicIf}};
    u8 slot_ = 0;

private:
    std::vector<u32> held_;
    size_t amFrom_ = 0;
};

} // namespace VnMeTest
