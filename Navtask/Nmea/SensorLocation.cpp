/*
 * Opens the driver device for writing when made, and sends each fix-status record to it as one
 * control request carrying the whole record.
 */
#include "Navtask/Nmea/SensorLocation.h"

#include "Navtask/ExpressionCheck.h"
#include "Navtask/Hal/GpsDeviceDriver.h"
#include "vnpe_host_records.h"

namespace Vantrel
{
namespace Navtask
{

// The driver reads exactly this many bytes per request.
static_assert(sizeof(VN_FIX_STATUS) == 488, "the sensor driver takes a 488-byte record");

SensorLocation::SensorLocation(const std::wstring& path)
{
    // The device is opened only if it exists, shared for reading and writing. checkExpression
    // turns a failed open into its error, so no forwarder is made without an open handle.
    checkExpression(driver.Create(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  OPEN_EXISTING),
                    "Expression 'driver.Create( path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | "
                    "FILE_SHARE_WRITE, OPEN_EXISTING)' failed in '.\\SensorLocation', line: 24");
}

void SensorLocation::onFixStatus(const VN_FIX_STATUS& fix)
{
    // No output buffer is passed, so nothing comes back from the driver.
    driver.IoControl(Hal::IOCTL_SET_SENSOR_LOCATION, &fix, sizeof fix, nullptr, 0);
}

void SensorLocation::connect(INmeaProcessor& processor)
{
    processor.connectFixStatus(
        signals::makeMemFunSlot<FixStatusSignal>(shared_from_this(), &SensorLocation::onFixStatus));
}

} // namespace Navtask
} // namespace Vantrel
