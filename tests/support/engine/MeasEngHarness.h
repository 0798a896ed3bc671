#pragma once

// The measurement engine joined to the chip simulator in one process: the engine object with its
// event pump, the fake host's clock, and the simulated chip behind an in-process port. Time runs
// from event to event (the pump's next timer, the chip's next answer), so an hour of heartbeats
// takes a fraction of a second.
//
//     class MyTest : public VnTest::EngineTest {};
//     TEST_F(MyTest, BringUp)
//     {
//         VnTest::MeasEngHarness h(host, VnTest::MeasEngHarness::ChipFor(2));
//         h.configure(2);
//         h.me->TurnAsicOn();
//         h.runForMs(5000);
//         EXPECT_EQ(h.pe.started.size(), 1u);
//     }
//
// The chip's sample clock is set to the engine's plan for the RF type, as the real board's is.

#include <memory>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "tools/chipsim/chipsim_chip.h"
#include "tools/chipsim/chipsim_port.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeas.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/vnme_measeng.h"
#include "vnpe_peif.h"

namespace VnTest
{

// The position engine as the measurement engine reports to it: every call, in order.
class RecordingPe : public VnPeIf
{
public:
    struct Started
    {
        u32 asicMs;
        u32 counterLow;
        u16 counterHigh;
        u8 rtc;
        u8 rtcValid;
        f64 captureMs;
        f64 rate;
        u8 rateValid;
    };
    struct RefTime
    {
        u32 time;
        f64 rate;
        u8 valid;
    };
    struct Cntin
    {
        u32 status;
        f64 offset;
        f64 uncertainty;
    };

    std::vector<std::string> calls;
    std::vector<Started> started;
    std::vector<u32> epochs; // target times of the measurement sets
    std::vector<VnMeas> sets;
    std::vector<VnMePfmData> pfm;
    std::vector<u32> pps;
    std::vector<RefTime> refTimes;
    std::vector<Cntin> cntins;
    u32 dead = 0;
    u32 stopped = 0;

    void SetSIGMeasuement(const VnMeas& m) override
    {
        calls.push_back("SetSIGMeasuement");
        epochs.push_back(m.time);
        if (sets.size() < kKeptSets)
        {
            sets.push_back(m);
        }
    }
    void SetDataSubFrame(const VnNavSubFrame&) override { calls.push_back("SetDataSubFrame"); }
    void SetWaasData(const VnMeWaasMsg&) override { calls.push_back("SetWaasData"); }
    void AsicStarted(u32 asicMs, u32 low, u16 high, u8 rtc, u8 rtcValid, f64 capture, f64 rate,
                     u8 rateValid) override
    {
        calls.push_back("AsicStarted");
        started.push_back({asicMs, low, high, rtc, rtcValid, capture, rate, rateValid});
    }
    void AsicStopped() override
    {
        calls.push_back("AsicStopped");
        ++stopped;
    }
    void SetCntinMeas(u32 status, f64 offset, f64 unc) override
    {
        calls.push_back("SetCntinMeas");
        cntins.push_back({status, offset, unc});
    }
    void PpsCaptured(u32 ms) override
    {
        calls.push_back("PpsCaptured");
        pps.push_back(ms);
    }
    void RefTimeCaptured(u32 time, f64 rate, u8 valid) override
    {
        calls.push_back("RefTimeCaptured");
        refTimes.push_back({time, rate, valid});
    }
    void SetPfmData(const VnMePfmData& d) override
    {
        calls.push_back("SetPfmData");
        if (pfm.size() < kKeptSets)
        {
            pfm.push_back(d);
        }
    }
    void SetSyncinEvent(u32, f64) override { calls.push_back("SetSyncinEvent"); }
    void AsicDead() override
    {
        calls.push_back("AsicDead");
        ++dead;
    }
    bool CbOnFreqUpdate(u32) override { return false; }

private:
    static const size_t kKeptSets = 64; // enough to look at; an hour of epochs is not kept
};

class MeasEngHarness
{
public:
    // Reference clocks of the test boards, by RF type.
    static u32 RefClockFor(u32 rfType)
    {
        return rfType == 6 ? 26000000u : rfType == 1 || rfType == 3 ? 10000000u : 16367667u;
    }
    static u32 ChipIdFor(u32 rfType)
    {
        static const u32 kIds[] = {0,          0x200C87F1, 0x200D87F1, 0x200F87F1,
                                   0x200F87F1, 0x201187F1, 0x201187F1};
        return rfType < 7 ? kIds[rfType] : 0;
    }
    static bool IsHlvn(u32 rfType) { return rfType == 4 || rfType == 5; }
    // The sample clock of the engine's plan for the type, as configure() pushes it, to its
    // fraction: type 2's synthesiser divides down to no whole Hz.
    static f64 SampleClockFor(u32 rfType)
    {
        VnMeAsicCfg cfg;
        cfg.SetRefClock(RefClockFor(rfType));
        if (IsHlvn(rfType))
        {
            cfg.m_ulSynthMult = kHlvnSynthMult;
            cfg.m_ucSampleDiv = kHlvnSampleDiv;
            cfg.m_ulRfRefClockHz = RefClockFor(rfType);
        }
        cfg.SetRfType(rfType, false);
        return cfg.m_dSampleClockHz;
    }
    static VnChipSim::ChipConfig ChipFor(u32 rfType, u32 startMs = 0)
    {
        VnChipSim::ChipConfig c;
        c.chipId = ChipIdFor(rfType);
        c.clock.startMs = startMs;
        c.clock.sampleClockHz = SampleClockFor(rfType);
        c.referenceClockHz = RefClockFor(rfType);
        return c;
    }

    MeasEngHarness(FakeHost& host, const VnChipSim::ChipConfig& config, u32 seed = 1)
        : host_(host), chip(config, seed),
          port(
              chip, [this](const u8* b, i16 n) { Deliver(b, n); }, host.timeMs()),
          sent_(host.chipWrites().size())
    {
        me = AsMeasEng(CreateMeasEng(&pump, &pe, &host_));
    }
    ~MeasEngHarness()
    {
        if (me)
        {
            DestroyMeasEng(me, &host_);
        }
    }
    MeasEngHarness(const MeasEngHarness&) = delete;
    MeasEngHarness& operator=(const MeasEngHarness&) = delete;

    // The host's configuration pushes for an RF type; the chip's sample clock follows the plan.
    void configure(u32 rfType)
    {
        const u32 ref = RefClockFor(rfType);
        me->SetRefClockParams(ref, 2000, 500);
        if (IsHlvn(rfType))
        {
            me->SetHlvnRFSettings(kHlvnSynthMult, kHlvnSampleDiv, ref);
        }
        me->SetCntInClockParams(26000000, 100, 1000);
        me->SetRfType(rfType);
    }

    // Runs engine and chip together up to the host time now + ms.
    void runForMs(u32 ms) { runToMs(host_.timeMs() + ms); }
    void runToMs(u32 target)
    {
        for (;;)
        {
            Forward();
            const u32 wait = pump.Run();
            if (Forward())
            {
                continue; // the chip answered at once: its events run before time moves
            }
            const u32 now = host_.timeMs();
            if (static_cast<i32>(target - now) <= 0)
            {
                return;
            }
            u32 next = target;
            if (wait < VnActive::kNoTimeout && static_cast<i32>(now + wait - next) < 0)
            {
                next = now + wait;
            }
            u32 chipMs = 0;
            if (port.nextEventMs(&chipMs) && static_cast<i32>(chipMs - next) < 0)
            {
                next = static_cast<i32>(chipMs - now) > 0 ? chipMs : now + 1;
            }
            host_.setTimeMs(next);
            VnLog::Get()->UpdateTime();
            port.runToMs(next);
        }
    }

    // Runs until the acquisition manager runs the chip, or the time is up.
    bool runUntilReady(u32 limitMs = 10000)
    {
        const u32 end = host_.timeMs() + limitMs;
        while (!me->AcqMgr().IsReady() && static_cast<i32>(end - host_.timeMs()) > 0)
        {
            runForMs(10);
        }
        return me->AcqMgr().IsReady();
    }

    // What the engine wrote outside runToMs (direct calls) goes to the chip now.
    void flush() { Forward(); }

    // A packet as if the chip had sent it (sequence 0: always in order), handed over at once.
    void inject(u8 channelByte, u8 id, const std::vector<u32>& words)
    {
        std::vector<u8> frame;
        VnChipSim::appendFrame(frame, channelByte, id, 0, words);
        Deliver(frame.data(), static_cast<i16>(frame.size()));
        pump.Run();
        Forward();
    }

    // Frames the engine wrote, as the chip read them.
    const std::vector<VnChipSim::Received>& journal() const { return chip.journal(); }
    std::vector<VnChipSim::Received> framesOf(u8 channelByte, u8 id) const
    {
        std::vector<VnChipSim::Received> found;
        for (const VnChipSim::Received& r : chip.journal())
        {
            if (r.channelByte == channelByte && r.id == id)
            {
                found.push_back(r);
            }
        }
        return found;
    }

    FakeHost& host_;
    VnEventPump pump;
    RecordingPe pe;
    VnMeasEng* me = nullptr;
    VnChipSim::Chip chip;
    VnChipSim::InProcessPort port;

    // Synthesiser: 96 x 2^14 in 2^15 units makes L1 less 4.1 MHz from 16.37 MHz (96 times the
    // reference), and the divider brings the sample clock back to the reference.
    static const u32 kHlvnSynthMult = 1572864;
    static const u8 kHlvnSampleDiv = 96;

private:
    // Hands the chip what the engine wrote; true when there was anything.
    bool Forward()
    {
        const size_t before = sent_;
        while (sent_ < host_.chipWrites().size())
        {
            // Taken before the write: the chip's answers may make the engine write again.
            const std::string w = host_.chipWrites()[sent_++];
            port.write(reinterpret_cast<const u8*>(w.data()), w.size());
        }
        return sent_ != before;
    }
    void Deliver(const u8* bytes, i16 count)
    {
        VnLog::Get()->UpdateTime();
        me->ProcessAsicData(bytes, count);
        Forward();
    }

    size_t sent_; // host writes the chip has read
};

} // namespace VnTest
