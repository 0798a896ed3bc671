// The in-process port's clock: it follows the host's wrapping millisecond clock, tells when the
// chip next has something to say, and delivers answers the moment they are made.
#include <gtest/gtest.h>

#include <vector>

#include "ChipSimFixture.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

namespace
{

TEST(ChipSimPort, FollowsTheHostClockAcrossItsWrap)
{
    VnChipSim::Chip chip;
    std::vector<u32> deliveredAt;
    u32 hostMs = 0xFFFFFC00u;
    VnChipSim::InProcessPort port(
        chip, [&](const u8*, i16) { deliveredAt.push_back(hostMs); }, hostMs);
    const std::vector<u8> start = {0xFE, 0x00, 0xFD, 0x6F, 0x02, 0x00, 0x04, 0xFF, 0xFF, 0x00};
    std::vector<u8> frame = start;
    frame.push_back(VnMeCrc8().UpdateBytes(frame.data(), 10));
    frame.push_back(0xFC);
    port.write(frame); // the heartbeat command, bring-up form

    for (int beat = 0; beat < 3; ++beat)
    {
        u32 next = 0;
        ASSERT_TRUE(port.nextEventMs(&next));
        EXPECT_EQ(next, 0xFFFFFC00u + 1000u * (beat + 1));
        hostMs = next;
        port.runToMs(hostMs);
    }
    EXPECT_EQ(deliveredAt, (std::vector<u32>{0xFFFFFFE8u, 0x3D0u, 0x7B8u}));
    port.runToMs(hostMs - 5); // behind the clock: nothing happens
    EXPECT_EQ(port.nowMs(), hostMs);
}

TEST(ChipSimPort, AChipWithNothingScheduledHasNoNextEvent)
{
    VnChipSim::Chip chip;
    VnChipSim::InProcessPort port(chip, [](const u8*, i16) {});
    u32 next = 0;
    EXPECT_FALSE(port.nextEventMs(&next));
}

} // namespace
