/*
 * Defines the name tables that the job file's named values are looked up in, and two mask builders
 * on top of them. Each table pairs a fixed row array with the value that a missing name takes.
 * find scans a table's rows in order and stops at the first exact, case-sensitive match, and
 * lookup wraps find with the table's missing value. logPriorityMask turns one priority name into a
 * run of low bits. logFacilityMask splits a text into names and sets one bit for each known
 * facility.
 */
#include "Navtask/JobConfig/JobNameTables.h"

#include <cctype>

namespace Vantrel
{
namespace Navtask
{

namespace
{

// Facility values run from 0 to 192 in steps of 8, so dividing by this step gives bits 0 to 24,
// all within the 32-bit mask.
constexpr std::uint32_t kFacilityStep = 8;    // a facility's value is its bit times 8
constexpr std::uint32_t kPriorityMissing = 7; // LOG_DEBUG: an unknown name takes every priority
constexpr std::uint32_t kRfTypeMissing = 1;   // VN_RF_DUNE7
constexpr std::uint32_t kFrqPlanMissing = 8;  // FRQ_PLAN_16_8MHZ_2PPM
constexpr std::uint32_t kAttMissing = 0;      // VN_RF_ATT_DISABLED
constexpr std::uint32_t kItemsMissing = 2;    // VN_FACT_TEST_WER
constexpr std::uint32_t kModeMissing = 1;     // VN_FACT_TEST_CONT
constexpr std::uint32_t kSbasMissing = 0;     // disabled
// Only lookup uses a table's missing value; logFacilityMask calls find and not lookup, so this
// value never enters its mask.
constexpr std::uint32_t kFacilityMissing = 0; // no bit (unknown facilities are passed over)

const NamedValue kRfTypeRows[] = {
    {"VN_RF_UNKNOWN", 0},      {"VN_RF_DUNE7", 1},           {"VN_RF_KESTREL", 2},
    {"VN_RF_KR5200_ZR48", 3},  {"VN_RF_KR5200_HLVN", 4},     {"VN_RF_DUNE7_HLVN", 5},
    {"VN_RF_KESTREL_HLVN", 6}, {"VN_RF_KESTREL_EXT_LNA", 7},
};

const NamedValue kRfAttRows[] = {
    {"VN_RF_ATT_DISABLED", 0}, {"VN_RF_ATT_3DB", 3},   {"VN_RF_ATT_6DB", 6},   {"VN_RF_ATT_9DB", 9},
    {"VN_RF_ATT_12DB", 12},    {"VN_RF_ATT_15DB", 15}, {"VN_RF_ATT_18DB", 18},
};

const NamedValue kPriorityRows[] = {
    {"LOG_EMERG", 0},   {"LOG_ALERT", 1},  {"LOG_CRIT", 2}, {"LOG_ERR", 3},
    {"LOG_WARNING", 4}, {"LOG_NOTICE", 5}, {"LOG_INFO", 6}, {"LOG_DEBUG", 7},
};

const NamedValue kFacilityRows[] = {
    {"LOG_VNLAPI", 0},    {"LOG_NMEA", 8},    {"LOG_RAWDATA", 16}, {"LOG_ASIC_IO", 24},
    {"LOG_RF_DEBUG", 32}, {"LOG_BBTEST", 40}, {"LOG_DEV01", 56},   {"LOG_DEV02", 64},
    {"LOG_DEV03", 72},    {"LOG_DEV04", 80},  {"LOG_DEV05", 88},   {"LOG_DEV06", 96},
    {"LOG_DEV07", 104},   {"LOG_DEV08", 112}, {"LOG_DEV09", 120},  {"LOG_DEV10", 128},
    {"LOG_DEV11", 136},   {"LOG_USR1", 144},  {"LOG_USR2", 152},   {"LOG_USR3", 160},
    {"LOG_USR4", 168},    {"LOG_USR5", 176},  {"LOG_USR6", 184},   {"LOG_UNITTEST", 192},
};

// Oscillator frequency and tolerance, and from plan 17 on the reference frequency and its
// tolerance; the value is the plan's place.
const NamedValue kFrequencyPlanRows[] = {
    {"FRQ_PLAN_10MHZ_2PPM", 0},
    {"FRQ_PLAN_12MHZ_2PPM", 1},
    {"FRQ_PLAN_13MHZ_2PPM", 2},
    {"FRQ_PLAN_14_4MHZ_2PPM", 3},
    {"FRQ_PLAN_15_36MHZ_2PPM", 4},
    {"FRQ_PLAN_16_2MHZ_2PPM", 5},
    {"FRQ_PLAN_16_367667MHZ_2PPM", 6},
    {"FRQ_PLAN_16_369MHZ_2PPM", 7},
    {"FRQ_PLAN_16_8MHZ_2PPM", 8},
    {"FRQ_PLAN_19_2MHZ_2PPM", 9},
    {"FRQ_PLAN_19_68MHZ_2PPM", 10},
    {"FRQ_PLAN_19_8MHZ_2PPM", 11},
    {"FRQ_PLAN_20MHZ_2PPM", 12},
    {"FRQ_PLAN_26MHZ_2PPM", 13},
    {"FRQ_PLAN_33_6MHZ_2PPM", 14},
    {"FRQ_PLAN_38_4MHZ_2PPM", 15},
    {"FRQ_PLAN_52MHZ_2PPM", 16},
    {"FRQ_PLAN_10MHZ_2PPM_10MHZ_100PPB", 17},
    {"FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_100PPB", 18},
    {"FRQ_PLAN_16_369MHZ_2PPM_26MHZ_100PPB", 19},
    {"FRQ_PLAN_16_8MHZ_2PPM_10MHZ_100PPB", 20},
    {"FRQ_PLAN_16_8MHZ_2PPM_13MHZ_100PPB", 21},
    {"FRQ_PLAN_16_8MHZ_2PPM_26MHZ_100PPB", 22},
    {"FRQ_PLAN_19_2MHZ_2PPM_26MHZ_100PPB", 23},
    {"FRQ_PLAN_26MHZ_2PPM_10MHZ_100PPB", 24},
    {"FRQ_PLAN_26MHZ_2PPM_26MHZ_100PPB", 25},
    {"FRQ_PLAN_33_6MHZ_2PPM_26MHZ_100PPB", 26},
    {"FRQ_PLAN_10MHZ_2PPM_10MHZ_300PPB", 27},
    {"FRQ_PLAN_16_367667MHZ_2PPM_26MHZ_300PPB", 28},
    {"FRQ_PLAN_16_369MHZ_2PPM_10MHZ_300PPB", 29},
    {"FRQ_PLAN_16_369MHZ_2PPM_26MHZ_300PPB", 30},
    {"FRQ_PLAN_16_8MHZ_2PPM_10MHZ_300PPB", 31},
    {"FRQ_PLAN_16_8MHZ_2PPM_13MHZ_300PPB", 32},
    {"FRQ_PLAN_16_8MHZ_2PPM_26MHZ_300PPB", 33},
    {"FRQ_PLAN_19_2MHZ_2PPM_26MHZ_300PPB", 34},
    {"FRQ_PLAN_26MHZ_2PPM_10MHZ_300PPB", 35},
    {"FRQ_PLAN_26MHZ_2PPM_26MHZ_300PPB", 36},
    {"FRQ_PLAN_16_8MHZ_500PPB_10MHZ_300PPB", 37},
};

const NamedValue kFactTestItemRows[] = {
    {"VN_FACT_TEST_CN0", 0},
    {"VN_FACT_TEST_FRQ", 1},
    {"VN_FACT_TEST_WER", 2},
};

const NamedValue kFactTestModeRows[] = {
    {"VN_FACT_TEST_ONCE", 0},
    {"VN_FACT_TEST_CONT", 1},
};

const NamedValue kSbasPriorityRows[] = {
    {"disabled", 0},
    {"low", 1},
    {"high", 2},
};

// N is deduced from the array, so a table's count always matches its rows when a row is added or
// removed.
template <std::size_t N>
constexpr NameTable table(const NamedValue (&rows)[N], std::uint32_t missing)
{
    return {rows, N, missing};
}

// The cast keeps chars above 127 from reaching isalnum as negative values, which the C library
// does not accept.
bool isNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

} // namespace

const NameTable kRfTypes = table(kRfTypeRows, kRfTypeMissing);
const NameTable kRfAttenuations = table(kRfAttRows, kAttMissing);
const NameTable kLogPriorities = table(kPriorityRows, kPriorityMissing);
const NameTable kLogFacilities = table(kFacilityRows, kFacilityMissing);
const NameTable kFrequencyPlans = table(kFrequencyPlanRows, kFrqPlanMissing);
const NameTable kFactTestItems = table(kFactTestItemRows, kItemsMissing);
const NameTable kFactTestModes = table(kFactTestModeRows, kModeMissing);
const NameTable kSbasPriorities = table(kSbasPriorityRows, kSbasMissing);

bool NameTable::find(std::string_view name, std::uint32_t& value) const
{
    // A linear scan: with duplicate names the earlier row wins, and the comparison is exact, so
    // "log_err" does not match "LOG_ERR".
    for (std::size_t i = 0; i < count; ++i)
    {
        if (name == rows[i].name)
        {
            value = rows[i].value;
            return true;
        }
    }
    return false;
}

std::uint32_t NameTable::lookup(std::string_view name) const
{
    // Preset to the missing value; find writes value only on a match, so an unknown or empty name
    // returns missing.
    std::uint32_t value = missing;
    find(name, value);
    return value;
}

std::uint32_t logPriorityMask(std::string_view name)
{
    std::uint32_t priority = kLogPriorities.lookup(name);
    // Example: "LOG_ERR" gives 3, and (1 << 4) - 1 = 15, bits 0 to 3; an unknown name gives 7 and
    // so 255. The largest row, 7, keeps the shift at 8, well within 32 bits.
    return (1u << (priority + 1)) - 1;
}

std::uint32_t logFacilityMask(std::string_view names)
{
    std::uint32_t mask = 0;
    std::size_t i = 0;
    // Each pass reads one run of name characters, then the run of separators after it; one of the
    // two always advances i, so the loop ends, and an empty text gives 0.
    while (i < names.size())
    {
        std::size_t start = i;
        while (i < names.size() && isNameChar(names[i]))
        {
            ++i;
        }
        std::uint32_t facility = 0;
        // An empty run (text that starts with a separator) or a name not in the table adds
        // nothing. Example: "LOG_NMEA|LOG_USR1" gives facilities 8 and 144, bits 1 and 18, mask
        // 0x40002.
        if (i > start && kLogFacilities.find(names.substr(start, i - start), facility))
        {
            mask |= 1u << (facility / kFacilityStep);
        }
        while (i < names.size() && !isNameChar(names[i]))
        {
            ++i;
        }
    }
    return mask;
}

} // namespace Navtask
} // namespace Vantrel
