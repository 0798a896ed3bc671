/*
 * Passes each sentence, copied into a string, and each fix-status record to the slots connected to
 * the matching signal.
 */
#include "Navtask/Nmea/NmeaProcessor.h"

namespace Vantrel
{
namespace Navtask
{

SignalConnection NmeaProcessor::connectNmea(const boost::shared_ptr<NmeaSignal::SlotType>& slot)
{
    return nmeaSignal.connect(slot, outputPriority);
}

SignalConnection
NmeaProcessor::connectFixStatus(const boost::shared_ptr<FixStatusSignal::SlotType>& slot)
{
    return fixStatusSignal.connect(slot, outputPriority);
}

void NmeaProcessor::onNmea(const char* text, std::int32_t length)
{
    // A null text with zero length is let through as an empty string, so every output still gets
    // one call for it.
    if (length < 0 || (text == nullptr && length != 0))
    {
        return;
    }
    // The length, not a terminator, bounds the copy, so zero bytes inside the text are kept.
    nmeaSignal(std::string(text == nullptr ? "" : text, static_cast<std::size_t>(length)));
}

void NmeaProcessor::onFixStatus(const VN_FIX_STATUS& fix)
{
    fixStatusSignal(fix);
}

} // namespace Navtask
} // namespace Vantrel
