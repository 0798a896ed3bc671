#pragma once

// A second process of the test program that owns a hidden top-level window and reports each
// registered command message it receives (with both parameters 0) by setting a named event.

#include <windows.h>

#include <string>

namespace VnTest
{

constexpr int commandMessageCount = 5;
extern const wchar_t* const commandMessageNames[commandMessageCount];
constexpr const char* receiverSwitch = "--broadcast-receiver";

// The receiver's body, run by main() when the program is started with receiverSwitch.
int runBroadcastReceiver(const std::string& eventPrefix);

class BroadcastReceiverProcess
{
public:
    BroadcastReceiverProcess();
    ~BroadcastReceiverProcess();
    BroadcastReceiverProcess(const BroadcastReceiverProcess&) = delete;
    BroadcastReceiverProcess& operator=(const BroadcastReceiverProcess&) = delete;

    bool ready() const { return ready_; }
    // Why it is not ready.
    const std::string& failure() const { return failure_; }
    // Consumes one report of the message; false when none came within the time.
    bool waitFor(int message, DWORD milliseconds);

private:
    HANDLE received[commandMessageCount] = {};
    HANDLE quit = nullptr;
    PROCESS_INFORMATION process = {};
    bool ready_ = false;
    std::string failure_;
};

} // namespace VnTest
