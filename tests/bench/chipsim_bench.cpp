// The chip simulator in process: an hour of heartbeats (with the heartbeat poll every sixth, as
// the engine sends it) read by the engine's packet router. The target is 1000 times real time:
// "speedup" must stay above 1000.
#include <benchmark/benchmark.h>

#include <vector>

#include "tools/chipsim/chipsim_chip.h"
#include "tools/chipsim/chipsim_port.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

namespace
{

const u32 kHourMs = 3600u * 1000u;
const u32 kPollEvery = 6; // heartbeats per poll

// The bring-up's heartbeat start and the heartbeat poll, framed as the engine frames them.
std::vector<u8> frame(std::vector<u8> head, u8 crc)
{
    head.push_back(crc);
    head.push_back(0xFC);
    return head;
}

void BM_HourOfHeartbeats(benchmark::State& state)
{
    for (auto _ : state)
    {
        VnMeLinkStats stats;
        VnMeAsicPcktRouter router(nullptr, &stats);
        router.Enable();
        VnChipSim::Chip chip;
        VnChipSim::InProcessPort port(chip,
                                      [&](const u8* b, i16 n) { router.ParseChipData(b, n); });
        port.write(frame({0xFE, 0x00, 0xFD, 0x6F, 0x02, 0x00, 0x04, 0xFF, 0xFF, 0x00}, 0x5B));
        u8 seq = 0;
        for (u32 beat = 0; beat * 1000u < kHourMs; ++beat)
        {
            u32 next = 0;
            if (!port.nextEventMs(&next))
            {
                state.SkipWithError("the chip stopped");
                return;
            }
            port.runToMs(next);
            if (beat % kPollEvery == 0)
            {
                std::vector<u8> poll = {0xFF, 0x00, 0xFD, 0x40, 0x06, seq++};
                VnMeCrc8 crc;
                poll.push_back(crc.UpdateBytes(poll.data(), 6));
                poll.push_back(0xFC);
                port.write(poll);
            }
        }
        benchmark::DoNotOptimize(stats.GetPfmData().packetsReceived);
    }
    state.counters["speedup"] =
        benchmark::Counter(kHourMs / 1000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HourOfHeartbeats)->Unit(benchmark::kMillisecond);

} // namespace
