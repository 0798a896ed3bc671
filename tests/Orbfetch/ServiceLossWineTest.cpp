// The program itself under Wine when the prefix's transfer service dies in the middle of a
// transfer. Wine 8 gives no client a new service once that process died (its service manager
// still counts the service running, and every new client's request fails at once as the old
// proxies' calls do), so the program can only tell the loss and wait for the service, idle.
// The case kills the prefix's service: it runs on a wineserver of its own (wine-cancel-cases).

#include "LoopbackHttpServer.h"
#include "WineServiceHost.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const wchar_t* const settingsKey = L"SOFTWARE\\Vantrel\\Xeo Manager";
const wchar_t* const filesKey = L"SOFTWARE\\Vantrel\\Xeo Manager\\Files";
// Wine writes the program's event reports to its debug output: warnings and errors here.
const wchar_t* const eventChannels = L"WINEDEBUG=-all,warn+eventlog,err+eventlog";

std::string readFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    std::string text;
    if (file == INVALID_HANDLE_VALUE)
    {
        return text;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    {
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

// The host's process id of this prefix's Wine process whose command line holds the name; empty
// when there is none. Other prefixes' programs (other tests at the same time) are not it.
std::wstring hostProcess(const std::string& name)
{
    char prefix[MAX_PATH] = {};
    GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH);
    const std::string ours = std::string("WINEPREFIX=") + prefix + '\0';
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return std::wstring();
    }
    std::wstring match;
    do
    {
        const std::wstring pid = found.cFileName;
        if (!pid.empty() && pid[0] >= L'0' && pid[0] <= L'9' &&
            readFile(L"Z:\\proc\\" + pid + L"\\cmdline").find(name) != std::string::npos &&
            ('\0' + readFile(L"Z:\\proc\\" + pid + L"\\environ")).find('\0' + ours) !=
                std::string::npos)
        {
            match = pid;
        }
    } while (match.empty() && FindNextFileW(search, &found));
    FindClose(search);
    return match;
}

// The CPU time (clock ticks, user and system) that the host's kernel counts for the process:
// Wine's own process times of another process are not measured. -1 when it cannot be read.
long long hostCpuTicks(const std::wstring& pid)
{
    // After the command's name in parentheses: state, then utime and stime as the 12th and 13th
    // fields.
    const std::string stat = readFile(L"Z:\\proc\\" + pid + L"\\stat");
    const std::size_t name = stat.rfind(')');
    if (pid.empty() || name == std::string::npos)
    {
        return -1;
    }
    std::istringstream fields(stat.substr(name + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value && values.size() < 13;)
    {
        values.push_back(value);
    }
    return values.size() == 13 ? std::stoll(values[11]) + std::stoll(values[12]) : -1;
}

class WineServiceLoss : public ::testing::Test
{
protected:
    WineServiceLoss()
    {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, settingsKey);
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        errors = std::wstring(temp) + L"of95_orbfetch_output.txt";
    }
    ~WineServiceLoss() override
    {
        if (running)
        {
            TerminateProcess(running, 1);
            CloseHandle(running);
        }
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, settingsKey);
    }

    static void setString(const wchar_t* key, const std::wstring& name, const std::wstring& value)
    {
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name.c_str(), REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    // The program, its debug output (with its event reports) into the file. Wine writes a
    // program's debug output to the host's standard error, which a Windows program inherits from
    // its parent's whatever handles it is started with: the program is started through the
    // host's shell, whose standard output Wine does set, with its error output sent there.
    void launch()
    {
        std::vector<wchar_t> environment;
        const wchar_t* own = GetEnvironmentStringsW();
        for (const wchar_t* each = own; *each; each += wcslen(each) + 1)
        {
            if (_wcsnicmp(each, L"WINEDEBUG=", 10) != 0)
            {
                environment.insert(environment.end(), each, each + wcslen(each) + 1);
            }
        }
        FreeEnvironmentStringsW(const_cast<wchar_t*>(own));
        environment.insert(environment.end(), eventChannels,
                           eventChannels + wcslen(eventChannels) + 1);
        environment.push_back(L'\0');

        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const HANDLE output =
            CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(output, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = output;
        startup.hStdError = output;
        // The program's host path: its Windows one without the drive of the host's root.
        const std::wstring program = std::wstring(L"" VN_ORBFETCH_PROGRAM).substr(2);
        std::wstring line =
            L"/bin/sh -c \"exec \\\"${VN_WINE:-wine64}\\\" \\\"$0\\\" 2>&1\" \"" + program + L"\"";
        PROCESS_INFORMATION shell{};
        const BOOL started = CreateProcessW(L"Z:\\bin\\sh", &line[0], nullptr, nullptr, TRUE,
                                            CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                                            &startup, &shell);
        CloseHandle(output);
        ASSERT_TRUE(started);
        CloseHandle(shell.hThread);
        CloseHandle(shell.hProcess);
        HWND window = nullptr;
        ASSERT_TRUE(waitFor(
            [&]
            {
                window = FindWindowW(L"Vantrel.Xeo.Orbfetch", L"Skyline Prefetch");
                return window != nullptr;
            },
            30000))
            << "the program's window never came; its output:\n"
            << readFile(errors);
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        running = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
        ASSERT_NE(running, nullptr);
        programWindow = window;
    }
    bool runs() const { return WaitForSingleObject(running, 0) == WAIT_TIMEOUT; }

    static bool waitFor(const std::function<bool()>& done, DWORD limitMs)
    {
        for (DWORD waited = 0; waited < limitMs; waited += 100, Sleep(100))
        {
            if (done())
            {
                return true;
            }
        }
        return done();
    }

    VnTest::LoopbackHttpServer server;
    std::wstring errors;
    HANDLE running = nullptr;
    HWND programWindow = nullptr;
};

TEST_F(WineServiceLoss, TheLossIsToldWithinAMinuteAndTheProgramWaitsWithoutSpendingCpu)
{
    // About fifteen seconds (the server sends 64 KB at a time): under way when the service dies.
    server.answer("/slow.dat", {"HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n", "", 1 << 20,
                                false, 1 << 16});
    server.put("/a.dat", "a");
    server.put("/b.dat", "b");
    setString(settingsKey, L"Server", server.base());
    const std::vector<std::wstring> names = {L"slow.dat", L"a.dat", L"b.dat"};
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        const std::wstring index = std::to_wstring(names.size() - i);
        setString(filesKey, L"RemotePath_" + index, names[i]);
        setString(filesKey, L"LocalPath_" + index, L"of95_wine\\" + names[i]);
    }
    launch();
    ASSERT_TRUE(waitFor([&] { return server.requestsFor("/slow.dat") > 0; }, 30000))
        << "the program never asked for the first file";
    // The program's first call started the service.
    VnTest::WineServiceHost service;
    ASSERT_TRUE(service.found());
    Sleep(1000);
    ASSERT_TRUE(service.kill());
    const ULONGLONG killed = GetTickCount64();

    const bool told = waitFor(
        [&]
        { return readFile(errors).find("the transfer service went away") != std::string::npos; },
        60000);
    const ULONGLONG toldAfter = GetTickCount64() - killed;
    ASSERT_TRUE(told) << "no loss in the event log within a minute; the program's output:\n"
                      << readFile(errors);
    EXPECT_TRUE(runs());
    const std::wstring program = hostProcess("Orbfetch.exe");
    const long long before = hostCpuTicks(program);
    Sleep(20000);
    const long long after = hostCpuTicks(program);
    std::cout << "the loss told " << toldAfter
              << " ms after the kill; CPU ticks in 20 s: " << after - before << std::endl;
    RecordProperty("lossToldAfterMs", std::to_string(toldAfter));
    RecordProperty("cpuTicksIn20s", std::to_string(after - before));
    ASSERT_GE(before, 0) << "the program's process was not found";
    ASSERT_GE(after, 0) << "the program's process has gone";
    // Idle it spends none; calls into the dead service in a loop cost about 3 ticks a second.
    EXPECT_LE(after - before, 5);
    EXPECT_TRUE(runs());
    const std::string output = readFile(errors);
    std::size_t lines = 0;
    for (std::size_t at = output.find("went away"); at != std::string::npos;
         at = output.find("went away", at + 1))
    {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << output;

    ASSERT_TRUE(PostMessageW(programWindow, WM_CLOSE, 0, 0));
    EXPECT_EQ(WaitForSingleObject(running, 20000), WAIT_OBJECT_0);
}

} // namespace
