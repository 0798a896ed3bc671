// The HAL manager with the default factory on a real COM port: a pseudo-terminal behind COM5
// whose peer is tools/pty/scriptedchip.py --echo, with the modem shim preloaded. Run by the
// hal_manager_pty test; skipped without COM5.

#include "Navtask/Hal/HalManager.h"

#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/InfoSentences.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>

namespace
{

using namespace Vantrel::Navtask;
using VnTest::Bytes;

// Far beyond what a step takes on the terminal; only a stuck peer comes near it.
constexpr DWORD PROMPTLY_MS = 10000;
// The shortened wait of the power manager for the HAL's stop.
constexpr DWORD SHUTDOWN_WAIT_MS = 300;

bool portOpens()
{
    const HANDLE port = CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    CloseHandle(port);
    return true;
}

class HalManagerOnComPort : public testing::Test
{
protected:
    void SetUp() override
    {
        const HANDLE probe = CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
        {
            GTEST_SKIP() << "no COM5 here";
        }
        const bool modemControl = EscapeCommFunction(probe, SETDTR) != FALSE;
        CloseHandle(probe);
        if (!modemControl)
        {
            GTEST_SKIP() << "no modem control on COM5: the modem shim is not preloaded";
        }
        machine.setString(L"Software\\Vantrel\\Navtask", L"GpsComPort", L"\\\\.\\COM5");
        HalManagerParts parts;
        parts.nmeaProcessors = boost::make_shared<NmeaProcessorFactory>();
        parts.halFactory = [this]() -> IHalFactory& { return factory; };
        parts.shutdownWaitMs = SHUTDOWN_WAIT_MS;
        hal.reset(new HalManager(parts));
        ASSERT_TRUE(hal->createWindow());
    }

    void TearDown() override
    {
        hal.reset();
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }

    // The chip bytes of the events until count have come; every other event is a timer's.
    Bytes receive(std::size_t count)
    {
        Bytes received;
        const DWORD began = GetTickCount();
        while (received.size() < count && GetTickCount() - began < PROMPTLY_MS)
        {
            NAVTASKRL_EVENT event = {};
            hal->waitForEvents(event, 500);
            if (event.code == VNCTEV_RUN_MODE)
            {
                continue; // the window's first act
            }
            if (event.code != VNCTEV_CHIPSET_DATA)
            {
                EXPECT_EQ(event.code, VNCTEV_TIMEOUT);
                continue;
            }
            EXPECT_GE(event.length, 1);
            const auto* bytes = static_cast<const std::uint8_t*>(event.data);
            received.insert(received.end(), bytes, bytes + event.length);
        }
        return received;
    }

    VnTest::MachineKeyOverride machine{L"HalManagerOnComPort"};
    IHalFactory factory;
    std::unique_ptr<HalManager> hal;
};

TEST_F(HalManagerOnComPort, StartReadsTheChipAndStopClosesThePortEachTime)
{
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        SCOPED_TRACE(cycle);
        hal->start();
        // Activated: the scripted chip was identified on the port.
        EXPECT_NE(Hal::infoSentences().versionSentence().find(",KR5100,A1,"), std::string::npos);
        // Wine lets a COM port open twice: the port object's end shows that it closed.
        const boost::weak_ptr<Hal::DeviceFile> port = Hal::GpsDriverSingleton::Instance();

        // The peer echoes what the chip write sent; the events give it back in order.
        Bytes sent(700);
        for (std::size_t i = 0; i < sent.size(); ++i)
        {
            sent[i] = static_cast<std::uint8_t>(0x20 + (i * 13 + cycle) % 0x5F);
        }
        IHalFactory& face = *hal;
        face.createChipset(IHalFactory::Bag())
            ->write(sent.data(), static_cast<std::uint32_t>(sent.size()));
        EXPECT_EQ(receive(sent.size()), sent);

        VnTest::CapturedLogs logs({"navtask", "cpuLoad"}, 1000);
        EXPECT_TRUE(hal->stop());
        EXPECT_EQ(logs.count(L"Total HalManager run time [sec]: "), 1);
        EXPECT_TRUE(port.expired());
        EXPECT_TRUE(portOpens());
        // The stop signalled the shutdown: a suspend goes on at once.
        SendMessageW(hal->powerManagerWindow(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        EXPECT_EQ(logs.count(L"Vnl shutdown complete, can suspend now"), 1);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            DispatchMessageW(&message);
        }
    }
}

} // namespace
