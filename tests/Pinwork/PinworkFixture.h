#pragma once

// Pinwork.dll loaded beside the simulated CP210x bridge, with machine settings of the test's own
// and the debugger output captured.

#include "Navtask/Hal/IGpioControlDriver.h"
#include "standins/cp210x/Cp210xStandin.h"
#include "support/wine/DebugOutputCapture.h"
#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

namespace VnTest
{

class PinworkTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // A handle the driver can own: the bridge only needs it to be open.
    static HANDLE openPort();
    static bool isOpen(HANDLE handle);

    // Creates a driver; fails the test when the export refuses.
    Vantrel::Navtask::Hal::IGpioControlDriver* create(HANDLE port);
    void configurePins(BYTE core, BYTE reset, BYTE standby, BYTE antenna);

    static const std::wstring pinworkKey;
    static HMODULE pinwork;
    static HMODULE bridgeModule;
    static Vantrel::Navtask::Hal::createGpioControlDriverFunc createDriver;
    static Vantrel::Navtask::Hal::deleteGpioControlDriverFunc deleteDriver;

    Cp210xStandinState* bridge = nullptr;
    MachineKeyOverride machine{L"Pinwork"};
    DebugOutputCapture debugOutput;

    struct Deleter
    {
        void operator()(Vantrel::Navtask::Hal::IGpioControlDriver* d) const { deleteDriver(d); }
    };
    std::unique_ptr<Vantrel::Navtask::Hal::IGpioControlDriver, Deleter> driver;
};

} // namespace VnTest
