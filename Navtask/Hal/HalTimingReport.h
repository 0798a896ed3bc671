#pragma once

// How long the main loop spent on chip data and on timer events, and the shutdown report that
// prints it. Empty records print zeros.

#include <cstdint>
#include <limits>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class HalTimingReport
{
public:
    // Counter ticks of one handler call.
    struct Stats
    {
        std::int64_t min = std::numeric_limits<std::int64_t>::max();
        std::int64_t max = 0;
        std::int64_t sum = 0;
        std::uint32_t count = 0;

        void add(std::int64_t ticks);
    };

    // Chip-data events of one size range; times in ms.
    struct Bucket
    {
        std::uint64_t bytes = 0;
        std::uint32_t count = 0;
        float minMs = std::numeric_limits<float>::max();
        float maxMs = 0;
        float sumMs = 0;
        std::uint32_t timeCount = 0;
    };

    // Buckets of 8 byte sizes each: 0 to 7, 8 to 15, ... 88 to 95 bytes.
    static constexpr int BUCKETS = 12;
    static constexpr std::uint32_t BUCKET_BYTES = 8;

    // code: VNCTEV_CHIPSET_DATA (with its byte count) or VNCTEV_TIMEOUT; others are ignored.
    // A transfer beyond the last bucket counts in the chip-data record only.
    void addSample(std::uint32_t code, std::uint32_t bytes, std::int64_t ticks);

    // The report: on "cpuLoad", and the histogram on "asicIo" when "cpuLoad" takes info lines.
    void write(std::int64_t runTicks, std::int64_t frequency) const;

    const Stats& timeouts() const { return timeoutStats; }
    const Stats& chipData() const { return chipDataStats; }
    const Bucket& bucket(int index) const { return histogram[index]; }

private:
    void writeHistogram() const;

    Stats timeoutStats;
    Stats chipDataStats;
    Bucket histogram[BUCKETS];
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
