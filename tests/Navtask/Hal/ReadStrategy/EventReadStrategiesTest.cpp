// The receive-event reader on a scripted port, and the single-thread configuration: reads on the
// main thread's wait loop when a named event is set.

#include "Navtask/Hal/GpsCore.h"
#include "Navtask/Hal/ReadStrategy/MultiThreadReadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "Navtask/Hal/ReadStrategy/SingleThreadReadStrategy.h"
#include "support/wine/FakePropertyBag.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace Vantrel::Navtask::Hal;
using VnTest::Bytes;
using VnTest::pattern;

class RxCharStrategy : public testing::Test
{
protected:
    RxCharStrategy()
    {
        // The allowances are reset through a static call, so they outlive any one strategy; each
        // test starts fresh.
        ReadChipsetOnWorkerThreadStrategy::resetDriverErrorAllowances();
        strategy.reset(new MultiThreadReadStrategy(READ_STRATEGY_RX_CHAR_THREAD, settings, core,
                                                   chipset, port, chipset.lock()));
        // Links the fake chipset back to the strategy it reads through.
        chipset.strategy = strategy.get();
    }

    // Waits up to 5 s for the data event and returns an empty result on timeout, so the comparison
    // fails instead of hanging. Otherwise one doRead collects the queued buffers into the data
    // buffer.
    Bytes waitForData()
    {
        if (WaitForSingleObject(strategy->dataEvent(), 5000) != WAIT_OBJECT_0)
        {
            return Bytes();
        }
        strategy->doRead();
        return *strategy->dataBuffer();
    }

    VnTest::FakePropertyBag settings;
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    VnTest::FakeChipset chipset;
    // Kept as a raw pointer only for scripting; the shared_ptr `port` below owns it.
    VnTest::FakeGpsPort* fake = new VnTest::FakeGpsPort;
    boost::shared_ptr<DeviceFile> port{fake};
    std::unique_ptr<MultiThreadReadStrategy> strategy;
};

TEST_F(RxCharStrategy, ReadsOnlyWhenThePortReportsCharacters)
{
    EXPECT_EQ(fake->commMaskCount(), 1) << "the mask is set when the strategy is made";
    fake->queueBytes(pattern(300));
    strategy->start();
    // Gives the reader time to read, which it must not do until the port signals EV_RXCHAR.
    Sleep(50);
    EXPECT_TRUE(fake->readRooms().empty()) << "no read before the port's event";
    fake->queueCommEvent(EV_RXCHAR);
    EXPECT_EQ(waitForData(), pattern(300));
}

TEST_F(RxCharStrategy, ALineErrorIsReportedAndThatPassReadsNothing)
{
    VnTest::CapturedLogs logs({"asicIo"}, 1400);
    // Error flags, then 7 bytes in the input queue and 3 in the output queue, as the log line
    // below reports them.
    fake->setLineErrors(CE_OVERRUN | CE_IOE, 7, 3);
    fake->queueBytes(pattern(10));
    strategy->start();
    fake->queueCommEvent(EV_ERR);
    // An event value the reader does not know; it is logged in decimal (16384) and skipped.
    fake->queueCommEvent(0x4000);
    Sleep(100);
    EXPECT_TRUE(fake->readRooms().empty());
    // The mask set above is printed in hex with each flag as 0 or 1. A pass woken by EV_ERR reads
    // nothing.
    EXPECT_EQ(logs.count(L"WaitCommEvent EV_ERR 0x402: inQ = 7, outQ = 3, CE_RXOVER = 0, "
                         L"CE_TXFULL = 0, CE_OVERRUN = 1, CE_IOE = 1\n"),
              1);
    EXPECT_EQ(logs.count(L"EV_WhoKnows: 16384\n"), 1);
    fake->queueCommEvent(EV_RXCHAR);
    EXPECT_EQ(waitForData(), pattern(10)) << "the next pass waits again and reads";
}

TEST_F(RxCharStrategy, StopEndsTheWaitPromptlyAndStoresNothing)
{
    strategy->start();
    Sleep(20);
    const DWORD began = GetTickCount();
    // Destroying the strategy stops its reader while it is blocked on a comm event. This must
    // finish within a second and store no failure code on the chipset.
    strategy.reset();
    EXPECT_LT(GetTickCount() - began, 1000u);
    EXPECT_EQ(chipset.takePendingCode(), 0u);
}

TEST_F(RxCharStrategy, StopBeforeTheReaderWaitsStillEndsIt)
{
    // Twenty rounds of make, start and destroy, so that some destructions come before the reader
    // thread has begun to wait.
    for (int i = 0; i < 20; ++i)
    {
        strategy.reset(new MultiThreadReadStrategy(READ_STRATEGY_RX_CHAR_THREAD, settings, core,
                                                   chipset, port, chipset.lock()));
        strategy->start();
        strategy.reset(); // hangs here if a wait that began after the mask change were missed
    }
    EXPECT_EQ(chipset.takePendingCode(), 0u);
}

// The main thread's wait loop with the chipset's data handler on the named event, as the HAL
// manager registers it before the chipset is activated.
class SingleThreadConfiguration : public testing::Test
{
protected:
    SingleThreadConfiguration()
    {
        ReadChipsetOnWorkerThreadStrategy::resetDriverErrorAllowances();
        // The strategy uses the event name from the settings; the fixture opens the event by this
        // name to act as the other party.
        settings.strings[EVENT_NAME] = L"VnTestSingleThreadEvent";
        // With no timeout, waitOnce returns only when one of its handles is signalled.
        loop.setTimeout(INFINITE);
        strategy.reset(new SingleThreadReadStrategy(READ_STRATEGY_NAMED_EVENT, settings, core,
                                                    chipset, port, chipset.lock()));
        chipset.strategy = strategy.get();
        // Registered before start(), as the HAL manager does. Each pass collects a copy of the
        // chipset's current buffer, or the failure code the chipset throws.
        loop.addHandler(chipset.dataReadyEvent(), [this] { return onChipsetData(); });
        strategy->start();
        named = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"VnTestSingleThreadEvent");
    }
    ~SingleThreadConfiguration() override
    {
        // The strategy goes before the named handle is closed.
        strategy.reset();
        CloseHandle(named);
    }

    bool onChipsetData()
    {
        try
        {
            chipset.doRead();
            received.push_back(*chipset.currentBuffer());
        }
        catch (const HalException& failure)
        {
            fatal = failure.code();
        }
        return false;
    }

    // The other party signals; one step of the main loop runs the pass.
    void signalAndStep()
    {
        SetEvent(named);
        ASSERT_TRUE(loop.waitOnce());
    }

    VnTest::FakePropertyBag settings;
    Vantrel::WaitableMessageLoop loop;
    boost::shared_ptr<Vantrel::Navtask::Core::GpsCore> core{
        new Vantrel::Navtask::Core::GpsCore(loop)};
    VnTest::FakeChipset chipset;
    VnTest::FakeGpsPort* fake = new VnTest::FakeGpsPort;
    boost::shared_ptr<DeviceFile> port{fake};
    std::unique_ptr<SingleThreadReadStrategy> strategy;
    HANDLE named = nullptr;
    std::vector<Bytes> received;
    std::uint32_t fatal = 0;
};

TEST_F(SingleThreadConfiguration, APassOf600BytesAndAPassOfNone)
{
    const Bytes sent = pattern(600);
    // 600 bytes queued as reads of 450 and 150. The first signal's pass reads both; the second
    // pass finds nothing and delivers an empty buffer.
    fake->queueBytes(Bytes(sent.begin(), sent.begin() + 450));
    fake->queueBytes(Bytes(sent.begin() + 450, sent.end()));
    signalAndStep();
    signalAndStep();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], sent) << "handed over at 512 bytes and at the end, kept in order";
    EXPECT_TRUE(received[1].empty());
    EXPECT_EQ(fatal, 0u);
}

TEST_F(SingleThreadConfiguration, AReadErrorReachesTheMainLoop)
{
    fake->queueBytes(pattern(40));
    // The error follows the 40 bytes. The pass delivers those bytes first, stores the failure and
    // signals the loop, and the chipset's next call throws it with code 2.
    fake->queueReadError(ERROR_GEN_FAILURE);
    signalAndStep();
    EXPECT_EQ(fatal, 0u) << "the pass ends, its bytes are delivered";
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], pattern(40));
    ASSERT_TRUE(loop.waitOnce()) << "the stored failure wakes the loop again";
    EXPECT_EQ(fatal, 2u) << "and the chipset's next call throws it";
    fake->queueBytes(pattern(5));
    signalAndStep();
    // After the failure no pass reads any more, so the queued bytes stay pending.
    EXPECT_TRUE(fake->readsPending()) << "reading has ended";
}

TEST_F(SingleThreadConfiguration, TheEventLeavesTheLoopWithTheStrategy)
{
    loop.setTimeout(10);
    // Destroying the strategy takes its handler off the loop. Setting the named event afterwards
    // runs no pass, and the queued bytes stay unread.
    strategy.reset();
    chipset.strategy = nullptr;
    SetEvent(named);
    fake->queueBytes(pattern(5));
    EXPECT_TRUE(loop.waitOnce());
    EXPECT_TRUE(fake->readsPending()) << "nothing runs a pass for a strategy that is gone";
}

} // namespace
