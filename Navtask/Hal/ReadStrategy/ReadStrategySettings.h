#pragma once

// Settings of the read strategies. "Type" lives in the ReadStrategy key; every other value in
// its subkey named after the type in decimal (ReadStrategy\0 for the default).

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// Under HKEY_LOCAL_MACHINE.
constexpr wchar_t READ_STRATEGY_KEY[] = L"Software\\Vantrel\\Navtask\\ReadStrategy";

// Which thread reads the port and how it wakes.
enum ReadStrategyType : std::uint32_t
{
    READ_STRATEGY_WORKER_THREAD = 0,  // a reader thread polling with blocking reads (default)
    READ_STRATEGY_RX_CHAR_THREAD = 1, // a reader thread woken by the port's receive event
    READ_STRATEGY_NAMED_EVENT = 2,    // the main thread, when a named event is set
};

constexpr wchar_t READ_STRATEGY_TYPE[] = L"Type";
constexpr wchar_t READ_BUFFER_SIZE[] = L"ReadBufferSize";
constexpr std::uint32_t READ_BUFFER_SIZE_DEFAULT = 512;
constexpr wchar_t CACHE_SIZE[] = L"CacheSize";
constexpr std::uint32_t CACHE_SIZE_DEFAULT = 24;
// The reader thread's wait time-out, ms; 0 reads again at once.
constexpr wchar_t READ_TIMEOUT[] = L"Timeout";
constexpr std::int32_t READ_TIMEOUT_DEFAULT = 0;
constexpr wchar_t READ_THREAD_PRIORITY[] = L"ThreadPriority";
constexpr std::int32_t READ_THREAD_PRIORITY_DEFAULT = 1; // THREAD_PRIORITY_ABOVE_NORMAL
// Bytes after which a buffer is handed over without waiting for the port to fall silent.
constexpr wchar_t YIELD_THRESHOLD[] = L"YieldThreshold";
constexpr std::uint32_t YIELD_THRESHOLD_DEFAULT = 512;
constexpr wchar_t EVENT_NAME[] = L"EventName";
constexpr wchar_t EVENT_NAME_NONE[] = L"none";

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
