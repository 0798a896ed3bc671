/*
 * Connects engine requests to named NMEA processors of the HAL through the listener table kept in
 * the host context, where an entry with an empty name is free. A caller takes an entry with
 * allocListener, makes it a task slot's owner with attachListener and starts the request through
 * startListenedRequest. The slot callbacks then create the processor when the engine accepts the
 * request, feed it NMEA text and fixes, and release it together with the entry when the engine
 * releases the request. Every HAL call is wrapped, so a HalException is logged and stops there.
 */
#include "Navtask/Requests/RequestListeners.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/HalException.h"
#include "Navtask/HalControl.h"
#include "Navtask/HostCallbacks.h"
#include "Navtask/Requests/RequestStarter.h"
#include "Navtask/VnlText.h"

#include <cstring>

namespace Vantrel
{
namespace Navtask
{

namespace
{

const char kNoListenerProcessor[] = "Request listener could not be created\n";

void logHalFailure(const Hal::HalException& e)
{
    logLine(navtaskLog(), LogLevel::failure, [&](std::wostream& line) { line << e.what(); });
}

// Runs use on the processor the HAL returns for id; a HalException from the lookup or from use is
// logged and swallowed, so the NMEA and fix bridges always return normally.
template <typename Use> void withProcessor(IHalManager& hal, std::uint32_t id, Use use)
{
    try
    {
        use(*hal.nmeaProcessor(id));
    }
    catch (const Hal::HalException& e)
    {
        logHalFailure(e);
    }
}

// Valid only for slots set up by attachListener, whose owner is a RequestListener entry.
RequestListener& listenerOf(TaskSlot* slot)
{
    return *static_cast<RequestListener*>(slot->owner);
}

IHalManager& halOfSlot(TaskSlot* slot)
{
    return halOf(contextOf(slot->engine));
}

// The processor is made once, on acceptance: a later refusal status must not make a second
// one over the first.
void listenerStatus(TaskSlot* slot, std::uint32_t status)
{
    RequestListener& listener = listenerOf(slot);
    if (status != VN_REQ_STATUS_ACCEPTED || listener.processorId != kNoProcessor)
    {
        return;
    }
    // When creation fails the id stays kNoProcessor, so NMEA text and fixes are dropped and a
    // later accepted status tries again.
    listener.processorId = nmeaProcessorCreate(halOfSlot(slot), listener.name);
    if (listener.processorId == kNoProcessor)
    {
        writeVnlText(kNoListenerProcessor);
    }
}

void listenerNmea(TaskSlot* slot, const char* text, std::int16_t length)
{
    RequestListener& listener = listenerOf(slot);
    // Non-positive lengths are dropped, which also keeps the cast to an unsigned 16-bit length
    // exact.
    if (listener.processorId != kNoProcessor && length > 0)
    {
        nmeaProcessorNmea(halOfSlot(slot), static_cast<std::uint32_t>(listener.processorId), text,
                          static_cast<std::uint16_t>(length));
    }
}

void listenerFix(TaskSlot* slot, std::uint32_t, const void* fix)
{
    RequestListener& listener = listenerOf(slot);
    // The word argument is unused; onRequestFix passes a fix here only for periodic and
    // single-shot requests.
    if (listener.processorId != kNoProcessor && fix)
    {
        nmeaProcessorFix(halOfSlot(slot), static_cast<std::uint32_t>(listener.processorId),
                         *static_cast<const VN_FIX_STATUS*>(fix));
    }
}

// Factory-test results have no destination in the control task.
void listenerDropsResult(TaskSlot*, std::uint32_t, const void*) {}

void listenerRelease(TaskSlot* slot)
{
    RequestListener& listener = listenerOf(slot);
    if (listener.processorId != kNoProcessor)
    {
        // The processor is released before the entry is emptied, because the id is lost once
        // freeListener runs.
        nmeaProcessorRelease(halOfSlot(slot), static_cast<std::uint32_t>(listener.processorId));
    }
    // Emptying the entry makes it available to allocListener again.
    freeListener(listener);
}

} // namespace

// An empty name is what marks an entry free; allocListener and findListener both depend on it.
void freeListener(RequestListener& listener)
{
    listener.processorId = kNoProcessor;
    listener.name[0] = '\0';
}

void clearListeners(HostContext& context)
{
    for (RequestListener& listener : context.listeners)
    {
        freeListener(listener);
    }
}

RequestListener* allocListener(HostContext& context, const char* name)
{
    if (!name || !*name)
    {
        return nullptr; // an empty name would leave the entry free
    }
    for (RequestListener& listener : context.listeners)
    {
        if (listener.name[0] == '\0')
        {
            // strncpy leaves a name unterminated when it fills the copied length, so the last
            // character is set explicitly and a longer name is cut short. Duplicate names are not
            // refused; findListener then returns the first.
            std::strncpy(listener.name, name, kListenerNameSize - 1);
            listener.name[kListenerNameSize - 1] = '\0';
            listener.processorId = kNoProcessor;
            return &listener;
        }
    }
    return nullptr;
}

RequestListener* findListener(HostContext& context, const char* name)
{
    // An empty name is refused because every free entry has an empty name and would match.
    if (!name || !*name)
    {
        return nullptr;
    }
    for (RequestListener& listener : context.listeners)
    {
        if (std::strcmp(listener.name, name) == 0)
        {
            return &listener;
        }
    }
    return nullptr;
}

void attachListener(TaskSlot& slot, RequestListener& listener)
{
    slot.owner = &listener;
    slot.statusCallback = &listenerStatus;
    slot.nmeaCallback = &listenerNmea;
    slot.releaseCallback = &listenerRelease;
    // Other kinds keep the null result callback left by allocTaskSlot, so passResult drops their
    // measurements, data and timer ticks.
    if (slot.setup.kind == REQ_KIND_PERIODIC || slot.setup.kind == REQ_KIND_SINGLE_SHOT)
    {
        slot.resultCallback = &listenerFix;
    }
    else if (slot.setup.kind == REQ_KIND_FACTORY_TEST)
    {
        slot.resultCallback = &listenerDropsResult;
    }
}

int startListenedRequest(VnEngine* engine, TaskSlot* slot, RequestListener& listener)
{
    int result = startTaskRequest(engine, slot);
    // Benchmarks run inside startTaskRequest without an engine request, and a failed start leaves
    // none, so in both cases no release callback will ever free the listener.
    if (result != START_OK || slot->setup.kind == REQ_KIND_BENCHMARKS)
    {
        freeListener(listener);
    }
    return result;
}

std::int32_t nmeaProcessorCreate(IHalManager& hal, const char* name)
{
    try
    {
        return static_cast<std::int32_t>(hal.createNmeaProcessor(name));
    }
    catch (const Hal::HalException& e)
    {
        logHalFailure(e);
        return kNoProcessor;
    }
}

void nmeaProcessorNmea(IHalManager& hal, std::uint32_t id, const char* text, std::uint16_t length)
{
    withProcessor(hal, id, [&](INmeaProcessor& processor) { processor.onNmea(text, length); });
}

void nmeaProcessorFix(IHalManager& hal, std::uint32_t id, const VN_FIX_STATUS& fix)
{
    withProcessor(hal, id, [&](INmeaProcessor& processor) { processor.onFixStatus(fix); });
}

void nmeaProcessorRelease(IHalManager& hal, std::uint32_t id)
{
    try
    {
        // A failed release is only logged; listenerRelease frees the entry regardless.
        hal.releaseNmeaProcessor(id);
    }
    catch (const Hal::HalException& e)
    {
        logHalFailure(e);
    }
}

} // namespace Navtask
} // namespace Vantrel
