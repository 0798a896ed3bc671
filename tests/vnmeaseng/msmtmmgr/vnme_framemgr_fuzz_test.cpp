// Seeded runs of the frame managers' hostile-input drivers (the same the fuzz targets use), so
// the plain and sanitized test runs cover them too.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "FrameFuzzDriver.h"
#include "support/engine/FakeHost.h"

namespace
{
class FrameFuzzTest : public VnTest::EngineTest, public testing::WithParamInterface<u32>
{
protected:
    std::vector<u8> Bytes(size_t n)
    {
        std::mt19937 gen(GetParam());
        std::vector<u8> bytes(n);
        for (u8& b : bytes)
        {
            b = static_cast<u8>(gen());
        }
        return bytes;
    }
};

TEST_P(FrameFuzzTest, RandomReportsNeitherStopTheEngineNorStrayOutside)
{
    std::vector<u8> bytes = Bytes(60000);
    EXPECT_GT(VnMeTest::DriveFrameMgr(bytes.data(), bytes.size()), 0u); // frames did lock
    VnMeTest::DriveWaas(bytes.data(), bytes.size() / 4);
    EXPECT_TRUE(host.stopReasons().empty());
}

INSTANTIATE_TEST_SUITE_P(Seeds, FrameFuzzTest, testing::Values(1u, 2u, 3u, 4u));

} // namespace
