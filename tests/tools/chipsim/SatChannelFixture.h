#pragma once

// The engine's channel machines on a chip whose channels see a sky: the machine runs in the
// scripted channel fixture, what it writes goes to the simulated chip, and what the chip sends on
// the machine's channel comes back to it. The sky's truth is at hand to check what the machine
// measured.
//
//     class MyTest : public ChipSimTestKit::SatChannelTest {};
//     TEST_F(MyTest, Something)
//     {
//         win.plain.codeEpochS = localOfGps(edgeArrivalAfter(kGpsAtPowerOn + 0.3L));
//         VnDspHacq dsp(args(kPrn), 0);
//         runMs(3000);
//         auto m = handedOver();
//     }

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ChipSimFixture.h"
#include "FakeSky.h"
#include "tools/chipsim/chipsim_chip.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"

namespace ChipSimTestKit
{

using VnChipSim::GpsSeconds;
using VnChipSim::kNsPerMs;

inline const GpsSeconds kGpsAtPowerOn = 3364.0L * 604800.0L + 345600.25L; // week 3364, mid-week
inline const u8 kPrn = 7;
inline const u32 kSeed = 11;
inline const u32 kStepMs = 5;
inline const std::size_t kSliceBytes = 160;    // the most the link hands over at once
inline const long double kRangeRate = -420.0L; // m/s: the satellite closes
inline const u8 kPrnB = 19;                    // a pair's second satellite
inline const long double kRangeB = 23500e3L;   // m
inline const long double kRateB = 610.0L;      // m/s: it recedes
inline const long double kWindowLead = 0.1L;   // s: how far ahead a followed window's edge lies
inline const u32 kHeartbeatMs = 1000;

// On any fixture built on the channel fixture (the search objects' too).
template <class Base> class SatChannelOn : public Base
{
protected:
    SatChannelOn() : sky(kGpsAtPowerOn), chip(chipConfig(), kSeed)
    {
        sky.add(kPrn, 21000e3L, kRangeRate, -128.0);
        // The engine's local time is the chip's millisecond count: tick 0 at its power-on count.
        VnMeTimeRef ref = {0, chip.config().clock.startMs / 1000.0, 0.0};
        this->msmt.SetTimeRef(ref);
        this->pktRouter.Enable();
        // The identification read's answer tells the router the link is up.
        VnMeCmdPkt(0, VN_CMD_CLASS_REG, 1, &this->asicIf).FinishShort(0);
        ClockCfgCmd(&this->asicIf).SendOnChan0();
        forward();
    }

    VnChipSim::ChipConfig chipConfig()
    {
        VnChipSim::ChipConfig c;
        c.clock = VnChipSim::withDraw(c.clock, VnChipSim::drawReceiver(kSeed));
        c.clock.sampleClockHz = this->cfg.m_dSampleClockHz;
        c.chipId = 0x200C87F1; // the fixture's front end: RF type 1
        c.sky = &sky;
        c.receiver.gpsAtPowerOn = kGpsAtPowerOn;
        return c;
    }

    // What the engine wrote goes to the chip; what the chip sent on the machine's channel goes
    // to the machine.
    void forward()
    {
        const std::vector<std::string>& writes = this->host.chipWrites();
        for (; fed_ < writes.size(); ++fed_)
        {
            chip.receive(reinterpret_cast<const u8*>(writes[fed_].data()), writes[fed_].size());
        }
        // The chip's bytes go through the engine's own packet router, in the slices the link
        // hands over; the router dispatches the machine's channel to it.
        const std::vector<u8> out = chip.takeOutput();
        for (std::size_t at = 0; at < out.size(); at += kSliceBytes)
        {
            const std::size_t n = std::min(kSliceBytes, out.size() - at);
            this->pktRouter.ParseChipData(out.data() + at, static_cast<i16>(n));
            this->run();
        }
    }
    // Runs without a heartbeat: the engine reads a report's tick against its time reference as a
    // signed 32-bit difference, so past 2^31 ticks (29.8 s at 72 MHz) from the last reference it
    // reads every report 2^32 ticks (59.65 s) early. Longer runs take runWithHeartbeat.
    void runMs(u32 ms)
    {
        for (u32 t = 0; t < ms; t += kStepMs)
        {
            if (followSky)
            {
                followTheSky();
            }
            this->advanceMs(kStepMs);
            chip.advanceTo(static_cast<u64>(this->host.timeMs()) * kNsPerMs);
            forward();
        }
    }
    // Runs with a heartbeat each second, as the engine's time captures give one: the time
    // reference follows the chip's millisecond count (the windows' times come from it).
    void runWithHeartbeat(u32 ms)
    {
        for (u32 done = 0; done < ms; done += kHeartbeatMs)
        {
            runMs(std::min(kHeartbeatMs, ms - done));
            const VnChipSim::ChipClock& c = chip.clock();
            const u64 tick =
                c.ticks(c.chipNs(static_cast<u64>(this->host.timeMs()) * VnChipSim::kNsPerMs));
            const VnMeTimeRef ref = {static_cast<u32>(tick), localOfTick(tick), 0.0};
            this->msmt.SetTimeRef(ref);
        }
    }
    // The local time a heartbeat's reference gives a tick, and back: under heartbeats the engine
    // re-anchors each second on the chip's own rate (tickOf runs on its sample period from the
    // first reference, and drifts from this by metres over tens of seconds).
    f64 localOfTick(u64 tick) const
    {
        return static_cast<f64>(chip.config().clock.startMs / 1000.0L +
                                tick / static_cast<long double>(chip.config().clock.sampleClockHz));
    }
    long double tickOfLocal(f64 localS) const
    {
        return (localS - chip.config().clock.startMs / 1000.0L) * chip.config().clock.sampleClockHz;
    }

    // The window a window manager would give now: the next bit edge a little ahead, and the
    // Doppler the chip sees.
    void followTheSky()
    {
        const GpsSeconds now = kGpsAtPowerOn + this->host.timeMs() / 1000.0L;
        this->win.plain.codeEpochS = localOfGps(edgeArrivalAfter(now + kWindowLead));
        this->win.plain.doppler = seenDopplerRatio() + windowDopplerErrorHz / 1.57542e9;
    }

    // The chip tick the engine's local time names, and the GPS time of that tick.
    long double tickOf(f64 localS) const
    {
        return (localS - chip.config().clock.startMs / 1000.0) / this->cfg.m_dSamplePeriod;
    }
    // A satellite's window with its bit timing: its first bit edge after 0.3 s, and the Doppler
    // the chip sees at a range rate.
    VnMeAcqWindow bitWindowOf(u8 prn, long double rangeRate) const
    {
        VnMeAcqWindow w = this->win.plain;
        w.codeEpochS = localOfGps(edgeArrivalAfter(kGpsAtPowerOn + 0.3L, prn));
        w.doppler = seenDopplerRatio(rangeRate);
        w.flags = VnDspBase::kBitTimingFlag;
        return w;
    }
    GpsSeconds gpsOfTick(long double tick) const
    {
        return kGpsAtPowerOn + chip.clock().trueSeconds(tick / chip.config().clock.sampleClockHz);
    }
    f64 localOfGps(GpsSeconds t) const
    {
        const long double chipS = chip.clock().chipSeconds(t - kGpsAtPowerOn);
        return static_cast<f64>(chipS + chip.config().clock.startMs / 1000.0L);
    }
    GpsSeconds transmitAt(GpsSeconds receive, u8 prn = kPrn) const
    {
        return receive - sky.rangeAt(prn, receive) / kLightMps;
    }
    // The first bit edge of the satellite's signal arriving after a GPS time.
    GpsSeconds edgeArrivalAfter(GpsSeconds t, u8 prn = kPrn) const
    {
        const long double edge = std::ceil(transmitAt(t, prn) / 0.02L) * 0.02L;
        GpsSeconds r = t;
        for (int i = 0; i < 4; ++i)
        {
            r += edge - transmitAt(r, prn);
        }
        return r;
    }
    // The Doppler ratio the chip's oscillator shows the engine now, or at a GPS time (the
    // oscillator wanders).
    f64 seenDopplerRatio(long double rangeRate = kRangeRate) const
    {
        return seenDopplerRatioAt(kGpsAtPowerOn + this->host.timeMs() / 1000.0L, rangeRate);
    }
    f64 seenDopplerRatioAt(GpsSeconds t, long double rangeRate = kRangeRate) const
    {
        const long double y = chip.clock().offsetAt(t - kGpsAtPowerOn);
        return static_cast<f64>((-rangeRate / kLightMps - y) / (1.0L + y));
    }

    FakeSky sky;
    VnChipSim::Chip chip;
    bool followSky = false;       // runMs keeps the window on the sky
    f64 windowDopplerErrorHz = 0; // what the followed window's Doppler misses by

private:
    std::size_t fed_ = 0;
};

using SatChannelTest = SatChannelOn<VnMeTest::DspChannelTest>;

} // namespace ChipSimTestKit
