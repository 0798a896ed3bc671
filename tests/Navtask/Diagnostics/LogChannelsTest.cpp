/*
 * Tests initLogging and the five channels it sets up from a mask and a directory. These come from
 * a fake property bag or from the machine's registry. Each test resets the singleton kit and hooks
 * a "*" memory capture that sees every channel's lines. TearDown resets the kit again to close the
 * syslog file and deletes a per-process temp folder. Stamped lines begin with the time, then "G"
 * and six counter digits, then the channel letter and a space. The syslog file, when made, must
 * hold exactly the navtask lines the capture saw. Tests with several cases call SetUp and TearDown
 * themselves for each case.
 */
#include "Navtask/Diagnostics/LogChannels.h"

#include "Navtask/Diagnostics/FilePath.h"
#include "standins/logkit/Destinations.h"
#include "support/wine/FakePropertyBag.h"
#include "support/wine/DebugOutputCapture.h"
#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <boost/make_shared.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Vantrel;
using namespace Vantrel::Navtask;
namespace fs = std::filesystem;

const wchar_t maskName[] = L"Pom=K8ryTu";
const wchar_t directoryName[] = L"Tbw4Rn2Qeh";
// A stamp reads like "12:34:56 G000042" and is followed by the channel letter and a space, as
// msStampModifier writes it.
const wchar_t stamped[] = L"\\d\\d:\\d\\d:\\d\\d G\\d{6}";

struct Channel
{
    const char* name;
    Logging::Log& (*log)();
};
const Channel channels[] = {{"navtask", navtaskLog},
                            {"asicIo", asicIoLog},
                            {"networkIo", networkIoLog},
                            {"cpuLoad", cpuLoadLog},
                            {"vnl", vnlLog}};

bool matches(const std::wstring& text, const std::wstring& pattern)
{
    return std::regex_match(text, std::wregex(pattern));
}

std::wstring literal(const std::wstring& text)
{
    // Each regex metacharacter gets a backslash before it ($& is the whole match), so a temp path
    // with backslashes and dots matches only itself.
    return std::regex_replace(text, std::wregex(L"[\\\\.^$|()\\[\\]{}*+?]"), L"\\$&");
}

class LogChannelsTest : public ::testing::Test
{
protected:
    Logging::Kit& kit = Logging::Kit::instance();
    Logging::MemoryCapture capture;
    boost::shared_ptr<VnTest::FakePropertyBag> bag = boost::make_shared<VnTest::FakePropertyBag>();
    fs::path root;
    std::wstring directory;

    void SetUp() override
    {
        kit.reset();
        capture.clear();
        bag = boost::make_shared<VnTest::FakePropertyBag>();
        kit.addDestination("*", 200, capture.destination());
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root = fs::path(temp) / (L"vnlog" + std::to_wstring(GetCurrentProcessId()));
        // The directory handed to initLogging ends with a backslash; files are looked for inside
        // it.
        directory = (root / L"diag").wstring() + L"\\";
    }

    void TearDown() override
    {
        kit.reset(); // closes the syslog file
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void init(std::uint32_t mask, bool withDirectory = true)
    {
        bag->numbers[maskName] = mask;
        if (withDirectory)
        {
            // Without this the directory name is never set in the bag, as if the switch were
            // missing.
            bag->strings[directoryName] = directory;
        }
        initLogging(bag);
    }

    std::vector<fs::path> diagnosticFiles() const
    {
        std::vector<fs::path> found;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(directory, ignored))
        {
            found.push_back(entry.path());
        }
        return found;
    }

    // The one syslog file, line by line.
    std::vector<std::wstring> syslogLines() const
    {
        const std::vector<fs::path> files = diagnosticFiles();
        // Exactly one file is expected; otherwise no lines are returned and the caller's
        // comparison fails.
        EXPECT_EQ(files.size(), 1u);
        std::vector<std::wstring> lines;
        if (files.size() != 1)
        {
            return lines;
        }
        EXPECT_TRUE(
            matches(files[0].filename().wstring(), L"\\d{6}-S-\\d{4,}-\\d\\d-\\d\\d-SN\\.txt"));
        std::ifstream in(files[0]);
        for (std::string line; std::getline(in, line);)
        {
            // Each byte is widened as is, which is right only for single-byte ASCII text. The '\n'
            // that getline drops is put back so lines compare equal to captured ones.
            lines.push_back(std::wstring(line.begin(), line.end()) + L"\n");
        }
        return lines;
    }

    void expectAllOff()
    {
        for (const Channel& channel : channels)
        {
            // Higher levels are more severe (info - 1 is off where info is on), so off - 1 is the
            // most severe real level. Being disabled there means a channel passes nothing.
            EXPECT_FALSE(channel.log().isEnabled(LogLevel::off - 1)) << channel.name;
        }
        // Even a failure line on navtask must not reach the "*" capture.
        logLine(navtaskLog(), LogLevel::failure, [](std::wostream& line) { line << L"lost"; });
        EXPECT_TRUE(capture.lines().empty());
    }
};

TEST_F(LogChannelsTest, WithoutBothSwitchesEveryChannelIsOffAndNoFileIsMade)
{
    struct Case
    {
        std::uint32_t mask;
        bool withDirectory;
    } const cases[] = {{0, false}, {0, true}, {0xFFFFFFFF, false}, {0x100000, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::hex << c.mask << " " << c.withDirectory);
        SetUp();
        init(c.mask, c.withDirectory);
        expectAllOff();
        // The diagnostic directory is not even created.
        EXPECT_FALSE(fs::exists(directory));
        TearDown();
    }
}

TEST_F(LogChannelsTest, NavtaskAloneStartsItsSyslogWithTheHeldSetUpLines)
{
    init(0x1000000);
    logLine(navtaskLog(), LogLevel::detail, [](std::wostream& line) { line << L"detail " << 7; });
    // One level below detail is dropped, so only the three set-up lines and "detail 7" are
    // captured.
    logLine(navtaskLog(), LogLevel::detail - 1, [](std::wostream& line) { line << L"below"; });

    const std::vector<std::wstring> lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::wstring g = std::wstring(stamped) + L"G ";
    EXPECT_TRUE(matches(lines[0], g + L"Initializing logging services...\n")) << lines[0];
    const std::wstring path = lines[1].substr(lines[1].find(L"path: ") + 6);
    EXPECT_TRUE(matches(path, literal(directory) + L"\\d{6}-S-\\d{4,}-\\d\\d-\\d\\d-SN\\.txt\n"))
        << path;
    EXPECT_TRUE(matches(lines[1], g + L"path: " + literal(path))) << lines[1];
    EXPECT_TRUE(matches(lines[2], g + L"syslog file path: " + literal(path))) << lines[2];
    EXPECT_TRUE(matches(lines[3], g + L"detail 7\n")) << lines[3];

    // The file holds the set-up lines logged before it was opened, in the same order, so its four
    // lines equal the captured ones.
    EXPECT_EQ(syslogLines(), lines);
    for (auto* other : {asicIoLog, networkIoLog, cpuLoadLog, vnlLog})
    {
        EXPECT_FALSE(other().isEnabled(LogLevel::failure));
    }
}

TEST_F(LogChannelsTest, EachStampedChannelCarriesItsLetter)
{
    // Bit 0x100000 is set too; it adds no channel of its own.
    init(0x2000000 | 0x4000000 | 0x8000000 | 0x100000);
    const std::pair<Logging::Log& (*)(), wchar_t> letters[] = {
        {asicIoLog, L'A'}, {networkIoLog, L'N'}, {cpuLoadLog, L'C'}};
    for (const auto& channel : letters)
    {
        logLine(channel.first(), LogLevel::info, [](std::wostream& line) { line << L"x"; });
    }

    const std::vector<std::wstring> lines = capture.lines();
    // The letters follow the channels in order: asicIo A, networkIo N, cpuLoad C.
    ASSERT_EQ(lines.size(), 3u); // navtask is off, so its set-up lines are dropped
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(matches(lines[i], stamped + std::wstring(1, letters[i].second) + L" x\n"))
            << lines[i];
    }
}

TEST_F(LogChannelsTest, VnlAloneGetsOnlyTheTimePrefixAndNothingAppended)
{
    init(0x1);
    EXPECT_FALSE(vnlLog().isEnabled(LogLevel::info - 1));
    ASSERT_TRUE(vnlLog().isEnabled(LogLevel::info));
    // The text is passed on as written; no stamp, letter or newline is added, so two writes make
    // two captured entries.
    vnlLog().write(LogLevel::info, L"I 12345 engine text");
    vnlLog().write(LogLevel::info, L" and more\n");

    const std::vector<std::wstring> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(matches(lines[0], L"\\d\\d:\\d\\d:\\d\\d I 12345 engine text")) << lines[0];
    EXPECT_TRUE(matches(lines[1], L"\\d\\d:\\d\\d:\\d\\d  and more\n")) << lines[1];
    EXPECT_FALSE(navtaskLog().isEnabled(LogLevel::failure));
    // Mask 0x1 also makes one file in the directory.
    ASSERT_EQ(diagnosticFiles().size(), 1u);
}

TEST_F(LogChannelsTest, AsicIoAloneHasNoSyslogFile)
{
    init(0x2000000);
    logLine(asicIoLog(), LogLevel::detail, [](std::wostream& line) { line << L"bytes"; });
    const std::vector<std::wstring> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The line is captured and stamped even though no file is made for it.
    EXPECT_TRUE(matches(lines[0], std::wstring(stamped) + L"A bytes\n"));
    EXPECT_TRUE(diagnosticFiles().empty());
}

TEST_F(LogChannelsTest, AFailedSetUpLeavesEveryLogOff)
{
    for (const wchar_t* failing : {L"enableWinCeDebugZones", directoryName})
    {
        SCOPED_TRACE(testing::Message() << failing);
        SetUp();
        // failOn names a value whose read fails; a failure on either value leaves everything off
        // even with every mask bit set.
        bag->failOn = {failing};
        init(0xFFFFFFFF);
        expectAllOff();
        TearDown();
    }
}

// Through the machine's registry as stored: the mask that switches "asicIo" on names no syslog
// file, so its lines reach only the debugger output.
TEST_F(LogChannelsTest, DebugZonesSendLinesToTheDebuggerWithoutAFile)
{
    const std::wstring key = L"Software\\Vantrel\\Navtask";
    VnTest::MachineKeyOverride machine(L"LogChannels");
    const DWORD mask = 0x2000000;
    machine.set(key, maskName, REG_DWORD, &mask, sizeof mask);
    machine.setString(key, directoryName, directory);
    machine.setByte(key, L"enableWinCeDebugZones", 1);
    // With no bag given, the mask, directory and debug-zone switch are read from the overridden
    // machine registry.
    initLogging();

    // The debugger capture starts after set-up, so it holds only the line below.
    VnTest::DebugOutputCapture debugger;
    logLine(asicIoLog(), LogLevel::detail, [](std::wostream& line) { line << L"to debugger"; });
    EXPECT_TRUE(matches(debugger.text(), std::wstring(stamped) + L"A to debugger\n"))
        << std::string(debugger.text().begin(), debugger.text().end());
    EXPECT_TRUE(diagnosticFiles().empty());
}

TEST_F(LogChannelsTest, SetupChannelBuildsTheStampedLineOnce)
{
    kit.setLevel("*", LogLevel::off);
    setupChannel("test", true, LogLevel::detail, L'Z', capture.destination());
    setupChannel("quiet", false, LogLevel::detail, L'Q', capture.destination());
    kit.endStartupCache();
    Logging::Log& log = kit.log("test");
    log.write(LogLevel::detail, L"plain");
    log.write(LogLevel::detail, L"ended\n");
    // "quiet" was set up disabled, so even a failure line on it reaches nothing.
    kit.log("quiet").write(LogLevel::failure, L"never");

    // The "*" capture and the channel's own destination both see each line.
    const std::vector<std::wstring> lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(matches(lines[0], stamped + std::wstring(L"Z plain\n"))) << lines[0];
    EXPECT_TRUE(matches(lines[2], stamped + std::wstring(L"Z ended\n"))) << lines[2];
    // The "*" capture and the channel's own destination get the same text, so the stamp, counter
    // included, is made once per line, not once per destination.
    EXPECT_EQ(lines[0], lines[1]);
}

TEST(MsStampModifier, SixDigitsOfTheCounterAndTheLetter)
{
    const struct
    {
        std::uint32_t counter;
        wchar_t letter;
        const wchar_t* stamp;
    } cases[] = {{0, L'G', L"G000000G "},
                 {42, L'A', L"G000042A "},
                 {123456, L'N', L"G123456N "},
                 {1234567, L'C', L"G234567C "},
                 {0xFFFFFFFF, L'G', L"G967295G "}};
    for (const auto& c : cases)
    {
        std::wstring text = L"text";
        msStampModifier(c.letter, [&c] { return c.counter; })(text);
        EXPECT_EQ(text, c.stamp + std::wstring(L"text")) << c.counter;
    }
}

// Three threads on three channels share one syslog file; every line must stay whole.
TEST_F(LogChannelsTest, LinesFromThreeThreadsAreNeverInterleaved)
{
    // Bits for navtask (G), asicIo (A) and cpuLoad (C) all write to the one syslog file.
    init(0x1000000 | 0x2000000 | 0x8000000);
    const int perThread = 300;
    std::vector<std::thread> threads;
    for (auto* log : {navtaskLog, asicIoLog, cpuLoadLog})
    {
        threads.emplace_back(
            [log]
            {
                for (int i = 0; i < perThread; ++i)
                {
                    logLine(log(), LogLevel::info,
                            [i](std::wostream& line) { line << L"line " << i << L" ......"; });
                }
            });
    }
    for (auto& t : threads)
    {
        t.join();
    }

    const std::vector<std::wstring> lines = syslogLines();
    // 3 navtask set-up lines plus 300 lines from each of the three threads: 903.
    ASSERT_EQ(lines.size(), 3u + 3 * perThread);
    int perLetter[3] = {};
    for (const std::wstring& line : lines)
    {
        std::wsmatch m;
        if (!std::regex_match(line, m,
                              std::wregex(std::wstring(stamped) +
                                          L"([GAC]) (line \\d+ \\.{6}|.*path: .*|Init.*)\n")))
        {
            ADD_FAILURE() << "broken line: " << std::string(line.begin(), line.end());
            continue;
        }
        const std::wstring letter = m[1];
        ++perLetter[letter == L"G" ? 0 : letter == L"A" ? 1 : 2];
    }
    // The G count includes the three set-up lines.
    EXPECT_EQ(perLetter[0], 3 + perThread);
    EXPECT_EQ(perLetter[1], perThread);
    EXPECT_EQ(perLetter[2], perThread);
}

} // namespace
