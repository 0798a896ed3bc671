#pragma once

// Without the filter driver the control task reaches the receiver through the COM port of the
// USB-to-UART bridge, whose number differs from machine to machine. A thread re-enumerates the
// devices, looks for the bridge in HARDWARE\DEVICEMAP\SERIALCOMM and writes its port into the
// control task's "GpsComPort", retrying every pass until it is found or the service stops.

#include "Navwarden/OwnedHandle.h"

#include <boost/function.hpp>

#include <windows.h>

#include <atomic>
#include <string>

namespace Vantrel
{
namespace Navwarden
{

// Asks the system to re-enumerate its devices; true when it did.
bool EnumerateHardware();

class ComPortDiscovery
{
public:
    typedef boost::function<bool()> Enumerator;

    // Pause after each re-enumeration, so the bridge's driver can list its port.
    static constexpr DWORD passPauseMs = 500;

    explicit ComPortDiscovery(const Enumerator& enumerate = &EnumerateHardware);
    // Ends a running pass (clears the retry flag and waits for the thread).
    ~ComPortDiscovery();
    ComPortDiscovery(const ComPortDiscovery&) = delete;
    ComPortDiscovery& operator=(const ComPortDiscovery&) = delete;

    void startDiscoveryThread();
    // The thread ends after the pass that sees the flag cleared.
    void clearRetry() { retry = false; }
    bool retrying() const { return retry; }
    // Waits at most the given time for the thread; true when it has ended (or never ran).
    bool waitForEnd(DWORD milliseconds) const;
    // Closes the handle of an ended thread; a thread still running keeps it for the destructor.
    void closeThread()
    {
        if (waitForEnd(0))
        {
            thread.reset();
        }
    }

private:
    static unsigned __stdcall MonitorGpsComPortThreadFuction(void* self);
    void discover();
    bool findPort(HKEY serialComm);
    void writePort(const std::wstring& port);

    const Enumerator enumerate;
    std::atomic<bool> retry;
    OwnedHandle thread;
};

} // namespace Navwarden
} // namespace Vantrel
