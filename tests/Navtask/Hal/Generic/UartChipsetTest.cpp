// The UART chipset's port set-up on a scripted port: what each serial call is given, with and
// without "Uart" settings, the failure text of each call, and the "asicIo" lines.

#include "Navtask/Hal/Generic/UartChipset.h"
#include "support/wine/FailureOf.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/ChipsetFakes.h"

#include <gtest/gtest.h>

#include <cwchar>

namespace
{

using namespace Vantrel::Navtask::Hal;
using Generic::UartChipset;

// The set-up's own lines, in order (the read strategy adds its own to the channel).
std::vector<std::wstring> setUpLines(const VnTest::CapturedLogs& logs)
{
    // Collects, in log order, every captured line that begins with one of the three set-up
    // prefixes; none of the prefixes begins another, so a line is added at most once.
    std::vector<std::wstring> found;
    for (const std::wstring& line : logs.lines())
    {
        for (const wchar_t* start : {L"COMMPROP: ", L"DCB: ", L"UART settings: "})
        {
            // compare with a count past the line's end compares only what the line holds, so a
            // line shorter than the prefix never matches.
            if (line.compare(0, std::wcslen(start), start) == 0)
            {
                found.push_back(line);
            }
        }
    }
    return found;
}

// Each test gets a new machine-key override and new core, port and pin driver, so settings,
// failures and call counts never carry over between tests.
class Uart : public testing::Test
{
protected:
    // The value is written under Generic::UART_KEY through the override and stays there for the
    // rest of the test, so it must be set before make().
    void setDword(const wchar_t* name, DWORD value)
    {
        machine.set(Generic::UART_KEY, name, REG_DWORD, &value, sizeof value);
    }

    // The chipset is built and dropped at once, so every check afterwards reads what its
    // constructor left on the scripted port.
    void make() { UartChipset chipset(core, port, driver); }

    VnTest::MachineKeyOverride machine{L"Uart"};
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    boost::shared_ptr<VnTest::ChipPort> port{new VnTest::ChipPort};
    boost::shared_ptr<VnTest::FakePinDriver> driver{new VnTest::FakePinDriver};
};

TEST_F(Uart, WithoutSettingsThePortRunsAt115200WithTheDefaultTimeouts)
{
    // The port starts at a different speed, so the 115200 below proves the set-up overwrote the
    // state it read rather than keeping it.
    port->state.BaudRate = 4800;
    make();
    // DCBlength must equal sizeof(DCB) on the state handed to SetCommState.
    EXPECT_EQ(port->state.DCBlength, sizeof(DCB));
    EXPECT_EQ(port->state.BaudRate, 115200u);
    EXPECT_EQ(port->state.ByteSize, 8);
    EXPECT_EQ(port->state.Parity, NOPARITY);
    EXPECT_EQ(port->state.StopBits, ONESTOPBIT);
    EXPECT_EQ(port->state.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_EQ(port->state.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_EQ(port->state.fOutxDsrFlow, 0u);
    // Both queue lengths handed to SetupComm.
    EXPECT_EQ(port->inQueue, 8192u);
    EXPECT_EQ(port->outQueue, 8192u);
    // The flags PurgeComm was given; the failure text further down names the four purge flags that
    // make up this value.
    EXPECT_EQ(port->purgeFlags, 15u);
    const COMMTIMEOUTS t = port->timeouts;
    // The timeouts are compared as one vector so a mismatch prints all five, in the order read
    // interval, read multiplier, read constant, write multiplier, write constant.
    EXPECT_EQ((std::vector<DWORD>{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                                  t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                                  t.WriteTotalTimeoutConstant}),
              (std::vector<DWORD>{2, 0, 10, 0, 50}));
    // DTR is raised by the last call of the set-up, EscapeCommFunction with SETDTR.
    EXPECT_EQ(port->escape, static_cast<DWORD>(SETDTR));
    EXPECT_TRUE(port->events().empty()) << "the set-up neither reads nor writes the port";
}

TEST_F(Uart, TheSettingsComeFromTheUartKey)
{
    // Every value is distinct, so a setting copied into the wrong timeout field would show up in
    // the vector below.
    setDword(L"GpsComSpeed", 9600);
    setDword(L"ReadIntervalTimeout", 7);
    setDword(L"ReadTotalTimeoutMultiplier", 1);
    setDword(L"ReadTotalTimeoutConstant", 30);
    setDword(L"WriteTotalTimeoutMultiplier", 2);
    setDword(L"WriteTotalTimeoutConstant", 500);
    make();
    EXPECT_EQ(port->state.BaudRate, 9600u);
    const COMMTIMEOUTS t = port->timeouts;
    EXPECT_EQ((std::vector<DWORD>{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier,
                                  t.ReadTotalTimeoutConstant, t.WriteTotalTimeoutMultiplier,
                                  t.WriteTotalTimeoutConstant}),
              (std::vector<DWORD>{7, 1, 30, 2, 500}));
}

// The cases follow the order in which the set-up makes its calls: the nth case must leave
// setUpCalls at n, e.g. a SetupComm failure is the third call, after GetCommState and
// SetCommState.
TEST_F(Uart, EachFailingCallStopsTheConstructionWithItsText)
{
    const struct
    {
        const char* call;
        const char* text;
    } cases[] = {
        {"GetCommState", "Expression 'GetCommState(uart, &dcb)' failed in "
                         "'.\\Hal\\Generic\\UartChipset', line: 46"},
        {"SetCommState", "Expression 'SetCommState(uart, &dcb)' failed in "
                         "'.\\Hal\\Generic\\UartChipset', line: 74"},
        {"SetupComm", "Expression 'SetupComm(uart, INPUT_BUFFER_LENGTH, OUTPUT_BUFFER_LENGTH)' "
                      "failed in '.\\Hal\\Generic\\UartChipset', line: 75"},
        {"PurgeComm", "Expression 'PurgeComm(uart, PURGE_TXABORT | PURGE_RXABORT | "
                      "PURGE_TXCLEAR | PURGE_RXCLEAR)' failed in "
                      "'.\\Hal\\Generic\\UartChipset', line: 77"},
        {"SetCommTimeouts", "Expression 'SetCommTimeouts(uart, &locTimeouts)' failed in "
                            "'.\\Hal\\Generic\\UartChipset', line: 92"},
        {"EscapeCommFunction", "Expression 'EscapeCommFunction(uart, SETDTR)' failed in "
                               "'.\\Hal\\Generic\\UartChipset', line: 93"},
    };
    int callsBefore = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.call);
        // make() uses the member port, so swapping it here clears the previous case's failing call
        // and its call count.
        port.reset(new VnTest::ChipPort);
        port->failSetUp(c.call);
        // The failure text begins with a newline, followed by the failing expression and where it
        // failed.
        EXPECT_EQ(VnTest::failureOf([&] { make(); }), std::string("\n") + c.text);
        EXPECT_EQ(port->setUpCalls, ++callsBefore) << "nothing after the failing call";
    }
}

TEST_F(Uart, TheAsicIoChannelGetsThePortDcbAndSettingsLines)
{
    {
        // A capture on asicIo at 1200 receives all three set-up lines.
        VnTest::CapturedLogs logs({"asicIo"}, 1200);
        make();
        const std::vector<std::wstring> lines = setUpLines(logs);
        // ASSERT rather than EXPECT, so the indexing below never runs past the end.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], L"COMMPROP: wPacketLength = 64, wPacketVersion = 0, dwServiceMask = "
                            L"0x0, dwReserved1 = 0x0, dwMaxTxQueue = 0x2000, dwMaxRxQueue = 0x0, "
                            L"dwMaxBaud = 0x10000000, dwProvSubType = 0x0, dwProvCapabilities = "
                            L"0x0, dwSettableParams = 0x0, dwSettableBaud = 0x0, wSettableData "
                            L"= 0x0, wSettableStopParity = 0x0, dwCurrentTxQueue = 0x0, "
                            L"dwCurrentRxQueue = 0x0\n");
        // Only the start, a middle run and the end of the DCB line are pinned: 38 characters reach
        // the end of "BaudRate = 115200", and the last 14 are "EvtChar = 0, " with its newline.
        EXPECT_EQ(lines[1].substr(0, 38), L"DCB: DCBlength = 28, BaudRate = 115200");
        EXPECT_NE(lines[1].find(L", ByteSize = 8, Parity = 0, StopBits = 0, "), std::wstring::npos);
        EXPECT_EQ(lines[1].substr(lines[1].size() - 14), L"EvtChar = 0, \n");
        EXPECT_EQ(lines[2], L"UART settings: baudrate = 115200, ReadIntervalTimeout = 2, "
                            L"ReadTotalTimeoutMultiplier = 0, ReadTotalTimeoutConstant = 10, "
                            L"WriteTotalTimeoutMultiplier = 0, WriteTotalTimeoutConstant = 50\n");
    }
    {
        VnTest::CapturedLogs logs({"asicIo"}, 1200);
        // A failing GetCommProperties does not end the construction; make() still returns
        // normally.
        port->failSetUp("GetCommProperties");
        make();
        ASSERT_EQ(setUpLines(logs).size(), 2u) << "only the properties line is skipped";
        // The DCB line is still logged exactly once.
        EXPECT_EQ(logs.count(L"DCB: "), 1);
    }
    {
        // At 1400 the capture receives none of the set-up lines.
        VnTest::CapturedLogs logs({"asicIo"}, 1400);
        make();
        EXPECT_TRUE(setUpLines(logs).empty());
    }
}

} // namespace
