#pragma once

// The request starter's records: the eight task slots of the host context, each holding one
// started engine request with the callbacks its owner installed, and the three request
// listeners that send a request's output to an NMEA processor of the HAL.

#include "Navtask/Requests/TaskList.h"

#include <cstddef>
#include <cstdint>

class VnEngine;
class VnRequest;
struct VnGpsTime;

namespace Vantrel
{
namespace Navtask
{

struct HostContext;

// Every slot callback receives the slot first. The result carries a kind's result: the fix,
// measurement report, factory-test result, required-assistance record or GPS data as data (the
// GPS-data kind as word), the sync-in status as word, the timer's engine time as word.
using TaskResultFunc = void (*)(TaskSlot* slot, std::uint32_t word, const void* data);
using TaskSyncinTimeFunc = void (*)(TaskSlot* slot, std::uint32_t word, const VnGpsTime* time);
using TaskSyncinPulseFunc = void (*)(TaskSlot* slot, std::uint32_t event, double chipTime);
using TaskStatusFunc = void (*)(TaskSlot* slot, std::uint32_t status);
using TaskReleaseFunc = void (*)(TaskSlot* slot);
using TaskNmeaFunc = void (*)(TaskSlot* slot, const char* text, std::int16_t length);

constexpr int kTaskSlots = 8;             // requests the host runs at once
constexpr std::size_t kRqdAsstSize = 288; // the required-assistance record a query fills

struct TaskSlot
{
    TaskRequestSpec setup;
    TaskResultFunc resultCallback;
    TaskSyncinTimeFunc syncinTimeCallback;
    TaskSyncinPulseFunc syncinPulseCallback;
    TaskStatusFunc statusCallback;
    TaskReleaseFunc releaseCallback;
    TaskNmeaFunc nmeaCallback;
    void* owner; // a request listener or the run-mode request manager
    VnEngine* engine;
    VnRequest* request; // null: the slot is free
};

constexpr int kRequestListeners = 3;      // requests with an NMEA processor at once
constexpr int kListenerNameSize = 16;     // a processor type name with its terminator
constexpr std::int32_t kNoProcessor = -1; // a listener without its NMEA processor

// Free while its name is empty.
struct RequestListener
{
    std::int32_t processorId;
    char name[kListenerNameSize];
};

} // namespace Navtask
} // namespace Vantrel
