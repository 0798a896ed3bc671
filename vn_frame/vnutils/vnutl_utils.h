// Engine logger, memory through the host and the engine's assertion.
//
// Log levels are facility * 8 + priority. Engine code tests VnLog::IsEnabled before formatting:
//     VnLog* log = VnLog::Get();
//     if (log && log->IsEnabled(LOG_DEV05 + LOG_DEBUG)) log->Printf(LOG_DEV05 + LOG_DEBUG, ...);
// VN_ASSERT comes with it (vnassert.h).
#ifndef VNUTL_UTILS_H
#define VNUTL_UTILS_H

#include <cstdarg>

#include "vntypes.h"
#include "vnassert.h"
#include "vncallbacks.h"

#if defined(__clang__)
#define VN_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#define VN_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#define VN_PRINTF_FORMAT(fmt, args)
#endif

// Priorities (low three bits of a level).
enum
{
    LOG_EMERG = 0,
    LOG_ALERT = 1,
    LOG_CRIT = 2,
    LOG_ERR = 3,
    LOG_WARNING = 4,
    LOG_NOTICE = 5,
    LOG_INFO = 6,
    LOG_DEBUG = 7,
};

// Facilities (level bits 3..7, given as facility * 8). Facility 6 has no name.
enum
{
    LOG_VNLAPI = 0,
    LOG_NMEA = 8,
    LOG_RAWDATA = 16,
    LOG_ASIC_IO = 24,
    LOG_RF_DEBUG = 32,
    LOG_BBTEST = 40,
    LOG_DEV01 = 56,
    LOG_DEV02 = 64,
    LOG_DEV03 = 72,
    LOG_DEV04 = 80,
    LOG_DEV05 = 88,
    LOG_DEV06 = 96,
    LOG_DEV07 = 104,
    LOG_DEV08 = 112,
    LOG_DEV09 = 120,
    LOG_DEV10 = 128,
    LOG_DEV11 = 136,
    LOG_USR1 = 144,
    LOG_USR2 = 152,
    LOG_USR3 = 160,
    LOG_USR4 = 168,
    LOG_USR5 = 176,
    LOG_USR6 = 184,
    LOG_UNITTEST = 192,
};

// Memory pools: the engine's own tags, shown only in the out-of-memory message.
enum VnMemPool
{
    VN_POOL_EVENT_PUMP = 1,
    VN_POOL_LOGGER = 2,
    VN_POOL_MEAS_ENGINE = 3,
    VN_POOL_REQUEST = 6,
    VN_POOL_SETTINGS = 7,
    VN_POOL_ENGINE = 9,
    VN_POOL_PE_INSTANCE = 10,
};

// Allocates through the host; a new block is filled with 0xA5. Null (and "OOM(%d)\n" with the
// pool when facility 0 warnings are enabled) when the host function is missing or fails.
void* VnMemAlloc(u32 pool, u32 size, VnMemAllocFunc allocFunc);
// Hands the block back to the host; runs no destructor.
void VnMemFree(u32 pool, void* block, VnMemFreeFunc freeFunc);

class VnLog
{
public:
    enum
    {
        kMaxText = 350,    // longest pending line, newline included
        kAssertText = 256, // buffer of the assertion message
    };

    explicit VnLog(VnCallBacks* sink);

    // The process-wide logger: set when the engine loads, cleared when it stops; null before.
    static VnLog* Get();
    static void Set(VnLog* log);

    void SetFacilityMask(u32 mask) { m_facilityMask = mask; }
    void SetPriorityMask(u8 mask) { m_priorityMask = mask; }
    void SetDefaultLevel(VnLogLevel level) { m_defaultLevel = level; }

    // Reads the host's millisecond time, caches it and returns it.
    u32 UpdateTime();
    // The cached time; timers and the event pump run on it.
    u32 GetTime() const { return m_time; }
    // The process-wide logger's cached time; 0 before a logger is set.
    static u32 CachedTime();

    bool IsEnabled(VnLogLevel level) const;

    // Formats and writes when a log output is installed; does not test the masks (callers test
    // IsEnabled first). False when no log output is installed.
    bool Printf(VnLogLevel level, const char* format, ...) VN_PRINTF_FORMAT(3, 4);
    // As Printf, with the full enable test.
    bool PrintfChecked(VnLogLevel level, const char* format, ...) VN_PRINTF_FORMAT(3, 4);
    // Prints at the default level, with the full enable test.
    bool PrintDefault(const char* format, ...) VN_PRINTF_FORMAT(2, 3);

    // Appends the formatted text to the pending line and sends every completed line.
    void WriteLines(VnLogLevel level, const char* format, va_list args);

    // Logs "Assertion failed in %s:%d\n" straight to the host, then stops the engine (reason 2).
    void AssertFailed(const char* module, int line);

    VnCallBacks* GetSink() const { return m_sink; }

private:
    // The printing calls differ only in their enable test.
    bool WriteIf(bool enabled, VnLogLevel level, const char* format, va_list args);
    void SendLine(VnLogLevel level, const char* line, int length);

    VnCallBacks* m_sink;
    u32 m_facilityMask;
    u8 m_priorityMask;
    char m_text[kMaxText + 1];
    i16 m_length;
    u32 m_time;
    VnLogLevel m_defaultLevel;
};

#endif // VNUTL_UTILS_H
