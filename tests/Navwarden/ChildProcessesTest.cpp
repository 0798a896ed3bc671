// Starting and ending the service's children, with the stub copied in as both programs.

#include "Navwarden/ChildProcesses.h"
#include "support/wine/DebugOutputCapture.h"
#include "tests/Navwarden/StubFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Vantrel::Navwarden::ChildProcesses;
using VnTest::countOf;

// Bound in ms for a stub child to log its window, and for other waits on the stub folder.
constexpr DWORD settleMs = 5000;

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    return countOf(lines, line) > 0;
}

class ChildProcessesTest : public testing::Test
{
protected:
    // Starts the child, then waits until the stub logs "window", so later checks of its events see
    // a child that has finished starting.
    void startAndWait(int index, const wchar_t* program)
    {
        ASSERT_TRUE(children.StartProcess(index));
        ASSERT_TRUE(stubs.waitFor(
            program, [](const std::vector<std::string>& lines) { return hasLine(lines, "window"); },
            settleMs));
    }

    // Members are built in this order, so the debug capture exists before the stub folder and
    // ChildProcesses and catches their traces; they are destroyed in the reverse order.
    VnTest::DebugOutputCapture debug;
    VnTest::StubFolder stubs;
    ChildProcesses children;
};

TEST_F(ChildProcessesTest, CommandLinesNameTheProgramsBesideTheServiceInQuotes)
{
    children.buildChildCommandLines(L"C:\\Program Files\\Vantrel\\Navwarden.exe");
    EXPECT_EQ(children.commandLine(ChildProcesses::orbfetch),
              L"\"C:\\Program Files\\Vantrel\\Orbfetch.exe\"");
    EXPECT_EQ(children.commandLine(ChildProcesses::navtask),
              L"\"C:\\Program Files\\Vantrel\\Navtask.exe\"");
}

TEST_F(ChildProcessesTest, APathThatCannotFitGivesNoCommandLineAndNoStart)
{
    // 500 characters in all, terminating zero included: quotes, folder, "Navtask.exe".
    const std::wstring fits = L"C:\\" + std::wstring(500 - 1 - 2 - 3 - 11 - 1, L'a') + L"\\";
    // fits is 3 + 482 + 1 = 486 characters, so the quoted Navtask command line is 2 + 486 + 11 =
    // 499, the longest that leaves room for the terminating zero. Adding "a\" makes it 501, which
    // is over.
    children.buildChildCommandLines(fits + L"Navwarden.exe");
    EXPECT_EQ(children.commandLine(ChildProcesses::navtask).size(), 499u);
    children.buildChildCommandLines(fits + L"a\\Navwarden.exe");
    EXPECT_TRUE(children.commandLine(ChildProcesses::navtask).empty());
    // With no command line, StartProcess still tries and fails. The program name is traced as
    // empty, as the second message shows.
    EXPECT_FALSE(children.StartProcess(ChildProcesses::navtask));
    EXPECT_TRUE(debug.contains(L"Command line of process 1 does not fit in 500 characters"));
    EXPECT_TRUE(debug.contains(L"Failed to start program '', error code = 161\n"));
}

TEST_F(ChildProcessesTest, AChildStartsHiddenOnceAndIsTraced)
{
    children.buildChildCommandLines(stubs.modulePath());
    startAndWait(ChildProcesses::navtask, L"Navtask.exe");
    const auto lines = stubs.events(L"Navtask.exe");
    // The stub's first event carries its own process ID and the show state it was given, so
    // SW_HIDE there means the child was started hidden.
    const DWORD pid = children.process(ChildProcesses::navtask).dwProcessId;
    EXPECT_EQ(lines[0], "start " + std::to_string(pid) + " show " + std::to_string(SW_HIDE));

    const std::wstring pidText = std::to_wstring(GetCurrentProcessId());
    EXPECT_TRUE(debug.contains(L"PID " + pidText + L" StartProcess 634\n"));
    EXPECT_TRUE(
        debug.contains(L"Started process '\"" + stubs.path() + L"Navtask.exe\"', handle '"));

    // A second start of a running child is refused and traced, and the stub logs no second start.
    EXPECT_FALSE(children.StartProcess(ChildProcesses::navtask));
    EXPECT_TRUE(debug.contains(L"Error: Process has already been started before"));
    EXPECT_EQ(stubs.starts(L"Navtask.exe").size(), 1u);
    // Ended here so the child does not outlive the test.
    children.EndProcess(ChildProcesses::navtask);
}

TEST_F(ChildProcessesTest, AMissingProgramFailsToStart)
{
    children.buildChildCommandLines(L"C:\\nowhere-at-all\\Navwarden.exe");
    EXPECT_FALSE(children.StartProcess(ChildProcesses::orbfetch));
    EXPECT_EQ(children.process(ChildProcesses::orbfetch).hProcess, nullptr);
    EXPECT_TRUE(debug.contains(
        L"Failed to start program '\"C:\\nowhere-at-all\\Orbfetch.exe\"', error code = "));
}

TEST_F(ChildProcessesTest, EndingAChildAsksItToQuitFirst)
{
    children.buildChildCommandLines(stubs.modulePath());
    startAndWait(ChildProcesses::orbfetch, L"Orbfetch.exe");
    const HANDLE process = children.process(ChildProcesses::orbfetch).hProcess;
    HANDLE watched = nullptr;
    // A duplicate handle outlives EndProcess, which clears the stored handle, so the exit can
    // still be waited on and read afterward.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &watched, 0,
                                FALSE, DUPLICATE_SAME_ACCESS));
    children.EndProcess(ChildProcesses::orbfetch);
    EXPECT_EQ(WaitForSingleObject(watched, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(watched, &code);
    // Exit code 3 is taken as the child having ended by itself after the quit request; the
    // terminate path in the next test gives 0.
    EXPECT_EQ(code, 3u) << "it ended by itself, not by termination";
    CloseHandle(watched);
    EXPECT_TRUE(hasLine(stubs.events(L"Orbfetch.exe"), "quit"));
    EXPECT_EQ(children.process(ChildProcesses::orbfetch).hProcess, nullptr);
    EXPECT_EQ(children.process(ChildProcesses::orbfetch).hThread, nullptr);
    EXPECT_TRUE(debug.contains(L" EndProcess 669\n"));
}

TEST_F(ChildProcessesTest, AChildThatIgnoresQuitIsTerminatedAfterASecond)
{
    // The mark makes the stub ignore the quit request, so EndProcess has to wait and then
    // terminate it.
    stubs.mark(L"Orbfetch.exe", L"ignorequit");
    children.buildChildCommandLines(stubs.modulePath());
    startAndWait(ChildProcesses::orbfetch, L"Orbfetch.exe");
    HANDLE watched = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(),
                                children.process(ChildProcesses::orbfetch).hProcess,
                                GetCurrentProcess(), &watched, 0, FALSE, DUPLICATE_SAME_ACCESS));
    const ULONGLONG before = GetTickCount64();
    children.EndProcess(ChildProcesses::orbfetch);
    const ULONGLONG took = GetTickCount64() - before;
    // At least about one second of waiting (950 ms allows for tick granularity) and well under 3
    // s.
    EXPECT_GE(took, 950u);
    EXPECT_LT(took, 3000u);
    EXPECT_EQ(WaitForSingleObject(watched, settleMs), WAIT_OBJECT_0);
    DWORD code = 3;
    GetExitCodeProcess(watched, &code);
    EXPECT_EQ(code, 0u) << "terminated";
    CloseHandle(watched);
    EXPECT_TRUE(hasLine(stubs.events(L"Orbfetch.exe"), "quit"));
}

TEST_F(ChildProcessesTest, EndingAChildThatDoesNotRunOnlyTraces)
{
    children.EndProcess(ChildProcesses::navtask);
    // Index 7 names no child. Neither call has a running child, so each only traces; the loop
    // counts occurrences by searching again from just past each hit.
    children.EndProcess(7);
    const std::wstring text = debug.snapshot();
    int traced = 0;
    for (auto at = text.find(L"EndProcess 669"); at != std::wstring::npos;
         at = text.find(L"EndProcess 669", at + 1))
    {
        ++traced;
    }
    EXPECT_EQ(traced, 2);
}

} // namespace
