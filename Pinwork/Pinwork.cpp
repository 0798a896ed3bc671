#include <windows.h>

// The control-pin driver factory comes with its own issue; the module loads and unloads.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
