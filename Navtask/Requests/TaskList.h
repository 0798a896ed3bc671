#pragma once

// The task runner's job: what the job file loads and the task runner plays. Plain records, zero
// at start; the job parser fills them, the task runner walks them.

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{

struct TaskSlot; // a started request's slot, owned by the request starter

// Host request kinds: the engine's request kind plus one; 12 is host-only.
enum HostRequestKind : std::uint32_t
{
    REQ_KIND_NONE = 0,
    REQ_KIND_PERIODIC = 1,
    REQ_KIND_SINGLE_SHOT = 2,
    REQ_KIND_MEAS_SINGLE_SHOT = 3,
    REQ_KIND_MEAS_PERIODIC = 4,
    REQ_KIND_COLLECT_EPH = 5,
    REQ_KIND_QUERY_CNTIN = 6,
    REQ_KIND_QUERY_SYNCIN = 7,
    REQ_KIND_TIMER = 8,
    REQ_KIND_FACTORY_TEST = 9,
    REQ_KIND_QUERY_RQD_ASST = 10,
    REQ_KIND_QUERY_GPS_DATA = 11,
    REQ_KIND_BENCHMARKS = 12,
};

// One request description; its parameters mean what its kind says (periodic: p1 period, p2
// valid-fix count, p3 fix count; single shot: p1 accuracy, p2 maximum age; factory test: p1
// satellite, p2 items, p3 mode, p4 averaging interval). Only the low 16 bits of nmeaRate count.
struct TaskRequestSpec
{
    std::uint32_t kind;
    std::uint32_t p1;
    std::uint32_t p2;
    std::uint32_t p3;
    std::uint32_t p4;
    std::int32_t timeout;
    std::uint32_t nmeaRate;
};

enum TaskAsstKind : std::uint32_t
{
    ASST_KIND_NONE = 0, // skipped when the task runs
    ASST_KIND_POSITION = 2,
    ASST_KIND_REF_FREQ = 4,
};

struct AsstPosition
{
    double lat;
    double lon;
    double alt;
    double horAcc;
    double verAcc;
};

struct RefFreqStatus
{
    std::int32_t offsetPpb;
    std::uint16_t uncPpb;
    std::uint32_t status;
};

struct TaskAsstItem
{
    std::uint32_t kind; // TaskAsstKind; tells which payload member holds
    union
    {
        AsstPosition pos;
        RefFreqStatus freq;
    };
};

constexpr int kMaxTasks = 10;        // tasks of one job
constexpr int kMaxAsstItems = 5;     // assistance items of one task
constexpr int kMaxTaskRequests = 10; // requests of one task
constexpr int kTaskNameSize = 320;   // job id, "-", task id, terminator
constexpr int kJobNameSize = 80;     // the loaded job's id with its terminator

// Counts and indexes are signed 16-bit: the task runner compares them as such.
struct JobTask
{
    char name[kTaskNameSize];
    std::int16_t repeatCount;
    std::int16_t repeatIndex;
    std::int16_t asstCount;
    std::int16_t asstIndex;
    TaskAsstItem asst[kMaxAsstItems];
    std::int16_t requestCount;
    std::int16_t requestIndex;
    TaskRequestSpec requests[kMaxTaskRequests];
    TaskSlot* slots[kMaxTaskRequests]; // the slots its requests were started in
    std::uint32_t nvIgnoreMask;
    std::uint32_t nvValue2; // the second NV value ("rtc_error_ms")
    std::uint8_t nvFlag;    // "pos_error"
};

struct TaskRunner
{
    char jobName[kJobNameSize];
    std::int16_t jobRepeatCount; // -1 until a job is loaded
    std::int16_t jobRepeatIndex;
    std::uint32_t state;
    std::int16_t taskCount;
    std::int16_t currentTask;
    JobTask tasks[kMaxTasks];
};

} // namespace Navtask
} // namespace Vantrel
