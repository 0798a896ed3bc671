#include <windows.h>

// The broadcasting exports come with its own issue; the module loads and unloads.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
