/*
 * Starts the control task: singleInstanceCheck lets one process own a named mutex and otherwise
 * brings the first one's window forward. Run makes the hidden Manager window, whose Run takes a
 * "/run_mode=" argument from the command line, reads the job file and job name and runs the main
 * loop on one static host context with the built-in components. With a run mode the job file
 * beside the program is read and the job name is cleared. A standard exception from start-up is
 * logged and gives kExitFailure.
 */
#include "Navtask/Manager.h"

#include "Navtask/Diagnostics/AnsiText.h"
#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/ExpressionCheck.h"
#include "Navtask/MainLoop.h"
#include "Navtask/Requests/CommandInterpreter.h"
#include "Navtask/Requests/RunmodeArp.h"
#include "Navtask/Requests/TaskRunner.h"
#include "Navtask/SharedNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

namespace
{

const wchar_t kRunModeKey[] = L"/run_mode=";
const wchar_t kJobFileName[] = L"gpsconfig.xml"; // the job file beside the program

void logInfo(const std::wstring& text)
{
    logLine(navtaskLog(), LogLevel::info, [&](std::wostream& line) { line << text; });
}

// Only the space character separates words, and runs of spaces count as one: "  a  b " gives "a"
// and "b"; an empty or all-blank text gives no words.
std::vector<std::wstring> splitAtBlanks(const std::wstring& text)
{
    std::vector<std::wstring> pieces;
    std::size_t at = 0;
    while (at < text.size())
    {
        const std::size_t start = text.find_first_not_of(L' ', at);
        if (start == std::wstring::npos)
        {
            break;
        }
        const std::size_t end = std::min(text.find(L' ', start), text.size());
        pieces.push_back(text.substr(start, end - start));
        at = end;
    }
    return pieces;
}

std::wstring programFolder()
{
    wchar_t path[MAX_PATH];
    // The returned length, not a terminating zero, bounds the path that is built from the buffer.
    const DWORD length =
        checkExpression(GetModuleFileNameW(nullptr, path, MAX_PATH),
                        "Expression 'GetModuleFileName(NULL, tmp, MAX_PATH)' failed in "
                        "'.\\Manager', line: 212");
    return directoryOf(std::wstring(path, length));
}

// The registry's "Job" when it is a string that fits; the given name otherwise.
std::string registryJobName(const std::string& jobName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask, 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
    {
        return jobName;
    }
    // 31 characters and their zero fit; one more byte keeps a value without its zero ended.
    char value[kJobNameLength + 2] = {};
    DWORD type = 0;
    // Asking for at most 32 bytes leaves value[32] for the added zero; a longer value makes the
    // query fail, which keeps the given name.
    DWORD bytes = kJobNameLength + 1;
    const LONG status =
        RegQueryValueExA(key, "Job", nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
    {
        return jobName;
    }
    value[bytes] = '\0';
    // A 32-character value stored without its zero still fits the 32 bytes, but its length of 32
    // exceeds kJobNameLength, so the given name is kept.
    return std::strlen(value) <= kJobNameLength ? std::string(value) : jobName;
}

std::string readJobText(const std::string& path)
{
    // A file that cannot be opened yields empty text; lines are joined with no separator and a
    // trailing CR is dropped, so CRLF and LF files read alike.
    std::ifstream file(path);
    std::string text, line;
    while (std::getline(file, line))
    {
        if (!line.empty() && line.back() == '\r')
        {
            line.pop_back();
        }
        text += line;
    }
    return text;
}

} // namespace

LRESULT Manager::onDestroy(UINT, WPARAM, LPARAM)
{
    // Destroying the window posts WM_QUIT to end the thread's message loop.
    PostQuitMessage(0);
    return 0;
}

std::vector<HostComponent> builtinComponents()
{
    // The order matters: registerComponents logs the run-mode message for index 2, which is
    // runModeComponent here.
    return {taskRunnerComponent(), commandInterpreterComponent(), runModeComponent()};
}

MainLoopParts productParts()
{
    MainLoopParts parts;
    parts.components = builtinComponents();
    return parts;
}

std::uint32_t runMainLoop(const char* jobText, const char* jobName, int argumentCount,
                          const StartArgument* arguments)
{
    // One context serves the process; resetLoopState returns it to its start values on each run.
    static HostContext context;
    return runMainLoop(context, productParts(), jobText, jobName, argumentCount, arguments);
}

std::uint32_t Manager::Run(const std::wstring& commandLine)
{
    const std::string runMode = runModeArgumentOf(commandLine);
    const StartArgument argument = {runMode.c_str(), nullptr};
    const int argumentCount = runMode.empty() ? 0 : 1;
    std::string jobText, jobName;
    // The registry's job name is still read with a run mode, then cleared; the argument points
    // into runMode, which lives through the call.
    readConfiguration(commandLine, jobText, jobName, argumentCount == 1);
    if (argumentCount == 1)
    {
        jobName.clear(); // the run mode decides what runs
    }
    return runMainLoop(jobText.c_str(), jobName.c_str(), argumentCount, &argument);
}

int singleInstanceCheck()
{
    for (int attempt = 0; attempt < kSingleInstanceAttempts; ++attempt)
    {
        // The error is cleared first so that ERROR_ALREADY_EXISTS comes from this CreateMutexW
        // call.
        SetLastError(ERROR_SUCCESS);
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceName);
        const DWORD error = GetLastError();
        if (mutex == nullptr)
        {
            return error == ERROR_INVALID_HANDLE ? static_cast<int>(E_INVALIDARG)
                                                 : static_cast<int>(E_FAIL);
        }
        // The handle is never closed, so the mutex stays held until the process ends.
        if (error != ERROR_ALREADY_EXISTS)
        {
            return 0; // ours for the life of the process
        }
        CloseHandle(mutex);
        const HWND first = FindWindowW(kSingleInstanceName, nullptr);
        if (first == nullptr)
        {
            // The first instance has no window yet: wait and try again, up to
            // kSingleInstanceAttempts times, after which this start goes on as the first.
            Sleep(kSingleInstanceRetryMs);
        }
        else if (SetForegroundWindow(
                     reinterpret_cast<HWND>(reinterpret_cast<ULONG_PTR>(first) | 1)))
        {
            // When bringing the first one forward fails, the loop tries again.
            return kExitOtherInstance;
        }
    }
    return 0;
}

int Run(const std::wstring& commandLine, int)
{
    try
    {
        Manager manager;
        if (manager.Create(nullptr, &ATL::CWindow::rcDefault, nullptr, WS_POPUP, 0) == nullptr)
        {
            return kExitNoWindow;
        }
        return static_cast<int>(manager.Run(commandLine));
    }
    catch (const std::exception& error)
    {
        // what() is widened one char at a time into the log text.
        logInfo(L"Run: " + std::wstring(error.what(), error.what() + std::strlen(error.what())));
        return kExitFailure;
    }
}

std::string runModeArgumentOf(const std::wstring& commandLine)
{
    // Everything from the key to the end is taken, the key and later words included: "job.xml
    // /run_mode=x y" gives "/run_mode=x y".
    const std::size_t at = commandLine.find(kRunModeKey);
    if (at == std::wstring::npos)
    {
        return std::string();
    }
    std::string argument = toAnsi(commandLine.substr(at));
    if (argument.size() > kRunModeArgumentLength)
    {
        logInfo(L"Run-mode argument cut at 259 characters");
        argument.resize(kRunModeArgumentLength);
    }
    return argument;
}

bool readConfiguration(const std::wstring& commandLine, std::string& jobText, std::string& jobName,
                       bool runMode)
{
    std::string path;
    const std::vector<std::wstring> words = splitAtBlanks(commandLine);
    // With a run mode or no words the job file beside the program is read; otherwise the first
    // word is the path and the second the job name, and further words are ignored.
    if (runMode || words.empty())
    {
        path = toAnsi(joinPath(programFolder(), kJobFileName));
    }
    else
    {
        path = toAnsi(words[0]);
        if (words.size() > 1)
        {
            jobName = toAnsi(words[1]);
        }
    }
    // A usable registry "Job" value overrides the name from the command line.
    jobName = registryJobName(jobName);
    jobText = readJobText(path);
    // An empty file is treated the same as one that could not be read.
    if (!jobText.empty())
    {
        return true;
    }
    std::printf("Cannot open/read %s\n", path.c_str());
    std::fflush(stdout);
    return false;
}

std::wstring directoryOf(const std::wstring& path)
{
    // "C:\\a\\b.exe" gives "C:\\a".
    const std::size_t at = path.rfind(L'\\');
    return at == std::wstring::npos ? path : path.substr(0, at);
}

} // namespace Navtask
} // namespace Vantrel
