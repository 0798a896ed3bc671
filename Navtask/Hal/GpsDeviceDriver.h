#pragma once

// What the system sends to the GPS driver's devices: the device control codes and their records.
// Every request uses the buffered transfer method.

#include <windows.h>

#include <cstdint>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

// "\\.\GPS1", overlapped: completes when an application opens or closes the GPS port; output
// 4 bytes holding DEVICE_OPENED or DEVICE_CLOSED.
constexpr DWORD IOCTL_WAIT_COM_OPEN_CLOSE = 0x1B00DC;
// "\\.\GPS1", overlapped: completes when the driver lets the waiting open go on; 4 bytes out.
constexpr DWORD IOCTL_ALLOW_COM_OPEN = 0x1B00E4;
// "\\.\GPS1", synchronous, no buffers.
constexpr DWORD IOCTL_CREATE_SENSOR_CHILD = 0x1B0118;
// The NMEA sink device: input the sentence's bytes.
constexpr DWORD IOCTL_WRITE_NMEA = 0x1B00E0;
// The NMEA sink device, when its writer goes; no buffers.
constexpr DWORD IOCTL_ALLOW_COM_CLOSE = 0x1B00E8;
// The sensor-location device: input one VN_FIX_STATUS record.
constexpr DWORD IOCTL_SET_SENSOR_LOCATION = 0x1B00EC;
// The control-pin device or the GPS port: input a GpioSetPinRecord, no output.
constexpr DWORD IOCTL_GPIO_SET_PIN = 0x9C6D20D8;
// The same device; no buffers.
constexpr DWORD IOCTL_GPIO_NOTIFY = 0x9C6D20F4;

// Results of IOCTL_WAIT_COM_OPEN_CLOSE.
enum DeviceOpenEvent : std::uint32_t
{
    DEVICE_OPENED = 1,
    DEVICE_CLOSED = 2,
};

// Input of IOCTL_GPIO_SET_PIN, little-endian.
struct GpioSetPinRecord
{
    std::uint32_t pinId; // GpioPinId
    std::uint32_t value; // 1 high, 0 low
};
static_assert(sizeof(GpioSetPinRecord) == 8, "the driver takes an 8-byte record");

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
