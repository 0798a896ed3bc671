#pragma once

// A request's NMEA processor: the engine's sentences and fix-status records for one request
// come in, and go out through two signals to whatever outputs were connected when it was made.

#include "Navtask/Threading/Signals.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

struct VN_FIX_STATUS;

namespace Vantrel
{
namespace Navtask
{

typedef signal1<void, const std::string&> NmeaSignal;
typedef signal1<void, const VN_FIX_STATUS&> FixStatusSignal;

class INmeaProcessor
{
public:
    virtual ~INmeaProcessor() = default;

    virtual SignalConnection connectNmea(const boost::shared_ptr<NmeaSignal::SlotType>& slot) = 0;
    virtual SignalConnection
    connectFixStatus(const boost::shared_ptr<FixStatusSignal::SlotType>& slot) = 0;
    // length characters of text, any byte included; the text need not be terminated.
    virtual void onNmea(const char* text, std::int32_t length) = 0;
    virtual void onFixStatus(const VN_FIX_STATUS& fix) = 0;
};

} // namespace Navtask
} // namespace Vantrel
