// Engine logger, memory through the host and the engine's assertion.
#include "vn_frame/vnutils/vnutl_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// The logger that Get returns and CachedTime reads; Set replaces it and does not delete the one it
// held before.
VnLog* g_log = 0;

// One letter per priority, indexed by level & 7: LOG_WARNING (4) gives 'W' and LOG_DEBUG (7) gives
// 'D'.
const char kPriorityLetters[] = "MACEWNID";

// Piece capacity is this minus the prefix; a piece also carries "\\\n" and the terminator.
const int kPieceBase = 347;
// Enough for the SendLine prefix, which always has nine characters plus the terminator: facility
// mark, six digits, priority letter and a space.
const int kPrefixSize = 16;

// Works from level >> 3: facility 0 gives '$', 1 to 5 give '%', and 6 and above give '#'. For
// example, LOG_DEV05 + LOG_DEBUG (95) is facility 11, so it gets '#'.
char FacilityChar(VnLogLevel level)
{
    const int facility = level >> 3;
    if (facility == 0)
    {
        return '$';
    }
    return facility <= 5 ? '%' : '#';
}
} // namespace

void* VnMemAlloc(u32 pool, u32 size, VnMemAllocFunc allocFunc)
{
    void* block = allocFunc ? allocFunc(size) : 0;
    if (block)
    {
        std::memset(block, 0xA5, size);
        return block;
    }
    VnLog* log = VnLog::Get();
    // IsEnabled is tested here because Printf only checks that an output exists.
    if (log && log->IsEnabled(LOG_VNLAPI + LOG_WARNING))
    {
        log->Printf(LOG_VNLAPI + LOG_WARNING, "OOM(%d)\n", static_cast<int>(pool));
    }
    return 0;
}

void VnMemFree(u32 /*pool*/, void* block, VnMemFreeFunc freeFunc)
{
    if (freeFunc)
    {
        freeFunc(block);
    }
}

// The sink must be non-null, because the initialiser already reads its time. Both masks start at
// zero, so IsEnabled is false for every level until they are set.
VnLog::VnLog(VnCallBacks* sink)
    : m_sink(sink), m_facilityMask(0), m_priorityMask(0), m_length(0), m_time(sink->GetTimeMs()),
      m_defaultLevel(0)
{
    m_text[0] = '\0';
    // This byte stays '\0', so the pending text is terminated even when WriteLines fills all
    // kMaxText characters.
    m_text[kMaxText] = '\0';
}

VnLog* VnLog::Get()
{
    return g_log;
}

void VnLog::Set(VnLog* log)
{
    g_log = log;
}

u32 VnLog::CachedTime()
{
    return g_log ? g_log->m_time : 0;
}

u32 VnLog::UpdateTime()
{
    m_time = m_sink->GetTimeMs();
    return m_time;
}

bool VnLog::IsEnabled(VnLogLevel level) const
{
    // All three tests must hold: an output exists, bit (level & 7) is set in m_priorityMask and
    // bit (level >> 3) is set in m_facilityMask. Level 95 needs priority bit 7 and facility bit
    // 11.
    return m_sink->HasLogOutput() && ((m_priorityMask >> (level & 7)) & 1) != 0 &&
           ((m_facilityMask >> (level >> 3)) & 1) != 0;
}

bool VnLog::Printf(VnLogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool written = WriteIf(m_sink->HasLogOutput(), level, format, args);
    va_end(args);
    return written;
}

bool VnLog::PrintfChecked(VnLogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool written = WriteIf(IsEnabled(level), level, format, args);
    va_end(args);
    return written;
}

bool VnLog::PrintDefault(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // m_defaultLevel is 0, which is LOG_VNLAPI + LOG_EMERG, until SetDefaultLevel changes it.
    const bool written = WriteIf(IsEnabled(m_defaultLevel), m_defaultLevel, format, args);
    va_end(args);
    return written;
}

bool VnLog::WriteIf(bool enabled, VnLogLevel level, const char* format, va_list args)
{
    if (enabled)
    {
        WriteLines(level, format, args);
    }
    return enabled;
}

void VnLog::WriteLines(VnLogLevel level, const char* format, va_list args)
{
    // This is the free space after the pending text. vsnprintf gets one extra byte for its
    // terminator, so it adds at most room characters.
    const int room = kMaxText - m_length;
    const int n = std::vsnprintf(m_text + m_length, static_cast<size_t>(room) + 1, format, args);
    // A formatting error, or a result that reaches room, cuts the line. With 340 characters
    // pending and 25 new ones, room is 10, the text stops at 350, and positions 348 and 349 become
    // '<' and '\n'.
    if (n < 0 || n >= room)
    {
        // Cut and mark the line so that it still goes out.
        m_length = kMaxText;
        m_text[kMaxText - 2] = '<';
        m_text[kMaxText - 1] = '\n';
    }
    else
    {
        m_length = static_cast<i16>(m_length + n);
    }
    m_text[kMaxText] = '\0';
    m_text[m_length] = '\0';

    const char* newline;
    // Each complete line, newline included, is sent and the rest is shifted to the front. Text
    // with no newline stays pending, and the next call appends to it.
    while ((newline = static_cast<const char*>(std::memchr(m_text, '\n', m_length))) != 0)
    {
        const int lineLength = static_cast<int>(newline - m_text) + 1;
        SendLine(level, m_text, lineLength);
        m_length = static_cast<i16>(m_length - lineLength);
        std::memmove(m_text, m_text + lineLength, static_cast<size_t>(m_length));
        m_text[m_length] = '\0';
    }
}

void VnLog::SendLine(VnLogLevel level, const char* line, int length)
{
    char prefix[kPrefixSize];
    // The modulo keeps the value below 1000000, so %06ld gives six digits on every data model.
    const int prefixLength = std::snprintf(
        prefix, sizeof(prefix), "%c%06ld%c ", FacilityChar(level),
        static_cast<long>(m_sink->GetTimeMs() % 1000000u), kPriorityLetters[level & 7]);
    // With the nine-character prefix, capacity is 338. A 350-character line goes out as 338
    // characters ending in backslash-newline, then the last 12 characters with their own newline.
    const int capacity = kPieceBase - prefixLength;

    char piece[kPrefixSize + kPieceBase + 3];
    std::memcpy(piece, prefix, static_cast<size_t>(prefixLength));
    while (length > capacity)
    {
        std::memcpy(piece + prefixLength, line, static_cast<size_t>(capacity));
        // The three bytes are the backslash, the newline and the terminator, so each continued
        // piece is a complete string.
        std::memcpy(piece + prefixLength + capacity, "\\\n", 3);
        m_sink->LogOutput(piece);
        line += capacity;
        length -= capacity;
    }
    std::memcpy(piece + prefixLength, line, static_cast<size_t>(length));
    piece[prefixLength + length] = '\0';
    m_sink->LogOutput(piece);
}

// This skips the pending text and the masks. The message goes straight to the host whenever an
// output exists, and the engine is stopped either way.
void VnLog::AssertFailed(const char* module, int line)
{
    if (m_sink->HasLogOutput())
    {
        char text[kAssertText];
        std::snprintf(text, sizeof(text), "Assertion failed in %s:%d\n", module, line);
        m_sink->LogOutput(text);
    }
    m_sink->EngineStopped(VN_STOP_ASSERTION);
}

void VnAssertFailed(const char* module, int line)
{
    // With no logger, nothing is logged and the engine is not stopped; abort still runs.
    if (VnLog* log = VnLog::Get())
    {
        log->AssertFailed(module, line);
    }
    // The host never returns from an assertion; running on would use broken state.
    std::abort();
}
