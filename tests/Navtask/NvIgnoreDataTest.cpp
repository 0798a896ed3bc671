// The NV-ignore control data: where each setting sits in the nine bytes, the way back, and data
// too short to hold the settings.

#include "Navtask/NvIgnoreData.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace Vantrel::Navtask;

// Every byte of the three settings differs, so the packed bytes show where each one went.
NvIgnoreSettings distinctSettings()
{
    NvIgnoreSettings settings;
    settings.mask = 0x04030201;
    settings.rtcErrorMs = 0x08070605;
    settings.posError = 0x09;
    return settings;
}

TEST(NvIgnoreData, EachSettingHasItsOwnBytesInHostOrder)
{
    std::uint8_t data[kNvIgnoreDataSize];
    packNvIgnore(distinctSettings(), data);
    // On this host the four bytes of mask 0x04030201 come out as 1, 2, 3, 4, followed by
    // rtcErrorMs as 5 to 8 and posError as 9.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}),
              std::vector<std::uint8_t>(data, data + sizeof data));
}

TEST(NvIgnoreData, UnpackingGivesBackWhatWasPacked)
{
    const NvIgnoreSettings packed = distinctSettings();
    std::uint8_t data[kNvIgnoreDataSize];
    packNvIgnore(packed, data);
    NvIgnoreSettings unpacked;
    ASSERT_TRUE(unpackNvIgnore(data, sizeof data, unpacked));
    EXPECT_EQ(packed.mask, unpacked.mask);
    EXPECT_EQ(packed.rtcErrorMs, unpacked.rtcErrorMs);
    EXPECT_EQ(packed.posError, unpacked.posError);
}

TEST(NvIgnoreData, DataTooShortOrMissingLeaveTheSettingsAlone)
{
    std::uint8_t data[kNvIgnoreDataSize];
    packNvIgnore(distinctSettings(), data);
    // Two cases: real data one byte short, and a null pointer given the full length.
    for (const void* from : {static_cast<const void*>(data), static_cast<const void*>(nullptr)})
    {
        NvIgnoreSettings settings;
        settings.mask = 0xAA;
        const std::uint16_t length = from ? kNvIgnoreDataSize - 1 : kNvIgnoreDataSize;
        // Both cases are refused; the mask keeps its 0xAA and the other fields keep the zeros they
        // were constructed with.
        EXPECT_FALSE(unpackNvIgnore(from, length, settings));
        EXPECT_EQ(0xAAu, settings.mask);
        EXPECT_EQ(0u, settings.rtcErrorMs);
        EXPECT_EQ(0u, settings.posError);
    }
}

} // namespace
