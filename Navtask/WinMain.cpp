/*
 * Passes the command line, empty when none was given, to Run unless singleInstanceCheck returns
 * nonzero, which becomes the exit code.
 */
#include "Navtask/Manager.h"

#include <windows.h>

#include <string>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int showCommand)
{
    const std::wstring line = commandLine != nullptr ? commandLine : L"";
    const int check = Vantrel::Navtask::singleInstanceCheck();
    if (check != 0)
    {
        return check;
    }
    return Vantrel::Navtask::Run(line, showCommand);
}
