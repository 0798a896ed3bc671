// Control-pin plug-ins that are broken on purpose: one lacks the delete export, the other's
// create export refuses. Each keeps the port handle it was given for the test to look at.

#include <windows.h>

extern "C"
{

    __declspec(dllexport) HANDLE brokenPluginPort = nullptr;

    __declspec(dllexport) bool createGpioControlDriver(void** driver, HANDLE port)
    {
        brokenPluginPort = port;
#ifdef VN_BROKEN_CREATE_FAILS
        (void)driver;
        return false;
#else
        *driver = nullptr;
        return true;
#endif
    }

#ifndef VN_BROKEN_NO_DELETE
    __declspec(dllexport) void deleteGpioControlDriver(void*) {}
#endif

} // extern "C"
