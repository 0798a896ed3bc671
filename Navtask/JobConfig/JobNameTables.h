#pragma once

// The job file's name tables: names of engine settings and request parameters with their
// values. Lookups compare exactly; the first matching row wins.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vantrel
{
namespace Navtask
{

struct NamedValue
{
    const char* name;
    std::uint32_t value;
};

struct NameTable
{
    const NamedValue* rows;
    std::size_t count;
    std::uint32_t missing; // the value of a name that is not in the table

    // The value of the first row named so; false when there is none.
    bool find(std::string_view name, std::uint32_t& value) const;
    // The value of the first row named so, or missing.
    std::uint32_t lookup(std::string_view name) const;
};

extern const NameTable kRfTypes;
extern const NameTable kRfAttenuations;
extern const NameTable kLogPriorities;
extern const NameTable kLogFacilities;
extern const NameTable kFrequencyPlans;
extern const NameTable kFactTestItems;
extern const NameTable kFactTestModes;
extern const NameTable kSbasPriorities;

// "LogPriMask": priority n gives the mask of priorities 0 to n.
std::uint32_t logPriorityMask(std::string_view name);
// "LogFacMask": every known facility name in the text sets its bit (value / 8); names are
// separated by anything but letters, digits and "_".
std::uint32_t logFacilityMask(std::string_view names);

} // namespace Navtask
} // namespace Vantrel
