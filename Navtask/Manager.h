#pragma once

// The control task's start-up: one instance per machine, the hidden Manager window by whose
// class a second start finds the first, and the start argument, job file and job name that the
// main loop runs with.

#include "Navtask/MainLoop.h"
#include "standins/atl/WindowImpl.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Vantrel
{
namespace Navtask
{

// The mutex's name and the Manager window's class name.
constexpr wchar_t kSingleInstanceName[] = L"Vantrel.Navtask.SingleInstance";
constexpr int kSingleInstanceAttempts = 25;         // then the start goes on as the first
constexpr DWORD kSingleInstanceRetryMs = 100;       // wait for the first one's window
constexpr std::size_t kRunModeArgumentLength = 259; // the argument buffer less its zero
constexpr std::size_t kJobNameLength = 31;          // longest registry "Job" value read

// Exit codes of start-up itself (the main loop's own pass through unchanged).
constexpr int kExitOtherInstance = 1; // the first instance was brought to the foreground
constexpr int kExitNoWindow = 2;      // the Manager window could not be made
constexpr int kExitFailure = 3;       // a standard error left the main loop

class Manager final : public ATL::CWindowImpl<Manager, ATL::CWindow, ATL::CWinTraits<WS_POPUP, 0>>
{
public:
    DECLARE_WND_CLASS_EX(kSingleInstanceName, 0, COLOR_WINDOW)

    // Reads the start argument and configuration, then runs the main loop; returns its result.
    std::uint32_t Run(const std::wstring& commandLine);

    BEGIN_MSG_MAP_EX(Manager)
    MESSAGE_HANDLER_EX(WM_CLOSE, onClose)
    MESSAGE_HANDLER_EX(WM_DESTROY, onDestroy)
    END_MSG_MAP()

private:
    // Closing goes through the HAL's command messages: the window stays.
    LRESULT onClose(UINT, WPARAM, LPARAM) { return 0; }
    LRESULT onDestroy(UINT, WPARAM, LPARAM);
};

// The built-in components that exist in this build, in their table order.
std::vector<HostComponent> builtinComponents();

// The product's parts: the HAL of createHal, the engine, the built-in components.
MainLoopParts productParts();

// The main loop on the process's one host context with the product's parts.
std::uint32_t runMainLoop(const char* jobText, const char* jobName, int argumentCount,
                          const StartArgument* arguments);

// 0: go on as the first instance; 1: another one was brought to the foreground; otherwise the
// HRESULT of a mutex that could not be made.
int singleInstanceCheck();

// Makes the Manager window and runs it; returns the main loop's result (or a start-up code).
int Run(const std::wstring& commandLine, int showCommand);

// The command line from "/run_mode=" to its end in the ANSI code page, cut at 259 characters;
// empty when the command line has none.
std::string runModeArgumentOf(const std::wstring& commandLine);

// Reads the job file's text and the job name; false (after "Cannot open/read <path>") when the
// text is empty.
bool readConfiguration(const std::wstring& commandLine, std::string& jobText, std::string& jobName,
                       bool runMode);

// The path less its last backslash and what follows; a path without one is returned as is.
std::wstring directoryOf(const std::wstring& path);

} // namespace Navtask
} // namespace Vantrel
