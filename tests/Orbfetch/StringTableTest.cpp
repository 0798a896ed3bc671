/*
 * Checks the program's fixed texts by their ids, the refresh cycle read from a text (with a
 * built-in fallback when no positive number can be read), and the range limits of 32-bit decimal
 * scanning.
 */
#include "Orbfetch/RefreshCycle.h"
#include "Orbfetch/ScanDecimal.h"
#include "Orbfetch/StringTable.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace Vantrel::Orbfetch;

TEST(StringTable, HoldsTheProgramsFixedTexts)
{
    const struct
    {
        unsigned id;
        const wchar_t* text;
    } table[] = {
        {103, L"Skyline Prefetch"},
        {111, L"2day/latest/xeo.dat"},
        {112, L"7200"},
        {120, L"LocalPath_%d"},
        {121, L"RemotePath_%d"},
        {122, L"RefreshCycle_%d"},
        {123, L"LastDownloadTime_%d"},
        {124, L"LastDownloadTime"},
        {126, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Skyline Prefetch"},
    };
    for (const auto& row : table)
    {
        EXPECT_EQ(loadText(row.id), row.text) << row.id;
    }
    // An id with no text in the table gives an empty string rather than failing.
    EXPECT_EQ(loadText(999), L"");
}

TEST(StringTable, TheDefaultCycleFallsBackWhenItsTextNamesNoPositiveNumber)
{
    const struct
    {
        const wchar_t* text;
        std::int64_t cycle;
    } table[] = {
        {L"7200", 7200},
        {L"300", 300},
        {L"  +45", 45},
        {L"600 s", 600}, // read as scanf reads: up to the first other character
        {L"9223372036854775807", 9223372036854775807LL},
        {L"", builtInRefreshCycle},
        {L"seconds", builtInRefreshCycle},
        {L"0", builtInRefreshCycle},
        {L"-60", builtInRefreshCycle},
        {L"-", builtInRefreshCycle},
        {L"9223372036854775808", builtInRefreshCycle}, // too large to read
    };
    // Only a positive number that fits in 64 bits is taken; empty, zero, negative, sign-only,
    // wordy or overflowing texts all give builtInRefreshCycle.
    for (const auto& row : table)
    {
        EXPECT_EQ(refreshCycleFrom(row.text), row.cycle) << row.text;
    }
    // This matches the text of id 112 above, "7200".
    EXPECT_EQ(GetDefaultRefreshCycle(), 7200);
}

TEST(StringTable, ThirtyTwoBitNumbersStopAtTheirRange)
{
    std::int32_t value = 0;
    EXPECT_TRUE(scanDecimal(L"-2147483648", value));
    // Written as -2147483647 - 1 because the literal 2147483648 does not fit in an int.
    EXPECT_EQ(value, -2147483647 - 1);
    EXPECT_TRUE(scanDecimal(L"2147483647", value));
    EXPECT_EQ(value, 2147483647);
    // One past the maximum fails instead of wrapping around.
    EXPECT_FALSE(scanDecimal(L"2147483648", value));
    EXPECT_FALSE(scanDecimal(L"x1", value));
}

} // namespace
