// The output factory from the registry: which outputs a processor gets, in which order, what
// fails, and that a failure leaves nothing open.

#include "Navtask/Nmea/NmeaOutputFactory.h"
#include "Navtask/Hal/GpsDeviceDriver.h"
#include "support/wine/FailureOf.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/DeviceIoFake.h"
#include "tests/Navtask/Nmea/NmeaTestSupport.h"
#include "vnposeng/api/vnpe_host_records.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Vantrel::Navtask;
using VnTest::failureOf;
using VnTest::readFile;

// Byte buffers used to compare what a device request carried.
typedef std::vector<std::uint8_t> Bytes;
// Owns a processor from makeNmeaProcessor; reset() destroys it, and the tests then check that its
// outputs closed.
typedef std::unique_ptr<INmeaProcessor> Processor;

// Key whose values choose which outputs makeNmeaProcessor builds.
const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";

// GetHandleInformation fails on a closed handle, so false here shows that the output closed its
// handle.
bool isOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// Collects the control codes of the recorded device requests in order, so a whole sequence can be
// compared at once.
std::vector<DWORD> codesOf(const VnTest::DeviceIoFake& devices)
{
    std::vector<DWORD> codes;
    for (const auto& request : devices.requests)
    {
        codes.push_back(request.code);
    }
    return codes;
}

class NmeaOutputFactory : public testing::Test
{
protected:
    void set(const wchar_t* name, const std::wstring& value)
    {
        machine.setString(navtaskKey, name, value);
    }
    // SensorDriver is stored as a single byte: 1 for on, 0 for off.
    void setSensorDriver(bool on) { machine.setByte(navtaskKey, L"SensorDriver", on ? 1 : 0); }
    // Sets both the DWORD mask value and the log-directory value; the default mask has bit
    // 0x100000 set, and TheNmeaLogNeedsItsSwitchBit shows that no log is made without that bit.
    void setNmeaLog(const std::wstring& directory, DWORD mask = 0x100000)
    {
        machine.set(navtaskKey, L"Pom=K8ryTu", REG_DWORD, &mask, sizeof mask);
        set(L"Tbw4Rn2Qeh", directory);
    }

    // Members are built in declaration order, the registry override first and then a freshly
    // emptied scratch folder, and are destroyed in reverse order.
    VnTest::MachineKeyOverride machine{L"NmeaOutputFactory"};
    VnTest::ScratchFolder folder{L"NmeaOutputFactory"};
};

TEST_F(NmeaOutputFactory, WithEveryOutputOffTheProcessorHasNoEffect)
{
    set(L"NmeaComPort", L"NONE:");
    set(L"NmeaUdpPort", L"None:");
    // The sensor-driver switch alone opens nothing, because it needs a driver device named by the
    // COM setting.
    setSensorDriver(true);
    setNmeaLog(L"", 0x100000); // switched on, but without a directory
    VnTest::DeviceIoFake devices;
    Processor processor(makeNmeaProcessor());
    // Both kinds of input are fed, so any output that existed would have recorded something.
    processor->onNmea("$GPGGA", 6);
    processor->onFixStatus(VN_FIX_STATUS());
    // The processor is destroyed before the checks, so any close-time request would also be
    // recorded.
    processor.reset();
    EXPECT_TRUE(devices.opens.empty());
    EXPECT_TRUE(devices.requests.empty());
    EXPECT_TRUE(folder.files().empty());
}

TEST_F(NmeaOutputFactory, TheUdpPortSettingIsAWholeDecimalNumberUpTo65535)
{
    const struct
    {
        const wchar_t* text;
        bool valid;
    } cases[] = {
        {L"0", true},       {L"65535", true},  {L"10110", true}, {L" 10110", false},
        {L"10110 ", false}, {L"65536", false}, {L"10a", false},  {L"port", false},
        {L"", false},       {L"-1", false},    {L"none", false}, {L"0x10", false},
    };
    for (const auto& c : cases)
    {
        // Puts the case's text in any failure message.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        set(L"NmeaUdpPort", c.text);
        // Only plain decimal digits from 0 to 65535 pass; surrounding spaces, a sign, a hex
        // prefix, letters, an empty string and 65536 all make boost::lexical_cast throw
        // bad_lexical_cast.
        if (c.valid)
        {
            // A valid port builds a processor that is destroyed at once as a braced temporary.
            EXPECT_NO_THROW(Processor{makeNmeaProcessor()});
        }
        else
        {
            EXPECT_THROW(Processor{makeNmeaProcessor()}, boost::bad_lexical_cast);
        }
    }
}

TEST_F(NmeaOutputFactory, SentencesReachTheConfiguredUdpPortAsDatagrams)
{
    // The receiver binds a free loopback port, and the setting then names that port.
    VnTest::UdpReceiver receiver;
    set(L"NmeaUdpPort", std::to_wstring(receiver.port()));
    Processor processor(makeNmeaProcessor());
    processor->onNmea("$GPGGA,1\r\n", 10);
    // An empty sentence still goes out, as a zero-length datagram.
    processor->onNmea("", 0);
    std::string datagram;
    ASSERT_TRUE(receiver.receive(datagram));
    EXPECT_EQ(datagram, "$GPGGA,1\r\n");
    ASSERT_TRUE(receiver.receive(datagram));
    EXPECT_EQ(datagram, "");
}

TEST_F(NmeaOutputFactory, TheComPortOutputWritesAnExistingFileOnly)
{
    const std::wstring target = folder / L"com.txt";
    // The file exists before the processor opens it and is longer than what will be written.
    VnTest::writeFile(target, "old contents here");
    set(L"NmeaComPort", target);
    setSensorDriver(true); // no effect without a driver device
    Processor processor(makeNmeaProcessor());
    processor->onNmea("$GPRMC", 6);
    // The six bytes overwrite the start of the old contents and the rest remains, so the output
    // opens the file without truncating it.
    EXPECT_EQ(readFile(target), "$GPRMCntents here");

    set(L"NmeaComPort", folder / L"none:");
    // With the folder path in front, the setting is an ordinary path to a file that does not
    // exist; opening it fails, and failureOf returns the failed expression's message.
    EXPECT_EQ(failureOf([] { Processor{makeNmeaProcessor()}; }),
              "\nExpression 'file.Create( path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | "
              "FILE_SHARE_WRITE, flags)' failed in 'FileStringWriter', line: 23");
}

TEST_F(NmeaOutputFactory, NoneWithoutItsColonIsAPath)
{
    set(L"NmeaComPort", L"none");
    VnTest::DeviceIoFake devices;
    // The fake reports "none" as missing, so opening it throws runtime_error; once that is
    // cleared, the same setting opens "none" as a device.
    devices.missing.insert(L"none");
    EXPECT_THROW(Processor{makeNmeaProcessor()}, std::runtime_error);
    devices.missing.clear();
    Processor processor(makeNmeaProcessor());
    ASSERT_EQ(devices.opens.size(), 1u);
    EXPECT_EQ(devices.opens[0].name, L"none");
}

TEST_F(NmeaOutputFactory, SensorDriverWithoutADriverDeviceSendsNoRecord)
{
    set(L"NmeaComPort", L"COM7");
    setSensorDriver(true);
    VnTest::DeviceIoFake devices;
    Processor processor(makeNmeaProcessor());
    processor->onFixStatus(VN_FIX_STATUS());
    // "COM7" opens one device, but without an "ioctl:" prefix the sensor driver sends no fix
    // record.
    EXPECT_EQ(devices.opens.size(), 1u);
    EXPECT_TRUE(devices.requests.empty());
}

TEST_F(NmeaOutputFactory, TheDriverDevicePathFollowsIoctlWithItsCaseKept)
{
    // The prefix's case varies, text may come before it, and a trailing "ioctl:" stays in the
    // path: the device path is everything after the first colon, for example "\\.\NmeaSink1ioctl:"
    // for the last case.
    for (const wchar_t* setting : {L"IOCTL:\\\\.\\NmeaSink1", L"xyz ioctl:\\\\.\\NmeaSink1",
                                   L"Ioctl:\\\\.\\NmeaSink1ioctl:"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(setting)));
        set(L"NmeaComPort", setting);
        VnTest::DeviceIoFake devices;
        Processor processor(makeNmeaProcessor());
        processor->onNmea("$GPGGA", 6);
        // An empty sentence still makes its own write request, with no input bytes.
        processor->onNmea("", 0);
        ASSERT_EQ(devices.opens.size(), 1u);
        const std::wstring expected =
            std::wstring(setting).substr(std::wstring(setting).find(L':') + 1);
        EXPECT_EQ(devices.opens[0].name, expected);
        // Reset comes before the code check because IOCTL_ALLOW_COM_CLOSE is sent when the
        // processor goes away.
        processor.reset();
        EXPECT_EQ(codesOf(devices),
                  (std::vector<DWORD>{Hal::IOCTL_WRITE_NMEA, Hal::IOCTL_WRITE_NMEA,
                                      Hal::IOCTL_ALLOW_COM_CLOSE}));
        EXPECT_EQ(devices.requests[0].input, Bytes({'$', 'G', 'P', 'G', 'G', 'A'}));
        EXPECT_TRUE(devices.requests[1].input.empty());
        // The sink handle is closed after that last request.
        EXPECT_FALSE(isOpen(devices.opens[0].handle));
    }
}

TEST_F(NmeaOutputFactory, SensorDriverForwardsEachFixRecordWholeToTheSameDevice)
{
    set(L"NmeaComPort", L"ioctl:\\\\.\\Sensor");
    setSensorDriver(true);
    VnTest::DeviceIoFake devices;
    Processor processor(makeNmeaProcessor());
    // The sink opens first and the sensor forwarder second, both on the same device path.
    ASSERT_EQ(devices.opens.size(), 2u);
    const VnTest::DeviceIoFake::Open forwarder = devices.opens[1];
    EXPECT_EQ(forwarder.name, L"\\\\.\\Sensor");
    // The forwarder opens for writing only and requires the device to exist already.
    EXPECT_EQ(forwarder.access, static_cast<DWORD>(GENERIC_WRITE));
    EXPECT_EQ(forwarder.disposition, static_cast<DWORD>(OPEN_EXISTING));

    std::vector<Bytes> records;
    // Two fill patterns make the two records differ throughout, so each request can be matched to
    // its own record.
    for (std::uint8_t fill : {0x11, 0xA5})
    {
        VN_FIX_STATUS fix;
        std::memset(&fix, fill, sizeof fix);
        fix.latitude = 35.5;
        records.emplace_back(reinterpret_cast<const std::uint8_t*>(&fix),
                             reinterpret_cast<const std::uint8_t*>(&fix) + sizeof fix);
        processor->onFixStatus(fix);
    }
    // Fix records make no NMEA requests, only one sensor request each.
    ASSERT_EQ(devices.requests.size(), 2u);
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        EXPECT_EQ(devices.requests[i].device, forwarder.handle);
        EXPECT_EQ(devices.requests[i].code, Hal::IOCTL_SET_SENSOR_LOCATION);
        // The whole 488-byte structure is sent as the input, with no output buffer.
        EXPECT_EQ(devices.requests[i].input.size(), 488u);
        EXPECT_EQ(devices.requests[i].input, records[i]);
        EXPECT_EQ(devices.requests[i].outBytes, 0u);
    }
    // Destruction closes both handles, and the last request goes to the sink, not the forwarder.
    processor.reset();
    EXPECT_FALSE(isOpen(forwarder.handle));
    EXPECT_FALSE(isOpen(devices.opens[0].handle));
    EXPECT_EQ(devices.requests.back().code, Hal::IOCTL_ALLOW_COM_CLOSE);
    EXPECT_EQ(devices.requests.back().device, devices.opens[0].handle);
}

TEST_F(NmeaOutputFactory, ASensorDeviceThatCannotBeOpenedFailsTheWholeAndClosesTheSink)
{
    set(L"NmeaComPort", L"ioctl:\\\\.\\Sensor");
    setSensorDriver(true);
    VnTest::DeviceIoFake devices;
    devices.openLimit = 1; // the sink opens, the forwarder's open fails
    // The message names the forwarder's failed open; the sink that had already opened is then
    // closed again.
    EXPECT_EQ(failureOf([] { Processor{makeNmeaProcessor()}; }),
              "\nExpression 'driver.Create( path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | "
              "FILE_SHARE_WRITE, OPEN_EXISTING)' failed in '.\\SensorLocation', line: 24");
    ASSERT_EQ(devices.opens.size(), 1u);
    EXPECT_FALSE(isOpen(devices.opens[0].handle));
    // That close-time request on the sink is the only request recorded.
    EXPECT_EQ(codesOf(devices), std::vector<DWORD>{Hal::IOCTL_ALLOW_COM_CLOSE});
}

TEST_F(NmeaOutputFactory, OutputsAreCalledUdpThenDeviceThenLog)
{
    VnTest::UdpReceiver receiver;
    set(L"NmeaUdpPort", std::to_wstring(receiver.port()));
    set(L"NmeaComPort", L"ioctl:\\\\.\\NmeaSink");
    setNmeaLog(folder.path);
    VnTest::DeviceIoFake devices;
    Processor processor(makeNmeaProcessor());
    // Building the processor creates one log file at once, before any sentence is fed.
    ASSERT_EQ(folder.files().size(), 1u);
    const std::wstring log = folder / folder.files()[0];

    bool udpBefore = false;
    std::string logBefore = "(not called)";
    // Runs inside the device request: a datagram already waiting shows that the UDP output ran
    // first, and a still-empty log shows that the log is written afterwards.
    devices.onRequest = [&](const VnTest::DeviceIoFake::Request&)
    {
        udpBefore = receiver.pending();
        logBefore = readFile(log);
    };
    processor->onNmea("$GPGSV", 6);
    EXPECT_TRUE(udpBefore) << "the datagram goes out before the device request";
    EXPECT_EQ(logBefore, "") << "the log is written after the device request";
    EXPECT_EQ(readFile(log), "$GPGSV");
}

TEST_F(NmeaOutputFactory, EachProcessorGetsItsOwnNmeaLogInTheDiagnosticDirectory)
{
    const std::wstring directory = folder / L"diag\\nmea";
    // The directory is given with a trailing backslash and does not exist yet; the search below
    // finds logs in it, so the factory creates it.
    setNmeaLog(directory + L"\\");
    Processor first(makeNmeaProcessor());
    Processor second(makeNmeaProcessor());
    first->onNmea("$GPGGA,first", 12);
    second->onNmea("$GPGGA,second", 13);

    std::vector<std::string> contents;
    WIN32_FIND_DATAW found;
    // The pattern matches the log names the factory builds; two processors give two separate
    // files.
    HANDLE search = FindFirstFileW((directory + L"\\*-N-*-SN*.log").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "the directory was made and holds the logs";
    do
    {
        contents.push_back(readFile(directory + L"\\" + found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search order is not fixed, so the contents are sorted before comparing.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"$GPGGA,first", "$GPGGA,second"}))
        << "two processors of the same second keep their own lines";
}

TEST_F(NmeaOutputFactory, TheNmeaLogNeedsItsSwitchBit)
{
    // Every bit except 0x100000 is set, and still no log file appears.
    setNmeaLog(folder.path, 0xFFFFFFFF & ~0x100000u);
    Processor processor(makeNmeaProcessor());
    processor->onNmea("$GPGGA", 6);
    EXPECT_TRUE(folder.files().empty());
}

TEST_F(NmeaOutputFactory, AFailureHalfwayLeavesNothingOpen)
{
    set(L"NmeaUdpPort", L"10110");
    set(L"NmeaComPort", L"ioctl:\\\\.\\NmeaSink");
    // A plain file sits where the log directory's parent must be created, so the log fails after
    // the UDP and device outputs have opened.
    const std::wstring blocker = folder / L"blocker";
    VnTest::writeFile(blocker, "a file where the log directory should be");
    setNmeaLog(blocker + L"\\logs");
    VnTest::DeviceIoFake devices;
    EXPECT_EQ(failureOf([] { Processor{makeNmeaProcessor()}; }),
              "\nExpression 'file.good()' failed in 'BufferedFileStringWriter', line: 26");
    // The sink had opened and is closed again, with its close request.
    ASSERT_EQ(devices.opens.size(), 1u);
    EXPECT_FALSE(isOpen(devices.opens[0].handle));
    EXPECT_EQ(codesOf(devices), std::vector<DWORD>{Hal::IOCTL_ALLOW_COM_CLOSE});
    // socketsStarted reports whether Windows Sockets is still initialised in this process.
    EXPECT_FALSE(VnTest::socketsStarted()) << "the UDP writer's Windows Sockets start was undone";
}

} // namespace
