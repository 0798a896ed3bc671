#pragma once

// The kit's destinations: the debugger output, and an in-memory capture for tests.
// A log-file destination is any callable taking the final text (the host's file writer).

#include "standins/logkit/Kit.h"

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace Vantrel
{
namespace Logging
{

// Passes each text to OutputDebugStringW.
Destination debuggerOutput();

// Keeps every text it receives, in order. Copies of its destination feed the same capture, and
// stay usable after the capture is gone.
class MemoryCapture
{
public:
    MemoryCapture();

    Destination destination() const;
    std::vector<std::wstring> lines() const;
    void clear();

private:
    struct Store
    {
        std::mutex mutex;
        std::vector<std::wstring> lines;
    };
    boost::shared_ptr<Store> store;
};

} // namespace Logging
} // namespace Vantrel
