// The UART chipset on a real COM port: a pseudo-terminal behind COM5 whose peer is a chip (the
// chip simulator, or tools/pty/scriptedchip.py), with the modem shim preloaded. Each suite is
// run by its own chipset_*_pty test with the matching peer; all are skipped without COM5.

#include "Navtask/Hal/ChipQuery.h"
#include "Navtask/Hal/Generic/UartChipset.h"
#include "Navtask/Hal/GpioDriverSingleton.h"
#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/InfoSentences.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "support/wine/FailureOf.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/ChipsetFakes.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <memory>

namespace
{

using namespace Vantrel::Navtask::Hal;
using Generic::UartChipset;
using VnTest::Bytes;

constexpr std::uint32_t SIMULATED_CHIP = 0x200D87F1; // the simulator's default: KR5100 A1
// Far beyond what a step takes; only a stuck call comes near it.
constexpr DWORD PROMPTLY_MS = 3000;
// The standby pulse and the identification's bounds, with room for Wine.
constexpr DWORD ACTIVATION_BOUND_MS = STANDBY_PULSE_MS + STANDBY_WAKE_MS + CHIP_DRAIN_LIMIT_MS +
                                      CHIP_ANSWER_DELAY_MS + CHIP_ANSWER_LIMIT_MS + 1000;

std::string versionSentence(const char* chipFields)
{
    return std::string("$PVNOR,VER,") + VN_PROJECT_VERSION + "," + chipFields;
}

class ChipsetOnComPort : public testing::Test
{
protected:
    // needModemControl: skip when the shim is missing (raising DTR fails on a terminal).
    void openPort(bool needModemControl)
    {
        HANDLE probe = CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
        {
            GTEST_SKIP() << "no COM5 here";
        }
        const bool modemControl = EscapeCommFunction(probe, SETDTR) != FALSE;
        CloseHandle(probe);
        if (needModemControl && !modemControl)
        {
            GTEST_SKIP() << "no modem control on COM5: the modem shim is not preloaded";
        }
        machine.setString(L"Software\\Vantrel\\Navtask", L"GpsComPort", L"\\\\.\\COM5");
    }

    void SetUp() override { openPort(true); }

    void TearDown() override
    {
        chipset.reset();
        GpioDriverSingleton::destroyInstance();
        GpsDriverSingleton::destroyInstance();
    }

    // Made on the singletons, as the HAL factory makes it; returns how long activation took.
    DWORD makeAndActivate()
    {
        chipset.reset(new UartChipset(core, nullptr));
        const DWORD began = GetTickCount();
        chipset->activate(nullptr, nullptr);
        return GetTickCount() - began;
    }

    Bytes receive(std::size_t count)
    {
        Bytes received;
        while (received.size() < count &&
               WaitForSingleObject(chipset->dataReadyEvent(), PROMPTLY_MS) == WAIT_OBJECT_0)
        {
            chipset->doRead();
            const Bytes part = *chipset->currentBuffer();
            received.insert(received.end(), part.begin(), part.end());
        }
        return received;
    }

    VnTest::MachineKeyOverride machine{L"ChipsetOnComPort"};
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    std::unique_ptr<UartChipset> chipset;
};

class ChipsetOnChipSim : public ChipsetOnComPort
{
};

TEST_F(ChipsetOnChipSim, TheChipIsIdentifiedAndThenReadByEitherReaderThread)
{
    for (std::uint32_t type : {READ_STRATEGY_WORKER_THREAD, READ_STRATEGY_RX_CHAR_THREAD})
    {
        SCOPED_TRACE(type);
        machine.set(READ_STRATEGY_KEY, READ_STRATEGY_TYPE, REG_DWORD, &type, sizeof type);
        auto early = boost::make_shared<VnTest::RecordingProcessor>();
        sendInfoSentences(early);
        const DWORD took = makeAndActivate();
        EXPECT_LT(took, ACTIVATION_BOUND_MS);

        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(*GpsDriverSingleton::Instance(), &dcb));
        EXPECT_EQ(dcb.BaudRate, 115200u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);

        // The device driver on the port itself: no name, the antenna state left at 1. The
        // first pass's processor waited for the identification; a later one is served at once.
        const std::vector<std::string> expected = {withNmeaChecksum(versionSentence("KR5100,A1,")),
                                                   "$PVNOR,ANT,0*3E\r\n"};
        EXPECT_EQ(early->sentences, expected);
        auto later = boost::make_shared<VnTest::RecordingProcessor>();
        sendInfoSentences(later);
        EXPECT_EQ(later->sentences, expected);

        chipset->write(CHIP_QUERY, sizeof CHIP_QUERY);
        EXPECT_EQ(receive(CHIP_ANSWER_BYTES), VnTest::chipAnswer(SIMULATED_CHIP))
            << "the reader gets what the chip sends after the identification";
        chipset->deactivate();
        TearDown();
    }
}

TEST_F(ChipsetOnChipSim, ThePlugInDriverNamesItselfAndReadsTheAntenna)
{
    // Pinwork over the simulated CP2104 bridge, whose latch reads all low.
    machine.setString(L"Software\\Vantrel\\Navtask", L"GpsControlPort", L"dll:Pinwork.dll");
    machine.setByte(L"Software\\Vantrel\\Navtask\\Pinwork", L"AntennaPin", 2);
    makeAndActivate();
    auto processor = boost::make_shared<VnTest::RecordingProcessor>();
    sendInfoSentences(processor);
    EXPECT_EQ(processor->sentences,
              (std::vector<std::string>{withNmeaChecksum(versionSentence("KR5100,A1,CP2104")),
                                        "$PVNOR,ANT,1*3F\r\n"}));
    chipset->deactivate();
}

class ChipsetOnSlowChip : public ChipsetOnComPort
{
};

TEST_F(ChipsetOnSlowChip, AnAnswerInPiecesIsPutTogether)
{
    makeAndActivate();
    EXPECT_EQ(infoSentences().versionSentence(), versionSentence("KR5100,A1,"));
    chipset->deactivate();
}

class ChipsetOnSilentChip : public ChipsetOnComPort
{
};

TEST_F(ChipsetOnSilentChip, ActivationGoesOnWithoutTheChipFields)
{
    VnTest::CapturedLogs logs({"navtask"}, 1400);
    EXPECT_LT(makeAndActivate(), ACTIVATION_BOUND_MS);
    EXPECT_EQ(infoSentences().versionSentence(), versionSentence(",,"));
    EXPECT_EQ(logs.count(L"Chip identification abandoned: 0 of 10 answer bytes"), 1);
    chipset->write(CHIP_QUERY, sizeof CHIP_QUERY);
    EXPECT_TRUE(receive(1).empty());
    chipset->deactivate();
}

class ChipsetOnChattyChip : public ChipsetOnComPort
{
};

TEST_F(ChipsetOnChattyChip, ActivationGoesOnWithoutTheChipFields)
{
    VnTest::CapturedLogs logs({"navtask"}, 1400);
    EXPECT_LT(makeAndActivate(), ACTIVATION_BOUND_MS);
    EXPECT_EQ(infoSentences().versionSentence(), versionSentence(",,"));
    EXPECT_EQ(logs.count(L"Chip identification abandoned: the chip kept sending"), 1);
    EXPECT_FALSE(receive(1).empty()) << "what the chip sends is read";
    const DWORD began = GetTickCount();
    chipset->deactivate();
    EXPECT_LT(GetTickCount() - began, DEACTIVATE_SETTLE_MS + PROMPTLY_MS);
}

class ChipsetWithoutModemControl : public ChipsetOnComPort
{
protected:
    void SetUp() override { openPort(false); }
};

TEST_F(ChipsetWithoutModemControl, RaisingDtrFailsWithItsText)
{
    EXPECT_EQ(VnTest::failureOf([&] { UartChipset made(core, nullptr); }),
              "\nExpression 'EscapeCommFunction(uart, SETDTR)' failed in "
              "'.\\Hal\\Generic\\UartChipset', line: 93");
}

} // namespace
