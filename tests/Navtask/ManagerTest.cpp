// Start-up pieces of the control task: the run-mode argument, the job file and job name, and
// the Manager window's messages. The process-level behaviour (single instance, exit codes) is
// driven through the real program by tests/Navtask/e2e.

#include "Navtask/Manager.h"
#include "support/wine/MachineKeyOverride.h"
#include "support/wine/ProgramFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

using namespace Vantrel::Navtask;

// Registry key under which the tests set the values that readConfiguration reads, such as the
// "Job" name.
const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";

// A job file that exists for the test's life.
class JobFile
{
public:
    // Binary mode writes "\r\n" pairs unchanged, which the ReadConfiguration test needs to show
    // that line ends are dropped.
    JobFile(const std::wstring& path, const std::string& text) : path(path)
    {
        FILE* file = _wfopen(path.c_str(), L"wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    // Deletes the file when the object leaves scope, so no job file stays in the temp folder.
    ~JobFile() { DeleteFileW(path.c_str()); }
    const std::wstring path;
};

std::wstring tempPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    // GetTempPathW returns the number of characters it wrote, and the string takes exactly those;
    // the temp path ends in a backslash, so the name is appended directly.
    return std::wstring(folder, GetTempPathW(MAX_PATH, folder)) + name;
}

std::string narrow(const std::wstring& text)
{
    // Each wide character becomes one char by plain conversion; used only to show ASCII test text
    // in failure messages.
    return std::string(text.begin(), text.end());
}

TEST(DirectoryOf, DropsTheLastBackslashAndWhatFollows)
{
    // The last two cases show that a path without any backslash, the empty one included, comes
    // back unchanged.
    const struct
    {
        const wchar_t* path;
        const wchar_t* folder;
    } cases[] = {
        {L"C:\\Program Files\\Navtask.exe", L"C:\\Program Files"},
        {L"C:\\a\\b\\", L"C:\\a\\b"},
        {L"Navtask.exe", L"Navtask.exe"},
        {L"", L""},
    };
    for (const auto& c : cases)
    {
        // The path is added to the failure message so a failing case can be identified.
        EXPECT_EQ(directoryOf(c.path), c.folder) << narrow(c.path);
    }
}

TEST(RunModeArgument, RunsFromTheKeyToTheEndAndIsCutAt259)
{
    // A line without "/run_mode=" gives an empty argument.
    EXPECT_EQ(runModeArgumentOf(L"job.xml Job1"), "");
    // Text before the key is dropped, and everything after it is kept, spaces included.
    EXPECT_EQ(runModeArgumentOf(L"x /run_mode=9 tail"), "/run_mode=9 tail");
    // The line is 410 characters long, so the result must be cut to the first
    // kRunModeArgumentLength characters.
    const std::wstring longLine = L"/run_mode=" + std::wstring(400, L'7');
    const std::string cut = runModeArgumentOf(longLine);
    EXPECT_EQ(cut.size(), kRunModeArgumentLength);
    EXPECT_EQ(cut, narrow(longLine.substr(0, kRunModeArgumentLength)));
}

TEST(ReadConfiguration, TwoWordsGiveThePathAndTheJobWhichTheRegistryOverrides)
{
    // Gives this test its own machine-key override, named after the test.
    VnTest::MachineKeyOverride machine(L"ReadConfiguration");
    machine.createKey(navtaskKey);
    // Mixes "\r\n" with a bare "\n", so the expectation shows that both forms of line end are
    // removed.
    const JobFile job(tempPath(L"vn-manager-job.xml"), "<a>\r\n  <b/>\n</a>");
    std::string text, name;
    // Two spaces between the path and the name show that a run of spaces separates the two words.
    EXPECT_TRUE(readConfiguration(job.path + L"  Job1", text, name, false));
    EXPECT_EQ(text, "<a>  <b/></a>"); // lines joined without their ends
    EXPECT_EQ(name, "Job1");

    // Once the registry holds a Job value, that value replaces the name from the command line.
    machine.setString(navtaskKey, L"Job", L"FromRegistry");
    // name is cleared so the next check can pass only if readConfiguration writes it.
    name.clear();
    EXPECT_TRUE(readConfiguration(job.path + L" Job1", text, name, false));
    EXPECT_EQ(name, "FromRegistry");

    // Longer than 31 characters: not read, the command line's name stays.
    machine.setString(navtaskKey, L"Job", std::wstring(32, L'J'));
    name.clear();
    EXPECT_TRUE(readConfiguration(job.path + L" Job1", text, name, false));
    EXPECT_EQ(name, "Job1");
    // 31 characters is the longest name still read; name is not cleared here, but the value
    // differs from "Job1", so the check still shows it was replaced.
    machine.setString(navtaskKey, L"Job", std::wstring(31, L'J'));
    EXPECT_TRUE(readConfiguration(job.path + L" Job1", text, name, false));
    EXPECT_EQ(name, std::string(31, 'J'));
}

TEST(ReadConfiguration, AMissingOrEmptyFileGivesNoText)
{
    VnTest::MachineKeyOverride machine(L"ReadConfiguration");
    std::string text = "old", name;
    // For a missing file the result is false and text is emptied, so the "old" content is gone.
    EXPECT_FALSE(readConfiguration(tempPath(L"vn-no-such-job.xml"), text, name, false));
    EXPECT_EQ(text, "");
    const JobFile empty(tempPath(L"vn-empty-job.xml"), "");
    // A file that exists but is empty also gives false.
    EXPECT_FALSE(readConfiguration(empty.path, text, name, false));
}

TEST(ReadConfiguration, TheRunModeAndAnEmptyLineReadTheFileBesideTheProgram)
{
    VnTest::MachineKeyOverride machine(L"ReadConfiguration");
    // The file goes in the program's folder under the name readConfiguration reads when the line
    // gives no path.
    const JobFile beside(VnTest::programFolder() + L"gpsconfig.xml", "<beside/>");
    for (const wchar_t* line : {L"/run_mode=1", L"", L"   "})
    {
        std::string text, name;
        EXPECT_TRUE(
            readConfiguration(line, text, name, std::wstring(line) != L"" && line[0] == L'/'));
        EXPECT_EQ(text, "<beside/>") << narrow(line);
    }
}

TEST(ManagerWindow, CloseLeavesItAndDestroyPostsQuit)
{
    Manager manager;
    // A hidden popup with no parent and the default rectangle, which is enough to create the
    // window.
    ASSERT_NE(manager.Create(nullptr, &ATL::CWindow::rcDefault, nullptr, WS_POPUP, 0), nullptr);
    // FindWindowW, with kSingleInstanceName as the class name, finds this very window.
    EXPECT_EQ(FindWindowW(kSingleInstanceName, nullptr), manager.m_hWnd);
    EXPECT_FALSE(IsWindowVisible(manager.m_hWnd));
    // WM_CLOSE is handled without destroying the window, so the window still exists afterwards.
    SendMessageW(manager.m_hWnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(manager.m_hWnd));
    manager.DestroyWindow();
    MSG message;
    // Destruction posts WM_QUIT with exit code 0; PM_REMOVE takes the message off this thread's
    // queue.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 0u);
}

} // namespace
