#pragma once

// A simulated chip joined to the engine's own link code: the engine's builders and sender make
// the bytes the chip reads, and what the chip answers is split into frames with the engine's
// CRC-8 and read with the engine's response decoders. The two sides were written apart, so each
// checks the other.
//
//     class MyTest : public ChipSimTest {};
//     TEST_F(MyTest, Something)
//     {
//         CaptureCmd(16, &asicIf).SendOnChan0();
//         send();                                  // what the engine wrote goes to the chip
//         runMs(1000);                             // virtual time, answers as they come
//         ASSERT_EQ(framesOf(0x40, 12).size(), 1u);
//     }

#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "tools/chipsim/chipsim_chip.h"
#include "tools/chipsim/chipsim_port.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

namespace ChipSimTestKit
{

// One frame as the chip sent it.
struct Frame
{
    u8 channelByte;
    u8 id;
    u8 sequence;
    std::vector<u32> words;
};

// Splits the chip's byte stream into frames; bytes that are not a whole, good frame are counted.
inline std::vector<Frame> splitFrames(const std::vector<u8>& raw, std::size_t* stray = nullptr)
{
    std::vector<Frame> frames;
    std::size_t skipped = 0;
    for (std::size_t at = 0; at < raw.size();)
    {
        const std::size_t n = at + 1 < raw.size() ? 8 + 4 * (raw[at + 1] + 1u) : 0;
        if (raw[at] != 0xFE || n == 0 || at + n > raw.size() || raw[at + 2] != 0xFD ||
            raw[at + n - 1] != 0xFC ||
            VnMeCrc8().UpdateBytes(&raw[at], static_cast<u32>(n - 2)) != raw[at + n - 2])
        {
            ++skipped;
            ++at;
            continue;
        }
        Frame f{raw[at + 3], raw[at + 4], raw[at + 5], {}};
        for (std::size_t w = at + 6; w + 2 < at + n; w += 4)
        {
            f.words.push_back(raw[w] | raw[w + 1] << 8 | raw[w + 2] << 16 |
                              static_cast<u32>(raw[w + 3]) << 24);
        }
        frames.push_back(f);
        at += n;
    }
    if (stray)
    {
        *stray = skipped;
    }
    return frames;
}

class ChipSimTest : public VnTest::EngineTest
{
protected:
    explicit ChipSimTest(const VnChipSim::ChipConfig& config = VnChipSim::ChipConfig())
        : chip(config), port(chip, [this](const u8* b, i16 n) { received(b, n); })
    {
        sender.Enable();
        cfg.SetRfType(1, false);
    }

    // Hands the chip everything the engine wrote since the last call.
    void send()
    {
        const auto& writes = host.chipWrites();
        for (; sent_ < writes.size(); ++sent_)
        {
            port.write(reinterpret_cast<const u8*>(writes[sent_].data()), writes[sent_].size());
        }
    }
    std::vector<u8> lastWrite() const
    {
        const std::string& w = host.chipWrites().back();
        return std::vector<u8>(w.begin(), w.end());
    }
    void runMs(u32 ms)
    {
        host.advanceMs(ms);
        port.runToMs(host.timeMs());
    }

    virtual void received(const u8* bytes, i16 count)
    {
        raw.insert(raw.end(), bytes, bytes + count);
        slices.push_back(count);
    }
    std::vector<Frame> frames() const { return splitFrames(raw); }
    std::vector<Frame> framesOf(u8 channelByte, u8 id) const
    {
        std::vector<Frame> found;
        for (const Frame& f : frames())
        {
            if (f.channelByte == channelByte && f.id == id)
            {
                found.push_back(f);
            }
        }
        return found;
    }
    // The engine's view of a frame (its packet code does not matter to the field decoders).
    VnMeRspPacket view(const Frame& f) const
    {
        VnMeRspPacket p;
        p.Set(0, static_cast<u16>(f.words.size()), f.channelByte & 15, f.words.data());
        return p;
    }

    VnChipSim::Chip chip;
    VnChipSim::InProcessPort port;
    std::vector<u8> raw;
    std::vector<i16> slices;

    VnMeLinkStats stats;
    VnMePcktSender sender{&host, &stats};
    VnMeAsicPcktRouter router{nullptr, &stats};
    VnMeAsicCfg cfg;
    VnMeAsicIf asicIf{&sender, &router, &cfg};

private:
    std::size_t sent_ = 0;
};

} // namespace ChipSimTestKit
