/*
 * Tests the CSTLogFile logger: the log path derived from the Windows directory and the program's
 * name, the process-wide instance, and, through LogFileFixture with a file of its own, how a file
 * is opened, what each line holds, and how it behaves with long lines, nested scopes, concurrent
 * threads, failed opens and closing. Each line has the form of linePattern: a time stamp to the
 * millisecond, the writing thread's id in hex, and the text. OpenIfClosed starts the file afresh
 * with two start lines, which written() skips so tests compare only their own lines.
 */
#include "LogFileFixture.h"

#include <gmock/gmock.h>

#include <regex>
#include <thread>

namespace
{

using namespace Vantrel::Orbfetch;
using ::testing::ElementsAre;

// "hh:mm:ss:mmm  0xTHREADID : " then the text.
const std::regex linePattern("\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d  0x[0-9A-F]{8} : (.*)");

class LogFile : public VnTest::LogFileFixture
{
protected:
    LogFile() : LogFileFixture(L"of53_log.txt") {}

    // The lines after the two start lines.
    std::vector<std::string> written() const
    {
        std::vector<std::string> all = texts();
        // With fewer than two lines the start is clamped to the size, giving an empty vector
        // instead of an iterator past the end.
        return std::vector<std::string>(all.begin() + (all.size() >= 2 ? 2 : all.size()),
                                        all.end());
    }
};

// The log goes in the root of the Windows directory's drive, named after the program file with its
// last extension removed plus "_log.txt": "Orb.fetch.exe" keeps "Orb.fetch", a name without
// extension is used whole, and dots in directory names do not count.
TEST(LogFilePath, IsTheProgramsNameOnTheWindowsDrive)
{
    const struct
    {
        const wchar_t* windows;
        const wchar_t* program;
        const wchar_t* log;
    } table[] = {
        {L"C:\\windows", L"C:\\Program Files\\Vantrel\\Orbfetch.exe", L"C:\\Orbfetch_log.txt"},
        {L"D:\\WINNT", L"C:\\a.b\\Orb.fetch.exe", L"D:\\Orb.fetch_log.txt"},
        {L"C:\\windows", L"C:\\tools\\Orbfetch", L"C:\\Orbfetch_log.txt"},
    };
    for (const auto& row : table)
    {
        EXPECT_EQ(logFilePathFor(row.windows, row.program), row.log);
    }
}

TEST(LogFileInstance, IsOpenAtThePathOfTheRunningProgram)
{
    CSTLogFile& log = CSTLogFile::Instance();
    EXPECT_EQ(&log, &CSTLogFile::Instance());
    EXPECT_EQ(log.Path(), L"C:\\orbfetch_tests_log.txt");
    EXPECT_TRUE(log.IsOpen());
    const auto lines = VnTest::fileLines(log.Path());
    ASSERT_GE(lines.size(), 2u);
    // The first start line is a row of '=' characters.
    EXPECT_EQ(VnTest::lineText(lines[0]), "=============================================");
}

TEST_F(LogFile, EachRunStartsANewFileWithItsStartLines)
{
    VnTest::fileLines(path); // nothing yet
    // Content from an earlier run; afterwards only the two start lines remain, so opening
    // truncates the file instead of appending.
    HANDLE old = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(old, "earlier run\r\n", 13, &written, nullptr);
    CloseHandle(old);

    ASSERT_TRUE(log.OpenIfClosed());
    const auto lines = VnTest::fileLines(path);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
    {
        EXPECT_TRUE(std::regex_match(line, linePattern)) << line;
    }
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    char narrowProgram[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, program, -1, narrowProgram, sizeof narrowProgram, nullptr,
                        nullptr);
    // The second start line: the date as dd.mm.yyyy, the time, the executable path, the process id
    // as eight lower-case hex digits, and the build time in the "Mmm dd yyyy hh:mm:ss" form of
    // __DATE__ and __TIME__, whose day is space-padded.
    const std::regex start("Log is started on \\d\\d\\.\\d\\d\\.\\d{4}, at "
                           "\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d, executable: (.*) \\(ProcID: "
                           "0x([0-9a-f]{8})\\), compile time : [A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                           "\\d\\d:\\d\\d:\\d\\d");
    std::smatch match;
    const std::string second = VnTest::lineText(lines[1]);
    ASSERT_TRUE(std::regex_match(second, match, start)) << second;
    // The log text is narrow, so the path is compared after conversion to the ANSI code page.
    EXPECT_EQ(match[1].str(), narrowProgram);
    EXPECT_EQ(std::stoul(match[2].str(), nullptr, 16), GetCurrentProcessId());
}

TEST_F(LogFile, LinesCarryTheTimeTheThreadAndTheText)
{
    ASSERT_TRUE(log.OpenIfClosed());
    log.Printf("narrow %d %s", 42, "text");
    log.PrintfW(L"wide %d %ls", 7, L"text");
    log.WriteLine("plain");
    const auto lines = VnTest::fileLines(path);
    ASSERT_EQ(lines.size(), 5u);
    char thread[16];
    // "hh:mm:ss:mmm" and two spaces take 14 characters, so the thread id starts at index 14 and
    // "0x" plus eight upper-case digits is 10 long.
    std::snprintf(thread, sizeof thread, "0x%08lX", GetCurrentThreadId());
    for (const std::string& line : lines)
    {
        EXPECT_TRUE(std::regex_match(line, linePattern)) << line;
        EXPECT_EQ(line.substr(14, 10), thread);
    }
    EXPECT_THAT(written(), ElementsAre("narrow 42 text", "wide 7 text", "plain"));
}

TEST_F(LogFile, ATooLongLineIsDroppedAndItsNeighboursKept)
{
    ASSERT_TRUE(log.OpenIfClosed());
    log.Printf("before");
    // The line prefix of time and thread takes 27 characters, so the 990-character text makes a
    // 1017-character line and the 1000-character one a 1027-character line; the line limit lies
    // between them.
    log.Printf("%s", std::string(1100, 'n').c_str());      // the text does not fit
    log.PrintfW(L"%ls", std::wstring(1100, L'w').c_str()); // nor the wide one
    log.WriteLine(std::string(1000, 'l').c_str());         // the text fits, the line not
    log.Printf("%s", std::string(990, 'k').c_str());       // the whole line fits
    log.Printf("after");
    EXPECT_THAT(written(), ElementsAre("before", std::string(990, 'k'), "after"));
}

// Scopes that nest depth deep below the caller.
void nest(CSTLogFile& log, int depth)
{
    if (depth == 0)
    {
        return;
    }
    // Each scope writes a ">>[scope]" line on entry, indented by the depth at that time.
    LogScope scope(log, L"scope");
    nest(log, depth - 1);
}

TEST_F(LogFile, NestedScopesIndentByAtMostAHundredAndReturnToZero)
{
    ASSERT_TRUE(log.OpenIfClosed());
    // 150 nested scopes: all 150 entries are logged, but the indent stops growing at 100 spaces,
    // and after unwinding the depth is back to 0, so "after" has no indent.
    nest(log, 150);
    log.Printf("after");
    std::size_t deepest = 0;
    std::size_t opened = 0;
    for (const std::string& text : written())
    {
        const std::size_t indent = text.find_first_not_of(' ');
        deepest = std::max(deepest, indent);
        // compare returns 0 on a match, so the bool adds 1 for each entry line.
        opened += text.compare(indent, std::string::npos, ">>[scope]") == 0;
    }
    EXPECT_EQ(deepest, 100u);
    EXPECT_EQ(opened, 150u);
    EXPECT_EQ(written().back(), "after");
    EXPECT_EQ(log.Depth(), 0u);
}

TEST_F(LogFile, TwoThreadsWriteWholeLines)
{
    ASSERT_TRUE(log.OpenIfClosed());
    const int perThread = 300;
    // Each body that starts with a thread's name must match the whole text, and each thread must
    // have exactly 300 such lines, so a split, mixed or lost line fails the test.
    auto writer = [this](const char* name)
    {
        for (int i = 0; i < perThread; ++i)
        {
            log.Printf("%s line %d of a text long enough to be written in more than one piece",
                       name, i);
        }
    };
    std::thread a(writer, "first");
    std::thread b(writer, "second");
    a.join();
    b.join();
    int first = 0;
    int second = 0;
    const std::regex text("(first|second) line \\d+ of a text long enough to be written in more "
                          "than one piece");
    for (const std::string& line : VnTest::fileLines(path))
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, linePattern)) << line;
        const std::string body = match[1].str();
        // rfind with position 0 tests for a prefix; lines from neither thread, such as the start
        // lines, are skipped.
        if (body.rfind("first", 0) == 0 || body.rfind("second", 0) == 0)
        {
            EXPECT_TRUE(std::regex_match(body, text)) << body;
            ++(body[0] == 'f' ? first : second);
        }
    }
    EXPECT_EQ(first, perThread);
    EXPECT_EQ(second, perThread);
}

TEST_F(LogFile, ThreadsArrivingTogetherOpenTheFileOnce)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
    {
        // Eight threads race to open; exactly two lines afterwards shows only one of them wrote
        // the start lines.
        threads.emplace_back([this] { log.OpenIfClosed(); });
    }
    for (std::thread& t : threads)
    {
        t.join();
    }
    EXPECT_EQ(VnTest::fileLines(path).size(), 2u);
}

TEST_F(LogFile, AFailedOpenIsTriedAgainAtTheNextUse)
{
    // Held without sharing, the file can be neither deleted nor opened.
    HANDLE holder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // The open fails while the holder keeps the file, and a line written while closed is
    // discarded; after the holder lets go, the next OpenIfClosed succeeds and only "kept" follows
    // the start lines.
    EXPECT_FALSE(log.OpenIfClosed());
    EXPECT_FALSE(log.IsOpen());
    log.Printf("lost");
    CloseHandle(holder);

    ASSERT_TRUE(log.OpenIfClosed());
    log.Printf("kept");
    EXPECT_THAT(written(), ElementsAre("kept"));
}

TEST_F(LogFile, ClosingWritesTheLastLineAndEndsLogging)
{
    ASSERT_TRUE(log.OpenIfClosed());
    // Close writes "Log finished" as the last line; a later Printf writes nothing and does not
    // reopen the file.
    log.Close();
    log.Printf("after close");
    EXPECT_FALSE(log.IsOpen());
    EXPECT_THAT(written(), ElementsAre("Log finished"));
}

} // namespace
