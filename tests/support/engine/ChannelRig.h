#pragma once

// What a channel machine (VnDspBase and its classes) runs among, for the benchmarks and fuzz
// targets that drive one through the router's channel slot: the pump and event router, the chip's
// packet sender, packet router, configuration and interface, a real measurement manager without
// position engine or clock model, a window manager that hands every request one window, and a
// search object and an acquisition manager that take every event and drop it. (Tests that look
// at what the machine sends use tests/vnmeaseng/fakes/DspChannelFixture.h instead.)
//
//     VnMeTest::ChannelRig rig(&host, kSlot, 1);
//     VnDspTrk dsp(rig.args(5, kChannel, nullptr), 1, 0);
//     rig.deliver(kChannel, 0x2106, AI2DSP_GOT_PACKET_SEQ_OK, words, count);

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace VnMeTest
{

// Hands every request the one window the caller sets.
class OneWindowWinMgr : public VnMeWinMgr
{
public:
    explicit OneWindowWinMgr(VnMeGroupMgr* g) : VnMeWinMgr(nullptr, nullptr, nullptr, g, nullptr) {}
    bool GetAcqWindowNow(u16, VnMeAcqWindow* w, u32) override
    {
        *w = window;
        return true;
    }
    VnMeAcqWindow window{};
};

// An active object in a router slot that takes every event and drops it.
class DroppingSink : public VnActive
{
public:
    DroppingSink(VnSmId id, u8 priority) : VnActive(id, 111)
    {
        SetInitial(&Initial);
        Start(priority, storage_, kDepth, nullptr);
    }

private:
    static const u8 kDepth = 8;
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Take);
        return 0;
    }
    static VnState Take(QHsm*, const VnEvent*) { return &QHsm::Top; }
    VnEvent storage_[kDepth];
};

class ChannelRig
{
public:
    // The search object sits in router slot soSlot; rfType is the chip's frequency plan (the
    // machines run only once the chip has one).
    ChannelRig(VnCallBacks* host, u8 soSlot, u32 rfType)
        : router(&pump), sender(host, &stats), pktRouter(&router, &stats),
          asicIf(&sender, &pktRouter, &cfg),
          msmt(nullptr, nullptr, nullptr, &aidTm, nullptr, &stats), group(1000), win(&group),
          so(static_cast<VnSmId>(VN_SMID_SO_FIRST + soSlot), static_cast<u8>(24 + soSlot)),
          am(VN_SMID_ACQ_MGR, 48), slot_(soSlot)
    {
        sender.Enable();
        cfg.SetRfType(rfType, false);
        router.RegisterSrchObj(slot_, &so);
        router.RegisterAcqMgr(&am);
    }
    ~ChannelRig()
    {
        router.UnRegisterAcqMgr(&am);
        router.UnRegisterSrchObj(slot_, &so);
    }
    ChannelRig(const ChannelRig&) = delete;
    ChannelRig& operator=(const ChannelRig&) = delete;

    // A machine's arguments on chip channel `channel` for the rig's search object.
    VnDspArgs args(u8 svId, u8 channel, const u32* startOpts)
    {
        return {svId, channel, slot_, &router, &win, &msmt, &asicIf, startOpts};
    }

    // A chip report on the channel: set into the response view, dispatched through the router's
    // channel slot with signal sig, then the pump runs.
    void deliver(u8 channel, u16 code, u8 sig, const u32* words, u16 count)
    {
        pktRouter.GetRspPacket()->Set(code, count, static_cast<u8>(channel + 1), words);
        const VnEvent e = {sig, 0};
        router.DispatchChanPkt(channel, &e);
        pump.Run();
    }

    VnEventPump pump;
    VnMeEventRouter router;
    VnMeLinkStats stats;
    VnMePcktSender sender;
    VnMeAsicPcktRouter pktRouter;
    VnMeAsicCfg cfg;
    VnMeAsicIf asicIf;
    VnMeAidTm aidTm;
    VnMeMsmtMgr msmt;
    VnMeGroupMgr group;
    OneWindowWinMgr win;
    DroppingSink so;
    DroppingSink am;

private:
    u8 slot_;
};

} // namespace VnMeTest
