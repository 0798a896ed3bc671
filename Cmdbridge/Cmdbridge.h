#pragma once

// Broadcasts of the control task's command messages, for programs that load this library.
// Every call uses the C calling convention; the posting calls return what PostMessage returned.

#include <windows.h>

extern "C"
{

    BOOL __cdecl HlvnGps_Close();
    BOOL __cdecl HlvnGps_SetRefPos();
    BOOL __cdecl HlvnGps_StartCollectEphemerisReq();
    BOOL __cdecl HlvnGps_StartPeriodicReq();
    BOOL __cdecl HlvnGps_StopAllReq();
    BOOL __cdecl HlvnGps_StopPeriodicReq();

} // extern "C"
