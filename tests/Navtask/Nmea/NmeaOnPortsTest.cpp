// The NMEA outputs against real peers, run by their own CTest tests and skipped otherwise:
// NmeaOnComPort on the echoing pseudo-terminal port named by VN_NMEA_COM_PORT
// (tools/pty/comport.py), and NmeaToGpsd, whose sentences a real gpsd reads from the UDP port
// named by VN_GPSD_UDP_PORT (tests/Navtask/gpsd-check).

#include "Navtask/Nmea/NmeaOutputFactory.h"
#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace Vantrel::Navtask;

const wchar_t navtaskKey[] = L"Software\\Vantrel\\Navtask";

// "$<body>*HH\r\n": the checksum is the exclusive or of the body's characters.
std::string sentence(const std::string& body)
{
    unsigned sum = 0;
    for (char c : body)
    {
        sum ^= static_cast<unsigned char>(c);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

std::wstring widen(const char* text)
{
    return std::wstring(text, text + std::strlen(text));
}

void send(INmeaProcessor& processor, const std::string& text)
{
    processor.onNmea(text.data(), static_cast<std::int32_t>(text.size()));
}

TEST(NmeaOnComPort, SentencesGoOutOfTheComPortByteForByte)
{
    const char* name = std::getenv("VN_NMEA_COM_PORT");
    if (name == nullptr)
    {
        GTEST_SKIP() << "no COM port to write to (VN_NMEA_COM_PORT not set)";
    }
    const std::wstring comPort = widen(name);
    HANDLE port = CreateFileW(comPort.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(port, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS timeouts = {0, 0, 3000, 0, 3000};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts));

    VnTest::MachineKeyOverride machine(L"NmeaOnComPort");
    machine.setString(navtaskKey, L"NmeaComPort", comPort);
    std::unique_ptr<INmeaProcessor> processor(makeNmeaProcessor());
    const std::string sent = sentence("PVNOR,ANT,1") + sentence("GPGGA,,,,,,0,00,,,M,,M,,");
    send(*processor, sentence("PVNOR,ANT,1"));
    send(*processor, sentence("GPGGA,,,,,,0,00,,,M,,M,,"));

    std::string echoed(sent.size(), '\0');
    DWORD read = 0, total = 0;
    while (
        total < echoed.size() &&
        ReadFile(port, &echoed[total], static_cast<DWORD>(echoed.size() - total), &read, nullptr) &&
        read != 0)
    {
        total += read;
    }
    CloseHandle(port);
    EXPECT_EQ(echoed.substr(0, total), sent);
}

TEST(NmeaToGpsd, InfoSentencesAndAFixGoToTheConfiguredUdpPort)
{
    const char* udpPort = std::getenv("VN_GPSD_UDP_PORT");
    if (udpPort == nullptr)
    {
        GTEST_SKIP() << "no gpsd listening (VN_GPSD_UDP_PORT not set)";
    }
    VnTest::MachineKeyOverride machine(L"NmeaToGpsd");
    machine.setString(navtaskKey, L"NmeaUdpPort", widen(udpPort));
    std::unique_ptr<INmeaProcessor> processor(makeNmeaProcessor());

    // 35.66 N 139.74 E, 40 m, on 2026-03-04; gpsd ignores the proprietary sentences.
    const std::vector<std::string> epoch = {
        sentence("PVNOR,VER,1.2.3.4,KR5100,A1,CP2104"),
        sentence("PVNOR,ANT,1"),
        sentence("GPGGA,090507.00,3539.6000,N,13944.4000,E,1,08,0.9,40.0,M,,M,,"),
        sentence("GPRMC,090507.00,A,3539.6000,N,13944.4000,E,0.0,0.0,040326,,,A"),
    };
    // gpsd reports a fix once it has seen a few epochs; repeat them for a while.
    for (int round = 0; round < 20; ++round)
    {
        for (const std::string& text : epoch)
        {
            send(*processor, text);
        }
        Sleep(250);
    }
}

} // namespace
