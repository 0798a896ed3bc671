// Hostile navigation-bit reports through the navigation-data frame manager.
#include <cstddef>
#include <cstdint>

#include "vnmeaseng/msmtmmgr/FrameFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VnMeTest::DriveFrameMgr(data, size);
    return 0;
}
