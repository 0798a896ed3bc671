#pragma once

// Doubles for the HAL manager's tests: a chipset that hands over scripted buffers and records
// its activations, a factory that makes it (and storage streams on given paths), a wake-up
// timer that records its arguments, and a pump of the calling thread's window messages.

#include "Navtask/Hal/HalManager.h"
#include "Navtask/Hal/IActiveVnlInteractor.h"
#include "Navtask/Hal/IChipset.h"
#include "Navtask/Hal/IHalFactory.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace VnTest
{

typedef std::vector<std::uint8_t> Bytes;

class ScriptedChipset : public Vantrel::Navtask::Hal::IChipset,
                        public Vantrel::Navtask::IActiveVnlInteractor
{
public:
    // steps: where "activate", "deactivate" and "destroyed" are noted, shared by its makers.
    explicit ScriptedChipset(std::vector<std::string>& steps);
    ~ScriptedChipset() override;

    // Queues a buffer for the next doRead and sets the data-ready event.
    void deliver(const Bytes& bytes);

    Buffer currentBuffer() override { return current; }
    std::uint32_t lastReadSize() override
    {
        return current ? static_cast<std::uint32_t>(current->size()) : 0;
    }
    HANDLE dataReadyEvent() override { return ready; }

    void activate(const boost::shared_ptr<Vantrel::Navtask::IPropertyBag>& bag,
                  const boost::shared_ptr<NAVTASKRL_EVENT>& eventRecord) override;
    void deactivate() override;

    boost::shared_ptr<NAVTASKRL_EVENT> activatedWith;
    bool deactivateFails = false;

protected:
    void doReadInto(std::uint8_t*, std::uint32_t) override {}
    bool doReadWaiting() override;
    void doWrite(const std::uint8_t*, std::uint32_t) override {}
    void doSetPinHigh(Vantrel::Navtask::Hal::GpioPinId) override {}
    void doSetPinLow(Vantrel::Navtask::Hal::GpioPinId) override {}
    void doNotifyDriver() override {}

private:
    std::vector<std::string>& steps;
    std::deque<Bytes> queued;
    Buffer current;
    HANDLE ready;
};

class FakeHalFactory : public Vantrel::Navtask::IHalFactory
{
public:
    std::vector<std::string> steps;
    std::vector<boost::shared_ptr<ScriptedChipset>> made;
    std::wstring nvPath;
    std::wstring xeoPath;
    int nvReaders = 0;
    int nvWriters = 0;
    int xeoReaders = 0;

protected:
    boost::shared_ptr<Vantrel::Navtask::Hal::IChipset> doChipset(const CorePointer&,
                                                                 const Bag&) override;
    InputStream doNvRamReader(const Bag&) override;
    OutputStream doNvRamWriter(const Bag&) override;
    InputStream doXeoReader(const Bag&) override;
};

// Arms the real timer (with realDelayMs in place of the asked delay when that is set) and
// records every call.
struct RecordingWakeTimer
{
    struct Armed
    {
        std::uint32_t delayMs;
        std::uint32_t resolutionMs;
    };

    Vantrel::Navtask::WakeTimer seam();

    std::vector<Armed> armed;
    std::vector<std::uint32_t> killed;
    HANDLE lastEvent = nullptr;
    std::uint32_t realDelayMs = 0;
    // Fails the next arm (returns 0).
    bool failNext = false;
    // Sets the timer's event as the timer is killed: it fired just too late.
    bool firesLate = false;
};

// Dispatches what the calling thread's queue holds for about ms milliseconds.
void pumpMessagesFor(DWORD ms);

// A process-wide name registered by the tests (the same names as the control task's).
UINT commandMessage(const wchar_t* name);

} // namespace VnTest
