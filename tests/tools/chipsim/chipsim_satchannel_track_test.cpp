// The engine's own tracking machine on a satellite channel: the machine programs the channel,
// triggers it on the window's code epoch and reads its track reports; what it hands to the
// measurement manager is checked against the sky the chip was given.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ChipSimFixture.h"
#include "FakeSky.h"
#include "tools/chipsim/chipsim_chip.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_trk.h"
#include "vnmeaseng/fakes/DspChannelFixture.h"

namespace
{

using ChipSimTestKit::FakeSky;
using ChipSimTestKit::kLightMps;
using VnChipSim::GpsSeconds;
using VnChipSim::kNsPerMs;

const GpsSeconds kGpsAtPowerOn = 3364.0L * 604800.0L + 345600.25L; // week 3364, mid-week
const u8 kPrn = 7;
const u32 kSeed = 11;
const u32 kStepMs = 5;

class SatTrack : public VnMeTest::DspChannelTest
{
protected:
    SatTrack() : sky(kGpsAtPowerOn), chip(chipConfig(), kSeed)
    {
        sky.add(kPrn, 21000e3L, -420.0L, -128.0);
        // The engine's local time is the chip's millisecond count: tick 0 at its power-on count.
        VnMeTimeRef ref = {0, chip.config().clock.startMs / 1000.0, 0.0};
        msmt.SetTimeRef(ref);
        ClockCfgCmd(&asicIf).SendOnChan0();
        forward();
    }

    VnChipSim::ChipConfig chipConfig()
    {
        VnChipSim::ChipConfig c;
        c.clock = VnChipSim::withDraw(c.clock, VnChipSim::drawReceiver(kSeed));
        c.clock.sampleClockHz = static_cast<u32>(cfg.m_dSampleClockHz);
        c.chipId = 0x200C87F1; // the fixture's front end: RF type 1
        c.sky = &sky;
        c.receiver.gpsAtPowerOn = kGpsAtPowerOn;
        return c;
    }

    // What the engine wrote goes to the chip; what the chip sent on the machine's channel goes
    // to the machine.
    void forward()
    {
        const std::vector<std::string>& writes = host.chipWrites();
        for (; fed_ < writes.size(); ++fed_)
        {
            chip.receive(reinterpret_cast<const u8*>(writes[fed_].data()), writes[fed_].size());
        }
        const std::vector<u8> out = chip.takeOutput();
        for (const ChipSimTestKit::Frame& f : ChipSimTestKit::splitFrames(out))
        {
            if (f.channelByte == 0x61 + kChannel)
            {
                deliver(static_cast<u16>(0x2100 | f.id), f.words);
                ++reports;
            }
        }
    }
    void runMs(u32 ms)
    {
        for (u32 t = 0; t < ms; t += kStepMs)
        {
            advanceMs(kStepMs);
            chip.advanceTo(static_cast<u64>(host.timeMs()) * kNsPerMs);
            forward();
        }
    }

    // The chip tick the engine's local time names, and the GPS time of that tick.
    long double tickOf(f64 localS) const
    {
        return (localS - chip.config().clock.startMs / 1000.0) / cfg.m_dSamplePeriod;
    }
    GpsSeconds gpsOfTick(long double tick) const
    {
        const long double chipS = tick / chip.config().clock.sampleClockHz;
        return kGpsAtPowerOn + chipS / (1.0L + chip.config().clock.oscillatorPpb * 1e-9L);
    }
    f64 localOfGps(GpsSeconds t) const
    {
        const long double chipS =
            (t - kGpsAtPowerOn) * (1.0L + chip.config().clock.oscillatorPpb * 1e-9L);
        return static_cast<f64>(chipS + chip.config().clock.startMs / 1000.0L);
    }
    GpsSeconds transmitAt(GpsSeconds receive) const
    {
        return receive - sky.rangeAt(kPrn, receive) / kLightMps;
    }
    // The first bit edge of the satellite's signal arriving after a GPS time.
    GpsSeconds edgeArrivalAfter(GpsSeconds t) const
    {
        const long double edge = std::ceil(transmitAt(t) / 0.02L) * 0.02L;
        GpsSeconds r = t;
        for (int i = 0; i < 4; ++i)
        {
            r += edge - transmitAt(r);
        }
        return r;
    }
    // The Doppler ratio the chip's oscillator shows the engine.
    f64 seenDopplerRatio() const
    {
        const long double ppb = chip.config().clock.oscillatorPpb * 1e-9L;
        return static_cast<f64>((420.0L / kLightMps - ppb) / (1.0L + ppb));
    }

    FakeSky sky;
    VnChipSim::Chip chip;
    u32 reports = 0;

private:
    std::size_t fed_ = 0;
};

// One second of navigation bits as a PLL record of the tracking machine holds them.
struct PllBits
{
    f64 timeTag;
    std::vector<u8> bits;
};

class SatTrackRun : public SatTrack
{
protected:
    // Tracks from the first bit edge after 0.3 s, with the window's Doppler exact.
    void track(u32 ms)
    {
        epoch = edgeArrivalAfter(kGpsAtPowerOn + 0.3L);
        win.plain.codeEpochS = localOfGps(epoch);
        win.plain.doppler = seenDopplerRatio();
        win.plain.flags = VnDspBase::kBitTimingFlag;
        dsp.reset(new VnDspTrk(args(kPrn), 0, 0));
        runMs(ms);
    }
    // The transmit time the replica holds at a measurement's time tag: whole seconds of code
    // after the window's edge.
    long double replicaAt(f64 timeTag) const
    {
        return transmitAt(epoch) + std::round(gpsOfTick(tickOf(timeTag)) - epoch);
    }
    std::vector<PllBits> pllRecords() const
    {
        std::vector<PllBits> out;
        for (const auto& rec : recordsOf(VN_SLOG_DB))
        {
            rec->SkipVersion();
            rec->GetU16();
            const u8 count = rec->GetU8();
            rec->GetU32();
            const f64 tag = rec->GetF64();
            const u32 flags = rec->GetU32();
            rec->GetU32();
            const u32 words = (count + 31u) / 32u;
            for (u32 w = 0; w < words; ++w)
            {
                rec->GetU32();
            }
            std::vector<u32> data;
            for (u32 w = 0; w < words; ++w)
            {
                data.push_back(rec->GetU32());
            }
            if ((flags & 1) != 0 || count == 0)
            {
                continue; // FLL bits or an empty record
            }
            PllBits b{tag, {}};
            for (u32 i = 0; i < count; ++i)
            {
                const u32 inLast = count - (words - 1) * 32;
                const u32 top = i / 32 + 1 < words ? 32 : inLast;
                b.bits.push_back(static_cast<u8>(data[i / 32] >> (top - 1 - i % 32) & 1));
            }
            out.push_back(b);
        }
        return out;
    }

    GpsSeconds epoch = 0;
    std::unique_ptr<VnDspTrk> dsp;
};

TEST_F(SatTrackRun, MeasurementsGiveTheSkysTransmitTimeDopplerAndStrength)
{
    track(30000);
    const std::vector<VnMeTest::HandedMeas> meas = handedOver();
    ASSERT_GE(meas.size(), 25u);
    long double sum = 0;
    for (std::size_t i = 0; i < meas.size(); ++i)
    {
        const VnMeTest::HandedMeas& m = meas[i];
        const GpsSeconds rx = gpsOfTick(tickOf(m.timeTag));
        const long double errorM =
            (replicaAt(m.timeTag) + m.peakOffset - transmitAt(rx)) * kLightMps;
        sum += errorM;
        EXPECT_LT(std::fabs(errorM), 3.0) << "measurement " << i;
        EXPECT_NEAR(m.doppler * 1.57542e9, seenDopplerRatio() * 1.57542e9, 0.05) << i;
        EXPECT_NEAR(m.strength, -128.0f, 1.0f) << i;
    }
    EXPECT_LT(std::fabs(sum / meas.size()), 0.3) << "systematic code error (m)";
}

TEST_F(SatTrackRun, PllBitsAreTheSkysBitsUnderOnePolarity)
{
    track(6000);
    const std::vector<PllBits> records = pllRecords();
    ASSERT_GE(records.size(), 4u);
    int same = 0;
    int inverted = 0;
    for (const PllBits& r : records)
    {
        ASSERT_EQ(r.bits.size(), 50u);
        // The record's time tag ends its second of code.
        const long double start = replicaAt(r.timeTag) - 1.0L;
        for (std::size_t j = 0; j < r.bits.size(); ++j)
        {
            const u8 sent = sky.navBitAt(kPrn, start + (j + 0.5L) * 0.02L);
            (sent == r.bits[j] ? same : inverted) += 1;
        }
    }
    EXPECT_GE(same + inverted, 200);
    EXPECT_TRUE(same == 0 || inverted == 0) << same << " same, " << inverted << " inverted";
}

} // namespace
