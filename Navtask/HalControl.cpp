#include "Navtask/HalControl.h"

#include "Navtask/Diagnostics/LogChannels.h"

#include <windows.h>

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
    }
}

} // namespace Navtask
} // namespace Vantrel
