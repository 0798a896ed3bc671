// Hostile SBAS bit reports through the SBAS frame manager's search.
#include <cstddef>
#include <cstdint>

#include "vnmeaseng/msmtmmgr/FrameFuzzDriver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VnMeTest::DriveWaas(data, size);
    return 0;
}
