// The GPS port opened for real: a pseudo-terminal that echoes stands in for it as COM5. Run by
// the gps_port_pty test; without that port the test is skipped.

#include "Navtask/Hal/GpsDriverSingleton.h"
#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Vantrel::Navtask::Hal::GpsDriverSingleton;

TEST(GpsPortOnComPort, TheConfiguredPortIsOpenedForReadingAndWriting)
{
    HANDLE probe = CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
    {
        GTEST_SKIP() << "no COM5 here";
    }
    CloseHandle(probe);

    VnTest::MachineKeyOverride machine(L"GpsPortOnComPort");
    machine.setString(L"Software\\Vantrel\\Navtask", L"GpsComPort", L"\\\\.\\COM5");
    GpsDriverSingleton::Pointer port = GpsDriverSingleton::Instance();

    COMMTIMEOUTS timeouts = {0, 0, 5000, 0, 5000};
    ASSERT_TRUE(SetCommTimeouts(*port, &timeouts));
    const char sent[] = "$PVNOR,ping*00\r\n";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(*port, sent, sizeof sent - 1, &written, nullptr));
    EXPECT_EQ(written, sizeof sent - 1);
    std::string echoed(sizeof sent - 1, '\0');
    DWORD read = 0, total = 0;
    while (total < echoed.size() &&
           ReadFile(*port, &echoed[total], static_cast<DWORD>(echoed.size() - total), &read,
                    nullptr) &&
           read != 0)
    {
        total += read;
    }
    EXPECT_EQ(echoed.substr(0, total), sent);
    GpsDriverSingleton::destroyInstance();
}

} // namespace
