#include "Cmdbridge/Cmdbridge.h"

#include <iterator>

namespace
{

// Registered in this order at load; the control task registers the same names.
enum CommandMessage
{
    closeMessage,
    startPeriodicMessage,
    stopAllMessage,
    stopPeriodicMessage,
    startCollectEphemerisMessage,
    commandMessageCount
};

const wchar_t* const commandMessageNames[commandMessageCount] = {
    L"Vantrel.Navtask.Close",
    L"Vantrel.Navtask.Start.Periodic",
    L"Vantrel.Navtask.Stop.All",
    L"Vantrel.Navtask.Stop.Periodic",
    L"Vantrel.Navtask.Start.CollectEphemeris",
};

UINT commandMessageIds[commandMessageCount];

void registerCommandMessages()
{
    for (std::size_t i = 0; i < std::size(commandMessageNames); ++i)
        commandMessageIds[i] = RegisterWindowMessageW(commandMessageNames[i]);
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
        registerCommandMessages();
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
