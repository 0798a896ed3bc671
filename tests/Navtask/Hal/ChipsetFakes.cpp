/*
 * ChipPort stands in for a GPS port that behaves as a chip. Every pin request, write and read
 * passes through record, which appends it to one timeline under the mutex. Written bytes collect
 * in sinceQuery; when their tail matches CHIP_QUERY the buffer is cleared and, if answering,
 * chipAnswer(id) is queued in the configured pieces. Each serial set-up override stores what it
 * was given and returns through setUp, which counts the call and fails only the one named by
 * failSetUp. FakePinDriver records each pin call as a short string and reports antennaPin on
 * reads.
 */
#include "tests/Navtask/Hal/ChipsetFakes.h"

#include "Navtask/Hal/ChipQuery.h"
#include "Navtask/Hal/GpsDeviceDriver.h"

#include <algorithm>
#include <cstring>

namespace VnTest
{

using Vantrel::Navtask::Hal::CHIP_QUERY;
using Vantrel::Navtask::Hal::GpioPinId;
using Vantrel::Navtask::Hal::GpioSetPinRecord;

double nowMs()
{
    // Counts divided by frequency give seconds: 3,000,000 counts at 1,000,000 per second give 3000
    // ms.
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

Bytes chipAnswer(std::uint32_t id)
{
    // The id goes in low byte first: 0x200D87F1 fills bytes 5 to 8 with F1 87 0D 20.
    return Bytes{0xFE,
                 0x00,
                 0xFD,
                 0xC0,
                 0x00,
                 static_cast<std::uint8_t>(id),
                 static_cast<std::uint8_t>(id >> 8),
                 static_cast<std::uint8_t>(id >> 16),
                 static_cast<std::uint8_t>(id >> 24),
                 0xFC};
}

void ChipPort::answerWith(std::uint32_t chipId, const std::vector<std::size_t>& answerPieces)
{
    // Write reads answering, id and pieces under the same mutex, possibly from another thread.
    std::lock_guard<std::mutex> held(mutex);
    answering = true;
    id = chipId;
    pieces = answerPieces;
}

void ChipPort::keepSending(DWORD pauseMs)
{
    // The pause is stored before the atomic flag, so a reader that sees chatty already sees its
    // pause.
    chattyPauseMs = pauseMs;
    chatty = true;
}

std::vector<ChipPort::Event> ChipPort::events()
{
    std::lock_guard<std::mutex> held(mutex);
    // A copy is returned, so callers can walk it while other threads keep recording.
    return timeline;
}

Bytes ChipPort::bytesWritten()
{
    Bytes all;
    // Write events are joined in timeline order, however they were split.
    for (const Event& event : events())
    {
        if (event.kind == Event::write)
        {
            all.insert(all.end(), event.bytes.begin(), event.bytes.end());
        }
    }
    return all;
}

void ChipPort::record(Event event)
{
    // The stamps are taken before locking, so entries from different threads may not be in
    // strictly rising ms.
    event.ms = nowMs();
    event.thread = GetCurrentThreadId();
    std::lock_guard<std::mutex> held(mutex);
    timeline.push_back(event);
}

BOOL ChipPort::IoControl(DWORD code, const void* in, DWORD inBytes, void*, DWORD)
{
    // A request that is not a set-pin of the right size is still recorded, with both fields 0xFF,
    // and still succeeds.
    GpioSetPinRecord pin = {0xFF, 0xFF};
    if (code == Vantrel::Navtask::Hal::IOCTL_GPIO_SET_PIN && inBytes == sizeof pin)
    {
        std::memcpy(&pin, in, sizeof pin);
    }
    record(Event{Event::pinRequest, 0, 0, pin.pinId, pin.value, Bytes()});
    return TRUE;
}

BOOL ChipPort::Read(void* buffer, DWORD bytes, DWORD* read)
{
    BOOL done = TRUE;
    if (chatty)
    {
        // Not even a Sleep(0) without a pause: on a busy machine each yield can take
        // milliseconds, and the fast chip would meet the drain's time limit before its byte limit.
        if (chattyPauseMs > 0)
        {
            Sleep(chattyPauseMs);
        }
        // Chatty mode fills the whole buffer every time, never sending less.
        std::memset(buffer, 0x55, bytes);
        *read = bytes;
    }
    else
    {
        done = FakeGpsPort::Read(buffer, bytes, read);
    }
    const auto* first = static_cast<const std::uint8_t*>(buffer);
    // A failed read is recorded with no bytes.
    record(Event{Event::read, 0, 0, 0, 0, Bytes(first, first + (done ? *read : 0))});
    return done;
}

BOOL ChipPort::Write(const void* bytes, DWORD count, DWORD* written)
{
    const BOOL done = FakeGpsPort::Write(bytes, count, written);
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    const Bytes taken(first, first + (done ? *written : 0));
    record(Event{Event::write, 0, 0, 0, 0, taken});
    std::lock_guard<std::mutex> held(mutex);
    sinceQuery.insert(sinceQuery.end(), taken.begin(), taken.end());
    // Only the tail is compared, so a query split across writes, or preceded by other bytes, still
    // matches.
    const Bytes query(std::begin(CHIP_QUERY), std::end(CHIP_QUERY));
    if (sinceQuery.size() < query.size() ||
        !std::equal(query.begin(), query.end(), sinceQuery.end() - query.size()))
    {
        return done;
    }
    // The buffer is cleared even when silent, so the next query has to be written whole again.
    sinceQuery.clear();
    if (!answering)
    {
        return done;
    }
    const Bytes answer = chipAnswer(id);
    std::size_t at = 0;
    // Each piece becomes its own queued chunk: pieces {3, 4} of the 10-byte answer queue 3, then
    // 4, then the remaining 3.
    for (std::size_t piece : pieces)
    {
        queueBytes(Bytes(answer.begin() + at, answer.begin() + at + piece));
        at += piece;
    }
    if (at < answer.size())
    {
        queueBytes(Bytes(answer.begin() + at, answer.end()));
    }
    return done;
}

BOOL ChipPort::setUp(const char* call)
{
    // The count rises on every set-up call, whether it fails or not.
    ++setUpCalls;
    if (failing != call)
    {
        return TRUE;
    }
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
}

BOOL ChipPort::GetCommState(DCB* dcb)
{
    *dcb = state;
    // The stored state is returned with DCBlength set, whatever length was stored.
    dcb->DCBlength = sizeof *dcb;
    return setUp("GetCommState");
}

BOOL ChipPort::SetCommState(DCB* dcb)
{
    state = *dcb;
    return setUp("SetCommState");
}

BOOL ChipPort::SetupComm(DWORD in, DWORD out)
{
    inQueue = in;
    outQueue = out;
    return setUp("SetupComm");
}

BOOL ChipPort::PurgeComm(DWORD flags)
{
    purgeFlags = flags;
    return setUp("PurgeComm");
}

BOOL ChipPort::SetCommTimeouts(COMMTIMEOUTS* t)
{
    timeouts = *t;
    return setUp("SetCommTimeouts");
}

BOOL ChipPort::EscapeCommFunction(DWORD function)
{
    escape = function;
    return setUp("EscapeCommFunction");
}

BOOL ChipPort::GetCommProperties(COMMPROP* properties)
{
    *properties = COMMPROP{};
    properties->wPacketLength = sizeof *properties;
    properties->dwMaxTxQueue = 0x2000;
    properties->dwMaxBaud = BAUD_USER;
    return setUp("GetCommProperties");
}

bool FakePinDriver::readPin(GpioPinId pin, std::uint8_t* state)
{
    calls.push_back("read " + std::to_string(pin));
    // With readPinAnswers false, state is left untouched and the read reports failure.
    if (readPinAnswers)
    {
        *state = antennaPin;
    }
    return readPinAnswers;
}

bool FakePinDriver::setPinHigh(GpioPinId pin)
{
    calls.push_back("high " + std::to_string(pin));
    return false; // the chipset does not look
}

bool FakePinDriver::setPinLow(GpioPinId pin)
{
    calls.push_back("low " + std::to_string(pin));
    return false;
}

bool FakePinDriver::notify()
{
    ++notifications;
    return true;
}

} // namespace VnTest
