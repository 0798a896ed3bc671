/*
 * Parses control-text sentences such as "$pvnctr,stop all" from the host and acts on the engine.
 * irmEvents copies each event's text into a Sentence buffer and takes the second token as the
 * command, matched by prefix against kCommands. run then either starts a task request, with or
 * without a named listener, filling its setup from key and value pairs, or handles stop, quit,
 * startup, pwm, pps and cpu directly. Each event gets a fresh Sentence, so no parsing state is
 * kept between events.
 */
#include "Navtask/Requests/CommandInterpreter.h"

#include "Navtask/HostCallbacks.h"
#include "Navtask/JobConfig/JobNameTables.h"
#include "Navtask/LoopControl.h"
#include "Navtask/NvIgnoreData.h"
#include "Navtask/Requests/RequestListeners.h"
#include "Navtask/Requests/RequestStarter.h"
#include "Navtask/SystemGpsTime.h"
#include "Navtask/VnlText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Vantrel
{
namespace Navtask
{

namespace
{

const char kDelimiters[] = " ,\n\r";
constexpr std::size_t kShortestSentence = 8; // "$pvnctr," and nothing more says nothing
constexpr std::uint32_t kDefaultGpsDataMask = 63;
constexpr u32 kDownlink = 1; // SetGpsTime's direction for a time the host gives

struct CommandName
{
    const char* name;
    IrmCommand number;
};

// Tried in this order: a longer name before a name it begins with.
const CommandName kCommands[] = {
    {"req_arm_syncin", IRM_ARM_SYNCIN},
    {"req_pos_single", IRM_POS_SINGLE},
    {"req_pos", IRM_POS},
    {"req_collect_eph", IRM_COLLECT_EPH},
    {"stop", IRM_STOP},
    {"quit", IRM_QUIT},
    {"req_aid", IRM_AID},
    {"req_gps_data", IRM_GPS_DATA},
    {"factory", IRM_FACTORY},
    {"startup", IRM_STARTUP},
    {"pwm", IRM_PWM},
    {"pps", IRM_PPS},
    {"cpu", IRM_CPU},
};

// The sentence copied into the interpreter's buffer, read token by token.
class Sentence
{
public:
    // False when the text does not fit the buffer.
    bool load(const char* text, std::size_t length)
    {
        // A text of exactly kIrmBufferSize bytes still fits, because the buffer has one extra byte
        // for the terminator. A null text is accepted only with length zero.
        if (length > kIrmBufferSize || (!text && length))
        {
            return false;
        }
        if (length)
        {
            std::memcpy(buffer, text, length);
        }
        // The terminator lets strspn and strcspn in next stop at the end. A zero byte inside the
        // text cuts the sentence short there.
        buffer[length] = '\0';
        cursor = buffer;
        this->length = length;
        return true;
    }

    // The next token, or null at the end.
    const char* next()
    {
        // Skips delimiters, then ends the token by writing a zero over the delimiter after it.
        // Example: "$pvnctr,stop all" yields "$pvnctr", "stop", "all", then null. A run of
        // delimiters makes no empty token.
        cursor += std::strspn(cursor, kDelimiters);
        if (*cursor == '\0')
        {
            return nullptr;
        }
        char* token = cursor;
        cursor += std::strcspn(cursor, kDelimiters);
        // At the end of the buffer the cursor stays on the terminator, so every later call returns
        // null.
        if (*cursor != '\0')
        {
            *cursor++ = '\0';
        }
        return token;
    }

    std::size_t length = 0;

private:
    char buffer[kIrmBufferSize + 1];
    char* cursor = buffer;
};

int parseSentence(Sentence& sentence, const char* text, std::size_t length)
{
    // The length given is checked, not the buffer: the 8-byte "$pvnctr," is unknown, while a
    // 9-byte sentence goes on.
    if (!sentence.load(text, length) || length <= kShortestSentence)
    {
        return IRM_UNKNOWN;
    }
    // The first token is skipped whatever it says.
    sentence.next(); // the address
    const char* command = sentence.next();
    if (!command)
    {
        return IRM_UNKNOWN;
    }
    for (const CommandName& c : kCommands)
    {
        const std::size_t n = std::strlen(c.name);
        // A prefix match, which is why order matters: "req_pos_single" must be tried before
        // "req_pos". A token like "stopped" matches "stop".
        if (std::strncmp(command, c.name, n) == 0 && length > n)
        {
            return c.number;
        }
    }
    return IRM_UNKNOWN;
}

bool parseDecimal(const char* text, std::int64_t& value)
{
    // Reset first, because strtoll sets errno only on a range error, so an earlier value would
    // read as one.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Only a whole token from INT32_MIN to UINT32_MAX passes, so both signed and unsigned 32-bit
    // settings fit. Example: "-1" is later stored as 0xFFFFFFFF, and "4294967296" is refused.
    if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > UINT32_MAX)
    {
        return false;
    }
    value = v;
    return true;
}

void logBadValue(const char* key, const char* value)
{
    writeVnlText(std::string("IRM: bad value ") + key + " " + value + "\n");
}

// Where a request parameter goes.
enum SetupField
{
    FIELD_P1,
    FIELD_P2,
    FIELD_P3,
    FIELD_P4,
    FIELD_TIMEOUT,
};

struct ParamRule
{
    const char* key;
    SetupField field;
    // Keeps only the low 16 bits: 70000 (0x11170) is stored as 4464 (0x1170).
    bool sixteenBits;
    const NameTable* names; // the value is a name of this table, not a number
};

// A command that starts a task request. rules is null exactly when ruleCount is 0.
struct RequestCommand
{
    IrmCommand number;
    std::uint32_t kind;
    bool listener; // the first parameter names the listener
    const ParamRule* rules;
    std::size_t ruleCount;
};

// Keys are matched exactly, letter case included. A key missing from its table is passed over
// together with its value.
const ParamRule kPosSingleRules[] = {
    {"acc", FIELD_P1, false, nullptr},
    {"timeout", FIELD_TIMEOUT, false, nullptr},
};
const ParamRule kPosRules[] = {
    {"period", FIELD_P1, false, nullptr},
    {"fixcount", FIELD_P3, false, nullptr},
    {"validfix", FIELD_P2, true, nullptr},
    {"duration_sec", FIELD_TIMEOUT, true, nullptr},
};
const ParamRule kSyncinRules[] = {
    {"timeout", FIELD_TIMEOUT, false, nullptr},
};
const ParamRule kFactoryRules[] = {
    {"prn", FIELD_P1, true, nullptr},
    {"duration_sec", FIELD_TIMEOUT, false, nullptr},
    {"avg_int_sec", FIELD_P4, false, nullptr},
    {"VN_FACT_TEST_MODE", FIELD_P3, false, &kFactTestModes},
    {"VN_FACT_TEST_ITEMS", FIELD_P2, false, &kFactTestItems},
};

// Expands to a rule table's pointer and its entry count.
#define IRM_RULES(table) table, sizeof table / sizeof table[0]
// run looks a command up here first. The listener flag chooses startListened or startPlain.
const RequestCommand kRequestCommands[] = {
    {IRM_POS_SINGLE, REQ_KIND_SINGLE_SHOT, true, IRM_RULES(kPosSingleRules)},
    {IRM_POS, REQ_KIND_PERIODIC, true, IRM_RULES(kPosRules)},
    {IRM_COLLECT_EPH, REQ_KIND_COLLECT_EPH, false, nullptr, 0},
    {IRM_ARM_SYNCIN, REQ_KIND_QUERY_SYNCIN, false, IRM_RULES(kSyncinRules)},
    {IRM_FACTORY, REQ_KIND_FACTORY_TEST, true, IRM_RULES(kFactoryRules)},
    {IRM_AID, REQ_KIND_QUERY_RQD_ASST, true, nullptr, 0},
    {IRM_GPS_DATA, REQ_KIND_QUERY_GPS_DATA, false, nullptr, 0},
};
#undef IRM_RULES

// The timeout is reinterpreted as signed, so a value parsed from "-1" as 0xFFFFFFFF comes back as
// -1.
void store(TaskRequestSpec& setup, SetupField field, std::uint32_t value)
{
    switch (field)
    {
    case FIELD_P1:
        setup.p1 = value;
        break;
    case FIELD_P2:
        setup.p2 = value;
        break;
    case FIELD_P3:
        setup.p3 = value;
        break;
    case FIELD_P4:
        setup.p4 = value;
        break;
    case FIELD_TIMEOUT:
        setup.timeout = static_cast<std::int32_t>(value);
        break;
    }
}

// Key and value pairs until a token is missing; unknown keys are passed over.
void readParameters(Sentence& sentence, const RequestCommand& command, TaskRequestSpec& setup)
{
    // Pairs are read in order, so a key given twice keeps its last valid value. A trailing key
    // with no value ends the loop.
    for (;;)
    {
        const char* key = sentence.next();
        const char* value = key ? sentence.next() : nullptr;
        if (!value)
        {
            return;
        }
        for (std::size_t i = 0; i < command.ruleCount; ++i)
        {
            const ParamRule& rule = command.rules[i];
            if (std::strcmp(key, rule.key) != 0)
            {
                continue;
            }
            std::int64_t number = 0;
            std::uint32_t named = 0;
            // A named rule looks the value up in its table instead of parsing a number. Either
            // failure is logged and leaves the field as it was.
            if (rule.names ? !rule.names->find(value, named) : !parseDecimal(value, number))
            {
                logBadValue(key, value);
                // The break ends only the rule search; the next pair is still read.
                break;
            }
            std::uint32_t v = rule.names ? named : static_cast<std::uint32_t>(number);
            store(setup, rule.field, rule.sixteenBits ? (v & 0xFFFF) : v);
            break;
        }
    }
}

// The latched pulse's time comes from the host's clock.
void onSyncinLatched(TaskSlot* slot, std::uint32_t, double)
{
    HostContext& context = contextOf(slot->engine);
    VnGpsTime time = {};
    // The host's reader is used when the context has one, otherwise systemGpsTime. The time is set
    // only when the read succeeds.
    bool (*read)(VnGpsTime&) = context.readGpsTime ? context.readGpsTime : &systemGpsTime;
    if (read(time))
    {
        slot->engine->SetGpsTime(time, kDownlink);
    }
    else
    {
        writeVnlText("OnSyncInLatched::NTP Failed maybe NTP Server not Ready!\n");
    }
}

void startListened(VnEngine* engine, Sentence& sentence, const RequestCommand& command)
{
    // The first token after the command names the listener, and key and value pairs follow it.
    const char* name = sentence.next();
    if (!name)
    {
        writeVnlText("IRM: req name missing\n");
        return;
    }
    RequestListener* listener = allocListener(contextOf(engine), name);
    if (!listener)
    {
        return;
    }
    // If no slot can be had, the listener just taken is freed, so a failed start leaves no
    // listener behind.
    TaskSlot* slot = newTaskSlot(engine, command.kind);
    if (!slot)
    {
        freeListener(*listener);
        return;
    }
    // The setup is filled before the listener is attached and the request started, so the request
    // starts with every parameter in place.
    readParameters(sentence, command, slot->setup);
    attachListener(*slot, *listener);
    startListenedRequest(engine, slot, *listener);
}

void startPlain(VnEngine* engine, Sentence& sentence, const RequestCommand& command)
{
    TaskSlot* slot = newTaskSlot(engine, command.kind);
    if (!slot)
    {
        return;
    }
    // req_gps_data takes one bare number instead of pairs. With no token the mask stays 63; a bad
    // number is logged and the request is not started.
    if (command.number == IRM_GPS_DATA)
    {
        std::int64_t mask = kDefaultGpsDataMask;
        const char* value = sentence.next();
        if (value && !parseDecimal(value, mask))
        {
            logBadValue("mask", value);
            return;
        }
        slot->setup.p1 = static_cast<std::uint32_t>(mask);
    }
    else
    {
        readParameters(sentence, command, slot->setup);
    }
    // Only the syncin query gets the pulse callback, which sets the engine's time from the host
    // when the pulse is latched.
    if (command.kind == REQ_KIND_QUERY_SYNCIN)
    {
        slot->syncinPulseCallback = &onSyncinLatched;
    }
    startTaskRequest(engine, slot);
}

void stop(VnEngine* engine, Sentence& sentence)
{
    const char* which = sentence.next();
    if (!which)
    {
        return;
    }
    // "all" stops every request. Any other token is a listener name, and only the slot that
    // listener owns is stopped.
    if (std::strcmp(which, "all") == 0)
    {
        stopAllTaskRequests(engine);
        return;
    }
    RequestListener* listener = findListener(contextOf(engine), which);
    TaskSlot* slot = listener ? findTaskSlotByOwner(engine, listener) : nullptr;
    if (slot)
    {
        stopTaskRequest(engine, slot);
    }
    else
    {
        writeVnlText("IRM: req not found\n");
    }
}

struct NvIgnoreBit
{
    const char* key;
    std::uint32_t bit;
};

const NvIgnoreBit kNvIgnoreBits[] = {
    {"ignore_pos", 0x1},     {"ignore_nav", 0x2},  {"ignore_time", 0x4},
    {"ignore_ram_alm", 0x8}, {"ignore_osc", 0x10}, {"ignore_rom_alm", 0x40},
};

// Only the value "true" sets a bit; any other value, or an unknown key, leaves the mask alone. The
// clock and position fields stay zero. Example: "ignore_pos true ignore_time true" gives mask 0x5.
void startup(VnEngine* engine, Sentence& sentence)
{
    NvIgnoreSettings settings;
    for (;;)
    {
        const char* key = sentence.next();
        const char* value = key ? sentence.next() : nullptr;
        if (!value)
        {
            break;
        }
        for (const NvIgnoreBit& b : kNvIgnoreBits)
        {
            if (std::strcmp(key, b.key) == 0 && std::strcmp(value, "true") == 0)
            {
                settings.mask |= b.bit;
            }
        }
    }
    std::uint8_t data[kNvIgnoreDataSize];
    packNvIgnore(settings, data);
    // Sent even when no key matched, as nine bytes with a zero mask.
    handleControlCode(engine, VNCTRL_NV_IGNORE, data, sizeof data);
}

void powerSave(VnEngine* engine, Sentence& sentence)
{
    const char* value = sentence.next();
    if (!value)
    {
        return;
    }
    // Only the exact words "on" and "off" act; anything else changes nothing.
    if (std::strcmp(value, "on") == 0)
    {
        engine->EnablePowerSave(1);
    }
    else if (std::strcmp(value, "off") == 0)
    {
        engine->EnablePowerSave(0);
    }
}

// All three numbers are required: the on flag (0 or 1), a signed value and an unsigned value. A
// missing or bad number, or a first number other than 0 or 1, does nothing. Example: "1 -100 1000"
// calls SetPpsSettings(true, -100, 1000).
void pps(VnEngine* engine, Sentence& sentence)
{
    std::int64_t values[3];
    for (std::int64_t& v : values)
    {
        const char* text = sentence.next();
        if (!text || !parseDecimal(text, v))
        {
            return;
        }
    }
    if (values[0] == 0 || values[0] == 1)
    {
        engine->SetPpsSettings(values[0] == 1, static_cast<i32>(values[1]),
                               static_cast<u32>(values[2]));
    }
}

constexpr u32 kCpuLow = 0;
constexpr u32 kCpuMediumDefault = 1;
constexpr u32 kCpuNormal = 10;

// "low" gives 0 and "normal" gives 10. "medium1" to "medium9" give that digit and "medium10" gives
// 10. "medium" alone or with any other suffix gives 1, as do "medium0" and "medium11". Any other
// word changes nothing.
void cpu(VnEngine* engine, Sentence& sentence)
{
    const char* value = sentence.next();
    if (!value)
    {
        return;
    }
    const char kMedium[] = "medium";
    u32 level;
    if (std::strcmp(value, "low") == 0)
    {
        level = kCpuLow;
    }
    else if (std::strcmp(value, "normal") == 0)
    {
        level = kCpuNormal;
    }
    else if (std::strncmp(value, kMedium, sizeof kMedium - 1) == 0)
    {
        const char* rest = value + sizeof kMedium - 1;
        level = kCpuMediumDefault;
        if (rest[0] >= '1' && rest[0] <= '9' && rest[1] == '\0')
        {
            level = static_cast<u32>(rest[0] - '0');
        }
        else if (std::strcmp(rest, "10") == 0)
        {
            level = kCpuNormal;
        }
    }
    else
    {
        return;
    }
    engine->SetCpuUsage(level);
}

void run(VnEngine* engine, int number, Sentence& sentence)
{
    // Request commands are tried first. The switch handles the rest, and a number found in neither
    // does nothing.
    for (const RequestCommand& command : kRequestCommands)
    {
        if (command.number == number)
        {
            if (command.listener)
            {
                startListened(engine, sentence, command);
            }
            else
            {
                startPlain(engine, sentence, command);
            }
            return;
        }
    }
    switch (number)
    {
    case IRM_STOP:
        stop(engine, sentence);
        break;
    case IRM_QUIT:
        requestQuit(engine);
        break;
    case IRM_STARTUP:
        startup(engine, sentence);
        break;
    case IRM_PWM:
        powerSave(engine, sentence);
        break;
    case IRM_PPS:
        pps(engine, sentence);
        break;
    case IRM_CPU:
        cpu(engine, sentence);
        break;
    default:
        break;
    }
}

} // namespace

// Classifies the text without acting on it, using a Sentence of its own. The result is IRM_UNKNOWN
// or a number from kCommands.
int parseIrmCommand(const char* text, std::size_t length)
{
    Sentence sentence;
    return parseSentence(sentence, text, length);
}

void irmStart(void*, VnEngine* engine)
{
    // Clears the listener table of the engine's context when the component starts.
    clearListeners(contextOf(engine));
}

void irmEvents(void*, VnEngine* engine, const NAVTASKRL_EVENT* event)
{
    // A missing engine or event is passed over without a log line.
    if (!engine || !event)
    {
        return;
    }
    Sentence sentence;
    const int number =
        parseSentence(sentence, static_cast<const char*>(event->data), event->length);
    if (number == IRM_UNKNOWN)
    {
        writeVnlText("IRM: Unknown cmd\n");
        return;
    }
    run(engine, number, sentence);
}

HostComponent commandInterpreterComponent()
{
    // Registers irmStart and irmEvents with VNCTEV_CONTROL_TEXT; every other member is null.
    return {nullptr,    nullptr, nullptr, &irmStart, VNCTEV_CONTROL_TEXT,
            &irmEvents, nullptr, nullptr, nullptr};
}

} // namespace Navtask
} // namespace Vantrel
