/*
 * Fakes for the main loop tests, all writing their calls as text into one shared journal. FakeHal
 * hands out NV RAM and XEO streams, keeping one "held" stream until it is released or discarded,
 * and serves waitForEvents by popping scripted steps made with event() or throwing(). Starting
 * FakeHal builds a FakeChipset, which records or fails writes. FakeEngine::Create copies the
 * static script and journal into a new engine and exposes it through the static last, and the
 * engine's entry points journal themselves and then run the scripted reactions. RecordingSettings
 * turns settings calls into journal lines.
 */
#include "Navtask/MainLoopFakes.h"

#include "Navtask/Hal/HalException.h"
#include "Navtask/Hal/ReplacingFileStream.h"

namespace LoopFakes
{

void FakeChipset::doWrite(const std::uint8_t* bytes, std::uint32_t length)
{
    // The write is journaled before failWrites is checked, so a failing write still appears in the
    // journal but never in writes.
    journal.push_back("chip write " + std::to_string(length));
    if (failWrites)
    {
        throw Hal::HalException(Hal::HAL_ERROR_WRITE, 5);
    }
    writes.emplace_back(bytes, bytes + length);
}

FakeHal::~FakeHal()
{
    journal.push_back("hal deleted");
}

// Only one stream is held at a time: a reader asked for while one is held gets an empty pointer. A
// file that fails to open also gives an empty pointer and is not held.
IHalManager::InputStream FakeHal::nvRamReader()
{
    journal.push_back("hal nvRamReader");
    if (held)
    {
        return {};
    }
    boost::shared_ptr<std::ifstream> stream(
        new std::ifstream(Hal::toAnsiPath(nvPath), std::ios::binary));
    if (!*stream)
    {
        return {};
    }
    held = stream;
    return stream;
}

IHalManager::OutputStream FakeHal::nvRamWriter()
{
    journal.push_back("hal nvRamWriter");
    if (held)
    {
        return {};
    }
    // The writer is kept apart from held so releaseNvRam can commit it and discardNvRam can
    // discard it.
    writer.reset(new Hal::ReplacingFileStream(nvPath));
    held = writer;
    return writer;
}

// Gives an empty pointer when no xeoFile is set. Otherwise it returns a string stream over a copy
// of that text, held until releaseXeo.
IHalManager::InputStream FakeHal::xeoReader()
{
    journal.push_back("hal xeoReader");
    if (!xeoFile)
    {
        return {};
    }
    boost::shared_ptr<std::istringstream> stream(new std::istringstream(*xeoFile));
    held = stream;
    return stream;
}

void FakeHal::start()
{
    journal.push_back("hal start");
    // onStart runs before started is set, so the hook still sees the HAL as stopped.
    if (onStart)
    {
        onStart();
    }
    started = true;
    if (haveChipset)
    {
        // Each start replaces the chipset with a fresh one on the same journal, so earlier writes
        // are not carried over.
        chipset.reset(new FakeChipset(journal));
    }
}

// Stop keeps the chipset object, but doChipset hands it out only while started.
bool FakeHal::stop()
{
    journal.push_back("hal stop");
    if (onStop)
    {
        onStop();
    }
    started = false;
    return true;
}

void FakeHal::releaseNvRam()
{
    journal.push_back("hal releaseNvRam");
    if (writer)
    {
        writer->commit();
    }
    writer.reset();
    held.reset();
}

void FakeHal::releaseXeo()
{
    journal.push_back("hal releaseXeo");
    held.reset();
}

void FakeHal::discardNvRam()
{
    journal.push_back("hal discardNvRam");
    if (writer)
    {
        writer->discard();
    }
    writer.reset();
    held.reset();
}

void FakeHal::waitForEvents(NAVTASKRL_EVENT& event, std::uint32_t timeoutMs)
{
    // Each wait consumes one scripted step, which fills the event. Once the script is used up,
    // every wait reports VNCTEV_HAL_FATAL_ERROR rather than blocking.
    journal.push_back("hal wait " + std::to_string(timeoutMs));
    if (script.empty())
    {
        journal.push_back("hal script used up");
        event.code = VNCTEV_HAL_FATAL_ERROR;
        return;
    }
    auto next = script.front();
    script.pop_front();
    next(event);
}

// The time argument is ignored; only the code and the byte count reach the journal.
void FakeHal::addTimingSample(std::uint32_t code, std::uint32_t bytes, std::int64_t)
{
    journal.push_back("hal timing " + std::to_string(code) + " " + std::to_string(bytes));
}

boost::shared_ptr<Hal::IChipset> FakeHal::doChipset(const CorePointer&, const Bag&)
{
    return started ? chipset : boost::shared_ptr<FakeChipset>();
}

// journal must be set before Create, which dereferences it. The script is copied into each engine
// at creation, so later edits do not reach a live engine. last is null after Destroy or a failed
// Create.
Journal* FakeEngine::journal = nullptr;
EngineScript FakeEngine::script;
FakeEngine* FakeEngine::last = nullptr;

VnEngine* FakeEngine::Create(VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                             VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite, VnNvReadFunc nvRead,
                             VnNvWriteFunc nvWrite, VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc,
                             VnMemFreeFunc memFree)
{
    FakeEngine* engine = new FakeEngine;
    engine->configure = configure;
    engine->stopped = stopped;
    engine->timeMs = timeMs;
    engine->chipWrite = chipWrite;
    engine->nvRead = nvRead;
    engine->nvWrite = nvWrite;
    engine->xeoRead = xeoRead;
    engine->memAlloc = memAlloc;
    engine->memFree = memFree;
    engine->reactions = script;
    engine->settings.reset(new RecordingSettings(*journal));
    engine->note("Create");
    last = engine;
    return engine;
}

VnEngine* FakeEngine::CreateFails(VnConfigureFunc, VnEngineStoppedFunc, VnTimeMsFunc,
                                  VnChipWriteFunc, VnNvReadFunc, VnNvWriteFunc, VnXeoReadFunc,
                                  VnMemAllocFunc, VnMemFreeFunc)
{
    journal->push_back("engine Create failed");
    last = nullptr;
    return nullptr;
}

// configure runs on first use only. If it returns nonzero, stopped is called with 1 and loaded
// stays false, so the next timer tries configure again.
bool FakeEngine::loadAndRun()
{
    if (!loaded)
    {
        if (configure(this, settings.get()) != 0)
        {
            stopped(this, 1);
            return false;
        }
        loaded = true;
    }
    return true;
}

void FakeEngine::Destroy(VnMemFreeFunc)
{
    // onDestroy runs before the delete while the engine is still valid. Nothing may use the engine
    // after this call returns.
    note("Destroy");
    if (reactions.onDestroy)
    {
        reactions.onDestroy(this);
    }
    last = nullptr;
    delete this;
}

void FakeEngine::TimerExpired()
{
    note("TimerExpired");
    // Reactions to the timer run only once configure has succeeded. The wakeup callback, when set,
    // is called every time with nextWakeMs.
    if (loadAndRun() && reactions.onTimer)
    {
        reactions.onTimer(this);
    }
    if (wakeup)
    {
        wakeup(this, nextWakeMs, 0, 0);
    }
}

void FakeEngine::RxAsicData(const u8* bytes, u16 count)
{
    note("RxAsicData " + std::to_string(count));
    if (reactions.onRx)
    {
        reactions.onRx(this, bytes, count);
    }
}

bool FakeEngine::StopAllRequests()
{
    note("StopAllRequests");
    if (reactions.onStopAll)
    {
        reactions.onStopAll(this);
    }
    // Always reports success, whether or not an onStopAll reaction is set.
    return true;
}

bool FakeEngine::SetPpsSettings(u8 enable, i32 offset, u32 width)
{
    note("SetPpsSettings " + std::to_string(enable) + " " + std::to_string(offset) + " " +
         std::to_string(width));
    return true;
}

void RecordingSettings::note(const char* name, std::initializer_list<std::uint32_t> values)
{
    std::string line = std::string("settings ") + name;
    for (std::uint32_t v : values)
    {
        line += " " + std::to_string(v);
    }
    journal.push_back(line);
}

boost::function<void(NAVTASKRL_EVENT&)> event(std::uint32_t code, const void* data,
                                              std::uint16_t length)
{
    // Copies the pointer, not the bytes it points to, so the data must outlive the step's use in
    // waitForEvents.
    return [=](NAVTASKRL_EVENT& e)
    {
        e.code = code;
        e.data = data;
        e.length = length;
    };
}

boost::function<void(NAVTASKRL_EVENT&)> throwing(boost::function<void()> thrower)
{
    // waitForEvents pops this step before calling it, so the throw still uses up the step.
    return [thrower](NAVTASKRL_EVENT&) { thrower(); };
}

} // namespace LoopFakes
