// The receive-event strategy on a real COM port: a pseudo-terminal behind COM5 that echoes, with
// the modem shim preloaded (tools/pty/modemshim.c). Run by the read_strategy_pty test; skipped
// without that port or without the shim.

#include "Navtask/Hal/GpsDriverSingleton.h"
#include "Navtask/Hal/ReadStrategy/MultiThreadReadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "support/wine/FakePropertyBag.h"
#include "support/wine/MachineKeyOverride.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace Vantrel::Navtask::Hal;
using VnTest::Bytes;
using VnTest::pattern;

// Far beyond what any of these steps takes; only a blocked call comes near it.
constexpr DWORD PROMPTLY_MS = 2000;

class RxCharOnComPort : public testing::Test
{
protected:
    void SetUp() override
    {
        // Share mode 0 opens COM5 exclusively. The handle is closed at once so that the driver
        // singleton can open the port.
        HANDLE probe = CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE)
        {
            GTEST_SKIP() << "no COM5 here";
        }
        CloseHandle(probe);

        // The overridden machine key points the driver at COM5 and selects the receive-event
        // strategy.
        machine.setString(L"Software\\Vantrel\\Navtask", L"GpsComPort", L"\\\\.\\COM5");
        const DWORD type = READ_STRATEGY_RX_CHAR_THREAD;
        machine.set(READ_STRATEGY_KEY, READ_STRATEGY_TYPE, REG_DWORD, &type, sizeof type);
        port = GpsDriverSingleton::Instance();
        // The singleton's port is expected to be overlapped.
        ASSERT_TRUE(port->isOverlapped());
        // DTR can be set only through the modem shim. Failing here means the shim is not
        // preloaded, so the case is skipped rather than failed.
        if (!EscapeCommFunction(*port, SETDTR))
        {
            GTEST_SKIP() << "no modem control on COM5 (error " << GetLastError()
                         << "): the modem shim is not preloaded";
        }
        // The UART chipset's time-outs: a read ends 2 ms after the last byte, or after 10 ms.
        COMMTIMEOUTS timeouts = {2, 0, 10, 0, 50};
        // Writes time out after 50 ms in all, since the write multiplier is 0.
        ASSERT_TRUE(SetCommTimeouts(*port, &timeouts));
        // Drops bytes left by an earlier case, in both directions.
        ASSERT_TRUE(PurgeComm(*port, PURGE_RXCLEAR | PURGE_TXCLEAR));
        ReadChipsetOnWorkerThreadStrategy::resetDriverErrorAllowances();
        strategy.reset(new MultiThreadReadStrategy(READ_STRATEGY_RX_CHAR_THREAD, settings, core,
                                                   chipset, port, chipset.lock()));
        // Routes the chipset's data path (dataReadyEvent, doRead, currentBuffer and writes) to the
        // strategy.
        chipset.strategy = strategy.get();
        strategy->start();
        Sleep(50); // the reader is in the port's wait
    }

    void TearDown() override
    {
        // The strategy goes first, so its reader ends while the port it uses is still held.
        strategy.reset();
        port.reset();
        GpsDriverSingleton::destroyInstance();
    }

    void write(const Bytes& bytes)
    {
        chipset.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }

    Bytes receive(std::size_t count)
    {
        Bytes received;
        // Stops at count or when a wait times out, so missing bytes make the comparison fail
        // instead of hanging.
        while (received.size() < count &&
               WaitForSingleObject(chipset.dataReadyEvent(), PROMPTLY_MS) == WAIT_OBJECT_0)
        {
            // After each signal, doRead runs and the buffer then current is appended, keeping
            // arrival order.
            chipset.doRead();
            const IChipset::Buffer part = chipset.currentBuffer();
            received.insert(received.end(), part->begin(), part->end());
        }
        return received;
    }

    VnTest::MachineKeyOverride machine{L"RxCharOnComPort"};
    VnTest::FakePropertyBag settings;
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    VnTest::FakeChipset chipset;
    GpsDriverSingleton::Pointer port;
    std::unique_ptr<MultiThreadReadStrategy> strategy;
};

TEST_F(RxCharOnComPort, AWriteDuringTheWaitCompletesAtOnce)
{
    const DWORD began = GetTickCount();
    write(pattern(16));
    // The unsigned tick difference stays right across a GetTickCount wrap.
    EXPECT_LT(GetTickCount() - began, PROMPTLY_MS) << "the wait does not hold the write up";
    EXPECT_EQ(receive(16), pattern(16));
}

TEST_F(RxCharOnComPort, PeerBytesReachDoReadInOrder)
{
    const Bytes sent = pattern(6000);
    for (std::size_t at = 0; at < sent.size(); at += 1000)
    {
        // Six 1000-byte writes; the echo brings them back, and they must arrive whole and in
        // order.
        write(Bytes(sent.begin() + at, sent.begin() + at + 1000));
    }
    EXPECT_EQ(receive(sent.size()), sent);
    EXPECT_EQ(chipset.takePendingCode(), 0u);
}

TEST_F(RxCharOnComPort, StopEndsTheReaderPromptlyAndStoresNothing)
{
    const DWORD began = GetTickCount();
    // Destroying the strategy stops its reader, and the stop must not wait out the port.
    strategy.reset();
    EXPECT_LT(GetTickCount() - began, PROMPTLY_MS);
    EXPECT_EQ(chipset.takePendingCode(), 0u);
    const std::uint8_t byte = 0x55;
    DWORD written = 0;
    // A direct write after the stop shows that the port is still usable.
    EXPECT_TRUE(port->Write(&byte, 1, &written)) << "the port stays open";
}

} // namespace
