// COM-port discovery against a machine key of the test's own, with the device re-enumeration
// replaced (Wine has none).

#include "Navwarden/ComPortDiscovery.h"
#include "support/wine/DebugOutputCapture.h"
#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

using Vantrel::Navwarden::ComPortDiscovery;

const wchar_t serialComm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";
// Well beyond one pass (500 ms pause plus the lookups).
constexpr DWORD passBoundMs = 3000;

class ComPortDiscoveryTest : public testing::Test
{
protected:
    // The discovery gets a re-enumeration callback that counts its calls and returns
    // enumerationWorks, so a test can count passes or make a pass fail.
    ComPortDiscoveryTest()
        : discovery(
              [this]
              {
                  ++enumerations;
                  return enumerationWorks.load();
              })
    {
    }

    // The setting as stored, or "(none)".
    std::wstring gpsComPort()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, navtaskKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        {
            return L"(none)";
        }
        wchar_t text[128] = {};
        // One wchar_t is kept back from the size, so even a 127-character value leaves text[127]
        // zero and the string terminated.
        DWORD type = 0, bytes = sizeof text - sizeof(wchar_t);
        const LONG rc = RegQueryValueExW(key, L"GpsComPort", nullptr, &type,
                                         reinterpret_cast<BYTE*>(text), &bytes);
        RegCloseKey(key);
        // A missing key, a missing value and a non-string type all read back as "(none)".
        if (rc != ERROR_SUCCESS || type != REG_SZ)
        {
            return L"(none)";
        }
        return text;
    }

    // Declared before discovery, so the override and the two atomics its callback uses are built
    // before discovery and destroyed after it.
    VnTest::MachineKeyOverride machine{L"ComPortDiscoveryTest"};
    VnTest::DebugOutputCapture debug;
    std::atomic<int> enumerations{0};
    std::atomic<bool> enumerationWorks{true};
    ComPortDiscovery discovery;
};

// One bridge layout: the COM names listed for the Silabser0 and slabser0 devices (null for not
// listed), the device path expected as GpsComPort, and whether the Silabser0 miss should be traced
// exactly once.
struct BridgeCase
{
    const char* name;
    const wchar_t* silabser; // nullptr: not listed
    const wchar_t* slabser;
    const wchar_t* expected;
    bool silabserNotDetected;
};

class BridgePort : public ComPortDiscoveryTest, public testing::WithParamInterface<BridgeCase>
{
};

TEST_P(BridgePort, IsWrittenAsADevicePath)
{
    machine.createKey(navtaskKey);
    // COM1 under another device name is present in every case and is never the chosen port.
    machine.setString(serialComm, L"\\Device\\Serial0", L"COM1");
    if (GetParam().silabser != nullptr)
    {
        machine.setString(serialComm, L"\\Device\\Silabser0", GetParam().silabser);
    }
    if (GetParam().slabser != nullptr)
    {
        machine.setString(serialComm, L"\\Device\\slabser0", GetParam().slabser);
    }
    discovery.startDiscoveryThread();
    ASSERT_TRUE(discovery.waitForEnd(passBoundMs));
    EXPECT_EQ(gpsComPort(), GetParam().expected);
    EXPECT_TRUE(debug.contains(L"MonitorGpsComPortThreadFuction started\n"));
    EXPECT_TRUE(debug.contains(std::wstring(L"GpsComPort set to ") + GetParam().expected + L"\n"));
    const std::wstring notDetected = L"\\Device\\Silabser0 not detected: 2\n";
    const std::wstring text = debug.snapshot();
    // True only when the line appears exactly once, that is, when its first and last positions are
    // the same.
    const bool once = text.find(notDetected) != std::wstring::npos &&
                      text.find(notDetected) == text.rfind(notDetected);
    EXPECT_EQ(once, GetParam().silabserNotDetected);
    EXPECT_FALSE(discovery.retrying());
    EXPECT_EQ(enumerations, 1);
}

// When both are listed, Silabser wins (COM3 over COM9). With slabser alone, the Silabser0 miss is
// traced once.
INSTANTIATE_TEST_SUITE_P(
    ComPortDiscovery, BridgePort,
    testing::Values(BridgeCase{"Slabser", nullptr, L"COM7", L"\\\\.\\COM7", true},
                    BridgeCase{"Silabser", L"COM12", nullptr, L"\\\\.\\COM12", false},
                    BridgeCase{"SilabserFirst", L"COM3", L"COM9", L"\\\\.\\COM3", false}),
    [](const testing::TestParamInfo<BridgeCase>& info) { return info.param.name; });

TEST_F(ComPortDiscoveryTest, WithoutABridgeItRetriesUntilTheFlagIsCleared)
{
    machine.createKey(navtaskKey);
    // A DWORD where a port name belongs: the slabser entry exists but is not a string, so no port
    // is found and the pass repeats.
    machine.set(serialComm, L"\\Device\\slabser0", REG_DWORD, "\7\0\0\0", 4); // not a name
    discovery.startDiscoveryThread();
    // 1300 ms covers at least two passes at the 500 ms pause, which matches the check of two or
    // more enumerations.
    Sleep(1300);
    EXPECT_FALSE(discovery.waitForEnd(0));
    EXPECT_GE(enumerations, 2) << "one re-enumeration per pass";
    discovery.clearRetry();
    EXPECT_TRUE(discovery.waitForEnd(passBoundMs)) << "ends within the pass that sees the flag";
    EXPECT_EQ(gpsComPort(), L"(none)");
    EXPECT_TRUE(debug.contains(L"\\Device\\slabser0 not detected: 13\n"));
}

TEST_F(ComPortDiscoveryTest, AFailingReenumerationEndsAtOnceAndLeavesTheSettingAlone)
{
    machine.setString(navtaskKey, L"GpsComPort", L"\\\\.\\COM4");
    machine.setString(serialComm, L"\\Device\\slabser0", L"COM7");
    // The earlier setting must survive: a failed re-enumeration ends the thread before anything is
    // written.
    enumerationWorks = false;
    discovery.startDiscoveryThread();
    ASSERT_TRUE(discovery.waitForEnd(passBoundMs));
    EXPECT_EQ(gpsComPort(), L"\\\\.\\COM4");
    EXPECT_TRUE(debug.contains(L"EnumerateHardware fail: "));
    EXPECT_EQ(enumerations, 1);
}

// With no SERIALCOMM key the thread stops at the read, so the callback is never run.
TEST_F(ComPortDiscoveryTest, WithoutThePortListItEndsBeforeEnumerating)
{
    discovery.startDiscoveryThread();
    ASSERT_TRUE(discovery.waitForEnd(passBoundMs));
    EXPECT_TRUE(debug.contains(L"Key HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM read failed: 2\n"));
    EXPECT_EQ(enumerations, 0);
}

// A port is found but the settings key cannot be opened. The thread still ends, is not left
// retrying, and writes nothing.
TEST_F(ComPortDiscoveryTest, WithoutTheSettingsKeyTheFoundPortEndsTheSearch)
{
    machine.setString(serialComm, L"\\Device\\slabser0", L"COM7");
    discovery.startDiscoveryThread();
    ASSERT_TRUE(discovery.waitForEnd(passBoundMs));
    EXPECT_TRUE(debug.contains(L"Key HKLM\\Software\\Vantrel\\Navtask open failed: 2\n"));
    EXPECT_FALSE(discovery.retrying());
    EXPECT_EQ(gpsComPort(), L"(none)");
}

} // namespace
