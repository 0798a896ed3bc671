/*
 * Defines the attribute rows of every job-file element and converts attribute text into values
 * that rows store into the record their element fills. Each AttrDef couples a name with a
 * ValueRule, an optional Range, name table or bit, and a store function generated from a pointer
 * to member; the parser finds a row by name, convertValue turns the text into an AttrValue, and
 * the store writes it into the record handed over as void*. kElements gives each element its rows,
 * its missed-value message and whether a bad value ends the parse or skips the item. Request
 * elements also get their kind and default parameters from kRequestDefaults, applied on top of
 * presetFirstRequest's values.
 */
#include "Navtask/JobConfig/JobElements.h"

#include "Navtask/Hal/HalSettings.h"
#include "Navtask/JobConfig/JobConfig.h"
#include "Navtask/JobConfig/JobValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Vantrel
{
namespace Navtask
{

namespace
{

// ---- Storing: one template per way a field is written, chosen by the field's type.

template <typename> struct MemberOf;
// Splits a pointer-to-member type into its record type and field type, so one template argument
// gives the store both.
template <typename R, typename T> struct MemberOf<T R::*>
{
    using Record = R;
    using Type = T;
};

// Precondition: record points to the member's own record type, because the void* is cast back
// without a check.
template <auto M> void storeMember(void* record, const AttrValue& value)
{
    using Info = MemberOf<decltype(M)>;
    using T = typename Info::Type;
    auto* target = static_cast<typename Info::Record*>(record);
    // A char array is filled with copyCut bounded by the array's full size, so long text is cut
    // rather than overflowing.
    if constexpr (std::is_array_v<T>)
    {
        copyCut(target->*M, sizeof(T), value.text);
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        (target->*M).assign(value.text);
    }
    else if constexpr (std::is_floating_point_v<T>)
    {
        target->*M = static_cast<T>(value.real);
    }
    else if constexpr (std::is_same_v<T, bool>)
    {
        target->*M = value.integer != 0;
    }
    else
    {
        // No check here: the row's Range or rule must already hold the value inside the field's
        // type.
        target->*M = static_cast<T>(value.integer); // the rule kept it within the field
    }
}

template <auto M> void orMember(void* record, const AttrValue& value)
{
    using Info = MemberOf<decltype(M)>;
    auto* target = static_cast<typename Info::Record*>(record);
    // ORs instead of assigning, so several true flags build one mask: ignore_pos and ignore_time
    // both "true" give 0x1 | 0x4 = 0x5, and a false flag adds 0.
    target->*M |= static_cast<typename Info::Type>(value.integer);
}

// ---- Rows.

constexpr AttrDef text(const char* name, StoreFn store)
{
    return {name, ValueRule::Text, store};
}
constexpr AttrDef boolean(const char* name, StoreFn store)
{
    return {name, ValueRule::Bool, store};
}
constexpr AttrDef hex(const char* name, StoreFn store)
{
    return {name, ValueRule::Hex, store};
}
constexpr AttrDef real(const char* name, StoreFn store)
{
    return {name, ValueRule::Float, store};
}
constexpr AttrDef ignored(const char* name)
{
    // No store function: the attribute is accepted and its value dropped.
    return {name, ValueRule::Ignored, nullptr};
}
constexpr AttrDef unsignedValue(const char* name, StoreFn store)
{
    return {name, ValueRule::Unsigned, store};
}
constexpr AttrDef decimal(const char* name, Range range, StoreFn store)
{
    return {name, ValueRule::Decimal, store, range};
}
constexpr AttrDef realCount(const char* name, Range range, StoreFn store)
{
    return {name, ValueRule::FloatCount, store, range};
}
constexpr AttrDef named(const char* name, const NameTable& table, StoreFn store)
{
    return {name, ValueRule::Name, store, Range::None, &table};
}
constexpr AttrDef ruled(const char* name, ValueRule rule, StoreFn store)
{
    return {name, rule, store};
}
constexpr AttrDef bitIfTrue(const char* name, std::uint32_t bit, StoreFn store)
{
    return {name, ValueRule::BitIfTrue, store, Range::None, nullptr, bit};
}

constexpr std::uint32_t kindBit(std::uint32_t kind)
{
    // Turns a request kind into its bit in a row's kind mask; kind 3, for example, gives 8.
    return 1u << kind;
}

constexpr const char* kStopAfterMissed = "StopAfter missed attrib value"; // the stop criteria

// Text rows keep the first word of the value and cut it to the field's size.
const AttrDef kHalAttrs[] = {
    text("acPortName", storeMember<&HalSettings::acPortName>),
    decimal("lBaudRate", Range::Signed32, storeMember<&HalSettings::lBaudRate>),
    text("acNmeaOutName", storeMember<&HalSettings::acNmeaOutName>),
    boolean("cLogEnabled", storeMember<&HalSettings::cLogEnabled>),
    text("acLogDirectory", storeMember<&HalSettings::acLogDirectory>),
    text("acLogFileName", storeMember<&HalSettings::acLogFileName>),
    text("acXeoDir", storeMember<&HalSettings::acXeoDir>),
    text("xeoFileName", storeMember<&HalSettings::xeoFileName>),
    text("acNvStoDir", storeMember<&HalSettings::acNvStoDir>),
    text("acNvStoName", storeMember<&HalSettings::acNvStoName>),
};

// The three Ignored rows accept attributes that are stored nowhere.
const AttrDef kVnlAttrs[] = {
    named("RfType", kRfTypes, storeMember<&JobConfig::rfType>),
    named("FrqPlan", kFrequencyPlans, storeMember<&JobConfig::frqPlan>),
    ruled("LogPriMask", ValueRule::PriorityMask, storeMember<&JobConfig::logPriMask>),
    ruled("LogFacMask", ValueRule::FacilityMask, storeMember<&JobConfig::logFacMask>),
    ignored("AdsSyncInMode"),
    ignored("AdsSyncInUncUsec"),
    ignored("AdsUplinkTmOffMs"),
    named("RfAtt", kRfAttenuations, storeMember<&JobConfig::rfAtt>),
    decimal("PadNum", Range::Byte, storeMember<&JobConfig::padNum>),
    hex("HlvnRFwildBase", storeMember<&JobConfig::hlvnRFwildBase>),
    decimal("HlvnRFclkDiv", Range::Byte, storeMember<&JobConfig::hlvnRFclkDiv>),
    decimal("HlvnRFclkRefHz", Range::Word32, storeMember<&JobConfig::hlvnRFclkRefHz>),
    ruled("pps-enable", ValueRule::ExactTrue, storeMember<&JobConfig::ppsEnable>),
    decimal("pps-offset-ms", Range::Signed32, storeMember<&JobConfig::ppsOffsetMs>),
    decimal("pps-width-ns", Range::Signed32, storeMember<&JobConfig::ppsWidthNs>),
    decimal("nvmem-write-period-ms", Range::Word32, storeMember<&JobConfig::nvmemWritePeriodMs>),
};

// TriState stores 0 for true and 1 for false, which lines up with FEATURE_TRUE and FEATURE_FALSE;
// a missing attribute leaves FEATURE_NOT_GIVEN.
const AttrDef kFeatureAttrs[] = {
    ruled("enable_low_power", ValueRule::TriState, storeMember<&JobConfig::enableLowPower>),
    ruled("enable_stitching", ValueRule::TriState, storeMember<&JobConfig::enableStitching>),
    ruled("enable_false_alarms", ValueRule::TriState, storeMember<&JobConfig::enableFalseAlarms>),
    ruled("enable_quarn_mode", ValueRule::TriState, storeMember<&JobConfig::enableQuarnMode>),
    ruled("enable_propagate1s", ValueRule::TriState, storeMember<&JobConfig::enablePropagate1s>),
    named("sbas_priority", kSbasPriorities, storeMember<&JobConfig::sbasPriority>),
};

const AttrDef kFarStartAttrs[] = {
    ruled("enabled", ValueRule::EnabledText, storeMember<&JobConfig::farStartEnabled>),
    unsignedValue("trust_pos_for_sec", storeMember<&JobConfig::trustPosForSec>),
    unsignedValue("clear_pos_after_sec", storeMember<&JobConfig::clearPosAfterSec>),
    unsignedValue("period_in_sec", storeMember<&JobConfig::periodInSec>),
    unsignedValue("duration_in_sec", storeMember<&JobConfig::durationInSec>),
};

const AttrDef kStartupAttrs[] = {
    bitIfTrue("ignore_pos", 0x1, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_nav", 0x2, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_time", 0x4, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_ram_alm", 0x8, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_osc", 0x10, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_xeo", 0x20, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_rom_alm", 0x40, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_iono", 0x80, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_utc", 0x100, orMember<&JobTask::nvIgnoreMask>),
    bitIfTrue("ignore_uid", 0x200, orMember<&JobTask::nvIgnoreMask>),
    decimal("rtc_error_ms", Range::Word32, storeMember<&JobTask::nvValue2>),
    ruled("pos_error", ValueRule::TrueNoCase, storeMember<&JobTask::nvFlag>),
};

const AttrDef kPosAttrs[] = {
    real("Lat", storeMember<&AsstPosition::lat>),
    real("Lon", storeMember<&AsstPosition::lon>),
    real("Alt", storeMember<&AsstPosition::alt>),
    real("HorAcc", storeMember<&AsstPosition::horAcc>),
    real("VerAcc", storeMember<&AsstPosition::verAcc>),
};

const AttrDef kFreqAttrs[] = {
    realCount("offst_ppb", Range::Signed32, storeMember<&RefFreqStatus::offsetPpb>),
    realCount("unc_ppb", Range::Count16, storeMember<&RefFreqStatus::uncPpb>),
};

const AttrDef kIdRepeatAttrs[] = {
    text("id", storeMember<&IdAndRepeat::id>),
    decimal("repeat", Range::Signed16, storeMember<&IdAndRepeat::repeat>),
};

constexpr std::uint32_t kPeriodic = kindBit(REQ_KIND_PERIODIC);
constexpr std::uint32_t kSingleShot = kindBit(REQ_KIND_SINGLE_SHOT);
constexpr std::uint32_t kFactoryTest = kindBit(REQ_KIND_FACTORY_TEST);

// Several attributes share fields: acc, PRN and period all go to p1, told apart by request kind,
// and duration_sec writes timeout just as timeout does.
const AttrDef kRequestAttrs[] = {
    decimal("timeout", Range::Signed32, storeMember<&TaskRequestSpec::timeout>),
    decimal("acc", Range::Word32, storeMember<&TaskRequestSpec::p1>).forKinds(kSingleShot),
    decimal("PRN", Range::Count16, storeMember<&TaskRequestSpec::p1>).forKinds(kFactoryTest),
    named("VN_FACT_TEST_ITEMS", kFactTestItems, storeMember<&TaskRequestSpec::p2>)
        .forKinds(kFactoryTest),
    named("VN_FACT_TEST_MODE", kFactTestModes, storeMember<&TaskRequestSpec::p3>)
        .forKinds(kFactoryTest),
    decimal("period", Range::Word32, storeMember<&TaskRequestSpec::p1>).forKinds(kPeriodic),
    decimal("fixcount", Range::Word32, storeMember<&TaskRequestSpec::p3>)
        .forKinds(kPeriodic)
        .readOnOtherKinds()
        .missedMessage(kStopAfterMissed),
    decimal("validfix", Range::Word32, storeMember<&TaskRequestSpec::p2>)
        .forKinds(kPeriodic)
        .readOnOtherKinds()
        .missedMessage(kStopAfterMissed),
    decimal("duration_sec", Range::Signed32, storeMember<&TaskRequestSpec::timeout>)
        .missedMessage(kStopAfterMissed),
    decimal("avg_int_sec", Range::Count16, storeMember<&TaskRequestSpec::p4>)
        .forKinds(kFactoryTest),
    decimal("gsv_rate", Range::Word32, storeMember<&TaskRequestSpec::nmeaRate>),
};

template <std::size_t N> constexpr std::size_t countOf(const AttrDef (&)[N])
{
    return N;
}

constexpr const char* kReqMissed = "TaskReq missed attrib value";
constexpr const char* kAsstMissed = "TaskAsst missed attrib value";
// A bad value in an element with kEnds stops the whole parse.
constexpr int kEnds = JOB_BAD_VALUE; // a failed value ends the parse
constexpr int kSkips = JOB_WARNING;  // a failed value skips the element's item

} // namespace

#define VN_ATTRS(table) table, countOf(table)

// Indexed by ELEM_ constants (kElements[ELEM_JOB] in dispatch), so the rows must stay in
// enumeration order.
const ElementDef kElements[ELEM_COUNT] = {
    {"?xml", nullptr, 0, nullptr, kEnds},
    {"vngps", nullptr, 0, nullptr, kEnds},
    {"job", VN_ATTRS(kIdRepeatAttrs), "Job missed attrib value", kEnds},
    {"hal", VN_ATTRS(kHalAttrs), "HAL missed attrib value", kEnds},
    {"vnl", VN_ATTRS(kVnlAttrs), "VNL missed attrib value", kEnds},
    {"pos", VN_ATTRS(kPosAttrs), kAsstMissed, kSkips},
    {"freq", VN_ATTRS(kFreqAttrs), kAsstMissed, kSkips},
    {"asst", nullptr, 0, nullptr, kSkips},
    {"startup", VN_ATTRS(kStartupAttrs), "TaskStartup missed attrib value", kSkips},
    {"features", VN_ATTRS(kFeatureAttrs), "TaskFeature missed attrib value", kSkips},
    {"far_start", VN_ATTRS(kFarStartAttrs), "TaskFarStart missed attrib value", kSkips},
    {"task", VN_ATTRS(kIdRepeatAttrs), "Task missed attrib value", kSkips},
    {"stop_after", nullptr, 0, nullptr, kSkips},
    {"req_pos_single", VN_ATTRS(kRequestAttrs), kReqMissed, kSkips},
    {"req_pos", VN_ATTRS(kRequestAttrs), kReqMissed, kSkips},
    {"req_asst", VN_ATTRS(kRequestAttrs), kReqMissed, kSkips},
    {"req_ftest", VN_ATTRS(kRequestAttrs), kReqMissed, kSkips},
    {"req_cntin", VN_ATTRS(kRequestAttrs), kReqMissed, kSkips},
    {"req_bench", nullptr, 0, kReqMissed, kSkips}, // takes no attributes
};

#undef VN_ATTRS

KeywordTable elementKeywords()
{
    return keywordsOf(kElements);
}

KeywordTable attributeKeywords(const ElementDef& element)
{
    // Elements without rows give a table of zero entries, so none of their attributes can match.
    return {element.attrs, element.attrCount, [](const void* rows, std::size_t i) {
                return static_cast<const AttrDef*>(rows)[i].name;
            }};
}

// ---- Converting.

namespace
{

struct Bounds
{
    std::int64_t low;
    std::int64_t high;
};

Bounds boundsOf(Range range)
{
    switch (range)
    {
    case Range::Byte:
        return {0, std::numeric_limits<std::uint8_t>::max()};
    case Range::Signed16:
        return {std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()};
    case Range::Count16:
        return {0, std::numeric_limits<std::uint16_t>::max()};
    case Range::Signed32:
        return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()};
    case Range::Word32:
    case Range::None:
        break;
    }
    // Word32 and None accept the full span of both signed and unsigned 32 bits: a Decimal "-1"
    // passes and stores as 4294967295 in an unsigned 32-bit field.
    return {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max()};
}

bool convertCount(const AttrDef& attr, std::string_view text, AttrValue& value)
{
    double real = 0.0;
    if (!parseFloat(text, real))
    {
        return false;
    }
    // Truncation goes toward zero, so "-0.7" becomes 0 and fits an unsigned range.
    double count = std::trunc(real);
    Bounds bounds = boundsOf(attr.range);
    if (count < static_cast<double>(bounds.low) || count > static_cast<double>(bounds.high))
    {
        return false;
    }
    value.integer = static_cast<std::int64_t>(count);
    return true;
}

bool convertBool(std::string_view text, bool trueIsZero, AttrValue& value)
{
    bool flag = false;
    if (!parseBool(text, flag))
    {
        return false;
    }
    // With trueIsZero the sense flips: true gives 0 and false 1.
    value.integer = flag != trueIsZero ? 1 : 0;
    return true;
}

bool convertNumber(const AttrDef& attr, std::string_view text, AttrValue& value)
{
    std::uint32_t word = 0;
    switch (attr.rule)
    {
    case ValueRule::Decimal:
    {
        Bounds bounds = boundsOf(attr.range);
        return parseDecimal(text, bounds.low, bounds.high, value.integer);
    }
    case ValueRule::Unsigned:
        if (!parseUnsigned(text, word))
        {
            return false;
        }
        break;
    case ValueRule::Hex:
        if (!parseHex(text, word))
        {
            return false;
        }
        break;
    default:
        return false;
    }
    // Unsigned and Hex are limited only by the 32-bit word their parser fills.
    value.integer = word;
    return true;
}

} // namespace

bool convertValue(const AttrDef& attr, std::string_view text, AttrValue& value)
{
    // Every rule sees the whole text first; only the Text rule narrows it to the first word.
    value.text = text;
    switch (attr.rule)
    {
    case ValueRule::Text:
        value.text = firstWord(text);
        return true;
    case ValueRule::Bool:
        return convertBool(text, false, value);
    case ValueRule::TriState:
        return convertBool(text, true, value);
    case ValueRule::Decimal:
    case ValueRule::Unsigned:
    case ValueRule::Hex:
        return convertNumber(attr, text, value);
    case ValueRule::Float:
        return parseFloat(text, value.real);
    case ValueRule::FloatCount:
        return convertCount(attr, text, value);
    case ValueRule::Name:
        // The looked-up value is stored and success returned whatever the lookup gives.
        value.integer = attr.names->lookup(text);
        return true;
    case ValueRule::PriorityMask:
        value.integer = logPriorityMask(text);
        return true;
    case ValueRule::FacilityMask:
        value.integer = logFacilityMask(text);
        return true;
    case ValueRule::BitIfTrue:
        // Any case of "true" gives the row's bit; anything else gives 0, which leaves an ORed mask
        // as it was.
        value.integer = equalsNoCase(text, "true") ? attr.bit : 0;
        return true;
    case ValueRule::TrueNoCase:
        value.integer = equalsNoCase(text, "true") ? 1 : 0;
        return true;
    case ValueRule::ExactTrue:
        value.integer = text == "true" ? 1 : 0;
        return true;
    case ValueRule::EnabledText:
        // The inverted sense matches FEATURE_TRUE being 0.
        value.integer = text == "true" || text == "1" ? 0 : 1;
        return true;
    // Returns success without setting a value; the row has no store function to use one.
    case ValueRule::Ignored:
        return true;
    }
    return false;
}

// ---- Request records.

namespace
{

constexpr std::uint32_t kDefaultPeriodMs = 1000;    // one fix a second
// Stored in 32-bit unsigned fields, so a preset -1 and this constant are the same value.
constexpr std::uint32_t kNoCriterion = 0xFFFFFFFFu; // -1: no accuracy, count or time-out limit
constexpr std::uint32_t kFactTestPrn = 27;          // the factory test's default satellite
constexpr std::uint32_t kFactTestItemsWer = 2;      // VN_FACT_TEST_WER
constexpr std::uint32_t kFactTestModeCont = 1;      // VN_FACT_TEST_CONT
constexpr std::uint32_t kFactTestAvgSec = 10;       // averaging interval in seconds
// Bit i of a row's mask selects parameter p(i+1).
constexpr std::uint8_t kP1 = 1, kP2 = 2, kP3 = 4, kP4 = 8;

// Example: req_pos_single sets kind SINGLE_SHOT, p1 to kNoCriterion and p2 to 0; p3, p4 and
// timeout keep the values the slot already held.
const RequestDefault kRequestDefaults[] = {
    {ELEM_REQ_POS_SINGLE, REQ_KIND_SINGLE_SHOT, kP1 | kP2, {kNoCriterion, 0, 0, 0}},
    {ELEM_REQ_POS, REQ_KIND_PERIODIC, kP1, {kDefaultPeriodMs, 0, 0, 0}},
    {ELEM_REQ_ASST, REQ_KIND_QUERY_RQD_ASST, 0, {0, 0, 0, 0}},
    {ELEM_REQ_FTEST,
     REQ_KIND_FACTORY_TEST,
     kP1 | kP2 | kP3 | kP4,
     {kFactTestPrn, kFactTestItemsWer, kFactTestModeCont, kFactTestAvgSec}},
    {ELEM_REQ_CNTIN, REQ_KIND_QUERY_CNTIN, 0, {0, 0, 0, 0}},
    {ELEM_REQ_BENCH, REQ_KIND_BENCHMARKS, 0, {0, 0, 0, 0}},
};

} // namespace

const RequestDefault* requestDefaultOf(int element)
{
    // Linear search; null means the element is not a request, which taskElement uses to route it
    // elsewhere.
    for (const RequestDefault& row : kRequestDefaults)
    {
        if (row.element == element)
        {
            return &row;
        }
    }
    return nullptr;
}

void applyRequestDefault(const RequestDefault& row, TaskRequestSpec& setup)
{
    // timeout is never a default parameter, so it is left as the slot had it.
    std::uint32_t* params[4] = {&setup.p1, &setup.p2, &setup.p3, &setup.p4};
    setup.kind = row.kind;
    for (int i = 0; i < 4; ++i)
    {
        if (row.paramMask & (1u << i))
        {
            *params[i] = row.params[i];
        }
    }
}

void presetFirstRequest(TaskRequestSpec& setup)
{
    // Only the first request slot is preset, by startTask; a req_pos that then opens there keeps
    // p2, p3 and timeout unless its attributes set them.
    setup.kind = REQ_KIND_PERIODIC;
    setup.p1 = kDefaultPeriodMs;
    setup.p2 = kNoCriterion;
    setup.p3 = kNoCriterion;
    setup.timeout = -1;
}

} // namespace Navtask
} // namespace Vantrel
