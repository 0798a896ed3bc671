#pragma once

// A scripted chip channel for the channel machines (VnDspBase and its classes): the machine runs
// on chip channel kChannel for a recording search object in router slot kSlot and a recording
// acquisition manager; the test builds each report from its layout, sets it into the response
// view and dispatches it through the router's channel slot, then runs the pump.
//
//     class MyTest : public VnMeTest::DspChannelTest {};
//     TEST_F(MyTest, Something)
//     {
//         win.plain.codeEpochS = 0.25;                 // the window every request gets
//         VnDspHacq dsp(args(5), 0);                   // built and registered on kChannel
//         deliver(VN_DSP_PKT_TRIGGER, Rpt::trigger(1000));
//         EXPECT_EQ(soSignals(), (std::vector<u8>{DSP2SO_M1EGY}));
//         EXPECT_EQ(sentWithId(15).size(), 1u);        // the set-up command went out
//         auto m = handedOver();                       // measurements, as the "dm" records hold
//     }
//
// The measurement manager is a real one without position engine, clock model or acquisition
// manager (so never in its first-fix window); the window manager answers scripted windows per
// request word; the chip configuration has the type-1 frequency plan.

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "vnmeaseng/fakes/VnMeFakes.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace VnMeTest
{

// A window manager whose windows the test scripts per request word.
class ScriptedWinMgr : public VnMeWinMgr
{
public:
    explicit ScriptedWinMgr(VnMeGroupMgr* group)
        : VnMeWinMgr(nullptr, nullptr, nullptr, group, nullptr)
    {
        plain.flags = 0;
        plain.flagsHigh = 0;
        plain.strength = VnMeAcqWindow::kNoStrength;
        plain.doppler = 0.0;
        plain.dopplerUnc = 1e-7;
        plain.dopplerRate = 0.0;
        plain.offset = 0.0f;
        plain.codeEpochS = 0.0;
        plain.timeUnc = 1e-3;
    }

    bool GetAcqWindowNow(u16 svId, VnMeAcqWindow* window, u32 request) override
    {
        requests.push_back(request);
        if (refused.count(request))
        {
            return false;
        }
        const auto sv = bySv.find(svId);
        if (sv != bySv.end())
        {
            *window = sv->second;
            return true;
        }
        const auto it = byRequest.find(request);
        *window = it == byRequest.end() ? plain : it->second;
        return true;
    }

    bool IsHighDynamics() const override { return highDynamics; }

    VnMeAcqWindow plain;
    bool highDynamics = false;
    std::map<u32, VnMeAcqWindow> byRequest;
    std::map<u16, VnMeAcqWindow> bySv; // before byRequest: one satellite's window
    std::set<u32> refused;             // request words answered with no window
    std::vector<u32> requests;
};

// A search object that records every event posted to it.
class RecordingSo : public VnActive
{
public:
    RecordingSo(VnMeEventRouter* router, u8 slot)
        : VnActive(static_cast<VnSmId>(VN_SMID_SO_FIRST + slot), 111), router_(router), slot_(slot)
    {
        SetInitial(&Initial);
        Start(static_cast<u8>(24 + slot), storage_, 16, nullptr);
        router_->RegisterSrchObj(slot_, this);
    }
    ~RecordingSo() override { router_->UnRegisterSrchObj(slot_, this); }

    std::vector<VnEvent> seen;

private:
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Running);
        return 0;
    }
    static VnState Running(QHsm* me, const VnEvent* e)
    {
        if (e->sig < Q_USER_SIG)
        {
            return &QHsm::Top;
        }
        static_cast<RecordingSo*>(me)->seen.push_back(*e);
        return 0;
    }

    VnMeEventRouter* router_;
    u8 slot_;
    VnEvent storage_[16];
};

// Report payloads, one builder per layout (words as the chip sends them).
namespace Rpt
{
inline u16 packMagnitude(u32 v)
{
    u32 shift = 21;
    while (v >= 2048 && shift > 0)
    {
        v >>= 1;
        --shift;
    }
    return static_cast<u16>((v << 5) | shift);
}

// Trigger: tick, byte 7 nibble, word 1 bits 18 (code fraction present), 19, 20, 28, byte 15.
inline std::vector<u32> trigger(u32 tick, u8 nibble = 0, u8 highRate = 0, u8 bit28 = 0,
                                u8 codeFrac = 0, u8 bit20 = 0)
{
    const u32 w1 = (codeFrac ? 1u << 18 : 0u) | (highRate ? 1u << 19 : 0u) |
                   (bit20 ? 1u << 20 : 0u) | (bit28 ? 1u << 28 : 0u) |
                   (static_cast<u32>(nibble & 15) << 24);
    return {tick, w1, 0, static_cast<u32>(codeFrac) << 24};
}

// Timing: tick, time fraction (byte 4), phase fraction (byte 5), phase (half 3).
inline std::vector<u32> timing(u32 tick, u8 timeFrac, u16 phase, u8 phaseFrac)
{
    return {tick, timeFrac | (static_cast<u32>(phaseFrac) << 8) | (static_cast<u32>(phase) << 16)};
}

inline std::vector<u32> m1(u8 snr, u8 status, u8 agc = 0, u32 mag = 0, u32 pwr = 0)
{
    return {snr | (static_cast<u32>(status) << 8) | (static_cast<u32>(agc) << 16), mag, pwr};
}

// Register read-back from register 13 on: 13 carrier, 17 code, 18 count (high half + 1).
// words 5 leaves out register 18, 1 leaves out 17 and 18.
inline std::vector<u32> regs(u32 carr, u32 code, u32 count, u8 words = 6)
{
    std::vector<u32> w = {carr, 0, 0, 0, code, count};
    w.resize(words);
    return w;
}

// M3: range-rate word, peak power a (w1 x 2^e, e from 0 to 7), b = w2 x 2^e, flag (w3 bit 8).
inline std::vector<u32> m3(i32 rangeRate, f64 a, f64 b = 0.0, u8 flag = 1)
{
    u32 e = 0;
    while (e < 7 && (a >= 4294967295.0 || b >= 4294967295.0))
    {
        a /= 2;
        b /= 2;
        ++e;
    }
    return {static_cast<u32>(rangeRate), static_cast<u32>(a), static_cast<u32>(b),
            e | (flag ? 1u << 8 : 0u)};
}

// The M3 peak power that reads as a strength for a coherent length and sample count.
inline f64 m3PowerFor(const VnMeAsicCfg& cfg, f32 dbm, u8 cohMs, u16 samples, u8 flag = 1)
{
    VnDspFreqPlan plan;
    cfg.GetFreqPlan(&plan);
    return static_cast<f64>(VnDspMath::DbmToPower(dbm, cohMs)) *
           VnDspMath::NoiseRef(plan, cohMs, flag) * samples;
}

// Packed correlation vector: an odd number of values, two per word.
inline std::vector<u32> packedVec(const std::vector<u32>& values)
{
    std::vector<u32> w((values.size() + 1) / 2, 0);
    for (size_t k = 0; k < values.size(); ++k)
    {
        w[k / 2] |= static_cast<u32>(packMagnitude(values[k])) << (16 * (k % 2));
    }
    return w;
}

// Mini correlation vector: 12-bit values, two per word.
inline std::vector<u32> miniVec(const std::vector<u16>& values)
{
    std::vector<u32> w((values.size() + 1) / 2, 0);
    for (size_t k = 0; k < values.size(); ++k)
    {
        w[k / 2] |= static_cast<u32>(values[k] & 0xFFF) << (16 * (k % 2));
    }
    return w;
}

inline std::vector<u32> coarseBin(u8 snr, u8 bin)
{
    return {snr | (static_cast<u32>(bin) << 8)};
}

// Two-dimensional bit row: row index (byte 0), scale (byte 1), bin count (byte 2), byte bins.
inline std::vector<u32> bitRow(u8 index, const std::vector<u8>& bins, u8 scale = 20)
{
    std::vector<u32> w = {index | (static_cast<u32>(scale) << 8) |
                          (static_cast<u32>(bins.size()) << 16)};
    w.resize(1 + (bins.size() + 3) / 4, 0);
    for (size_t k = 0; k < bins.size(); ++k)
    {
        w[1 + k / 4] |= static_cast<u32>(bins[k]) << (8 * (k % 4));
    }
    return w;
}
} // namespace Rpt

// A measurement as the measurement manager's "dm" record holds it.
struct HandedMeas
{
    u16 svId;
    u32 flags;
    u32 flagsHigh;
    f32 strength;
    u32 epochCount;
    f64 doppler;
    f64 dopplerUnc;
    f64 carrierPhase; // m
    f32 peakOffset;
    f32 peakOffsetUnc;
    f64 timeTag;
    u8 channel;
    u8 kind;
    u8 detail; // the multipath indicator
};

class DspChannelTest : public VnTest::EngineTest
{
protected:
    static constexpr u8 kChannel = 3;
    static constexpr u8 kSlot = 5;

    DspChannelTest()
    {
        logger.enableAll();
        sender.Enable();
        cfg.SetRfType(1, false);
        VnMeTimeRef ref = {0, 0.0, 0.0};
        msmt.SetTimeRef(ref);
        host.clearLog();
    }

    VnDspArgs args(u8 svId, const u32* startOpts = nullptr)
    {
        return {svId, kChannel, kSlot, &router, &win, &msmt, &asicIf, startOpts};
    }

    // Sets the report into the response view, dispatches it on the channel and runs the pump.
    void deliver(u16 code, std::vector<u32> words, u8 sig = AI2DSP_GOT_PACKET_SEQ_OK)
    {
        held_ = std::move(words);
        pktRouter.GetRspPacket()->Set(code, static_cast<u16>(held_.size()), kChannel + 1,
                                      held_.data());
        const VnEvent e = {sig, 0};
        router.DispatchChanPkt(kChannel, &e);
        pump.Run();
    }

    void advanceMs(u32 ms)
    {
        host.advanceMs(ms);
        pump.Run();
    }

    void run() { pump.Run(); }

    std::vector<u8> soSignals() const
    {
        std::vector<u8> s;
        for (const VnEvent& e : so.seen)
        {
            s.push_back(e.sig);
        }
        return s;
    }
    std::vector<Seen> amSeen() const { return am.seen(); }
    size_t egyFound() const
    {
        size_t n = 0;
        for (const Seen& s : am.seen())
        {
            n += s.sig == DSP2AM_EGYFOUND && s.param == kSlot;
        }
        return n;
    }

    std::vector<VnTest::SentFrame> sent() const
    {
        std::vector<VnTest::SentFrame> all;
        const std::vector<std::string>& w = host.chipWrites();
        for (size_t i = sentFrom_; i < w.size(); ++i)
        {
            all.push_back(VnTest::DecodeFrame(w[i]));
        }
        return all;
    }
    // Channel commands (class 0x21) and packets (class 1) of the channel with an id.
    std::vector<VnTest::SentFrame> sentWithId(u8 id, u8 classCode = 0x21) const
    {
        std::vector<VnTest::SentFrame> out;
        const u8 channelByte = static_cast<u8>(0x40 + kChannel + classCode);
        for (const VnTest::SentFrame& f : sent())
        {
            if (f.id == id && f.channelByte == channelByte)
            {
                out.push_back(f);
            }
        }
        return out;
    }
    // Frames sent from now on only.
    void clearSent() { sentFrom_ = host.chipWrites().size(); }

    // The measurements handed to the measurement manager, in order.
    std::vector<HandedMeas> handedOver() const
    {
        std::vector<HandedMeas> out;
        for (const std::unique_ptr<VnSlogRecord>& r : recordsOf(VN_SLOG_DM))
        {
            r->SkipVersion();
            HandedMeas m;
            m.svId = r->GetU16();
            m.flags = r->GetU32();
            m.flagsHigh = r->GetU32();
            m.detail = r->GetU8();
            m.strength = r->GetF32();
            m.epochCount = static_cast<u32>(r->GetI32());
            m.doppler = r->GetF64();
            m.dopplerUnc = r->GetF64();
            m.carrierPhase = r->GetF64();
            r->GetF32();
            m.peakOffset = r->GetF32();
            m.peakOffsetUnc = r->GetF32();
            r->GetF64();
            m.timeTag = r->GetF64();
            m.channel = r->GetU8();
            m.kind = r->GetU8();
            out.push_back(m);
        }
        return out;
    }

    // Every complete record of a type in the log, in order.
    std::vector<std::unique_ptr<VnSlogRecord>> recordsOf(u32 type) const
    {
        std::vector<std::unique_ptr<VnSlogRecord>> out;
        VnSlogDecoder decoder;
        const std::string marker = std::string("@^@") + VnSlogTag(type);
        for (const std::string& line : host.logTexts())
        {
            const size_t at = line.find(marker);
            if (at == std::string::npos)
            {
                continue;
            }
            if (VnSlogRecord* r = decoder.FeedLine(line.c_str() + at))
            {
                out.push_back(std::make_unique<VnSlogRecord>(*r));
                decoder.Reset();
            }
        }
        return out;
    }

    // Doppler ratio of a carrier NCO word under the fixture's plan.
    f64 dopplerOf(i32 nco) const
    {
        VnDspFreqPlan plan;
        cfg.GetFreqPlan(&plan);
        return VnDspMath::NcoToDopplerHz(plan, nco) / 1.57542e9;
    }

    VnEventPump pump;
    VnMeEventRouter router{&pump};
    VnMeLinkStats stats;
    VnMePcktSender sender{&host, &stats};
    VnMeAsicPcktRouter pktRouter{&router, &stats};
    VnMeAsicCfg cfg;
    VnMeAsicIf asicIf{&sender, &pktRouter, &cfg};
    VnMeAidTm aidTm;
    VnMeMsmtMgr msmt{nullptr, nullptr, nullptr, &aidTm, nullptr, &stats};
    VnMeGroupMgr group{1000};
    ScriptedWinMgr win{&group};
    RecordingSo so{&router, kSlot};
    FakeAcqMgr am{&router, &asicIf};

private:
    std::vector<u32> held_;
    size_t sentFrom_ = 0;
};

} // namespace VnMeTest
