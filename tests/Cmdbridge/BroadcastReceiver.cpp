/*
 * Runs as two processes that meet through named auto-reset events sharing one prefix. The parent
 * side, BroadcastReceiverProcess, creates those events under a prefix made from its own process
 * id. It then starts this same program with receiverSwitch and the prefix, and waits until the
 * child reports its window is up or ends. In the child, runBroadcastReceiver makes a hidden
 * top-level window, sets "ready", and pumps messages, setting the event of each command message
 * aimed at that window. The destructor sets "quit" so the child stops; waitFor consumes one
 * report.
 */
#include "tests/Cmdbridge/BroadcastReceiver.h"

namespace VnTest
{

const wchar_t* const commandMessageNames[commandMessageCount] = {
    L"Vantrel.Navtask.Close",
    L"Vantrel.Navtask.Start.Periodic",
    L"Vantrel.Navtask.Stop.All",
    L"Vantrel.Navtask.Stop.Periodic",
    L"Vantrel.Navtask.Start.CollectEphemeris",
};

namespace
{

// Joins as prefix + "." + what, so prefix "P" and index 3 give "P.3"; both processes must build
// names this way to open the same events.
std::string eventName(const std::string& prefix, const std::string& what)
{
    return prefix + "." + what;
}

HANDLE makeEvent(const std::string& name)
{
    // The events are auto-reset and start unsignalled. If the other process already made an event
    // with this name, the existing one is opened instead.
    return CreateEventA(nullptr, FALSE, FALSE, name.c_str());
}

} // namespace

int runBroadcastReceiver(const std::string& prefix)
{
    UINT ids[commandMessageCount];
    HANDLE received[commandMessageCount];
    for (int i = 0; i < commandMessageCount; ++i)
    {
        // The id comes from the name alone, so this process and the library under test get the
        // same value for each name.
        ids[i] = RegisterWindowMessageW(commandMessageNames[i]);
        received[i] = makeEvent(eventName(prefix, std::to_string(i)));
    }
    HANDLE quit = makeEvent(eventName(prefix, "quit"));
    HANDLE ready = makeEvent(eventName(prefix, "ready"));

    // Broadcasts reach top-level windows only, hidden ones included.
    HWND window = CreateWindowExW(0, L"STATIC", L"BroadcastReceiver", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
    {
        // The exit code says why (the starter reports it).
        const DWORD error = GetLastError();
        // A failure that left no error code still exits with 2, never 0, so the parent cannot
        // mistake it for a normal end.
        return error != 0 ? static_cast<int>(error) : 2;
    }
    SetEvent(ready);

    for (;;)
    {
        // Result 0 means quit was set and WAIT_TIMEOUT means 60 s passed with no input; both end
        // the loop. Only new input (WAIT_OBJECT_0 + 1) continues it.
        DWORD wait = MsgWaitForMultipleObjects(1, &quit, FALSE, 60000, QS_ALLINPUT);
        if (wait != WAIT_OBJECT_0 + 1)
        {
            break;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            // The thread may own other top-level windows (an input-method window, say) that
            // get their own copy of each broadcast.
            for (int i = 0; i < commandMessageCount; ++i)
            {
                if (msg.hwnd == window && msg.message == ids[i] && msg.wParam == 0 &&
                    msg.lParam == 0)
                {
                    SetEvent(received[i]);
                }
            }
            // Every message, matching or not, is still passed to the window procedure of the
            // window it names.
            DispatchMessageW(&msg);
        }
    }
    DestroyWindow(window);
    return 0;
}

BroadcastReceiverProcess::BroadcastReceiverProcess()
{
    std::string prefix = "VnCmdbridgeTest." + std::to_string(GetCurrentProcessId());
    for (int i = 0; i < commandMessageCount; ++i)
    {
        // The parent creates and holds these events before the child exists, so they outlive the
        // child and keep their reports for waitFor.
        received[i] = makeEvent(eventName(prefix, std::to_string(i)));
    }
    quit = makeEvent(eventName(prefix, "quit"));
    HANDLE readyEvent = makeEvent(eventName(prefix, "ready"));

    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    // The path is quoted in case it holds spaces; CreateProcessA may write into the command line,
    // hence the non-const buffer.
    std::string commandLine = std::string("\"") + self + "\" " + receiverSwitch + " " + prefix;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    if (!CreateProcessA(self, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        failure_ =
            "the receiver could not be started (error " + std::to_string(GetLastError()) + ")";
        // A zeroed process leaves hProcess null, which the destructor reads as "nothing to stop".
        process = {};
    }
    else
    {
        // Its end is waited for too: a receiver that ended without its window says so at once.
        HANDLE either[] = {readyEvent, process.hProcess};
        DWORD wait = WaitForMultipleObjects(2, either, FALSE, 30000);
        DWORD code = 0;
        ready_ = wait == WAIT_OBJECT_0;
        // The child's exit code here is the error returned by runBroadcastReceiver when its window
        // could not be made.
        if (wait == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(process.hProcess, &code))
        {
            failure_ = "the receiver ended before its window was up (exit code " +
                       std::to_string(code) + ")";
        }
        else if (!ready_)
        {
            failure_ = "the receiver's window was not up within 30 s";
        }
    }
    // Only the start needs this event; the child keeps its own handle.
    CloseHandle(readyEvent);
}

BroadcastReceiverProcess::~BroadcastReceiverProcess()
{
    SetEvent(quit);
    if (process.hProcess != nullptr)
    {
        // The child gets 10 s to see quit and leave its loop before it is killed.
        if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0)
        {
            TerminateProcess(process.hProcess, 1);
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    for (HANDLE h : received)
    {
        CloseHandle(h);
    }
    CloseHandle(quit);
}

bool BroadcastReceiverProcess::waitFor(int message, DWORD milliseconds)
{
    // An event is not a counter: two reports of one message before a wait leave one signal, and a
    // successful wait resets it.
    return WaitForSingleObject(received[message], milliseconds) == WAIT_OBJECT_0;
}

} // namespace VnTest
