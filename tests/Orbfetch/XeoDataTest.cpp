/*
 * Tests the xeo file check against prepared files. It covers the MD5 digest over whole files, the
 * outcome validate gives for each file, the time lines it logs and the validity window it returns,
 * and how the GPS-to-FILETIME sum wraps. The fixture opens the test files read-only from the
 * directory the build names. It turns each throw into a comparable string, so a table row can
 * state the outcome and the expected log lines side by side.
 */
#include "Orbfetch/CryptographicException.h"
#include "Orbfetch/XeoData.h"

#include "LogFileFixture.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace
{

using namespace Vantrel::Orbfetch;
using Vantrel::Util::Crypto::CryptographicException;

// Made by make_test_files.py; the digests are Python's.
const std::wstring testFiles = L"" VN_ORBFETCH_TEST_FILES;

class FileCheck : public VnTest::LogFileFixture
{
protected:
    // The check writes into the fixture's log, which is opened here so the check's first entries
    // are kept.
    FileCheck() : LogFileFixture(L"of53_xeo_log.txt"), check(log) { log.OpenIfClosed(); }

    HANDLE open(const std::wstring& name)
    {
        HANDLE file = CreateFileW((testFiles + L"\\" + name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        // A missing file fails the test, but the invalid handle is still returned to the caller.
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << ::testing::PrintToString(name);
        return file;
    }

    // The check's outcome: "passed", or the kind and text of what it threw.
    std::string outcome(const std::wstring& name, std::pair<std::uint64_t, std::uint64_t>& times)
    {
        HANDLE file = open(name);
        std::string result = "passed";
        try
        {
            times = check.validate(file);
        }
        catch (const CryptographicException& e)
        {
            // Digest failures get a crypto: prefix so a row can tell them apart from the runtime
            // errors caught below.
            result = std::string("crypto: ") + e.what();
        }
        catch (const std::runtime_error& e)
        {
            result = e.what();
        }
        CloseHandle(file);
        return result;
    }

    std::vector<std::string> timeLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& text : texts())
        {
            // Keeps lines that carry a time, except any line that starts with the log's opening
            // text, so only what the check itself logged is compared.
            if (text.find("time: ") != std::string::npos && text.rfind("Log is started", 0) != 0)
            {
                lines.push_back(text);
            }
        }
        return lines;
    }

    XeoData check;
};

TEST_F(FileCheck, DigestsEqualPythonsMd5AroundTheReadChunk)
{
    std::ifstream digests(std::string(testFiles.begin(), testFiles.end()) + "\\digests.txt");
    std::map<std::string, std::string> expected;
    std::string name;
    std::string hex;
    // Each line holds a file name and its hex digest separated by whitespace; reading stops at the
    // first pair that fails to parse.
    while (digests >> name >> hex)
    {
        expected[name] = hex;
    }
    // Five files are expected, so a missing or truncated list fails before any digest is compared.
    ASSERT_EQ(expected.size(), 5u);
    for (const auto& [file, digest] : expected)
    {
        HANDLE handle = open(std::wstring(file.begin(), file.end()));
        std::uint8_t md5[XeoData::digestBytes];
        check.computeHash(handle, md5);
        CloseHandle(handle);
        // For a 16-byte digest, 33 chars hold 32 hex characters plus the terminator. Each snprintf
        // writes 3 bytes, and the next pair overwrites the previous terminator.
        char text[33] = {};
        for (std::size_t i = 0; i < sizeof md5; ++i)
        {
            std::snprintf(text + 2 * i, 3, "%02x", md5[i]);
        }
        EXPECT_EQ(text, digest) << file;
    }
    // computeHash must log both its entry and its exit.
    EXPECT_TRUE(hasLine(">>[XeoData::computeHash]"));
    EXPECT_TRUE(hasLine("<<[XeoData::computeHash]"));
}

TEST_F(FileCheck, OutcomesAndValidityWindows)
{
    const std::string unprocessable = "Unable to process xeo file";
    const std::string ioFailed = "I/O operation failed";
    const struct
    {
        const wchar_t* file;
        std::string outcome;
        std::vector<std::string> lines;
    } table[] = {
        {L"method0.dat",
         "passed",
         {"First full cycle time: 1000000000", "Start time: 2011-9-13T22:46:27 [UTC]",
          "Last full cycle time: 1000086400", "Expiration time: 2011-9-15T4:46:27 [UTC]"}},
        {L"method1.dat",
         "passed",
         {"First full cycle time: 1300000000", "Start time: 2021-3-17T4:6:27 [UTC]",
          "Last full cycle time: 1300172800", "Expiration time: 2021-3-19T10:6:27 [UTC]"}},
        {L"gps_epoch.dat",
         "passed",
         {"First full cycle time: 0", "Start time: 1980-1-5T20:59:47 [UTC]",
          "Last full cycle time: 604800", "Expiration time: 1980-1-13T2:59:47 [UTC]"}},
        {L"single_record.dat",
         "passed",
         {"First full cycle time: 1000000000", "Start time: 2011-9-13T22:46:27 [UTC]",
          "Last full cycle time: 1000000000", "Expiration time: 2011-9-14T4:46:27 [UTC]"}},
        {L"no_orbit_block.dat", "passed", {}},
        {L"changed_byte.dat", "crypto: Invalid MD5 digest - file corrupted", {}},
        {L"method2.dat", "Xeo with unsupported encryption method", {}},
        {L"short_header.dat", ioFailed, {}},
        // Lengths that would take the walk outside the file fail at once.
        {L"length_fffffff8.dat", unprocessable, {}},
        {L"length_past_end.dat", unprocessable, {}},
        {L"huge_record_count.dat",
         unprocessable,
         {"First full cycle time: 1", "Start time: 1980-1-5T20:59:48 [UTC]"}},
        // No records: the word read as the first time is the next block's tag.
        {L"no_records.dat",
         unprocessable,
         {"First full cycle time: 11141375", "Start time: 1980-5-13T19:49:22 [UTC]"}},
        {L"huge_index_count.dat", unprocessable, {}},
        // A walk that reaches the end of the file before its bound.
        {L"bound_past_end.dat", ioFailed, {}},
        {L"zero_length_at_end.dat", ioFailed, {}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(row.file)));
        // Reopening the log for each row keeps each row's time lines apart from the lines of the
        // previous row.
        log.Close();
        ASSERT_TRUE(log.OpenIfClosed());
        // times starts at {1,1}, so a passing file without an orbit block must overwrite it to
        // pass the {0,0} check below.
        std::pair<std::uint64_t, std::uint64_t> times{1, 1};
        EXPECT_EQ(outcome(row.file, times), row.outcome);
        EXPECT_EQ(timeLines(), row.lines);
        if (row.outcome == "passed" && row.lines.empty())
        {
            EXPECT_EQ(times, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
        }
    }
}

TEST_F(FileCheck, AWrongDigestIsLogged)
{
    std::pair<std::uint64_t, std::uint64_t> times;
    EXPECT_EQ(outcome(L"changed_byte.dat", times), "crypto: Invalid MD5 digest - file corrupted");
    EXPECT_TRUE(hasLine("Invalid MD5 digest - file corrupted"));
}

TEST_F(FileCheck, TheWindowIsThreeHoursBeforeTheFirstRecordAndAfterTheLast)
{
    std::pair<std::uint64_t, std::uint64_t> times;
    ASSERT_EQ(outcome(L"method0.dat", times), "passed");
    auto fileTime = [](WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second)
    {
        SYSTEMTIME t{year, month, 0, day, hour, minute, second, 0};
        FILETIME ft{};
        SystemTimeToFileTime(&t, &ft);
        return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    // The last record is 86400 s after the first, and the window spans one day and six hours:
    // three hours before the first record and three hours after the last.
    EXPECT_EQ(times.first, fileTime(2011, 9, 13, 22, 46, 27));
    EXPECT_EQ(times.second, fileTime(2011, 9, 15, 4, 46, 27));
}

TEST(GpsFileTime, TheSumWrapsInThirtyTwoBitsAsTheLogAlwaysShowedIt)
{
    FILETIME ft{};
    // Subtracting 10800 s moves the time three hours earlier. The test pins the 32-bit wrapped sum
    // for 2000000000 GPS seconds, which is a date in April 1907.
    const std::uint64_t t = gpsSecondsToFileTime(2000000000u, -10800);
    ft.dwLowDateTime = static_cast<DWORD>(t);
    ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
    SYSTEMTIME s{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &s));
    EXPECT_EQ(s.wYear, 1907);
    EXPECT_EQ(s.wMonth, 4);
    EXPECT_EQ(s.wDay, 16);
}

} // namespace
