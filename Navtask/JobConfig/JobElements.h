#pragma once

// The job file's elements and their attributes, as data: one table of the 19 elements, each
// with its attribute table. A row tells how the value text converts and where the value goes;
// one attribute handler serves every row.

#include "Navtask/JobConfig/JobNameTables.h"
#include "Navtask/JobConfig/JobParserState.h"
#include "Navtask/JobConfig/JobTokenizer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace Vantrel
{
namespace Navtask
{

// A converted value; the rule says which member holds.
struct AttrValue
{
    std::string_view text;
    std::int64_t integer = 0;
    double real = 0.0;
};

// Stores a converted value into its field of the element's record.
using StoreFn = void (*)(void* record, const AttrValue& value);

enum class ValueRule : std::uint8_t
{
    Text,         // "s": up to the first blank, cut to the field
    Bool,         // "b": 1 or 0
    Decimal,      // "d" within the row's range
    Unsigned,     // "u": 32 bits
    Hex,          // hexadecimal digits, 32 bits
    Float,        // "f" and "g"
    FloatCount,   // "f" truncated to a count within the row's range
    Name,         // the row's name table; a missing name gives the table's value
    PriorityMask, // a priority name as the mask of priorities 0 to it
    FacilityMask, // facility names as a bit set
    TriState,     // "b" as 0 for true and 1 for false
    BitIfTrue,    // the row's bit when "true" without regard to case, else 0
    TrueNoCase,   // 1 when "true" without regard to case, else 0
    ExactTrue,    // 1 when exactly "true", else 0
    EnabledText,  // 0 for "true" or "1", else 1
    Ignored,      // read, converted to nothing
};

// Ranges of "d" values by the field they fill.
enum class Range : std::uint8_t
{
    None,
    Byte,     // one-byte values, 0 to 255
    Signed16, // 16-bit counts
    Count16,  // 16-bit unsigned quantities (a satellite, an interval)
    Signed32, // signed 32-bit fields
    Word32,   // 32-bit words: signed or unsigned text, stored as its 32 bits
};

struct AttrDef
{
    const char* name;
    ValueRule rule;
    StoreFn store;                     // null: read and ignored
    Range range = Range::None;         // Decimal, FloatCount
    const NameTable* names = nullptr;  // Name
    std::uint32_t bit = 0;             // BitIfTrue
    std::uint32_t kinds = 0;           // request kinds the attribute belongs to (1 << kind); 0: any
    bool otherKindsRead = false;       // on other kinds read and ignored, not a dropped request
    const char* missedValue = nullptr; // null: the element's message

    constexpr AttrDef forKinds(std::uint32_t mask) const
    {
        AttrDef row = *this;
        row.kinds = mask;
        return row;
    }
    constexpr AttrDef readOnOtherKinds() const
    {
        AttrDef row = *this;
        row.otherKindsRead = true;
        return row;
    }
    constexpr AttrDef missedMessage(const char* message) const
    {
        AttrDef row = *this;
        row.missedValue = message;
        return row;
    }
    bool belongsTo(std::uint32_t kind) const { return kinds == 0 || (kinds & (1u << kind)) != 0; }
};

struct ElementDef
{
    const char* name;
    const AttrDef* attrs;
    std::size_t attrCount;
    const char* missedValue; // reported when an attribute's quoted value is missing
    int failResult;          // a failed conversion: JOB_BAD_VALUE ends the parse, JOB_WARNING skips
};

extern const ElementDef kElements[ELEM_COUNT];

KeywordTable elementKeywords();
KeywordTable attributeKeywords(const ElementDef& element);

// Converts the text by the row's rule; false when it does not convert.
bool convertValue(const AttrDef& attr, std::string_view text, AttrValue& value);

// The job's and a task's own attributes, held until the element is known to be good.
struct IdAndRepeat
{
    std::string id;
    std::int16_t repeat = 1;
};

// What a request element's start tag puts into its record; the other fields keep what they hold.
struct RequestDefault
{
    JobElement element;
    std::uint32_t kind;
    std::uint8_t paramMask; // bit n: p(n+1) is set
    std::uint32_t params[4];
};

// The row of a request element, or null for any other element.
const RequestDefault* requestDefaultOf(int element);
void applyRequestDefault(const RequestDefault& row, TaskRequestSpec& setup);

// A task's first request before any request element: periodic, 1000 ms, no stop criteria.
void presetFirstRequest(TaskRequestSpec& setup);

} // namespace Navtask
} // namespace Vantrel
