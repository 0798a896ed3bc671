// Stands in for the service's children in tests: copied beside Navwarden as Orbfetch.exe and
// Navtask.exe. It logs to "<its path>.events": "start <pid> show <n>", each registered command
// message its hidden top-level window receives (after "window <tick>", the system's
// millisecond count once the window exists) ("message <name>"), and "quit" on WM_QUIT. As
// Navtask.exe it ends on Close, like the control task, and its window has the control task's
// command-window class. Marker files beside it change it: "<its path>.exitcode" holding a
// number makes it end at once with that exit code; "<its path>.ignorequit" makes it ignore
// WM_QUIT; "<its path>.windowdelay" holding a number of milliseconds makes it wait that long
// before it makes its window, as the control task's start-up does; "<its path>.crashafter"
// holding a number makes it end with exit code 1 that many milliseconds after its window exists.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace
{

const wchar_t* const commandNames[] = {
    L"Vantrel.Navtask.Close",
    L"Vantrel.Navtask.Start.Periodic",
    L"Vantrel.Navtask.Stop.All",
    L"Vantrel.Navtask.Stop.Periodic",
    L"Vantrel.Navtask.Start.CollectEphemeris",
};
constexpr int commandCount = sizeof commandNames / sizeof commandNames[0];
constexpr int closeCommand = 0;
// Exit code after WM_QUIT: tells a stub that quit from one that was terminated (with 0).
constexpr int quitExitCode = 3;
// Exit code of a stub that crashed on its own (".crashafter").
constexpr int crashExitCode = 1;
constexpr UINT_PTR crashTimer = 1;
// The control task's command window, which the service waits for.
const wchar_t controlTaskWindowClass[] = L"Vantrel.Navtask.Manager";

std::wstring selfPath()
{
    wchar_t path[MAX_PATH];
    return std::wstring(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
}

void logLine(const std::wstring& self, const std::string& line)
{
    const HANDLE file = CreateFileW((self + L".events").c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return;
    }
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

bool markerExists(const std::wstring& self, const wchar_t* suffix)
{
    return GetFileAttributesW((self + suffix).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The number held by a marker file; false without one.
bool readMarker(const std::wstring& self, const wchar_t* suffix, UINT& code)
{
    FILE* file = _wfopen((self + suffix).c_str(), L"r");
    if (file == nullptr)
    {
        return false;
    }
    const bool read = std::fscanf(file, "%u", &code) == 1;
    std::fclose(file);
    return read;
}

bool isControlTask(const std::wstring& self)
{
    const std::wstring name = self.substr(self.find_last_of(L'\\') + 1);
    return _wcsicmp(name.c_str(), L"Navtask.exe") == 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    const std::wstring self = selfPath();
    STARTUPINFOW startup = {};
    GetStartupInfoW(&startup);
    const int shown = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1;
    logLine(self,
            "start " + std::to_string(GetCurrentProcessId()) + " show " + std::to_string(shown));
    UINT exitCode = 0;
    if (readMarker(self, L".exitcode", exitCode))
    {
        return static_cast<int>(exitCode);
    }
    const bool ignoreQuit = markerExists(self, L".ignorequit");
    UINT windowDelayMs = 0;
    if (readMarker(self, L".windowdelay", windowDelayMs))
    {
        Sleep(windowDelayMs);
    }

    UINT ids[commandCount];
    for (int i = 0; i < commandCount; ++i)
    {
        ids[i] = RegisterWindowMessageW(commandNames[i]);
    }
    const wchar_t* windowClass = L"STATIC";
    if (isControlTask(self))
    {
        WNDCLASSW registered = {};
        registered.lpfnWndProc = DefWindowProcW;
        registered.hInstance = instance;
        registered.lpszClassName = controlTaskWindowClass;
        if (RegisterClassW(&registered) != 0)
        {
            windowClass = controlTaskWindowClass;
        }
    }
    const HWND window = CreateWindowExW(0, windowClass, L"StubChild", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, instance, nullptr);
    if (window == nullptr)
    {
        return 2;
    }
    logLine(self, "window");
    logLine(self, "tick " + std::to_string(GetTickCount64()));
    UINT crashAfterMs = 0;
    if (readMarker(self, L".crashafter", crashAfterMs))
    {
        SetTimer(window, crashTimer, crashAfterMs, nullptr);
    }
    MSG msg;
    for (;;)
    {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
        {
            logLine(self, "quit");
            if (!ignoreQuit)
            {
                DestroyWindow(window);
                return quitExitCode;
            }
            continue;
        }
        if (got < 0)
        {
            break;
        }
        if (msg.hwnd == window && msg.message == WM_TIMER && msg.wParam == crashTimer)
        {
            logLine(self, "crash");
            return crashExitCode;
        }
        for (int i = 0; i < commandCount; ++i)
        {
            if (msg.hwnd == window && msg.message == ids[i])
            {
                std::string name(commandNames[i], commandNames[i] + std::wcslen(commandNames[i]));
                logLine(self, "message " + name);
                if (i == closeCommand && isControlTask(self))
                {
                    DestroyWindow(window);
                    return 0;
                }
            }
        }
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    return 0;
}
