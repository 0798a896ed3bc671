/*
 * Supplies the test doubles for the HAL manager's tests. A scripted chipset queues buffers through
 * deliver and hands them over one at a time through doReadWaiting. It signals an auto-reset event
 * whenever a buffer is waiting, and notes its activation, deactivation and destruction in a step
 * list that the factory owns. The factory makes a new chipset on each request and counts the
 * storage streams it opens on its two paths. The wake-up timer seam wraps the multimedia timer
 * with recording and fault switches, and pumpMessagesFor drains the calling thread's message
 * queue.
 */
#include "tests/Navtask/Hal/HalManagerFakes.h"

#include "Navtask/Hal/IHalFactory.h"

#include <boost/make_shared.hpp>

#include <mmsystem.h>

namespace VnTest
{

using namespace Vantrel::Navtask;

// The event is auto-reset and starts unsignalled, so each SetEvent wakes a single wait. Because
// steps is a reference, the vector must outlive the chipset.
ScriptedChipset::ScriptedChipset(std::vector<std::string>& steps)
    : steps(steps), ready(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
}

ScriptedChipset::~ScriptedChipset()
{
    // Noting destruction lets a test see when the last shared owner let go.
    steps.push_back("destroyed");
    CloseHandle(ready);
}

void ScriptedChipset::deliver(const Bytes& bytes)
{
    queued.push_back(bytes);
    SetEvent(ready);
}

bool ScriptedChipset::doReadWaiting()
{
    // When the queue is empty, current is cleared so that lastReadSize reports 0 and currentBuffer
    // is null.
    if (queued.empty())
    {
        current.reset();
        return false;
    }
    // The front buffer is copied into a new shared buffer, so what is handed out stays valid after
    // the queue pops it.
    current = boost::make_shared<Bytes>(queued.front());
    queued.pop_front();
    // Two deliver calls set the auto-reset event only once, and the wait that led here consumed
    // it, so it is set again to let the next wait take the next buffer.
    if (!queued.empty())
    {
        SetEvent(ready);
    }
    return true;
}

void ScriptedChipset::activate(const boost::shared_ptr<Vantrel::Navtask::IPropertyBag>&,
                               const boost::shared_ptr<NAVTASKRL_EVENT>& eventRecord)
{
    activatedWith = eventRecord;
    steps.push_back("activate");
}

void ScriptedChipset::deactivate()
{
    steps.push_back("deactivate");
    // The step is noted before the throw, so a failing deactivation still shows up in steps.
    if (deactivateFails)
    {
        throw std::runtime_error("pin request failed");
    }
}

boost::shared_ptr<Hal::IChipset> FakeHalFactory::doChipset(const CorePointer&, const Bag&)
{
    // The chipset is kept in made so that the test and the HAL share it, and it records into the
    // factory's own steps.
    made.push_back(boost::make_shared<ScriptedChipset>(steps));
    return made.back();
}

IHalFactory::InputStream FakeHalFactory::doNvRamReader(const Bag&)
{
    // The count goes up even when the file is missing and the stream comes back empty.
    ++nvReaders;
    return Hal::openStoredFileForReading(nvPath);
}

IHalFactory::OutputStream FakeHalFactory::doNvRamWriter(const Bag&)
{
    ++nvWriters;
    return Hal::openStoredFileForWriting(nvPath);
}

IHalFactory::InputStream FakeHalFactory::doXeoReader(const Bag&)
{
    ++xeoReaders;
    return Hal::openStoredFileForReading(xeoPath);
}

WakeTimer RecordingWakeTimer::seam()
{
    WakeTimer timer;
    // The lambdas capture this, so the RecordingWakeTimer must outlive every copy of the returned
    // WakeTimer.
    timer.arm = [this](std::uint32_t delayMs, std::uint32_t resolutionMs, HANDLE event)
    {
        armed.push_back(Armed{delayMs, resolutionMs});
        lastEvent = event;
        // failNext is a one-shot switch: the call is still recorded, but 0 comes back as the id
        // and no timer is armed.
        if (failNext)
        {
            failNext = false;
            return 0u;
        }
        // For example, if 5000 is asked with realDelayMs 30, armed records 5000 but the real timer
        // fires after 30 ms.
        const std::uint32_t delay = realDelayMs != 0 ? realDelayMs : delayMs;
        // With TIME_CALLBACK_EVENT_SET, the callback argument is the event handle, and the timer
        // sets that event once when it fires.
        return static_cast<std::uint32_t>(timeSetEvent(delay, resolutionMs,
                                                       reinterpret_cast<LPTIMECALLBACK>(event), 0,
                                                       TIME_ONESHOT | TIME_CALLBACK_EVENT_SET));
    };
    timer.kill = [this](std::uint32_t id)
    {
        killed.push_back(id);
        timeKillEvent(id);
        // This sets the event after the kill, as if the timer had fired just before it was killed.
        if (firesLate)
        {
            SetEvent(lastEvent);
        }
    };
    return timer;
}

void pumpMessagesFor(DWORD ms)
{
    // Unsigned tick subtraction keeps the elapsed time right across a wraparound of GetTickCount.
    const DWORD began = GetTickCount();
    do
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            DispatchMessageW(&message);
        }
        // The loop blocks for up to 10 ms for new input so it does not spin; the do loop drains
        // the queue at least once, even when ms is 0.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - began < ms);
}

UINT commandMessage(const wchar_t* name)
{
    // Every process that registers the same name gets the same message id, which is how commands
    // from other processes match.
    return RegisterWindowMessageW(name);
}

} // namespace VnTest
