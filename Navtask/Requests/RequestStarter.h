#pragma once

// The request starter: turns a request description into an engine request in one of the host
// context's task slots, and routes what the engine reports for it to the callbacks of the
// slot's owner. The context is found through the engine's host data.

#include "Navtask/HostContext.h"

#include <VnRequest.h>

namespace Vantrel
{
namespace Navtask
{

// The engine's request factories, one per kind; tests hand in their own.
struct RequestFactories
{
    decltype(&VnRequest::CreatePeriodic) periodic;
    decltype(&VnRequest::CreateSingleShot) singleShot;
    decltype(&VnRequest::CreateMeasSingleShot) measSingleShot;
    decltype(&VnRequest::CreateMeasPeriodic) measPeriodic;
    decltype(&VnRequest::CreateCollectEph) collectEph;
    decltype(&VnRequest::CreateQueryCntin) queryCntin;
    decltype(&VnRequest::CreateQuerySyncin) querySyncin;
    decltype(&VnRequest::CreateTimer) timer;
    decltype(&VnRequest::CreateFactoryTest) factoryTest;
    decltype(&VnRequest::CreateQueryRqdAsstData) queryRqdAsst;
    decltype(&VnRequest::CreateQueryGpsData) queryGpsData;
};

const RequestFactories& engineRequestFactories();

// startTaskRequest results.
enum StartRequestResult : int
{
    START_OK = 0,
    START_NO_ENGINE = -1, // engine or slot missing
    START_FAILED = -2,    // nothing was started; the slot is free
};

// The set-up of a kind with the command defaults; a request time-out of -1 and no NMEA rate.
TaskRequestSpec commandDefaults(std::uint32_t kind);

// A free slot holding the kind's command defaults, or null. The request is not started.
TaskSlot* newTaskSlot(VnEngine* engine, std::uint32_t kind);
void clearTaskSlots(HostContext& context);
// The first free slot with the set-up copied and no callbacks; null while stopping or when all
// slots hold a request.
TaskSlot* allocTaskSlot(VnEngine* engine, const TaskRequestSpec& setup);
int startTaskRequest(VnEngine* engine, TaskSlot* slot);
TaskSlot* findTaskSlotByOwner(VnEngine* engine, const void* owner);
void stopTaskRequest(VnEngine* engine, TaskSlot* slot);
void stopAllTaskRequests(VnEngine* engine);

// The engine's request callbacks; each finds its slot through the request's user data.
void onRequestStatus(VnRequest* request, u32 status);
void onRequestRelease(VnRequest* request);
void onRequestNmea(VnRequest* request, const char* text, i16 length);
void onRequestFix(VnRequest* request, const VN_FIX_STATUS* fix);
void onRequestMeas(VnRequest* request, const VnMeasReport* report);
void onRequestFactTest(VnRequest* request, const VnFactTestResult* result);
void onRequestAsstData(VnRequest* request, const VnPeRqdAsstData* record);
void onRequestGpsData(VnRequest* request, u32 kind, const void* data);
void onRequestTimer(VnRequest* request, u32 engineMs);
void onSyncinTime(VnRequest* request, u32 event, const VnGpsTime* time);
void onSyncinStatus(VnRequest* request, u32 event);
void onSyncinPulse(VnRequest* request, u32 event, f64 chipTime);

} // namespace Navtask
} // namespace Vantrel
