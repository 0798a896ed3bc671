/*
 * Applies host control codes to the engine's host context: an NV-ignore code stores unpacked
 * settings for the next NV read, and quit ends the loop at once or, with the HAL started, marks a
 * pending quit and stops the engine's requests.
 */
#include "Navtask/LoopControl.h"

#include "Navtask/HostCallbacks.h"
#include "Navtask/NvIgnoreData.h"

namespace Vantrel
{
namespace Navtask
{

bool handleControlCode(VnEngine* engine, std::uint32_t code, const void* data, std::uint16_t length)
{
    HostContext& context = contextOf(engine);
    if (code == VNCTRL_NV_IGNORE)
    {
        NvIgnoreSettings settings;
        if (!unpackNvIgnore(data, length, settings))
        {
            return context.keepRunning; // too short to hold the settings
        }
        context.nvIgnoreMask = settings.mask;
        // The settings' rtcErrorMs is kept as the second mask.
        context.nvIgnoreMask2 = settings.rtcErrorMs;
        context.nvIgnoreFlag = settings.posError != 0;
    }
    else if (code == VNCTRL_QUIT)
    {
        context.stopping = true;
        if (!context.halStarted)
        {
            context.keepRunning = false;
        }
        else
        {
            // keepRunning stays true here, so the loop goes on while the requests wind down.
            context.quitPending = true;
            engine->StopAllRequests();
        }
    }
    return context.keepRunning;
}

bool requestQuit(VnEngine* engine)
{
    return handleControlCode(engine, VNCTRL_QUIT, nullptr, 0);
}

} // namespace Navtask
} // namespace Vantrel
