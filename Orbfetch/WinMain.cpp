#include <windows.h>

// The downloader comes with its own issue; until then the program only exits.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    return 0;
}
