/*
 * Tests the program's switch parsing directly and its behaviour as a process, by launching the
 * built executable named by VN_ORBFETCH_PROGRAM against the real machine registry. The Program
 * fixture deletes the settings key and its copy under HKEY_USERS\.DEFAULT before and after each
 * test, and terminates any instance still held in `running`, so no test sees another's settings or
 * window. Tests find the instance by its window class and title, and end it either with a second
 * launch carrying the quit switch or by posting WM_QUIT to its primary thread, whose wParam
 * becomes the exit code.
 */
#include "Orbfetch/Program.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

using namespace Vantrel::Orbfetch;

namespace
{

const wchar_t* const settingsKey = L"SOFTWARE\\Vantrel\\Xeo Manager";
const wchar_t* const defaultCopy = L".DEFAULT\\SOFTWARE\\Vantrel\\Xeo Manager";
// No server listens here: jobs of the program under test fail at once.
const wchar_t* const deadServer = L"http://127.0.0.1:9/";

// A switch is '/' or '-' directly followed by its letter, found anywhere in the lower-cased line:
// '-quiet' counts because it contains '-q', '--c' because it contains '-c', and a bare 'q c'
// counts as neither.
TEST(OrbfetchSwitches, AreSubstringsOfTheLowerCasedLine)
{
    struct Case
    {
        const wchar_t* line;
        bool quit, clean;
    } cases[] = {
        {L"", false, false},      {L"/q", true, false},  {L"-Q", true, false},
        {L"-quiet", true, false}, {L"/C", false, true},  {L"x /c -q", true, true},
        {L"q c", false, false},   {L"--c", false, true},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(HasQuitSwitch(c.line), c.quit) << c.line;
        EXPECT_EQ(HasCleanSwitch(c.line), c.clean) << c.line;
    }
}

// The program under test, started with its command line; the real machine key is its settings.
class Program : public ::testing::Test
{
protected:
    Program()
    {
        // Clearing first means each test starts without settings even when a previous test or run
        // left some behind.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, settingsKey);
        RegDeleteTreeW(HKEY_USERS, defaultCopy);
    }
    ~Program() override
    {
        // An instance left running by a failed assertion would otherwise outlive the test, and its
        // window would satisfy a later test's window checks.
        if (running.hProcess)
        {
            TerminateProcess(running.hProcess, 1);
            close(running);
        }
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, settingsKey);
        RegDeleteTreeW(HKEY_USERS, defaultCopy);
    }

    static void setString(HKEY root, const wchar_t* path, const wchar_t* name, const wchar_t* value)
    {
        // The byte count includes the terminating null, as REG_SZ data requires.
        RegSetKeyValueW(root, path, name, REG_SZ, value,
                        static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    }
    static bool hasValue(HKEY root, const wchar_t* path, const wchar_t* name)
    {
        // Null buffers make this a presence check only; RRF_RT_ANY accepts a value of any type.
        return RegGetValueW(root, path, name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
    }

    static PROCESS_INFORMATION launch(const std::wstring& arguments)
    {
        // The path is quoted so spaces in it do not split the command line; putting L"" before the
        // macro turns its narrow literal into a wide one.
        std::wstring line = L"\"" + std::wstring(L"" VN_ORBFETCH_PROGRAM) + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command-line buffer, so it gets the writable string
        // rather than a literal.
        EXPECT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process));
        return process;
    }
    static DWORD exitCode(PROCESS_INFORMATION& process, DWORD limitMs = 20000)
    {
        // Waits up to limitMs, 20 s by default; on a timeout the test fails and the code read back
        // is STILL_ACTIVE.
        EXPECT_EQ(WaitForSingleObject(process.hProcess, limitMs), WAIT_OBJECT_0);
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process.hProcess, &code);
        // Zeroing the handles here means the destructor finds hProcess null after a normal exit
        // and terminates nothing.
        close(process);
        return code;
    }
    static void close(PROCESS_INFORMATION& process)
    {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        process = PROCESS_INFORMATION{};
    }
    static HWND window() { return FindWindowW(L"Vantrel.Xeo.Orbfetch", L"Skyline Prefetch"); }
    static bool waitForWindow(bool present)
    {
        // Up to 200 checks with a 100 ms sleep after each failed one, about 20 s in all.
        for (int i = 0; i < 200; ++i, Sleep(100))
        {
            if ((window() != nullptr) == present)
            {
                return true;
            }
        }
        return false;
    }
    // Starts the program with working settings and waits for its window.
    void startRunning(const std::wstring& arguments = L"")
    {
        // A server where nothing listens lets the instance start and show its window while each
        // transfer fails at once.
        setString(HKEY_LOCAL_MACHINE, settingsKey, L"Server", deadServer);
        running = launch(arguments);
        ASSERT_TRUE(waitForWindow(true));
    }

    PROCESS_INFORMATION running{};
};

TEST_F(Program, QuitSwitchWithoutAnInstanceEndsAtOnce)
{
    PROCESS_INFORMATION process = launch(L"/q");
    EXPECT_EQ(exitCode(process), 0u);
    EXPECT_EQ(window(), nullptr);
    EXPECT_FALSE(hasValue(HKEY_LOCAL_MACHINE, settingsKey, nullptr));
}

TEST_F(Program, QuitSwitchClosesTheRunningInstance)
{
    startRunning();
    // The second instance asks the running one to close and exits 0 itself; the first must then
    // exit 0 and its window go away.
    PROCESS_INFORMATION second = launch(L"-quiet");
    EXPECT_EQ(exitCode(second), 0u);
    EXPECT_EQ(exitCode(running), 0u);
    EXPECT_TRUE(waitForWindow(false));
}

TEST_F(Program, ThreadQuitMessageGivesItsCodeAfterTheTransfersStop)
{
    startRunning();
    // dwThreadId is the primary thread, which runs the message loop; the wParam 5 must come back
    // as the exit code.
    ASSERT_TRUE(PostThreadMessageW(running.dwThreadId, WM_QUIT, 5, 0));
    EXPECT_EQ(exitCode(running), 5u);
}

TEST_F(Program, CleanSwitchRecreatesTheSettingsFromTheDefaultUser)
{
    // Only the default-user copy holds Server, and the machine key holds a stale value: the clean
    // switch must replace the key with the copy, not merge the two.
    setString(HKEY_USERS, defaultCopy, L"Server", deadServer);
    setString(HKEY_LOCAL_MACHINE, settingsKey, L"Stale", L"1");
    running = launch(L"/c");
    ASSERT_TRUE(waitForWindow(true));
    EXPECT_FALSE(hasValue(HKEY_LOCAL_MACHINE, settingsKey, L"Stale"));
    EXPECT_TRUE(hasValue(HKEY_LOCAL_MACHINE, settingsKey, L"Server"));
    ASSERT_TRUE(PostThreadMessageW(running.dwThreadId, WM_QUIT, 0, 0));
    EXPECT_EQ(exitCode(running), 0u);
}

TEST_F(Program, WithoutSettingsOrTheirDefaultCopyItEnds)
{
    // Neither key exists, so the program must exit 0 without opening a window or creating
    // settings.
    PROCESS_INFORMATION process = launch(L"");
    EXPECT_EQ(exitCode(process), 0u);
    EXPECT_EQ(window(), nullptr);
    EXPECT_FALSE(hasValue(HKEY_LOCAL_MACHINE, settingsKey, nullptr));
}

} // namespace
