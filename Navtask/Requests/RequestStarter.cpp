/*
 * Turns a request set-up into an engine request held in one of the host context's task slots, and
 * routes the engine's callbacks back to that slot's owner. A slot is free while its request
 * pointer is null. allocTaskSlot takes such a slot and resets it. startTaskRequest builds the
 * request through the kind's factory, installs the engine callbacks with the slot as user data and
 * starts it. The callbacks find the slot again through that user data. A non-accepted status or a
 * release empties the request pointer, so a slot is freed by the engine's callbacks and not by a
 * stop.
 */
#include "Navtask/Requests/RequestStarter.h"

#include "Navtask/Bench/Benchmarks.h"
#include "Navtask/HalControl.h"
#include "Navtask/HostCallbacks.h"

namespace Vantrel
{
namespace Navtask
{

namespace
{

constexpr u16 kStopFlagAll = 0xFFFF; // the periodic request's stop flag: every criterion counts
// Passed as the valid-fix and fix counts of the periodic default: the largest 32-bit count.
constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

// Command defaults by host request kind; the rest of each set-up is zero, the time-out -1.
struct KindDefaults
{
    std::uint32_t kind;
    std::uint32_t p1, p2, p3, p4;
    // Signed so that -1 can stand for the default time-out; makeRequest casts it to an unsigned
    // 16-bit value.
    std::int32_t timeout;
};

// Kinds not listed, such as ephemeris collection or the queries, get all-zero parameters. E.g.
// commandDefaults(REQ_KIND_SINGLE_SHOT) yields p1 50, p2 0, time-out 30 and NMEA rate 0.
const KindDefaults kCommandDefaults[] = {
    {REQ_KIND_PERIODIC, 1000, kNoLimit, kNoLimit, 0, -1}, // period, valid fixes, fixes
    {REQ_KIND_SINGLE_SHOT, 50, 0, 0, 0, 30},              // accuracy, maximum age
    {REQ_KIND_MEAS_SINGLE_SHOT, kNoLimit, 0, 0, 0, -1},   // accuracy
    {REQ_KIND_MEAS_PERIODIC, 1000, 0, 0, 0, -1},          // period
    {REQ_KIND_TIMER, 0, 0, 0, 0, -1},                     // period, timer id
    {REQ_KIND_FACTORY_TEST, 0xFFFF, 2, 1, 10, -1},        // satellite, items, mode, averaging
    {REQ_KIND_QUERY_GPS_DATA, 63, 0, 0, 0, -1},           // data-kind mask
};

// The slot a request's callback belongs to, while the slot still holds that request.
TaskSlot* slotHolding(VnRequest* request)
{
    if (!request)
    {
        return nullptr;
    }
    TaskSlot* slot = static_cast<TaskSlot*>(request->GetUserData());
    // A refusal may have freed the slot and another request may have taken it, so a callback of
    // the earlier request, whose pointer no longer matches, is dropped.
    return slot && slot->request == request ? slot : nullptr;
}

void passResult(VnRequest* request, std::uint32_t word, const void* data)
{
    TaskSlot* slot = slotHolding(request);
    if (slot && slot->resultCallback)
    {
        // word carries the callback's extra value (data kind, engine milliseconds or syncin
        // event), or zero.
        slot->resultCallback(slot, word, data);
    }
}

// The kind's engine request, made by its factory with the slot's parameters; null for a kind
// without one, or when the engine could not allocate it.
VnRequest* makeRequest(const RequestFactories& make, TaskSlot& slot)
{
    const TaskRequestSpec& s = slot.setup;
    // A time-out of -1 becomes 65535 through the unsigned 16-bit conversion.
    const u16 timeout = static_cast<u16>(s.timeout);
    switch (s.kind)
    {
    case REQ_KIND_PERIODIC:
    {
        VnRequest* r = make.periodic(s.p1, &onRequestStatus, &GpsHalMemAlloc, &GpsHalMemFree);
        if (r)
        {
            // Stop criteria are set only on a request the factory made: valid fixes from p2, fixes
            // from p3, plus the set-up's time-out.
            r->SetStopCriteria(s.p2, s.p3, timeout, kStopFlagAll);
        }
        return r;
    }
    case REQ_KIND_SINGLE_SHOT:
        return make.singleShot(timeout, s.p1, static_cast<u16>(s.p2), &onRequestStatus,
                               &GpsHalMemAlloc, &GpsHalMemFree);
    case REQ_KIND_MEAS_SINGLE_SHOT:
        return make.measSingleShot(timeout, s.p1, &onRequestStatus, &onRequestMeas, &GpsHalMemAlloc,
                                   &GpsHalMemFree);
    case REQ_KIND_MEAS_PERIODIC:
        return make.measPeriodic(s.p1, &onRequestStatus, &onRequestMeas, &GpsHalMemAlloc,
                                 &GpsHalMemFree);
    case REQ_KIND_COLLECT_EPH:
        return make.collectEph(&onRequestStatus, &GpsHalMemAlloc, &GpsHalMemFree);
    case REQ_KIND_QUERY_CNTIN:
        return make.queryCntin(&onRequestStatus, &GpsHalMemAlloc, &GpsHalMemFree);
    case REQ_KIND_QUERY_SYNCIN:
        return make.querySyncin(timeout, &onSyncinTime, &onSyncinStatus, &onSyncinPulse,
                                &onRequestStatus, &GpsHalMemAlloc, &GpsHalMemFree);
    case REQ_KIND_TIMER:
        // The factory takes the timer id before the period, the reverse of the p1 and p2 order in
        // the defaults table.
        return make.timer(s.p2, s.p1, &onRequestTimer, &onRequestStatus, &GpsHalMemAlloc,
                          &GpsHalMemFree);
    case REQ_KIND_FACTORY_TEST:
        // p1 and p4 are cut to 16 bits; the default satellite 0xFFFF fits exactly.
        return make.factoryTest(static_cast<u16>(s.p1), s.p2, s.p3, timeout, static_cast<u16>(s.p4),
                                &onRequestStatus, &GpsHalMemAlloc, &GpsHalMemFree);
    case REQ_KIND_QUERY_RQD_ASST:
        return make.queryRqdAsst(&onRequestStatus, &GpsHalMemAlloc, &GpsHalMemFree,
                                 &onRequestAsstData);
    case REQ_KIND_QUERY_GPS_DATA:
        return make.queryGpsData(s.p1, &onRequestStatus, &onRequestGpsData, &GpsHalMemAlloc,
                                 &GpsHalMemFree);
    default:
        // REQ_KIND_BENCHMARKS would also land here, but startTaskRequest handles it before calling
        // this.
        return nullptr;
    }
}

void installRequestCallbacks(VnRequest& request, TaskSlot& slot)
{
    // Every callback is installed whatever the kind; the fix and measurement routes filter by the
    // slot's kind, and passResult drops results when the owner set no result callback.
    request.SetFixCallBack(&onRequestFix);
    request.SetMeasCallBack(&onRequestMeas);
    request.SetNmeaCallBack(&onRequestNmea);
    request.SetReleaseCallBack(&onRequestRelease);
    request.SetFactTestCallBack(&onRequestFactTest);
    request.SetTimerCallBack(&onRequestTimer);
    const u16 nmeaRate = static_cast<u16>(slot.setup.nmeaRate);
    // Zero leaves the engine's own NMEA rate in place.
    if (nmeaRate != 0)
    {
        request.SetNmeaRate(nmeaRate);
    }
    // The user data is the only link from the engine's callbacks back to the slot.
    request.SetUserData(&slot);
}

} // namespace

const RequestFactories& engineRequestFactories()
{
    // Built once on first use; being aggregate initialisation, the order must match the fields of
    // RequestFactories.
    static const RequestFactories factories = {
        &VnRequest::CreatePeriodic,       &VnRequest::CreateSingleShot,
        &VnRequest::CreateMeasSingleShot, &VnRequest::CreateMeasPeriodic,
        &VnRequest::CreateCollectEph,     &VnRequest::CreateQueryCntin,
        &VnRequest::CreateQuerySyncin,    &VnRequest::CreateTimer,
        &VnRequest::CreateFactoryTest,    &VnRequest::CreateQueryRqdAsstData,
        &VnRequest::CreateQueryGpsData,
    };
    return factories;
}

TaskRequestSpec commandDefaults(std::uint32_t kind)
{
    TaskRequestSpec setup = {kind, 0, 0, 0, 0, -1, 0};
    for (const KindDefaults& row : kCommandDefaults)
    {
        // Each kind appears once in the table, so at most one row replaces the zero set-up.
        if (row.kind == kind)
        {
            setup = {kind, row.p1, row.p2, row.p3, row.p4, row.timeout, 0};
        }
    }
    return setup;
}

TaskSlot* newTaskSlot(VnEngine* engine, std::uint32_t kind)
{
    return allocTaskSlot(engine, commandDefaults(kind));
}

void clearTaskSlots(HostContext& context)
{
    for (TaskSlot& slot : context.taskSlots)
    {
        // Only the request pointer is cleared, which frees every slot; the other fields stay until
        // allocTaskSlot resets the slot on reuse.
        slot.request = nullptr;
    }
}

TaskSlot* allocTaskSlot(VnEngine* engine, const TaskRequestSpec& setup)
{
    if (!engine)
    {
        return nullptr;
    }
    HostContext& context = contextOf(engine);
    // Once the context is stopping, no slot is handed out.
    if (context.stopping)
    {
        return nullptr;
    }
    for (TaskSlot& slot : context.taskSlots)
    {
        if (!slot.request)
        {
            // Resetting the whole slot drops the owner and callbacks of its previous use before
            // the new set-up is copied in.
            slot = TaskSlot{};
            slot.setup = setup;
            slot.engine = engine;
            return &slot;
        }
    }
    return nullptr;
}

int startTaskRequest(VnEngine* engine, TaskSlot* slot)
{
    if (!engine || !slot)
    {
        return START_NO_ENGINE;
    }
    HostContext& context = contextOf(engine);
    if (slot->setup.kind == REQ_KIND_BENCHMARKS)
    {
        // Benchmarks run synchronously and set no request, so the slot stays free and no status or
        // release callback follows.
        if (context.runBenchmarks)
        {
            context.runBenchmarks(context);
        }
        else
        {
            runCpuBenchmarks();
        }
        return START_OK;
    }
    const RequestFactories& make =
        context.requestFactories ? *context.requestFactories : engineRequestFactories();
    VnRequest* request = makeRequest(make, *slot);
    if (!request)
    {
        // Keeps the slot free; a factory that failed may already have reported through
        // onRequestStatus with no request, which slotHolding ignores.
        slot->request = nullptr;
        return START_FAILED;
    }
    // Callbacks, user data and the slot's request pointer are all in place before StartRequest, so
    // a callback the engine makes during the start already finds the slot.
    installRequestCallbacks(*request, *slot);
    slot->request = request;
    engine->StartRequest(request);
    return START_OK;
}

TaskSlot* findTaskSlotByOwner(VnEngine* engine, const void* owner)
{
    if (!engine)
    {
        return nullptr;
    }
    for (TaskSlot& slot : contextOf(engine).taskSlots)
    {
        // Only slots with a live request count; a null owner matches slots started without one,
        // such as ephemeris collection.
        if (slot.owner == owner && slot.request)
        {
            return &slot;
        }
    }
    return nullptr;
}

void stopTaskRequest(VnEngine* engine, TaskSlot* slot)
{
    if (engine && slot && slot->request)
    {
        // The slot is not freed here; it frees when the engine reports the release or a
        // non-accepted status.
        engine->StopRequest(slot->request);
    }
}

void stopAllTaskRequests(VnEngine* engine)
{
    if (engine)
    {
        engine->StopAllRequests();
    }
}

void onRequestStatus(VnRequest* request, u32 status)
{
    // A factory that could not allocate reports with no request.
    TaskSlot* slot = slotHolding(request);
    if (!slot)
    {
        return;
    }
    // Any status other than acceptance ends the request, so the slot is freed before the owner
    // hears of it and the owner's callback may already take a new slot.
    if (status != VN_REQ_STATUS_ACCEPTED)
    {
        slot->request = nullptr;
    }
    if (slot->statusCallback)
    {
        slot->statusCallback(slot, status);
    }
}

void onRequestRelease(VnRequest* request)
{
    if (!request)
    {
        return;
    }
    // Unlike slotHolding, this also matches when the request pointer is null, so the owner hears
    // the release of a refused request too.
    TaskSlot* slot = static_cast<TaskSlot*>(request->GetUserData());
    // A refusal freed the slot already; another request in it means this one's owner is gone.
    if (!slot || (slot->request && slot->request != request))
    {
        return;
    }
    if (slot->releaseCallback)
    {
        slot->releaseCallback(slot);
    }
    // Cleared after the owner's callback, so that callback still sees the request it is told
    // about.
    slot->request = nullptr;
}

void onRequestNmea(VnRequest* request, const char* text, i16 length)
{
    TaskSlot* slot = slotHolding(request);
    if (slot && slot->nmeaCallback)
    {
        slot->nmeaCallback(slot, text, length);
    }
}

void onRequestFix(VnRequest* request, const VN_FIX_STATUS* fix)
{
    TaskSlot* slot = slotHolding(request);
    // Because every callback is installed on every request, fixes are passed on only for the fix
    // kinds.
    if (slot && (slot->setup.kind == REQ_KIND_PERIODIC || slot->setup.kind == REQ_KIND_SINGLE_SHOT))
    {
        passResult(request, 0, fix);
    }
}

void onRequestMeas(VnRequest* request, const VnMeasReport* report)
{
    TaskSlot* slot = slotHolding(request);
    if (slot && (slot->setup.kind == REQ_KIND_MEAS_SINGLE_SHOT ||
                 slot->setup.kind == REQ_KIND_MEAS_PERIODIC))
    {
        passResult(request, 0, report);
    }
}

void onRequestFactTest(VnRequest* request, const VnFactTestResult* result)
{
    // Unlike fixes and measurements, these results are passed on whatever the slot's kind.
    passResult(request, 0, result);
}

void onRequestAsstData(VnRequest* request, const VnPeRqdAsstData* record)
{
    passResult(request, 0, record);
}

void onRequestGpsData(VnRequest* request, u32 kind, const void* data)
{
    passResult(request, kind, data);
}

void onRequestTimer(VnRequest* request, u32 engineMs)
{
    passResult(request, engineMs, nullptr);
}

void onSyncinStatus(VnRequest* request, u32 event)
{
    passResult(request, event, nullptr);
}

void onSyncinTime(VnRequest* request, u32 event, const VnGpsTime* time)
{
    TaskSlot* slot = slotHolding(request);
    // Has its own slot callback because it carries a time record rather than a word and a pointer.
    if (!slot || !slot->syncinTimeCallback || !time)
    {
        return;
    }
    VnGpsTime copy = *time; // the engine's record lives only for the call
    slot->syncinTimeCallback(slot, event, &copy);
}

void onSyncinPulse(VnRequest* request, u32 event, f64 chipTime)
{
    TaskSlot* slot = slotHolding(request);
    if (slot && slot->syncinPulseCallback)
    {
        slot->syncinPulseCallback(slot, event, chipTime);
    }
}

} // namespace Navtask
} // namespace Vantrel
