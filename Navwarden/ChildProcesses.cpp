/*
 * Builds each child's quoted command line from the service's folder, starts the children hidden,
 * finds their windows by class and process id, and ends them with WM_QUIT, a grace wait, then
 * termination. A non-null hProcess in an entry marks a started child; closeProcess releases both
 * handles and zeroes the entry, so StartProcess can run it again.
 */
#include "Navwarden/ChildProcesses.h"

#include "Navwarden/Trace.h"

#include <cstdint>
#include <vector>

namespace Vantrel
{
namespace Navwarden
{

// Order must match ChildProcesses::Index: orbfetch, then navtask.
const wchar_t* const childProgramNames[ChildProcesses::childCount] = {L"Orbfetch.exe",
                                                                      L"Navtask.exe"};

namespace
{

void closeProcess(PROCESS_INFORMATION& info)
{
    if (info.hThread != nullptr)
    {
        CloseHandle(info.hThread);
    }
    if (info.hProcess != nullptr)
    {
        CloseHandle(info.hProcess);
    }
    // Zeroing makes a null hProcess mean "not started" again.
    info = PROCESS_INFORMATION();
}

} // namespace

ChildProcesses::~ChildProcesses()
{
    for (Entry& entry : entries)
    {
        closeProcess(entry.info);
    }
}

void ChildProcesses::buildChildCommandLines(const std::wstring& modulePath)
{
    // Keeps everything up to and including the last backslash: a\b.exe gives a\. With no
    // backslash, npos + 1 wraps to 0 and the folder is empty.
    const std::wstring folder = modulePath.substr(0, modulePath.find_last_of(L'\\') + 1);
    for (int index = 0; index < childCount; ++index)
    {
        std::wstring line = L"\"" + folder + childProgramNames[index] + L"\"";
        // The +1 is the terminating zero: a 499-character line fits the 500-character buffer, a
        // 500-character one does not.
        if (line.size() + 1 > commandLineChars)
        {
            trace("Command line of process %d does not fit in %d characters: %s\n", index,
                  static_cast<int>(commandLineChars), narrow(line).c_str());
            // An empty line makes canStart false and StartProcess refuse the child.
            line.clear();
        }
        entries[index].commandLine = line;
    }
}

void ChildProcesses::freeCommandLines()
{
    for (Entry& entry : entries)
    {
        entry.commandLine.clear();
    }
}

bool ChildProcesses::StartProcess(int index)
{
    traceStep("StartProcess", startProcessSite);
    Entry& entry = entries[index];
    if (entry.info.hProcess != nullptr)
    {
        trace("Error: Process has already been started before");
        return false;
    }
    const std::string shown = narrow(entry.commandLine);
    if (entry.commandLine.empty())
    {
        trace("Failed to start program '%s', error code = %d\n", shown.c_str(),
              static_cast<int>(ERROR_BAD_PATHNAME));
        return false;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    // CreateProcessW may write into the command line.
    std::vector<wchar_t> line(entry.commandLine.begin(), entry.commandLine.end());
    // The vector copy has no terminator of its own.
    line.push_back(L'\0');
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                        nullptr, nullptr, &startup, &started))
    {
        trace("Failed to start program '%s', error code = %d\n", shown.c_str(),
              static_cast<int>(GetLastError()));
        return false;
    }
    // The handles are kept only after a successful start, so a failed start leaves the entry empty
    // for a later try.
    entry.info = started;
    trace("Started process '%s', handle '%x'\n", shown.c_str(),
          static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(started.hProcess)));
    return true;
}

bool ChildProcesses::hasWindow(int index, const wchar_t* windowClass) const
{
    const DWORD processId = entries[index].info.dwProcessId;
    if (entries[index].info.hProcess == nullptr)
    {
        return false;
    }
    // Walks every top-level window of the class and matches its owning process id.
    for (HWND window = FindWindowExW(nullptr, nullptr, windowClass, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, windowClass, nullptr))
    {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId)
        {
            return true;
        }
    }
    return false;
}

void ChildProcesses::EndProcess(int index)
{
    traceStep("EndProcess", endProcessSite);
    if (index < 0 || index >= childCount)
    {
        return;
    }
    PROCESS_INFORMATION& info = entries[index].info;
    if (info.hProcess == nullptr)
    {
        return;
    }
    // The wait ends early if the child exits; TerminateProcess is called either way.
    PostThreadMessageW(info.dwThreadId, WM_QUIT, 0, 0);
    WaitForSingleObject(info.hProcess, quitGraceMs);
    TerminateProcess(info.hProcess, 0);
    closeProcess(info);
}

} // namespace Navwarden
} // namespace Vantrel
