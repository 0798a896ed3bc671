/*
 * Sends log text to the debugger, or into a locked store that tests read back.
 */
#include "standins/logkit/Destinations.h"

#include <windows.h>

#include <boost/make_shared.hpp>

namespace Vantrel
{
namespace Logging
{

Destination debuggerOutput()
{
    return [](const std::wstring& text) { OutputDebugStringW(text.c_str()); };
}

MemoryCapture::MemoryCapture() : store(boost::make_shared<Store>()) {}

Destination MemoryCapture::destination() const
{
    // The destination holds the store itself, not the capture, so it keeps working after the
    // capture is destroyed.
    boost::shared_ptr<Store> target = store;
    return [target](const std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(target->mutex);
        target->lines.push_back(text);
    };
}

std::vector<std::wstring> MemoryCapture::lines() const
{
    std::lock_guard<std::mutex> lock(store->mutex);
    return store->lines;
}

void MemoryCapture::clear()
{
    std::lock_guard<std::mutex> lock(store->mutex);
    store->lines.clear();
}

} // namespace Logging
} // namespace Vantrel
