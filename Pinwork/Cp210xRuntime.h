#pragma once

// The three calls of the CP210x runtime library that the driver uses. Each returns 0 on success.

#include <windows.h>

extern "C"
{

    int WINAPI CP210xRT_GetPartNumber(HANDLE port, LPBYTE partNumber);
    int WINAPI CP210xRT_ReadLatch(HANDLE port, LPBYTE latch);
    int WINAPI CP210xRT_WriteLatch(HANDLE port, WORD mask, WORD value);

} // extern "C"
