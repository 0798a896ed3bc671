// The plug-in's exports: the control task creates one driver on its serial port and deletes it
// through this module, so the object never crosses the module's heap boundary.

#include "Pinwork/Cp210xGpioControlDriver.h"
#include "Pinwork/DebugOutput.h"

#include <windows.h>

#include <exception>
#include <string>

using Vantrel::Pinwork::Cp210xGpioControlDriver;
using Vantrel::Pinwork::debugPrint;

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}

extern "C"
{

    // On success the driver owns the port handle; on failure the caller still does.
    __declspec(dllexport) bool createGpioControlDriver(void** driver, HANDLE port)
    {
        if (driver == nullptr || port == INVALID_HANDLE_VALUE)
        {
            return false;
        }
        try
        {
            *driver = static_cast<Vantrel::Navtask::Hal::IGpioControlDriver*>(
                new Cp210xGpioControlDriver(port));
            return true;
        }
        catch (const std::exception& e)
        {
            std::string what = e.what();
            debugPrint(L"%ls\n", std::wstring(what.begin(), what.end()).c_str());
            return false;
        }
    }

    __declspec(dllexport) void deleteGpioControlDriver(void* driver)
    {
        delete static_cast<Vantrel::Navtask::Hal::IGpioControlDriver*>(driver);
    }

} // extern "C"
