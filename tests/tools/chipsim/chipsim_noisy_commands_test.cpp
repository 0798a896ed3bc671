// A satellite channel fed what a noisy line leaves of the host's commands: frames damaged at any
// byte, lost frames, and fields no host sends. The chip drops what fails its check and bounds
// every dwell, so the channel neither spins on one instant nor searches without end. Each run
// counts the events the channel plans and stops planning past a bound, so a fault shows as a
// broken bound instead of a hung test.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ChipSimFixture.h"
#include "FakeSky.h"
#include "tools/chipsim/chipsim_chip.h"
#include "tools/chipsim/chipsim_frame.h"
#include "tools/chipsim/chipsim_sat_layouts.h"
#include "tools/chipsim/chipsim_satchannel.h"

namespace
{

using VnChipSim::ChannelInput;
using VnChipSim::ChannelModel;
using VnChipSim::ChannelPort;
using VnChipSim::kNsPerMs;
using VnChipSim::Scheduler;

const VnChipSim::GpsSeconds kGpsAtPowerOn = 3364.0L * 604800.0L + 345600.25L;
const u8 kPrn = 7;
const u8 kChannel = 0;
const u8 kCommand = 0x61 + kChannel;
const u8 kProgram = 0x41 + kChannel;
const u32 kSearchCodeWord = 536881046; // 2.046 MHz at the chip's default sample clock
const u32 kMaxEvents = 2000;           // far above any run here: about one report a 100 ms
const u32 kStepMs = 10;

// The channel's own port, counting what it plans; past the bound it plans nothing more.
class CountingPort : public ChannelPort
{
public:
    explicit CountingPort(ChannelPort& inner) : inner_(inner) {}

    u8 channel() const override { return inner_.channel(); }
    void report(u8 id, const std::vector<u32>& words) override { inner_.report(id, words); }
    void reportPacket(u8 id, const std::vector<u32>& words) override
    {
        inner_.reportPacket(id, words);
    }
    void restartNumbering() override { inner_.restartNumbering(); }
    u64 nowChipNs() const override { return inner_.nowChipNs(); }
    const VnChipSim::ChipClock& clock() const override { return inner_.clock(); }
    Scheduler::Handle at(u64 chipNs, Scheduler::Action action) override
    {
        if (++planned >= kMaxEvents)
        {
            return 0;
        }
        return inner_.at(chipNs, std::move(action));
    }
    void cancel(Scheduler::Handle& handle) override { inner_.cancel(handle); }
    u32 ifCarrierWord() const override { return inner_.ifCarrierWord(); }
    VnChipSim::SearchEngineSetup searchEngine(u8 engine) const override
    {
        return inner_.searchEngine(engine);
    }

    u32 planned = 0;

private:
    ChannelPort& inner_;
};

// A satellite channel behind a counting port.
class CountedChannel : public ChannelModel
{
public:
    CountedChannel(const VnChipSim::ReceiverTruth& truth, u32 chipId) : sat_(truth, chipId, 5) {}

    void onInput(ChannelPort& port, const ChannelInput& in) override
    {
        sat_.onInput(counting(port), in);
    }
    void onReset(ChannelPort& port) override { sat_.onReset(counting(port)); }
    u32 planned() const { return port_ ? port_->planned : 0; }

private:
    CountingPort& counting(ChannelPort& port)
    {
        if (!port_)
        {
            port_.reset(new CountingPort(port));
        }
        return *port_;
    }

    VnChipSim::SatChannelModel sat_;
    std::unique_ptr<CountingPort> port_;
};

struct Programming
{
    u32 cohLess1 = 0;
    bool noCount = false;
    u32 countLess1 = 3999; // a 4-s dwell at 1 ms
    u32 codeWord = kSearchCodeWord;
};

struct Sent
{
    u8 channelByte;
    u8 id;
    u8 sequence;
    std::vector<u32> words;

    std::vector<u8> bytes() const
    {
        std::vector<u8> out;
        VnChipSim::appendFrame(out, channelByte, id, sequence, words);
        return out;
    }
    bool is(const VnChipSim::Received& r) const
    {
        return r.channelByte == channelByte && r.id == id && r.sequence == sequence &&
               r.words == words;
    }
};

Sent programFrame(const Programming& p)
{
    std::vector<u32> w(10, 0);
    w[2] = p.cohLess1 << 24 | static_cast<u32>(kPrn) << 18 |
           (p.noCount ? 1u << 16 : p.countLess1 & 0xFFFF);
    w[6] = p.codeWord;
    return Sent{kProgram, VnChipSim::SatCmd::kProgramId, 0, w};
}

Sent setupFrame(u32 sumsPerReport)
{
    return Sent{kCommand, VnChipSim::SatCmd::kCcrSetup, 1, {0, sumsPerReport & 0xFFFF}};
}

// The chip's millisecond count 200 ms on, as its power-on count starts at 0.
Sent triggerFrame()
{
    return Sent{kCommand, VnChipSim::SatCmd::kTrigger, 2, {200, 0}};
}

std::vector<u8> lineOf(const std::vector<Sent>& frames)
{
    std::vector<u8> line;
    for (const Sent& f : frames)
    {
        const std::vector<u8> b = f.bytes();
        line.insert(line.end(), b.begin(), b.end());
    }
    return line;
}

// The chip with the counted channel on channel 0, and what it sent.
class NoisyLineChip
{
public:
    NoisyLineChip()
        : sky(kGpsAtPowerOn), chip(config()), truth(sky, chip.clock(), config().receiver)
    {
        sky.add(kPrn, 21000e3L, -420.0L, -128.0);
        std::unique_ptr<CountedChannel> model(new CountedChannel(truth, chip.config().chipId));
        channel = model.get();
        chip.setChannelModel(kChannel, std::move(model));
    }

    VnChipSim::ChipConfig config()
    {
        VnChipSim::ChipConfig c;
        c.sky = &sky;
        c.receiver.gpsAtPowerOn = kGpsAtPowerOn;
        return c;
    }

    // Feeds the bytes, then runs the chip for the time, reading its answers as they come.
    void run(const std::vector<u8>& bytes, u32 ms)
    {
        chip.receive(bytes.data(), bytes.size());
        for (u32 t = kStepMs; t <= ms && channel->planned() < kMaxEvents; t += kStepMs)
        {
            chip.advanceTo(static_cast<u64>(t) * kNsPerMs);
            const std::vector<u8> out = chip.takeOutput();
            raw.insert(raw.end(), out.begin(), out.end());
        }
    }
    std::vector<ChipSimTestKit::Frame> reports(u8 id) const
    {
        std::vector<ChipSimTestKit::Frame> found;
        for (const ChipSimTestKit::Frame& f : ChipSimTestKit::splitFrames(raw))
        {
            if (f.channelByte == kCommand && f.id == id)
            {
                found.push_back(f);
            }
        }
        return found;
    }
    bool searchEnded() const
    {
        for (const ChipSimTestKit::Frame& f : reports(VnChipSim::SatRpt::kEventId))
        {
            if (f.words[0] == VnChipSim::SatRpt::kSearchDone)
            {
                return true;
            }
        }
        return false;
    }
    // Every frame the chip took is one of the frames sent, whole.
    void expectOnlyWholeFramesTaken(const std::vector<Sent>& sent) const
    {
        for (const VnChipSim::Received& r : chip.journal())
        {
            EXPECT_TRUE(
                std::any_of(sent.begin(), sent.end(), [&](const Sent& f) { return f.is(r); }))
                << "a damaged frame was taken: channel byte " << int(r.channelByte) << " id "
                << int(r.id);
        }
    }
    // The chip's own frames stay whole.
    void expectWholeReports() const
    {
        std::size_t stray = 0;
        ChipSimTestKit::splitFrames(raw, &stray);
        EXPECT_EQ(stray, 0u);
    }

    ChipSimTestKit::FakeSky sky;
    VnChipSim::Chip chip;
    VnChipSim::ReceiverTruth truth;
    CountedChannel* channel = nullptr;
    std::vector<u8> raw;
};

// A search's three frames with one byte flipped or lost anywhere: the damaged frame is dropped
// (a lost programming leaves the channel without a running code NCO) and what the channel does
// with the rest stays bounded.
TEST(ChipSimNoisyCommands, ADamagedByteAnywhereInASearchsFramesLeavesItBounded)
{
    const std::vector<Sent> sent = {programFrame(Programming()), setupFrame(100), triggerFrame()};
    const std::vector<u8> line = lineOf(sent);
    const u8 kFlips[] = {0x01, 0x80};
    for (std::size_t at = 0; at < line.size(); ++at)
    {
        for (int damage = 0; damage < 3; ++damage)
        {
            SCOPED_TRACE("byte " + std::to_string(at) + " damage " + std::to_string(damage));
            std::vector<u8> noisy = line;
            if (damage < 2)
            {
                noisy[at] ^= kFlips[damage];
            }
            else
            {
                noisy.erase(noisy.begin() + static_cast<long>(at));
            }
            NoisyLineChip c;
            c.run(noisy, 5000);
            EXPECT_LT(c.channel->planned(), kMaxEvents);
            c.expectOnlyWholeFramesTaken(sent);
            c.expectWholeReports();
        }
    }
}

// Fields no host sends, in frames that pass the check: each search ends or stays silent, its
// events bounded; a dwell without a count ends where the count register ends (65536 sums).
TEST(ChipSimNoisyCommands, AbsurdDwellFieldsLeaveEverySearchBounded)
{
    struct Case
    {
        const char* what;
        bool programmed;
        Programming p;
        u32 sumsPerReport;
        bool ends; // within the run
    };
    Programming noCount;
    noCount.noCount = true;
    Programming cohWraps; // 256 ms of coherent time: its byte wraps
    cohWraps.cohLess1 = 255;
    cohWraps.noCount = true;
    Programming coh16;
    coh16.cohLess1 = 15;
    coh16.noCount = true;
    Programming codeStopped;
    codeStopped.codeWord = 0;
    const Case cases[] = {
        {"never programmed: no code NCO", false, Programming(), 100, false},
        {"code NCO word 0", true, codeStopped, 100, false},
        {"coherent time wrapped to 0", true, cohWraps, 100, false},
        {"a report period of 65536 ms", true, coh16, 4096, false},
        {"no count, 1024 sums a report", true, noCount, 1024, true},
        {"no sums per report", true, Programming(), 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<Sent> sent = {setupFrame(c.sumsPerReport), triggerFrame()};
        if (c.programmed)
        {
            sent.insert(sent.begin(), programFrame(c.p));
        }
        NoisyLineChip chip;
        chip.run(lineOf(sent), 70000);
        EXPECT_LT(chip.channel->planned(), kMaxEvents);
        EXPECT_EQ(chip.searchEnded(), c.ends);
        chip.expectWholeReports();
    }
}

} // namespace
