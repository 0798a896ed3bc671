#pragma once

// Hands every fix-status record of a processor to the GPS driver's sensor-location device,
// whole and unchanged, one IOCTL_SET_SENSOR_LOCATION request each.

#include "Navtask/Hal/CFileT.h"
#include "Navtask/Nmea/INmeaProcessor.h"

#include <boost/enable_shared_from_this.hpp>

#include <string>

namespace Vantrel
{
namespace Navtask
{

class SensorLocation : public boost::enable_shared_from_this<SensorLocation>
{
public:
    // Opens the device; throws the expression-check error when it cannot.
    explicit SensorLocation(const std::wstring& path);
    SensorLocation(const SensorLocation&) = delete;
    SensorLocation& operator=(const SensorLocation&) = delete;

    // The request's result is not looked at: the next record goes as usual.
    void onFixStatus(const VN_FIX_STATUS& fix);

    // Only for an object already owned by a shared pointer: otherwise boost::bad_weak_ptr is
    // thrown and nothing is connected. The processor's slot list keeps the forwarder from then.
    void connect(INmeaProcessor& processor);

private:
    ATL::CFileT driver;
};

} // namespace Navtask
} // namespace Vantrel
