#pragma once

// The service's two children, started from the service's own folder, hidden. The table is used
// by the service's main function before the monitor exists, by the monitor's thread while it
// runs, and by the clean-up after the monitor is gone: never by two threads at once.

#include <windows.h>

#include <cstddef>
#include <string>

namespace Vantrel
{
namespace Navwarden
{

class ChildProcesses
{
public:
    enum Index
    {
        orbfetch,
        navtask,
        childCount
    };

    // Each child's command-line buffer, terminating zero included.
    static constexpr std::size_t commandLineChars = 500;
    // How long a child asked to quit gets before it is terminated.
    static constexpr DWORD quitGraceMs = 1000;

    ChildProcesses() = default;
    // Closes the handles still held; the children themselves run on.
    ~ChildProcesses();
    ChildProcesses(const ChildProcesses&) = delete;
    ChildProcesses& operator=(const ChildProcesses&) = delete;

    // Each child's program beside modulePath, in double quotes. A child whose line would not
    // fit its buffer gets none and is never started.
    void buildChildCommandLines(const std::wstring& modulePath);
    void freeCommandLines();

    // Starts the child hidden; false when it runs already or cannot be started.
    bool StartProcess(int index);
    // Posts WM_QUIT to the child's main thread, gives it quitGraceMs to end, then terminates it.
    void EndProcess(int index);
    // True when the child has a command line to start it from.
    bool canStart(int index) const { return !entries[index].commandLine.empty(); }
    // True when the running child owns a top-level window of the class: messages broadcast
    // before it exists never reach the child.
    bool hasWindow(int index, const wchar_t* windowClass) const;

    PROCESS_INFORMATION& process(int index) { return entries[index].info; }
    const std::wstring& commandLine(int index) const { return entries[index].commandLine; }

private:
    struct Entry
    {
        std::wstring commandLine;
        PROCESS_INFORMATION info = {};
    };

    Entry entries[childCount];
};

// The children's program files, by index.
extern const wchar_t* const childProgramNames[ChildProcesses::childCount];

} // namespace Navwarden
} // namespace Vantrel
