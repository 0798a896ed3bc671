// Continuous tracking: one track report through the channel's dispatch, GPS (50 data bits, both
// vectors) and SBAS (500 symbols through the Viterbi decoder on every report). Twelve channels
// report once a second each; the machine must take tens of thousands a second.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/engine/ChannelRig.h"
#include "support/engine/FakeHost.h"
#include "vnmeaseng/dsp/vndsp_trk.h"

namespace
{
const u8 kChannel = 9;
const u8 kSlot = 3;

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
    VnMeTest::ChannelRig rig(&host, kSlot, 1);
    rig.win.window.dopplerUnc = 1e-7;
    rig.win.window.timeUnc = 1e-3;
    {
        VnDspTrk dsp(rig.args(svId, kChannel, nullptr), 1, 0);
        const std::vector<u32> trigger = {900, (3u << 24) | (1u << 19) | (1u << 28), 0, 0};
        rig.deliver(kChannel, 0x2106, AI2DSP_GOT_PACKET_SEQ_OK, trigger.data(), 4);
        const std::vector<u32> report = Report(bits);
        for (auto _ : state)
        {
            dsp.m_dWaasDecSecs = 0.0; // decode every block
            rig.deliver(kChannel, 0x210E, AI2DSP_GOT_PACKET_SEQ_OK, report.data(),
                        static_cast<u16>(report.size()));
        }
        state.counters["dropped"] = dsp.m_usDroppedRpts;
    }
    state.SetItemsProcessed(state.iterations());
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
