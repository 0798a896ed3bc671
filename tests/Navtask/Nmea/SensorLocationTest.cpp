// The sensor-location forwarder on the device fake.

#include "Navtask/Nmea/SensorLocation.h"
#include "Navtask/Hal/GpsDeviceDriver.h"
#include "Navtask/Nmea/NmeaProcessor.h"
#include "support/wine/FailureOf.h"
#include "tests/Navtask/Hal/DeviceIoFake.h"
#include "vnposeng/api/vnpe_host_records.h"

#include <boost/smart_ptr/bad_weak_ptr.hpp>
#include <gtest/gtest.h>

namespace
{

using namespace Vantrel::Navtask;

// The fake marks the path as missing, so the constructor's open fails and failureOf returns the
// failure text.
TEST(SensorLocation, ADeviceThatCannotBeOpenedFailsWithTheOpenExpression)
{
    VnTest::DeviceIoFake devices;
    devices.missing.insert(L"\\\\.\\Sensor");
    EXPECT_EQ(VnTest::failureOf([] { SensorLocation forwarder(L"\\\\.\\Sensor"); }),
              "\nExpression 'driver.Create( path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | "
              "FILE_SHARE_WRITE, OPEN_EXISTING)' failed in '.\\SensorLocation', line: 24");
}

// connect needs the forwarder to be owned by a shared pointer; one on the stack throws
// bad_weak_ptr, and a fix status sent to the processor afterwards reaches no device.
TEST(SensorLocation, AForwarderNotOwnedBySharedPointerConnectsNothing)
{
    VnTest::DeviceIoFake devices;
    NmeaProcessor processor;
    SensorLocation loose(L"\\\\.\\Sensor");
    EXPECT_THROW(loose.connect(processor), boost::bad_weak_ptr);
    processor.onFixStatus(VN_FIX_STATUS());
    EXPECT_TRUE(devices.requests.empty());
}

// With every request failing, the first call neither throws nor stops the second from sending its
// own request.
TEST(SensorLocation, AFailedRequestDoesNotStopTheNextRecord)
{
    VnTest::DeviceIoFake devices;
    devices.requestsFail = true;
    SensorLocation forwarder(L"\\\\.\\Sensor");
    forwarder.onFixStatus(VN_FIX_STATUS());
    forwarder.onFixStatus(VN_FIX_STATUS());
    ASSERT_EQ(devices.requests.size(), 2u);
    EXPECT_EQ(devices.requests[1].code, Hal::IOCTL_SET_SENSOR_LOCATION);
}

} // namespace
