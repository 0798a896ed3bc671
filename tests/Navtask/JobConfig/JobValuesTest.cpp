// Value kinds of attribute texts and the name tables.
#include "Navtask/JobConfig/JobNameTables.h"
#include "Navtask/JobConfig/JobValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace Vantrel
{
namespace Navtask
{
namespace
{

// Only the exact lowercase "true" and "false", or "1" and "0", are accepted. There is no case
// folding and no blank is trimmed.
TEST(JobValues, BooleansAreExact)
{
    struct Row
    {
        const char* text;
        bool ok;
        bool value;
    } rows[] = {{"true", true, true}, {"1", true, true},      {"false", true, false},
                {"0", true, false},   {"TRUE", false, false}, {"yes", false, false},
                {"", false, false},   {" 1", false, false}};
    for (const Row& row : rows)
    {
        // Starts from the opposite of the expected value, so a success that never wrote the result
        // would fail the check.
        bool value = !row.value;
        EXPECT_EQ(parseBool(row.text, value), row.ok) << row.text;
        if (row.ok)
        {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

// A sign and surrounding blanks are allowed, but inner blanks and trailing letters are not. The
// range is inclusive, so 255 passes and 256 fails for 0..255, and a 23-digit number is rejected
// rather than wrapped.
TEST(JobValues, DecimalsWithinTheirRange)
{
    struct Row
    {
        const char* text;
        std::int64_t low, high;
        bool ok;
        std::int64_t value;
    } rows[] = {
        {"255", 0, 255, true, 255},
        {"256", 0, 255, false, 0},
        {"-1", 0, 255, false, 0},
        {"-32768", -32768, 32767, true, -32768},
        {"+17", -10, 100, true, 17},
        {" 42 ", 0, 100, true, 42},
        {"4 2", 0, 100, false, 0},
        {"12x", 0, 100, false, 0},
        {"-", -10, 10, false, 0},
        {"", 0, 10, false, 0},
        {"99999999999999999999999", 0, 4294967295, false, 0},
        {"-2147483648", -2147483648LL, 4294967295LL, true, -2147483648LL},
    };
    for (const Row& row : rows)
    {
        std::int64_t value = 0;
        EXPECT_EQ(parseDecimal(row.text, row.low, row.high, value), row.ok) << row.text;
        if (row.ok)
        {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

// parseUnsigned takes no sign at all, not even "+". parseHex accepts an optional "0x", digits in
// either case, needs at least one digit, and fails past 32 bits.
TEST(JobValues, UnsignedAndHexadecimalFitThirtyTwoBits)
{
    std::uint32_t value = 0;
    EXPECT_TRUE(parseUnsigned("4294967295", value));
    EXPECT_EQ(value, 4294967295u);
    EXPECT_FALSE(parseUnsigned("4294967296", value));
    EXPECT_FALSE(parseUnsigned("-1", value));
    EXPECT_FALSE(parseUnsigned("+1", value));

    EXPECT_TRUE(parseHex("0x1F2e", value));
    EXPECT_EQ(value, 0x1F2Eu);
    EXPECT_TRUE(parseHex("ABCDEF01", value));
    EXPECT_EQ(value, 0xABCDEF01u);
    EXPECT_FALSE(parseHex("0x100000000", value));
    EXPECT_FALSE(parseHex("0x", value));
    EXPECT_FALSE(parseHex("12g", value));
}

// The result is the float-rounded value widened to double. NaN, infinity, trailing junk and 1e39,
// which is beyond float range, are all refused.
TEST(JobValues, FloatsInSinglePrecision)
{
    double value = 0.0;
    ASSERT_TRUE(parseFloat("35.681236", value));
    EXPECT_EQ(value, static_cast<double>(35.681236f)); // seven significant digits kept
    EXPECT_NE(value, 35.681236);
    EXPECT_TRUE(parseFloat("-1e3", value));
    EXPECT_EQ(value, -1000.0);
    for (const char* bad : {"", "abc", "1.5x", "nan", "inf", "1e39"})
    {
        EXPECT_FALSE(parseFloat(bad, value)) << bad;
    }
}

TEST(JobValues, StringsEndAtTheFirstBlank)
{
    // firstWord stops at the first blank, so a leading blank gives an empty word.
    EXPECT_EQ(firstWord("COM7 extra"), "COM7");
    EXPECT_EQ(firstWord(" lead"), "");
    EXPECT_EQ(firstWord("whole"), "whole");

    char field[5];
    // copyCut keeps size - 1 characters plus the terminator: a 5-byte field gets "tool".
    copyCut(field, sizeof(field), "toolong");
    EXPECT_STREQ(field, "tool");
}

struct NameRow
{
    const NameTable* table;
    const char* name;
    std::uint32_t value;
};

// Lookups are exact: lowercase or a trailing blank does not match. An unlisted name gives the
// table's fallback value, as the kRfTypes rows returning 1 show.
TEST(JobNameTables, ExactNamesAndMissingOnes)
{
    const NameRow rows[] = {
        {&kRfTypes, "VN_RF_UNKNOWN", 0},
        {&kRfTypes, "VN_RF_KESTREL_EXT_LNA", 7},
        {&kRfTypes, "vn_rf_dune7", 1}, // not in the table: 1
        {&kRfTypes, "VN_RF_KESTREL ", 1},
        {&kRfAttenuations, "VN_RF_ATT_18DB", 18},
        {&kRfAttenuations, "VN_RF_ATT_9DB", 9},
        {&kRfAttenuations, "VN_RF_ATT_1DB", 0},
        {&kLogPriorities, "LOG_WARNING", 4},
        {&kLogPriorities, "LOG_TRACE", 7},
        {&kFrequencyPlans, "FRQ_PLAN_10MHZ_2PPM", 0},
        {&kFrequencyPlans, "FRQ_PLAN_52MHZ_2PPM", 16},
        {&kFrequencyPlans, "FRQ_PLAN_10MHZ_2PPM_10MHZ_100PPB", 17},
        {&kFrequencyPlans, "FRQ_PLAN_16_8MHZ_500PPB_10MHZ_300PPB", 37},
        {&kFrequencyPlans, "FRQ_PLAN_27MHZ_2PPM", 8},
        {&kFactTestItems, "VN_FACT_TEST_CN0", 0},
        {&kFactTestItems, "VN_FACT_TEST_FRQ", 1},
        {&kFactTestItems, "VN_FACT_TEST_XYZ", 2},
        {&kFactTestModes, "VN_FACT_TEST_ONCE", 0},
        {&kFactTestModes, "once", 1},
        {&kSbasPriorities, "low", 1},
        {&kSbasPriorities, "HIGH", 0},
        {&kLogFacilities, "LOG_DEV11", 136},
        {&kLogFacilities, "LOG_USR6", 184},
        {&kLogFacilities, "LOG_UNITTEST", 192},
    };
    for (const NameRow& row : rows)
    {
        EXPECT_EQ(row.table->lookup(row.name), row.value) << row.name;
    }
}

TEST(JobNameTables, FrequencyPlansAreThirtyEightInOrder)
{
    // The table's value equals its row index, every name starts with "FRQ_PLAN_", and the set
    // confirms all 38 names differ.
    ASSERT_EQ(kFrequencyPlans.count, 38u);
    std::set<std::string> names;
    for (std::size_t i = 0; i < kFrequencyPlans.count; ++i)
    {
        EXPECT_EQ(kFrequencyPlans.rows[i].value, i);
        EXPECT_EQ(std::strncmp(kFrequencyPlans.rows[i].name, "FRQ_PLAN_", 9), 0);
        names.insert(kFrequencyPlans.rows[i].name);
    }
    EXPECT_EQ(names.size(), 38u);
}

TEST(JobNameTables, FacilitiesStepByEight)
{
    ASSERT_EQ(kLogFacilities.count, 24u);
    // LOG_DEVnn sits at 48 + 8n (DEV01 at 56, DEV11 at 136), and LOG_USRn at 136 + 8n (USR1 at
    // 144, USR6 at 184).
    EXPECT_EQ(kLogFacilities.lookup("LOG_BBTEST"), 40u);
    for (int dev = 1; dev <= 11; ++dev)
    {
        std::string name = (dev < 10 ? "LOG_DEV0" : "LOG_DEV") + std::to_string(dev);
        EXPECT_EQ(kLogFacilities.lookup(name), 48u + 8u * static_cast<std::uint32_t>(dev)) << name;
    }
    for (int usr = 1; usr <= 6; ++usr)
    {
        std::string name = "LOG_USR" + std::to_string(usr);
        EXPECT_EQ(kLogFacilities.lookup(name), 136u + 8u * static_cast<std::uint32_t>(usr)) << name;
    }
}

TEST(JobNameTables, LogMasks)
{
    // An unknown priority name gives the full 0xFF mask.
    EXPECT_EQ(logPriorityMask("LOG_ERR"), 0x0Fu);
    EXPECT_EQ(logPriorityMask("LOG_EMERG"), 0x01u);
    EXPECT_EQ(logPriorityMask("unknown"), 0xFFu);

    EXPECT_EQ(logFacilityMask("LOG_NMEA|LOG_ASIC_IO"), 0x0Au);
    // Names may be separated by "|", ",", ";" or blanks, and an unknown name adds nothing. Two
    // names run together form one unknown name, giving 0.
    EXPECT_EQ(logFacilityMask(" LOG_VNLAPI, LOG_UNITTEST;LOG_NOPE "), 0x01000001u);
    EXPECT_EQ(logFacilityMask("LOG_NMEALOG_ASIC_IO"), 0u); // one unknown name
    EXPECT_EQ(logFacilityMask(""), 0u);
}

} // namespace
} // namespace Navtask
} // namespace Vantrel
