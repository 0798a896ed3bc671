#include "Navtask/HalControl.h"

#include "Navtask/Diagnostics/LogChannels.h"

#include <windows.h>

#include <cstddef>

namespace Vantrel
{
namespace Navtask
{

IHalManager& halOf(HostContext& context)
{
    return IHalManager::fromSettings(*context.halSettings);
}

void flushAsicTransmitBuffer(HostContext& context)
{
    std::vector<std::uint8_t>& queue = context.asicTransmitBuffer;
    if (queue.empty())
    {
        return;
    }
    // The HAL answers as a factory with the chipset of its last start, or none.
    IHalFactory* factory = dynamic_cast<IHalFactory*>(&halOf(context));
    if (!factory)
    {
        return;
    }
    boost::shared_ptr<Hal::IChipset> chipset = factory->createChipset(IHalFactory::Bag());
    if (!chipset)
    {
        return;
    }
    chipset->write(queue.data(), static_cast<std::uint32_t>(queue.size()));
    queue.clear();
}

std::uint16_t startHal(HostContext& context)
{
    try
    {
        halOf(context).start();
        return HAL_STARTED;
    }
    catch (const std::exception& e)
    {
        logLine(navtaskLog(), LogLevel::info, [&](std::wostream& line) { line << e.what(); });
        return HAL_START_STD_FAILURE;
    }
    catch (...)
    {
        logLine(navtaskLog(), LogLevel::warning,
                [](std::wostream& line) { line << L"HAL start failed: unknown exception"; });
        return HAL_START_OTHER_FAILURE;
    }
}

namespace
{

// The stop path must end quietly (it runs while the task unwinds), so a failure is logged, and a
// failure of the log itself has nowhere left to go.
void logStopFailure(const wchar_t* what, std::size_t droppedBytes) noexcept
{
    try
    {
        logLine(navtaskLog(), LogLevel::warning,
                [&](std::wostream& line)
                {
                    line << L"HAL stop: " << what;
                    if (droppedBytes)
                    {
                        line << L", " << droppedBytes << L" bytes for the chip dropped";
                    }
                });
    }
    catch (...)
    {
    }
}

} // namespace

void stopHal(HostContext& context) noexcept
{
    try
    {
        // A failed flush (the chip's pending failure) must not leave the HAL running.
        try
        {
            flushAsicTransmitBuffer(context);
        }
        catch (...)
        {
            logStopFailure(L"the last bytes could not be written",
                           context.asicTransmitBuffer.size());
            context.asicTransmitBuffer.clear();
        }
        halOf(context).stop();
        if (context.sleepMs)
        {
            context.sleepMs(kHalSettleMs);
        }
        else
        {
            Sleep(kHalSettleMs);
        }
    }
    catch (...)
    {
        logStopFailure(L"the HAL did not stop cleanly", 0);
    }
}

} // namespace Navtask
} // namespace Vantrel
