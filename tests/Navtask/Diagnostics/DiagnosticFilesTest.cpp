/*
 * Tests DiagnosticFiles, which builds diagnostic file paths from a mask and a directory. It reads
 * both from a property bag at every call and stamps names with the time from a clock the fixture
 * controls. Changing the bag or now between calls changes the next result. One test also hooks the
 * logging kit to see that each made path is logged on the navtask channel.
 */
#include "Navtask/Diagnostics/DiagnosticFiles.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "standins/logkit/Destinations.h"
#include "support/wine/FakePropertyBag.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace
{

using Vantrel::Navtask::DiagnosticFiles;
using VnTest::FakePropertyBag;

// These are the value names the mask and the directory are stored under in the fake bag.
const wchar_t maskName[] = L"Pom=K8ryTu";
const wchar_t directoryName[] = L"Tbw4Rn2Qeh";

class DiagnosticFilesTest : public ::testing::Test
{
protected:
    boost::shared_ptr<FakePropertyBag> bag = boost::make_shared<FakePropertyBag>();
    // The order is year, month, day, hour, minute, second: 9, 5, 7 give the "090507" part of a
    // name and 2026, 3, 4 give "2026-03-04".
    DiagnosticFiles::Stamp now{2026, 3, 4, 9, 5, 7};
    // The clock captures this, so assigning now later changes the stamp of the next path made.
    DiagnosticFiles files{bag, [this] { return now; }};

    void set(std::uint32_t mask, const std::wstring& directory)
    {
        bag->numbers[maskName] = mask;
        bag->strings[directoryName] = directory;
    }
};

TEST_F(DiagnosticFilesTest, NamesCarryTheTimeTheKindAndTheDate)
{
    set(0x1000000 | 0x100000, L"C:\\diag");
    EXPECT_EQ(files.syslogPath(), L"C:\\diag\\090507-S-2026-03-04-SN.txt");
    EXPECT_EQ(files.nmeaLogPath(), L"C:\\diag\\090507-N-2026-03-04-SN.log");

    // A five-digit year is written whole, not cut to four digits.
    now = {12026, 12, 31, 23, 59, 58};
    EXPECT_EQ(files.makePath('X', "dat", 0x100000), L"C:\\diag\\235958-X-12026-12-31-SN.dat");
}

TEST_F(DiagnosticFilesTest, OneTrailingBackslashOfTheDirectoryIsDropped)
{
    // Only one trailing backslash is dropped: "D:\\logs\\\\" keeps one and still gets a separator
    // added.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"D:\\logs", L"D:\\logs\\"},
        {L"D:\\logs\\", L"D:\\logs\\"},
        {L"D:\\logs\\\\", L"D:\\logs\\\\"},
    };
    for (const auto& c : cases)
    {
        set(0x1000000, c.first);
        EXPECT_EQ(files.syslogPath(), c.second + L"090507-S-2026-03-04-SN.txt") << c.first;
    }
}

TEST_F(DiagnosticFilesTest, EachFileNeedsItsBitAndADirectory)
{
    struct Case
    {
        std::uint32_t mask;
        const wchar_t* directory;
        bool syslog;
        bool nmeaLog;
    } const cases[] = {
        {0, L"C:\\d", false, false},        {0x1000000, L"", false, false},
        {0xFFFFFFFF, L"", false, false},    {0x100000, L"C:\\d", false, true},
        {0x1000000, L"C:\\d", true, false}, {0x2000000, L"C:\\d", false, false},
        {0x1, L"C:\\d", true, false},
    };
    for (const Case& c : cases)
    {
        set(c.mask, c.directory);
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " '" << c.directory << "'");
        EXPECT_EQ(!files.syslogPath().empty(), c.syslog);
        EXPECT_EQ(!files.nmeaLogPath().empty(), c.nmeaLog);
        EXPECT_EQ(files.isEnabled(0xFFFFFFFF), c.mask != 0 && *c.directory != 0);
    }
}

TEST_F(DiagnosticFilesTest, NothingSetMeansEverythingOff)
{
    EXPECT_FALSE(files.isEnabled(0xFFFFFFFF));
    EXPECT_EQ(files.syslogPath(), L"");
}

TEST_F(DiagnosticFilesTest, TheSwitchesAreReadAgainAtEveryCall)
{
    set(0x100000, L"C:\\a");
    EXPECT_TRUE(files.isEnabled(0x100000));
    // The bag is changed after construction, and the next path follows it.
    bag->strings[directoryName] = L"C:\\b";
    EXPECT_EQ(files.nmeaLogPath(), L"C:\\b\\090507-N-2026-03-04-SN.log");
    bag->numbers[maskName] = 0;
    // A mask of 0 turns the same path back into an empty string.
    EXPECT_EQ(files.nmeaLogPath(), L"");
}

TEST_F(DiagnosticFilesTest, AMadePathIsLoggedOnNavtask)
{
    using namespace Vantrel;
    Logging::Kit& kit = Logging::Kit::instance();
    kit.reset();
    Logging::MemoryCapture capture;
    Navtask::navtaskLog();
    // Every channel is silenced except navtask at detail, so the capture holds only navtask lines.
    kit.setLevel("*", Logging::levelOff);
    kit.setLevel("navtask", Navtask::LogLevel::detail);
    kit.addDestination("navtask", 100, capture.destination());
    kit.endStartupCache();

    set(0x1000000, L"C:\\diag");
    files.syslogPath();
    set(0, L"C:\\diag");
    // With mask 0 the path is empty and nothing is logged, so exactly one line is expected.
    files.syslogPath();
    EXPECT_EQ(capture.lines(),
              std::vector<std::wstring>{L"path: C:\\diag\\090507-S-2026-03-04-SN.txt\n"});
    // The kit is a singleton; resetting it keeps this set-up out of other tests.
    kit.reset();
}

} // namespace
