// The GPS port and control-pin driver singletons, on stand-in devices, with the real Pinwork
// plug-in over the simulated CP210x bridge, and with plug-ins that are broken on purpose.

#include "Navtask/Hal/GpioDriverSingleton.h"
#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/GpsDeviceDriver.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "standins/cp210x/Cp210xStandin.h"
#include "standins/logkit/Destinations.h"
#include "support/wine/FailureOf.h"
#include "support/wine/MachineKeyOverride.h"
#include "support/wine/ProgramFolder.h"
#include "tests/Navtask/Hal/DeviceIoFake.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using Vantrel::Navtask::Hal::GpioDriverSingleton;
using Vantrel::Navtask::Hal::GpioSetPinRecord;
using Vantrel::Navtask::Hal::GpsDriverSingleton;
using Vantrel::Navtask::Hal::IOCTL_GPIO_NOTIFY;
using Vantrel::Navtask::Hal::IOCTL_GPIO_SET_PIN;
using VnTest::failureOf;
using VnTest::programFolder;

// The machine key under which GpsComPort, GpsControlPort and the Pinwork subkey are set.
const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";

// GetHandleInformation succeeds only for a handle still open in this process, which tells whether
// a driver closed its handle.
bool isOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// TearDown destroys both singletons, so each test's first Instance() builds them anew against its
// own device fake and machine settings.
class DriverSingletons : public testing::Test
{
protected:
    void TearDown() override
    {
        GpioDriverSingleton::destroyInstance();
        GpsDriverSingleton::destroyInstance();
    }

    // The record starts filled with 0xFF and at most its own size is copied, so a short input
    // leaves visible 0xFF fields instead of reading past the buffer; a wrong size is also
    // reported.
    GpioSetPinRecord recordOf(const VnTest::DeviceIoFake::Request& r)
    {
        GpioSetPinRecord record = {0xFF, 0xFF};
        EXPECT_EQ(r.input.size(), sizeof record);
        std::memcpy(&record, r.input.data(), std::min(r.input.size(), sizeof record));
        return record;
    }

    // The override gives each test its own machine settings, empty unless the test sets them.
    VnTest::MachineKeyOverride machine{L"DriverSingletons"};
    VnTest::DeviceIoFake devices;
};

TEST_F(DriverSingletons, WithoutSettingsPinRequestsGoToTheGpsPortItself)
{
    // With no settings exactly one device is opened, GPS1:, and the pin driver works on that same
    // handle.
    GpioDriverSingleton::Pointer driver = GpioDriverSingleton::Instance();
    ASSERT_EQ(devices.opens.size(), 1u);
    const VnTest::DeviceIoFake::Open& port = devices.opens[0];
    EXPECT_EQ(port.name, L"GPS1:");
    EXPECT_EQ(port.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
    EXPECT_EQ(port.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(port.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(port.flags, 0u);
    // The GPS singleton's handle is the very handle recorded by the fake's open.
    EXPECT_EQ(static_cast<HANDLE>(*GpsDriverSingleton::Instance()), port.handle);
    // A second Instance() returns the same object rather than opening the port again.
    EXPECT_EQ(GpioDriverSingleton::Instance(), driver) << "created once";

    EXPECT_TRUE(driver->setPinLow(5));
    EXPECT_TRUE(driver->setPinHigh(5));
    EXPECT_TRUE(driver->setPinHigh(6));
    // Five calls give three requests: low 5, high 5 and high 6 are sent, while pins 2 and 0 are
    // not the driver's, so nothing is sent and the call still reports success.
    EXPECT_TRUE(driver->setPinHigh(2)) << "not a pin of the driver: nothing is sent";
    EXPECT_TRUE(driver->setPinLow(0));
    ASSERT_EQ(devices.requests.size(), 3u);
    // A value of 0 stands for setPinLow and 1 for setPinHigh, in call order.
    const GpioSetPinRecord expected[] = {{5, 0}, {5, 1}, {6, 1}};
    for (int i = 0; i < 3; ++i)
    {
        const VnTest::DeviceIoFake::Request& r = devices.requests[i];
        EXPECT_EQ(r.device, port.handle);
        EXPECT_EQ(r.code, IOCTL_GPIO_SET_PIN);
        // Pin requests are sent with no output buffer.
        EXPECT_EQ(r.outBytes, 0u);
        GpioSetPinRecord record = recordOf(r);
        EXPECT_EQ(record.pinId, expected[i].pinId);
        EXPECT_EQ(record.value, expected[i].value);
    }

    // notify sends its own control code with an empty input buffer.
    EXPECT_TRUE(driver->notify());
    EXPECT_EQ(devices.requests.back().code, IOCTL_GPIO_NOTIFY);
    EXPECT_TRUE(devices.requests.back().input.empty());

    // readPin reports success yet leaves the caller's byte as it was: 7 stays 7.
    std::uint8_t state = 7;
    EXPECT_TRUE(driver->readPin(0, &state));
    EXPECT_EQ(state, 7);
    EXPECT_EQ(driver->name(), L"");

    // Once requests fail, setPin and notify both return false.
    devices.requestsFail = true;
    EXPECT_FALSE(driver->setPinHigh(4));
    EXPECT_FALSE(driver->notify());
}

// The kit is reset and every channel turned off, so only asicIo lines reach the capture.
TEST_F(DriverSingletons, PinRequestsAreLoggedOnAsicIoAtInformationLevel)
{
    using namespace Vantrel;
    Logging::Kit& kit = Logging::Kit::instance();
    kit.reset();
    Logging::MemoryCapture capture;
    kit.setLevel("*", Logging::levelOff);
    kit.addDestination("asicIo", 100, capture.destination());
    kit.endStartupCache();

    GpioDriverSingleton::Pointer driver = GpioDriverSingleton::Instance();
    // At warning level a sent request produces no line.
    kit.setLevel("asicIo", Navtask::LogLevel::warning);
    driver->setPinHigh(5);
    EXPECT_TRUE(capture.lines().empty()) << "asicIo below 1200 logs nothing";

    // At info level each request actually sent logs one line with its pin id, value and the last
    // error after the call; pin 2 is not sent, so it logs nothing.
    kit.setLevel("asicIo", Navtask::LogLevel::info);
    driver->setPinHigh(5);
    driver->setPinHigh(2); // not sent, not logged
    devices.requestsFail = true;
    driver->setPinLow(4);
    EXPECT_EQ(capture.lines(),
              (std::vector<std::wstring>{
                  L"ChipsetBase::doPio: ioctl code 0x9c6d20d8, {id 5, value 1}, last error 0\n",
                  L"ChipsetBase::doPio: ioctl code 0x9c6d20d8, {id 4, value 0}, last error 31\n"}));
    // Reset again, so no later test inherits this capture's destination.
    kit.reset();
}

TEST_F(DriverSingletons, ADeviceNameSendsPinRequestsToThatDevice)
{
    // With both names set, two devices are opened: the GPS port first, then the control device.
    machine.setString(navtaskKey, L"GpsComPort", L"COM3");
    machine.setString(navtaskKey, L"GpsControlPort", L"\\\\.\\GpioCtl1");
    GpioDriverSingleton::Pointer driver = GpioDriverSingleton::Instance();
    ASSERT_EQ(devices.opens.size(), 2u);
    EXPECT_EQ(devices.opens[0].name, L"COM3");
    // The control device is opened under the configured name in lower case.
    EXPECT_EQ(devices.opens[1].name, L"\\\\.\\gpioctl1");
    EXPECT_TRUE(driver->setPinHigh(4));
    ASSERT_EQ(devices.requests.size(), 1u);
    // The pin request goes to the control device's handle, not to the GPS port.
    EXPECT_EQ(devices.requests[0].device, devices.opens[1].handle);
}

TEST_F(DriverSingletons, AReleasedSingletonIsMadeAnewByTheNextInstance)
{
    // destroyInstance drops only the singleton's own reference; the handle stays open while first
    // still holds it, closes when first is reset, and the next Instance() opens the port a second
    // time.
    GpsDriverSingleton::Pointer first = GpsDriverSingleton::Instance();
    HANDLE handle = *first;
    GpsDriverSingleton::destroyInstance();
    EXPECT_TRUE(isOpen(handle)) << "still owned here";
    first.reset();
    EXPECT_FALSE(isOpen(handle)) << "closed with its last owner";
    GpsDriverSingleton::Instance();
    EXPECT_EQ(devices.opens.size(), 2u);
}

// One row per failing open: the device name that fails to open and the failure text expected.
struct OpenFailure
{
    const wchar_t* missing;
    const char* text;
};

TEST_F(DriverSingletons, PortsThatCannotBeOpenedFailWithTheirTexts)
{
    // GpsControlPort is set so the second case reaches the control device's open, under its
    // lower-case name.
    machine.setString(navtaskKey, L"GpsControlPort", L"GpioCtl");
    const OpenFailure cases[] = {
        {L"GPS1:", "\nExpression 'tmp->Open( settings.readString(GPS_COM_PORT_PROPERTY, "
                   "GPS_COM_PORT_DEFAULT).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | "
                   "FILE_SHARE_WRITE, OPEN_EXISTING, 0)' failed in '.\\Hal\\GpsDriverSingleton', "
                   "line: 30"},
        {L"gpioctl", "\nExpression 'driver->Open( gpioPortName.c_str(), GENERIC_READ | "
                     "GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0)' failed "
                     "in '.\\Hal\\GpioDriverSingleton', line: 81"},
    };
    for (const OpenFailure& c : cases)
    {
        // Opens of the named device fail: the first case fails the GPS port, the second only the
        // control device.
        devices.missing = {c.missing};
        EXPECT_EQ(failureOf([] { GpioDriverSingleton::Instance(); }), c.text);
        // The GPS singleton is dropped after each case, so every case starts by opening the port
        // again.
        GpsDriverSingleton::destroyInstance();
    }
}

// Loads the bridge module to reach its shared state, resets that state and sets StandbyPin to 2
// under the Pinwork subkey before any plug-in is loaded.
class PluginDriver : public DriverSingletons
{
protected:
    void SetUp() override
    {
        bridgeModule = LoadLibraryW((programFolder() + L"CP210xRT.dll").c_str());
        ASSERT_NE(bridgeModule, nullptr);
        // GetProcAddress returns a generic function pointer, which is cast through void(*)() to
        // the export's real type.
        auto get = reinterpret_cast<Cp210xStandinState*(WINAPI*)()>(
            reinterpret_cast<void (*)()>(GetProcAddress(bridgeModule, "cp210xStandinState")));
        bridge = get();
        *bridge = Cp210xStandinState{4, 0, 0, 0, 0, 0, 0, 0, nullptr};
        machine.setByte(navtaskKey + std::wstring(L"\\Pinwork"), L"StandbyPin", 2);
    }
    // The singletons, and with them any plug-in driver, go before the bridge module reference is
    // released.
    void TearDown() override
    {
        DriverSingletons::TearDown();
        FreeLibrary(bridgeModule);
    }

    void usePlugin(const std::wstring& value)
    {
        machine.setString(navtaskKey, L"GpsControlPort", value);
    }

    HMODULE bridgeModule = nullptr;
    Cp210xStandinState* bridge = nullptr;
};

TEST_F(PluginDriver, PinworkDrivesTheBridgeLatchOnADuplicateOfThePort)
{
    // The plug-in is named in mixed case and still loads; it reports the bridge's chip name.
    usePlugin(L"dll:PinWork.DLL");
    GpioDriverSingleton::Pointer driver = GpioDriverSingleton::Instance();
    EXPECT_EQ(driver->name(), L"CP2104");
    // The bridge records the last handle it was given; it differs from the GPS port's handle yet
    // is open, so the plug-in works on a duplicate.
    HANDLE duplicate = bridge->lastHandle;
    EXPECT_NE(duplicate, static_cast<HANDLE>(*GpsDriverSingleton::Instance()));
    EXPECT_TRUE(isOpen(duplicate));

    // The bridge's latch records the plug-in's writes: high sets it to 0x04 and low clears it
    // again.
    EXPECT_TRUE(driver->setPinHigh(5));
    EXPECT_EQ(bridge->latch, 0x04);
    EXPECT_TRUE(driver->setPinLow(5));
    EXPECT_EQ(bridge->latch, 0x00);
    EXPECT_TRUE(devices.requests.empty()) << "nothing goes to the port's driver";

    // With the last pointer and the singleton both gone the driver is deleted through the plug-in,
    // which closes the duplicate, while the module stays loaded.
    driver.reset();
    GpioDriverSingleton::destroyInstance();
    EXPECT_FALSE(isOpen(duplicate)) << "deleted through the plug-in, which closes its port";
    EXPECT_NE(GetModuleHandleW(L"pinwork.dll"), nullptr) << "kept loaded for the next start";
}

struct BrokenPlugin
{
    const wchar_t* value;
    const char* text;
};

// Each broken plug-in fails at a different step: loading, finding the delete export, and the
// create call.
TEST_F(PluginDriver, BrokenPluginsFailWithTheirTexts)
{
    const BrokenPlugin cases[] = {
        {L"dll:NoSuchPlugin.dll", "\nExpression 'LoadLibrary(dllName.c_str())' failed in "
                                  "'.\\Hal\\GpioDriverSingleton', line: 42"},
        {L"dll:BrokenPluginNoDelete.dll",
         "\nExpression 'GetProcAddress(module, \"deleteGpioControlDriver\")' failed in "
         "'.\\Hal\\GpioDriverSingleton', line: 51"},
        {L"dll:BrokenPluginCreateFails.dll",
         "\nExpression 'createFunc(reinterpret_cast<void**>(&pIDriver), tmp)' failed in "
         "'.\\Hal\\GpioDriverSingleton', line: 68"},
    };
    for (const BrokenPlugin& c : cases)
    {
        usePlugin(c.value);
        EXPECT_EQ(failureOf([] { GpioDriverSingleton::Instance(); }), c.text);
    }
    // The refused port duplicate is not left open.
    HMODULE refusing = GetModuleHandleW(L"brokenplugincreatefails.dll");
    // The plug-in whose create call fails stays loaded, so its exported variable can still be
    // read.
    ASSERT_NE(refusing, nullptr);
    // brokenPluginPort is an exported HANDLE holding the duplicate the plug-in was given; it must
    // be closed after the refusal.
    HANDLE given = *reinterpret_cast<HANDLE*>(GetProcAddress(refusing, "brokenPluginPort"));
    EXPECT_NE(given, nullptr);
    EXPECT_FALSE(isOpen(given));
}

// Copies Pinwork under a new name, with the bridge DLL beside it, into a per-process temp folder
// made current; TearDown restores the current folder before removing the files.
class PlantedPlugin : public PluginDriver
{
protected:
    void SetUp() override
    {
        PluginDriver::SetUp();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps concurrent test processes from sharing one folder.
        folder = std::wstring(temp) + L"VnPlantedPlugin" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder.c_str(), nullptr);
        // A loaded plug-in stays loaded: every test plants a file of its own.
        static int planted = 0;
        // The static counter gives each test in this process a new file name, since a name already
        // loaded would find the module that is still in memory.
        plantedName = L"planted" + std::to_wstring(++planted) + L".dll";
        ASSERT_TRUE(CopyFileW((programFolder() + L"Pinwork.dll").c_str(),
                              (folder + L"\\" + plantedName).c_str(), FALSE));
        ASSERT_TRUE(CopyFileW((programFolder() + L"CP210xRT.dll").c_str(),
                              (folder + L"\\CP210xRT.dll").c_str(), FALSE));
        GetCurrentDirectoryW(MAX_PATH, saved);
        SetCurrentDirectoryW(folder.c_str());
    }
    void TearDown() override
    {
        PluginDriver::TearDown();
        SetCurrentDirectoryW(saved);
        DeleteFileW((folder + L"\\" + plantedName).c_str());
        DeleteFileW((folder + L"\\CP210xRT.dll").c_str());
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring folder;
    std::wstring plantedName;
    wchar_t saved[MAX_PATH] = {};
};

TEST_F(PlantedPlugin, ABareNameIsNeverTakenFromTheCurrentFolder)
{
    // The planted file lies in the current folder, yet its bare name fails to load; only its full
    // path succeeds.
    usePlugin(L"dll:" + plantedName);
    EXPECT_EQ(failureOf([] { GpioDriverSingleton::Instance(); }),
              "\nExpression 'LoadLibrary(dllName.c_str())' failed in "
              "'.\\Hal\\GpioDriverSingleton', line: 42");

    usePlugin(L"dll:" + folder + L"\\" + plantedName);
    EXPECT_NE(GpioDriverSingleton::Instance(), nullptr) << "a full path is used as it stands";
}

// Relative names that climb out of the program folder, or use a drive-relative form, are refused
// before any load, and each refusal is logged on navtask.
TEST_F(PluginDriver, ARelativeNameThatLeavesTheProgramFolderIsRefusedAndLogged)
{
    using namespace Vantrel;
    // A working plug-in beside the program's folder, reachable by "..".
    const std::wstring outside = L"VnOutside" + std::to_wstring(GetCurrentProcessId());
    // A sibling of the program folder holding a working copy of the plug-in, so a refusal cannot
    // come from a missing file.
    const std::wstring outsideFolder = programFolder() + L"..\\" + outside;
    CreateDirectoryW(outsideFolder.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((programFolder() + L"Pinwork.dll").c_str(),
                          (outsideFolder + L"\\outside.dll").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((programFolder() + L"CP210xRT.dll").c_str(),
                          (outsideFolder + L"\\CP210xRT.dll").c_str(), FALSE));

    Logging::Kit& kit = Logging::Kit::instance();
    kit.reset();
    Logging::MemoryCapture capture;
    kit.setLevel("*", Logging::levelOff);
    // Only navtask at failure level reaches the capture.
    kit.setLevel("navtask", Navtask::LogLevel::failure);
    kit.addDestination("navtask", 100, capture.destination());
    kit.endStartupCache();

    // All five are refused, even those that would name the real plug-in: backslash and slash
    // climbs, ".\", a drive-relative "c:" and a name starting with "..".
    const std::wstring names[] = {L"..\\" + outside + L"\\outside.dll",
                                  L"../" + outside + L"/outside.dll", L".\\pinwork.dll",
                                  L"c:pinwork.dll", L"..pinwork.dll"};
    for (const std::wstring& name : names)
    {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        capture.clear();
        usePlugin(L"dll:" + name);
        EXPECT_EQ(failureOf([] { GpioDriverSingleton::Instance(); }),
                  "\nExpression 'LoadLibrary(dllName.c_str())' failed in "
                  "'.\\Hal\\GpioDriverSingleton', line: 42");
        // The logged name is the configured name in lower case, so the expected line is built the
        // same way.
        std::wstring lowered = name;
        for (wchar_t& c : lowered)
        {
            c = static_cast<wchar_t>(towlower(c));
        }
        EXPECT_EQ(capture.lines(),
                  std::vector<std::wstring>{L"control-pin plug-in refused: " + lowered +
                                            L" leaves the program folder\n"});
    }
    // The outside copy was never loaded by any of the attempts.
    EXPECT_EQ(GetModuleHandleW(L"outside.dll"), nullptr);
    kit.reset();
    DeleteFileW((outsideFolder + L"\\outside.dll").c_str());
    DeleteFileW((outsideFolder + L"\\CP210xRT.dll").c_str());
    RemoveDirectoryW(outsideFolder.c_str());
}

// The first driver is kept alive while a second start loads another plug-in; its module must stay
// loaded until that driver is deleted.
TEST_F(PlantedPlugin, APluginIsUnloadedOnlyAfterItsLastDriverWasDeleted)
{
    // The current folder holds no pinwork.dll, so this bare name loads from the program folder.
    usePlugin(L"dll:pinwork.dll");
    GpioDriverSingleton::Pointer kept = GpioDriverSingleton::Instance();
    HANDLE duplicate = bridge->lastHandle;
    GpioDriverSingleton::destroyInstance();

    // A second start with another plug-in lets go of the first module...
    usePlugin(L"dll:" + folder + L"\\" + plantedName);
    GpioDriverSingleton::Instance();
    // ...which stays loaded while a driver it made is alive.
    EXPECT_NE(GetModuleHandleW(L"pinwork.dll"), nullptr);
    EXPECT_TRUE(isOpen(duplicate));

    // Dropping the last driver deletes it through its plug-in, closing the duplicate, and only
    // then unloads the module.
    kept.reset();
    EXPECT_FALSE(isOpen(duplicate)) << "deleted through the plug-in first";
    EXPECT_EQ(GetModuleHandleW(L"pinwork.dll"), nullptr) << "then unloaded";
}

} // namespace
