/*
 * Puts four static replacements into the table returned by DeviceIo::calls() for as long as a
 * PendingDeviceFake lives, and restores the saved table in the destructor. The statics reach the
 * instance through the file-level active pointer. They share its mutex with the test-side queries,
 * because the code under test calls them from its own thread. ioControl keeps each overlapped
 * request in pending, keyed by control code. complete fills in a value and sets the request's
 * event; overlappedResult then hands out the byte count and drops the entry, while cancel drops
 * the entry and sets the event.
 */
#include "tests/Navwarden/PendingDeviceFake.h"

#include "Navtask/Hal/GpsDeviceDriver.h"

#include <algorithm>
#include <cstring>

namespace VnTest
{

namespace
{
// Set by the constructor and cleared by the destructor. The static calls read it while the
// replacement table is installed.
PendingDeviceFake* active = nullptr;
}

PendingDeviceFake::PendingDeviceFake() : saved(Vantrel::Navtask::Hal::DeviceIo::calls())
{
    active = this;
    Vantrel::Navtask::Hal::DeviceIo::calls() = {&open, &ioControl, &overlappedResult, &cancel};
}

PendingDeviceFake::~PendingDeviceFake()
{
    Vantrel::Navtask::Hal::DeviceIo::calls() = saved;
    active = nullptr;
}

HANDLE WINAPI PendingDeviceFake::open(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                      DWORD flags, HANDLE)
{
    const std::lock_guard<std::mutex> hold(active->lock);
    active->name = name;
    active->flags = flags;
    if (active->missing)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

BOOL WINAPI PendingDeviceFake::ioControl(HANDLE, DWORD code, LPVOID, DWORD inBytes, LPVOID out,
                                         DWORD outBytes, LPDWORD returned, LPOVERLAPPED overlapped)
{
    const std::lock_guard<std::mutex> hold(active->lock);
    // Every request is logged before its outcome is decided, failures included, so requestsOf
    // counts attempts.
    active->sent.push_back(Request{code, inBytes, outBytes, overlapped != nullptr});
    if (returned != nullptr)
    {
        *returned = 0;
    }
    // The sensor-child request finishes at once, or fails with ERROR_GEN_FAILURE when
    // sensorChildFails is set. Every other code is left pending.
    if (code == Vantrel::Navtask::Hal::IOCTL_CREATE_SENSOR_CHILD)
    {
        if (active->sensorChildFails)
        {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        return TRUE;
    }
    // A later request with the same code replaces the earlier entry in the map.
    active->pending[code] = Pending{overlapped, out, outBytes, false, 0};
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL WINAPI PendingDeviceFake::overlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytes,
                                                BOOL)
{
    const std::lock_guard<std::mutex> hold(active->lock);
    // Looked up by OVERLAPPED pointer, because that is what the caller passes rather than the
    // code.
    for (auto& entry : active->pending)
    {
        if (entry.second.overlapped == overlapped)
        {
            if (!entry.second.completed)
            {
                SetLastError(ERROR_IO_INCOMPLETE);
                return FALSE;
            }
            *bytes = entry.second.bytes;
            // Returns straight after erase, so the loop never advances the iterator that erase
            // made invalid.
            active->pending.erase(entry.first);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL WINAPI PendingDeviceFake::cancel(HANDLE, LPOVERLAPPED overlapped)
{
    const std::lock_guard<std::mutex> hold(active->lock);
    for (auto& entry : active->pending)
    {
        if (entry.second.overlapped == overlapped)
        {
            ++active->cancelCount;
            // Setting the event wakes anything waiting on the cancelled request.
            SetEvent(overlapped->hEvent);
            active->pending.erase(entry.first);
            return TRUE;
        }
    }
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

std::wstring PendingDeviceFake::openedName() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return name;
}

DWORD PendingDeviceFake::openedFlags() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return flags;
}

std::vector<PendingDeviceFake::Request> PendingDeviceFake::requests() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return sent;
}

int PendingDeviceFake::requestsOf(DWORD code) const
{
    int count = 0;
    for (const Request& request : requests())
    {
        count += request.code == code ? 1 : 0;
    }
    return count;
}

bool PendingDeviceFake::isPending(DWORD code) const
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = pending.find(code);
    return found != pending.end() && !found->second.completed;
}

int PendingDeviceFake::cancels() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return cancelCount;
}

bool PendingDeviceFake::complete(DWORD code, DWORD value, DWORD bytes)
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = pending.find(code);
    if (found == pending.end() || found->second.completed)
    {
        return false;
    }
    Pending& request = found->second;
    // At most outBytes bytes are copied: a 4-byte value into a 2-byte buffer writes 2 bytes.
    std::memcpy(request.out, &value, std::min<DWORD>(sizeof value, request.outBytes));
    request.completed = true;
    // The reported count does not depend on how much was copied, so a test can report a short or
    // long transfer.
    request.bytes = bytes;
    SetEvent(request.overlapped->hEvent);
    return true;
}

bool PendingDeviceFake::signalIncomplete(DWORD code)
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto found = pending.find(code);
    if (found == pending.end())
    {
        return false;
    }
    // The entry stays incomplete, so overlappedResult answers ERROR_IO_INCOMPLETE after this wake.
    SetEvent(found->second.overlapped->hEvent);
    return true;
}

} // namespace VnTest
