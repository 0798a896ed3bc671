// Continuous tracking: one track report through the channel's dispatch, GPS (50 data bits, both
// vectors) and SBAS (500 symbols through the Viterbi decoder on every report). Twelve channels
// report once a second each; the machine must take tens of thousands a second.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/dsp/vndsp_trk.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace
{
const u8 kChannel = 9;
const u8 kSlot = 3;

class PlainWinMgr : public VnMeWinMgr
{
public:
    explicit PlainWinMgr(VnMeGroupMgr* g) : VnMeWinMgr(nullptr, nullptr, nullptr, g, nullptr) {}
    bool GetAcqWindowNow(u16, VnMeAcqWindow* w, u32) override
    {
        *w = VnMeAcqWindow();
        w->dopplerUnc = 1e-7;
        w->timeUnc = 1e-3;
        return true;
    }
};

// The search object's and the acquisition manager's slots: events are taken and dropped.
class Sink : public VnActive
{
public:
    Sink(VnSmId id, u8 priority) : VnActive(id, 111)
    {
        SetInitial(&Initial);
        Start(priority, storage_, 8, nullptr);
    }

private:
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Take);
        return 0;
    }
    static VnState Take(QHsm*, const VnEvent* e) { return e->sig < Q_USER_SIG ? &QHsm::Top : 0; }
    VnEvent storage_[8];
};

// Magnitudes two per word (11-bit mantissa, 5-bit shift).
u32 Pack2(u32 a, u32 b)
{
    auto pack = [](u32 v)
    {
        u32 shift = 21;
        while (v >= 2048 && shift > 0)
        {
            v >>= 1;
            --shift;
        }
        return (v << 5) | shift;
    };
    return pack(a) | (pack(b) << 16);
}

// A strong, centred report with both 3-value vectors and one bit array of `bits` bits.
std::vector<u32> Report(u16 bits)
{
    std::vector<u32> w = {1000, 0, (1u << 21) | (1u << 28), (200u << 8) | (1u << 31), 0};
    for (int v = 0; v < 2; ++v)
    {
        w.push_back(Pack2(30000, 100000));
        w.push_back(Pack2(30000, 0));
    }
    u32 x = 1;
    for (u16 i = 0; i < (bits + 31) / 32; ++i)
    {
        x = x * 1664525u + 1013904223u;
        w.push_back(x);
    }
    return w;
}

void Run(benchmark::State& state, u8 svId, u16 bits)
{
    VnTest::FakeHost host;
    VnEventPump pump;
    VnMeEventRouter router(&pump);
    VnMeLinkStats stats;
    VnMePcktSender sender(&host, &stats);
    sender.Enable();
    VnMeAsicPcktRouter pktRouter(&router, &stats);
    VnMeAsicCfg cfg;
    cfg.SetRfType(1, false);
    VnMeAsicIf asicIf(&sender, &pktRouter, &cfg);
    VnMeAidTm aidTm;
    VnMeMsmtMgr msmt(nullptr, nullptr, nullptr, &aidTm, nullptr, &stats);
    VnMeGroupMgr group(1000);
    PlainWinMgr win(&group);
    Sink so(static_cast<VnSmId>(VN_SMID_SO_FIRST + kSlot), static_cast<u8>(24 + kSlot));
    router.RegisterSrchObj(kSlot, &so);
    Sink am(VN_SMID_ACQ_MGR, 48);
    router.RegisterAcqMgr(&am);
    {
        VnDspTrk dsp({svId, kChannel, kSlot, &router, &win, &msmt, &asicIf, nullptr}, 1, 0);
        const std::vector<u32> trigger = {900, (3u << 24) | (1u << 19) | (1u << 28), 0, 0};
        const VnEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        pktRouter.GetRspPacket()->Set(0x2106, 4, kChannel + 1, trigger.data());
        router.DispatchChanPkt(kChannel, &e);
        pump.Run();
        const std::vector<u32> report = Report(bits);
        for (auto _ : state)
        {
            dsp.m_dWaasDecSecs = 0.0; // decode every block
            pktRouter.GetRspPacket()->Set(0x210E, static_cast<u16>(report.size()), kChannel + 1,
                                          report.data());
            router.DispatchChanPkt(kChannel, &e);
            pump.Run();
        }
        state.counters["dropped"] = dsp.m_usDroppedRpts;
    }
    state.SetItemsProcessed(state.iterations());
    router.UnRegisterAcqMgr(&am);
    router.UnRegisterSrchObj(kSlot, &so);
}

void BM_TrackGps(benchmark::State& state)
{
    Run(state, 5, 50);
}
void BM_TrackSbasDecoding(benchmark::State& state)
{
    Run(state, 40, 500);
}
} // namespace

BENCHMARK(BM_TrackGps);
BENCHMARK(BM_TrackSbasDecoding);
