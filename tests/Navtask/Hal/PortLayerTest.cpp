// The GPS port as the read strategies and the chipset use it: opened for overlapped I/O for the
// receive-event strategy, and the chipset's guarded operations meeting a stored failure.

#include "Navtask/Hal/GpsDeviceDriver.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/DeviceIoFake.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

namespace
{

using namespace Vantrel::Navtask::Hal;

TEST(GpsPortLayer, OnlyTheReceiveEventStrategyOpensThePortOverlapped)
{
    struct Case
    {
        const wchar_t* type; // null: no value
        DWORD flags;
    };
    // With no value, or with type 0 or 2, the port opens without FILE_FLAG_OVERLAPPED; only type 1
    // opens it overlapped.
    const Case cases[] = {{nullptr, 0}, {L"0", 0}, {L"1", FILE_FLAG_OVERLAPPED}, {L"2", 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type ? c.type : L"none");
        // Each case gets its own key override, so the type set for one case does not carry into
        // the next.
        VnTest::MachineKeyOverride machine(L"GpsPortLayer");
        machine.createKey(READ_STRATEGY_KEY);
        if (c.type != nullptr)
        {
            const DWORD type = static_cast<DWORD>(std::stoul(c.type));
            machine.set(READ_STRATEGY_KEY, READ_STRATEGY_TYPE, REG_DWORD, &type, sizeof type);
        }
        VnTest::DeviceIoFake devices;
        // Instance() opens the device once. destroyInstance() at the end of the case lets the next
        // case open it again with its own setting.
        const GpsDriverSingleton::Pointer port = GpsDriverSingleton::Instance();
        ASSERT_EQ(devices.opens.size(), 1u);
        EXPECT_EQ(devices.opens[0].flags, c.flags);
        EXPECT_EQ(port->isOverlapped(), c.flags != 0);
        EXPECT_TRUE(port->IoControl(IOCTL_GPIO_NOTIFY, nullptr, 0, nullptr, 0))
            << "a request that completes at once needs no wait";
        GpsDriverSingleton::destroyInstance();
    }
}

TEST(ChipsetRelay, AStoredFailureIsThrownOnceByTheNextCallWhichThenDoesNothing)
{
    VnTest::FakeChipset chipset;
    // The stored failure is thrown by the next write, which then sends nothing to the chip. The
    // write after that goes through.
    chipset.setHalException(HalException(HAL_ERROR_READ, 6));
    const std::uint8_t byte = 0x7E;
    EXPECT_THROW(chipset.write(&byte, 1), HalException);
    EXPECT_TRUE(chipset.chipWrites.empty());
    chipset.write(&byte, 1);
    EXPECT_EQ(chipset.chipWrites.size(), 1u);
}

} // namespace
