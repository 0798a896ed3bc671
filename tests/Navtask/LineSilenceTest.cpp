// The chip line's silences in the syslog: told once as the loop notices one and once with its
// length when bytes come again; nothing before the chip's first byte or while the HAL is off.
#include "Navtask/LineSilence.h"
#include "Navtask/Nmea/NmeaTestSupport.h"

#include <gtest/gtest.h>

namespace Vantrel
{
namespace Navtask
{
namespace
{

struct Pass
{
    std::uint32_t ms;
    bool bytes;
    bool hal;
};

std::vector<std::wstring> linesAfter(const std::vector<Pass>& passes)
{
    VnTest::NavtaskLogCapture log;
    LineSilence silence;
    for (const Pass& p : passes)
    {
        silence.pass(p.ms, p.bytes, p.hal);
    }
    return log.lines();
}

TEST(LineSilence, ToldOnceWhenNoticedAndOnceWhenBytesComeAgain)
{
    const std::vector<Pass> silentLine = {
        {1000, true, true},  {1500, false, true}, {2999, false, true}, // a heartbeat late: quiet
        {3000, false, true}, {4000, false, true}, {8000, false, true}, // silent, said once
        {9000, true, true},  {10000, true, true},
    };
    EXPECT_EQ(linesAfter(silentLine),
              (std::vector<std::wstring>{L"Chip line silent: no byte for 2000 ms\n",
                                         L"Chip line: bytes again after 8000 ms of silence\n"}));
}

TEST(LineSilence, NothingBeforeTheFirstByteOrWhileTheHalIsStopped)
{
    EXPECT_TRUE(linesAfter({{0, false, true}, {5000, false, true}}).empty())
        << "a chip that never answered is the bring-up's to report";
    EXPECT_TRUE(linesAfter({{0, true, true},
                            {100, false, false},
                            {9000, false, false},
                            {9100, false, true},
                            {20000, false, true}})
                    .empty())
        << "a stopped HAL forgets the line";
    EXPECT_EQ(linesAfter({{0xFFFFFC18u, true, true}, {1000, false, true}}),
              std::vector<std::wstring>{L"Chip line silent: no byte for 2000 ms\n"})
        << "across the millisecond counter's wrap";
}

} // namespace
} // namespace Navtask
} // namespace Vantrel
