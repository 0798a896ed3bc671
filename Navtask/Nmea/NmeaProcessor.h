#pragma once

// The processor the output factory makes. It owns its outputs through its signals' slot lists:
// destroying it releases every output that only a slot kept alive.

#include "Navtask/Nmea/INmeaProcessor.h"

namespace Vantrel
{
namespace Navtask
{

class NmeaProcessor : public INmeaProcessor
{
public:
    // Every output takes this priority, so outputs are called in the order they were connected.
    static constexpr std::int32_t outputPriority = 0x7FFFFFFF;

    NmeaProcessor() = default;
    NmeaProcessor(const NmeaProcessor&) = delete;
    NmeaProcessor& operator=(const NmeaProcessor&) = delete;

    SignalConnection connectNmea(const boost::shared_ptr<NmeaSignal::SlotType>& slot) override;
    SignalConnection
    connectFixStatus(const boost::shared_ptr<FixStatusSignal::SlotType>& slot) override;
    // A negative length or a missing text passes nothing.
    void onNmea(const char* text, std::int32_t length) override;
    void onFixStatus(const VN_FIX_STATUS& fix) override;

private:
    // Destroyed in reverse: the fix-status outputs go first, then the text outputs.
    NmeaSignal nmeaSignal;
    FixStatusSignal fixStatusSignal;
};

} // namespace Navtask
} // namespace Vantrel
