/*
 * Scripted doubles for the read-strategy tests. FakeGpsPort serves queued read and write steps in
 * order under one mutex, so a test thread can script while a reader thread reads. It records each
 * read's room, each write's bytes, the flushes and the mask changes for later checks. FakeChipset
 * sends its data path to the strategy pointer when one is set and counts driver notifications, and
 * RecordingBufferManager copies each released buffer in hand-over order. FakeGpsCore fires its
 * evaluation signal on demand, and CapturedLogs reconfigures the process-wide logging kit for as
 * long as it lives.
 */
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include "Navtask/Hal/HalException.h"
#include "standins/logkit/Kit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace VnTest
{

using Vantrel::Navtask::Hal::HalException;
using Vantrel::Navtask::Hal::ReadBuffer;

Bytes pattern(std::size_t count, std::size_t start)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        // The pattern wraps at 251, so pattern(3, 250) gives 250, 0, 1; start lets a later chunk
        // continue an earlier one.
        bytes[i] = static_cast<std::uint8_t>((start + i) % 251);
    }
    return bytes;
}

void FakeGpsPort::queueBytes(const Bytes& bytes)
{
    std::lock_guard<std::mutex> held(mutex);
    reads.push_back(ReadStep{bytes, 0});
}

void FakeGpsPort::queueReadError(DWORD error)
{
    std::lock_guard<std::mutex> held(mutex);
    reads.push_back(ReadStep{Bytes(), error});
}

void FakeGpsPort::queueWrite(DWORD accept, DWORD error)
{
    std::lock_guard<std::mutex> held(mutex);
    writeSteps.push_back(WriteStep{accept, error});
}

void FakeGpsPort::queueCommEvent(DWORD mask)
{
    {
        std::lock_guard<std::mutex> held(mutex);
        commEvents.push_back(mask);
    }
    // Notified after the lock is released, so a woken WaitCommEvent can take the lock at once.
    commEvent.notify_all();
}

void FakeGpsPort::setLineErrors(DWORD errors, DWORD inQueue, DWORD outQueue)
{
    std::lock_guard<std::mutex> held(mutex);
    lineErrors = errors;
    lineStatus.cbInQue = inQueue;
    lineStatus.cbOutQue = outQueue;
}

std::vector<DWORD> FakeGpsPort::readRooms()
{
    std::lock_guard<std::mutex> held(mutex);
    return rooms;
}

std::vector<Bytes> FakeGpsPort::writes()
{
    std::lock_guard<std::mutex> held(mutex);
    return written;
}

int FakeGpsPort::flushCount()
{
    std::lock_guard<std::mutex> held(mutex);
    return flushes;
}

int FakeGpsPort::commMaskCount()
{
    std::lock_guard<std::mutex> held(mutex);
    return maskChanges;
}

bool FakeGpsPort::readsPending()
{
    std::lock_guard<std::mutex> held(mutex);
    return !reads.empty();
}

BOOL FakeGpsPort::Read(void* buffer, DWORD bytes, DWORD* read)
{
    *read = 0;
    std::unique_lock<std::mutex> held(mutex);
    // Every call is recorded, including calls that fail or find nothing.
    rooms.push_back(bytes);
    // Queued steps are always served before the never-silent bytes.
    if (reads.empty() && neverSilent)
    {
        // A byte a millisecond: slow enough to keep what the test records small.
        held.unlock();
        // The lock is released before sleeping, so scripting and inspecting calls are not held up
        // for the sleep.
        Sleep(1);
        // A zero-byte room gets nothing but the call still succeeds.
        if (bytes > 0)
        {
            *static_cast<std::uint8_t*>(buffer) = 0x55;
            *read = 1;
        }
        return TRUE;
    }
    if (reads.empty())
    {
        held.unlock();
        // Returns TRUE with 0 bytes after the idle time, as a port time-out does.
        Sleep(idleReadMs);
        return TRUE;
    }
    ReadStep& step = reads.front();
    if (step.error != 0)
    {
        const DWORD error = step.error;
        // The failing step is consumed, so the same error is served only once; *read stays 0.
        reads.pop_front();
        SetLastError(error);
        return FALSE;
    }
    // Partial take: a 100-byte step read with room 80 copies 80 and leaves 20 at the front for the
    // next read.
    const DWORD taken = std::min<DWORD>(bytes, static_cast<DWORD>(step.bytes.size()));
    std::memcpy(buffer, step.bytes.data(), taken);
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + taken);
    if (step.bytes.empty())
    {
        reads.pop_front();
    }
    *read = taken;
    return TRUE;
}

BOOL FakeGpsPort::Write(const void* bytes, DWORD count, DWORD* writtenCount)
{
    std::lock_guard<std::mutex> held(mutex);
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    // The whole offer is recorded before the script is consulted, so writes() shows what was
    // offered, not what was accepted.
    written.push_back(Bytes(first, first + count));
    *writtenCount = count;
    if (writeSteps.empty())
    {
        // Unscripted writes accept everything.
        return TRUE;
    }
    // The step is consumed whether it fails or accepts. With accept 10, an offer of 30 reports 10
    // written.
    const WriteStep step = writeSteps.front();
    writeSteps.pop_front();
    if (step.error != 0)
    {
        *writtenCount = 0;
        SetLastError(step.error);
        return FALSE;
    }
    *writtenCount = std::min(count, step.accept);
    return TRUE;
}

BOOL FakeGpsPort::Flush()
{
    std::lock_guard<std::mutex> held(mutex);
    ++flushes;
    return TRUE;
}

BOOL FakeGpsPort::WaitCommEvent(DWORD* mask)
{
    std::unique_lock<std::mutex> held(mutex);
    // Snapshot of the mask changes: any SetCommMask after this point wakes the wait even with no
    // event queued.
    const int changes = maskChanges;
    commEvent.wait(held, [&] { return !commEvents.empty() || maskChanges != changes; });
    *mask = 0;
    // The mask stays 0 when the wake came from a mask change.
    if (!commEvents.empty())
    {
        *mask = commEvents.front();
        commEvents.pop_front();
    }
    return TRUE;
}

BOOL FakeGpsPort::SetCommMask(DWORD)
{
    {
        std::lock_guard<std::mutex> held(mutex);
        ++maskChanges;
    }
    commEvent.notify_all();
    return TRUE;
}

BOOL FakeGpsPort::ClearCommError(DWORD* errors, COMSTAT* status)
{
    // Reports the values last set by setLineErrors, on every call.
    std::lock_guard<std::mutex> held(mutex);
    *errors = lineErrors;
    *status = lineStatus;
    return TRUE;
}

// Auto-reset and initially unsignalled; dataReadyEvent returns it only while no strategy is set.
FakeChipset::FakeChipset() : ownEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

FakeChipset::~FakeChipset()
{
    CloseHandle(ownEvent);
}

FakeChipset::Buffer FakeChipset::currentBuffer()
{
    // Returns an empty Buffer while no strategy is set.
    return strategy != nullptr ? strategy->dataBuffer() : Buffer();
}

HANDLE FakeChipset::dataReadyEvent()
{
    return strategy != nullptr ? strategy->dataEvent() : ownEvent;
}

bool FakeChipset::doReadWaiting()
{
    return strategy != nullptr ? strategy->doRead() : false;
}

void FakeChipset::doWrite(const std::uint8_t* bytes, std::uint32_t length)
{
    // Recorded before forwarding, so a strategy write that throws still leaves the record.
    chipWrites.push_back(Bytes(bytes, bytes + length));
    if (strategy != nullptr)
    {
        strategy->write(bytes, length);
    }
}

std::uint32_t FakeChipset::takePendingCode()
{
    // The probe goes through notifyDriver. If nothing is thrown, the count is put back so the
    // probe does not count as a notification.
    const int before = notifications;
    try
    {
        notifyDriver();
    }
    catch (const HalException& failure)
    {
        return failure.code();
    }
    notifications = before;
    return 0;
}

ReadBuffer RecordingBufferManager::getBuffer()
{
    // A fresh buffer of size bytes for each call; size can be changed between calls.
    return ReadBuffer(new Bytes(size));
}

void RecordingBufferManager::releaseBuffer(const ReadBuffer& buffer)
{
    // Throws before the lock and the record, so a failing release hands nothing over.
    if (releaseThrows)
    {
        throw std::runtime_error("no room for the buffer");
    }
    std::lock_guard<std::mutex> held(mutex);
    // Keeps the buffer's contents as they are at release.
    buffers.push_back(*buffer);
}

std::vector<Bytes> RecordingBufferManager::handedOver()
{
    std::lock_guard<std::mutex> held(mutex);
    return buffers;
}

Bytes RecordingBufferManager::joined()
{
    Bytes all;
    for (const Bytes& buffer : handedOver())
    {
        // Hand-over order is kept, so the result is the byte stream in the order it was read.
        all.insert(all.end(), buffer.begin(), buffer.end());
    }
    return all;
}

Vantrel::SignalConnection FakeGpsCore::connect(const boost::shared_ptr<EvaluateSlot>& slot,
                                               std::int32_t priority)
{
    return signal.connect(slot, priority);
}

void FakeGpsCore::addHandler(HANDLE handle, const Handler& handler)
{
    // emplace keeps the first handler when the handle is already present.
    handlers.emplace(handle, handler);
}

void FakeGpsCore::removeHandler(HANDLE handle)
{
    handlers.erase(handle);
}

void FakeGpsCore::evaluate()
{
    signal();
}

CapturedLogs::CapturedLogs(std::initializer_list<const char*> channels, std::uint32_t level)
{
    Vantrel::Logging::Kit& kit = Vantrel::Logging::Kit::instance();
    // Reset first so an earlier configuration does not carry over. Every channel is then switched
    // off, so only the named ones reach the capture.
    kit.reset();
    kit.setLevel("*", Vantrel::Logging::levelOff);
    for (const char* channel : channels)
    {
        kit.setLevel(channel, level);
        kit.addDestination(channel, 100, capture.destination());
    }
    kit.endStartupCache();
}

CapturedLogs::~CapturedLogs()
{
    // Resets the kit so later tests start from an unconfigured logging kit.
    Vantrel::Logging::Kit::instance().reset();
}

int CapturedLogs::count(const std::wstring& start) const
{
    int found = 0;
    for (const std::wstring& line : lines())
    {
        // Prefix match: a line shorter than start never matches.
        found += line.compare(0, start.size(), start) == 0 ? 1 : 0;
    }
    return found;
}

} // namespace VnTest
