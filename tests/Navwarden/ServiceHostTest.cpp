// The program's entry and switches in process, against Wine's service control manager under a
// service name of the test's own (the real service is exercised by the service tests).

#include "Navwarden/ServiceHost.h"
#include "Navwarden/ServiceSwitches.h"
#include "support/wine/DebugOutputCapture.h"
#include "support/wine/MachineKeyOverride.h"
#include "support/wine/ScratchKey.h"
#include "tests/Navwarden/StubFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace
{

using namespace Vantrel::Navwarden;

// Relative key under the overridden machine hive that the host reads its switches from; when it is
// missing, runProgram stops with the "read failed" trace.
const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";
// Upper bound on how long the discovery test waits for the first enumeration callback.
constexpr DWORD settleMs = 5000;
// ERROR_SERVICE_DOES_NOT_EXIST, as the manager reports it.
const wchar_t noSuchService[] = L"error code = 1060\n";

// Prefix the host puts before its own trace lines; the host runs in this process, so the prefix
// uses this process's id.
std::wstring pidText()
{
    return L"PID " + std::to_wstring(GetCurrentProcessId()) + L" ";
}

struct ArgumentCase
{
    const wchar_t* commandLine;
    const wchar_t* arguments;
};

TEST(ArgumentText, IsWhatFollowsTheProgramWithoutSurroundingBlanks)
{
    // Covers a quoted program path containing a space, trailing and repeated blanks trimmed,
    // spacing inside the arguments kept ("-i now"), and an empty command line giving empty
    // arguments.
    const ArgumentCase cases[] = {
        {L"\"C:\\Program Files\\Vantrel\\Navwarden.exe\" -i", L"-i"},
        {L"Navwarden.exe   -K  ", L"-K"},
        {L"Navwarden.exe", L""},
        {L"\"C:\\a b\\Navwarden.exe\"", L""},
        {L"Navwarden.exe -i now", L"-i now"},
        {L"", L""},
    };
    for (const ArgumentCase& c : cases)
    {
        // Each wide character is cut to a char, which is enough to name these ASCII command lines
        // in a failure message.
        EXPECT_EQ(argumentText(c.commandLine), c.arguments)
            << std::string(c.commandLine, c.commandLine + std::wcslen(c.commandLine));
    }
}

struct SwitchValueCase
{
    const char* name;
    DWORD type; // REG_NONE: no value
    std::vector<BYTE> data;
    bool on;
};

TEST(ReadSwitch, IsOnOnlyForANonzeroSingleByte)
{
    // Only a one-byte REG_BINARY value that is nonzero counts as on; a four-byte binary value or a
    // DWORD holding 1 counts as off.
    const SwitchValueCase cases[] = {
        {"absent", REG_NONE, {}, false},
        {"one", REG_BINARY, {1}, true},
        {"any nonzero", REG_BINARY, {0x80}, true},
        {"zero", REG_BINARY, {0}, false},
        {"four bytes", REG_BINARY, {1, 0, 0, 0}, false},
        {"dword", REG_DWORD, {1, 0, 0, 0}, false},
    };
    for (const SwitchValueCase& c : cases)
    {
        // Built inside the loop, so each case gets its own key; the "absent" case relies on no
        // FilterDriver value being written.
        VnTest::ScratchKey key(L"ReadSwitch");
        if (c.type != REG_NONE)
        {
            key.set(L"FilterDriver", c.type, c.data.data(), c.data.size());
        }
        HKEY opened = nullptr;
        // An ASSERT inside the loop ends the whole test, so the cases after a failed open are not
        // run.
        ASSERT_EQ(RegOpenKeyExW(key.parent(), key.path().c_str(), 0, KEY_READ, &opened),
                  ERROR_SUCCESS);
        EXPECT_EQ(readSwitch(opened, filterDriverValue), c.on) << c.name;
        RegCloseKey(opened);
    }
}

// Each test gets its own machine-key override, debug-output capture, stub folder and service name.
class ServiceHostTest : public testing::Test
{
protected:
    // Adding the process id gives test runs in different processes different service names in the
    // service control manager.
    ServiceHostTest() : name(L"NavwardenTest" + std::to_wstring(GetCurrentProcessId())) {}

    // A host whose program would sit in the stub folder.
    std::unique_ptr<ServiceHost> makeHost(const std::wstring& modulePath)
    {
        // The callback only counts calls and reports success; the counter is atomic because the
        // discovery test polls it while the host's pass is running.
        return std::unique_ptr<ServiceHost>(new ServiceHost(name, modulePath,
                                                            [this]
                                                            {
                                                                ++enumerations;
                                                                return true;
                                                            }));
    }

    // Writing the byte also gives the host a settings key, so a test that calls this gets past the
    // settings read.
    void filterDriverOn() { machine.setByte(navtaskKey, L"FilterDriver", 1); }

    VnTest::MachineKeyOverride machine{L"ServiceHostTest"};
    VnTest::DebugOutputCapture debug;
    VnTest::StubFolder folder;
    std::atomic<int> enumerations{0};
    const std::wstring name;
};

TEST_F(ServiceHostTest, AMissingSettingsKeyEndsTheProgramBeforeAnySwitch)
{
    auto host = makeHost(folder.modulePath());
    host->runProgram(L"-k");
    EXPECT_EQ(debug.snapshot(), L"Key HKLM\\Software\\Vantrel\\Navtask read failed: 2\n");
    // Destroying the host ends the program first, so a count of zero means no discovery pass ever
    // ran.
    host.reset();
    EXPECT_EQ(enumerations, 0);
}

TEST_F(ServiceHostTest, TheProgramPathAndLogFileComeFromTheModulePath)
{
    filterDriverOn();
    // The log name comes from replacing ".exe" with ".log", e.g. C:\Vantrel\Navwarden.exe gives
    // C:\Vantrel\Navwarden.log.
    auto host = makeHost(L"C:\\Vantrel\\Navwarden.exe");
    host->runProgram(L"-k");
    EXPECT_EQ(host->programPath(), L"C:\\Vantrel\\Navwarden.exe");
    EXPECT_EQ(host->logFileName(), L"C:\\Vantrel\\Navwarden.log");
    EXPECT_TRUE(host->switches().filterDriver);

    // A path without ".exe" leaves both the program path and the log name empty.
    auto bare = makeHost(L"C:\\Vantrel\\Navwarden");
    bare->runProgram(L"-k");
    EXPECT_EQ(bare->programPath(), L"");
    EXPECT_EQ(bare->logFileName(), L"");
}

struct SwitchCase
{
    const char* name;
    const wchar_t* arguments;
    std::vector<std::wstring> traces; // after "PID <pid> "
};

class Switches : public ServiceHostTest, public testing::WithParamInterface<SwitchCase>
{
};

TEST_P(Switches, ActOnTheServiceWithoutRegardToCase)
{
    filterDriverOn();
    auto host = makeHost(folder.modulePath());
    // The switches are given in mixed case (-K, -s, -U, -x) to show that case does not matter.
    host->runProgram(GetParam().arguments);
    std::wstring expected;
    for (const std::wstring& line : GetParam().traces)
    {
        // Lines marked "! " are expected without the PID prefix; the two characters of the mark
        // are dropped.
        expected += line.compare(0, 2, L"! ") == 0 ? line.substr(2) : pidText() + line;
    }
    EXPECT_EQ(debug.snapshot(), expected);
}

// The test's service is never installed, so each OpenService fails with the missing-service code;
// the parameter name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    ServiceHost, Switches,
    testing::Values(
        SwitchCase{
            "Kill", L"-K", {L"KillService 241\n", L"! OpenService failed, error code = 1060\n"}},
        SwitchCase{"Start",
                   L"-s",
                   {L"RunService 289\n", L"! OpenService failed, error code = 1060\n",
                    L"RunService 329\n"}},
        SwitchCase{"Remove",
                   L"-U",
                   {L"KillService 241\n", L"! OpenService failed, error code = 1060\n",
                    L"! OpenService failed, error code = 1060\n"}},
        SwitchCase{"Dispatcher",
                   L"-x",
                   {L"ExecuteSubProcess 342\n",
                    L"! StartServiceCtrlDispatcher failed, error code = 1063\n"}}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

TEST_F(ServiceHostTest, RemovingDeletesTheLogFileEvenWithoutTheService)
{
    filterDriverOn();
    const std::wstring log = folder.path() + L"Navwarden.log";
    // The file is created and closed at once, so the host is free to delete it.
    const HANDLE file = CreateFileW(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    makeHost(folder.modulePath())->runProgram(L"-u");
    EXPECT_EQ(GetFileAttributesW(log.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ServiceHostTest, InstallCreatesTheServiceAndRemoveDeletesIt)
{
    filterDriverOn();
    // The program does not exist, so the start after installing fails.
    makeHost(folder.modulePath())->runProgram(L"-I");
    EXPECT_TRUE(debug.contains(pidText() + L"Install 148\n"));
    EXPECT_TRUE(debug.contains(L"Service " + name + L" installed\n"));
    EXPECT_TRUE(debug.contains(L"StartService failed, error code = "));

    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr);
    const SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    ASSERT_NE(service, nullptr);
    // One 8192-byte buffer serves both queries; the size returned in needed is not checked.
    std::vector<BYTE> buffer(8192);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(config->dwServiceType, 0x110u);
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), L"\"" + folder.modulePath() + L"\"");
    EXPECT_EQ(std::wstring(config->lpDisplayName), name);
    // The description query overwrites the same buffer, so every check through config must come
    // before it.
    auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(std::wstring(description->lpDescription), L"Manages the Halvern GPS connectivity.");
    CloseServiceHandle(service);

    // The capture is cleared so that the removal message is checked on its own.
    debug.clear();
    makeHost(folder.modulePath())->runProgram(L"-u");
    EXPECT_TRUE(debug.contains(L"Service " + name + L" removed\n"));
    EXPECT_EQ(OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS), nullptr);
    CloseServiceHandle(manager);
}

TEST_F(ServiceHostTest, WithoutTheFilterDriverAnySwitchAlsoStartsADiscoveryPass)
{
    // The key is created without a FilterDriver value, so the switch reads as off.
    machine.createKey(navtaskKey);
    // Registering one serial device under SERIALCOMM gives the discovery pass a port to go
    // through.
    machine.setString(L"HARDWARE\\DEVICEMAP\\SERIALCOMM", L"\\Device\\Serial0", L"COM1");
    auto host = makeHost(folder.modulePath());
    host->runProgram(L"-k");
    EXPECT_FALSE(host->switches().filterDriver);
    // Polls every 10 ms until the callback has run once or settleMs have passed, e.g. up to about
    // 500 looks at most.
    const ULONGLONG end = GetTickCount64() + settleMs;
    while (enumerations == 0 && GetTickCount64() < end)
    {
        Sleep(10);
    }
    EXPECT_GE(enumerations, 1);
    EXPECT_TRUE(debug.contains(L"MonitorGpsComPortThreadFuction started\n"));
    // Reset ends the program while the pass may still be running; the KillService trace then comes
    // from the -k switch.
    host.reset(); // the program's end cuts the pass short
    EXPECT_TRUE(debug.contains(L"KillService 241\n"));
}

} // namespace
