#pragma once

// Command-packet tests: a chip interface over the fake host, with the sender enabled and the
// type-1 frequency plan, and the decoding of the frames the host received.
//
//     class MyTest : public VnTest::ChipCmdTest {};
//     TEST_F(MyTest, Something)
//     {
//         SysCmd01(1, &asicIf).SendOnChan0();
//         EXPECT_EQ(last().words, std::vector<u32>{1});
//         expectFrames({{"Name", [](VnMeAsicIf* a) { ... }, id, channelByte, {words}}});
//     }

#include <functional>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

namespace VnTest
{

// The header fields and payload words of one frame as it went to the chip.
struct SentFrame
{
    u8 channelByte;
    u8 id;
    u8 sequence;
    std::vector<u32> words;
};

inline SentFrame DecodeFrame(const std::string& f)
{
    SentFrame s{static_cast<u8>(f[3]), static_cast<u8>(f[4]), static_cast<u8>(f[5]), {}};
    const int count = static_cast<u8>(f[1]) + 1;
    for (int i = 0; i < count; ++i)
    {
        u32 w = 0;
        for (int b = 3; b >= 0; --b)
        {
            w = (w << 8) | static_cast<u8>(f[6 + 4 * i + b]);
        }
        s.words.push_back(w);
    }
    return s;
}

// One row of a payload table: how to build and send a packet, and the frame it must give.
struct CmdCase
{
    const char* name;
    std::function<void(VnMeAsicIf*)> send;
    u8 id;
    u8 channelByte;
    std::vector<u32> words;
};

class ChipCmdTest : public EngineTest
{
protected:
    ChipCmdTest()
    {
        sender.Enable();
        cfg.SetRfType(1, false);
    }

    SentFrame last() const { return DecodeFrame(host.chipWrites().back()); }

    // Each case sends exactly one frame with its id, channel byte and words.
    void expectFrames(const std::vector<CmdCase>& cases)
    {
        for (const CmdCase& c : cases)
        {
            SCOPED_TRACE(c.name);
            const size_t before = host.chipWrites().size();
            c.send(&asicIf);
            ASSERT_EQ(host.chipWrites().size(), before + 1);
            const SentFrame s = last();
            EXPECT_EQ(s.id, c.id);
            EXPECT_EQ(s.channelByte, c.channelByte);
            EXPECT_EQ(s.words, c.words);
        }
    }

    VnMeLinkStats stats;
    VnMePcktSender sender{&host, &stats};
    VnMeAsicPcktRouter router{nullptr, &stats};
    VnMeAsicCfg cfg;
    VnMeAsicIf asicIf{&sender, &router, &cfg};
};

} // namespace VnTest
