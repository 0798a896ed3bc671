#include "Cmdbridge/Cmdbridge.h"

#include "Navtask/SharedNames.h"

#include <iterator>

namespace
{

using namespace Vantrel::Names;

UINT commandMessageIds[commandMessageCount];

void registerCommandMessages()
{
    for (std::size_t i = 0; i < std::size(commandMessages); ++i)
    {
        commandMessageIds[i] = RegisterWindowMessageW(commandMessages[i].wide);
    }
}

// Returns at once: whether a control task runs is not known here.
BOOL broadcast(CommandMessage message)
{
    return PostMessageW(HWND_BROADCAST, commandMessageIds[message], 0, 0);
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        registerCommandMessages();
    }
    return TRUE;
}

extern "C"
{

    BOOL __cdecl HlvnGps_Close()
    {
        return broadcast(closeMessage);
    }

    // Kept for callers of the earlier interface; reference positions are not taken here.
    BOOL __cdecl HlvnGps_SetRefPos()
    {
        return FALSE;
    }

    BOOL __cdecl HlvnGps_StartCollectEphemerisReq()
    {
        return broadcast(startCollectEphemerisMessage);
    }

    BOOL __cdecl HlvnGps_StartPeriodicReq()
    {
        return broadcast(startPeriodicMessage);
    }

    BOOL __cdecl HlvnGps_StopAllReq()
    {
        return broadcast(stopAllMessage);
    }

    BOOL __cdecl HlvnGps_StopPeriodicReq()
    {
        return broadcast(stopPeriodicMessage);
    }

} // extern "C"
