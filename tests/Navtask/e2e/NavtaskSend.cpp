// Sends the control task a command from another process, as the command library does:
//   NavtaskSend <command>   broadcasts the registered message "Vantrel.Navtask.<command>"
//   NavtaskSend --wm-close  posts WM_CLOSE to the Manager window found by its class
//   NavtaskSend --find      only looks for that window
// Exit code 0 when sent, 1 when not, 2 for a bad command line.

#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    const std::wstring command = commandLine != nullptr ? commandLine : L"";
    if (command.empty())
    {
        return 2;
    }
    const HWND manager = FindWindowW(L"Vantrel.Navtask.SingleInstance", nullptr);
    if (command == L"--find")
    {
        return manager != nullptr ? 0 : 1;
    }
    if (command == L"--wm-close")
    {
        return manager != nullptr && PostMessageW(manager, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    const UINT message = RegisterWindowMessageW((L"Vantrel.Navtask." + command).c_str());
    return message != 0 && PostMessageW(HWND_BROADCAST, message, 0, 0) ? 0 : 1;
}
