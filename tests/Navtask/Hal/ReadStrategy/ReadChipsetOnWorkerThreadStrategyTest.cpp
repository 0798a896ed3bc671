// The worker-thread reader on a scripted port: hand-over, read failures and their relay, writes
// with retries. Passes run on the test thread (readNow) unless a case is about the thread.

#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "support/wine/FakePropertyBag.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>

namespace
{

using namespace Vantrel::Navtask::Hal;
using VnTest::Bytes;
using VnTest::pattern;

// With this native code, a read or write failure is let pass once per allowance. A second one ends
// reading with code 1, or throws code 1 from a write, as the cases below expect.
constexpr DWORD DRIVER_ERROR = 0x20000001;

class WorkerStrategy : public testing::Test
{
protected:
    // The allowances are reset through a static call, so they are class-wide state; without this a
    // case would inherit what an earlier case used up.
    void SetUp() override { ReadChipsetOnWorkerThreadStrategy::resetDriverErrorAllowances(); }

    // Built from the settings as they stand.
    ReadChipsetOnWorkerThreadStrategy& make(bool multiThread = false)
    {
        // The chipset's lock comes from the chipset itself. multiThread picks between passes run
        // on this thread (readNow or the core's signal) and a reader thread that start() begins.
        strategy.reset(new ReadChipsetOnWorkerThreadStrategy(settings, buffers, core, chipset, port,
                                                             chipset.lock(), multiThread));
        return *strategy;
    }

    // Runs passes on the test thread until the port has nothing more.
    void readAll()
    {
        // Stops once every queued step has been consumed. An ASSERT failure inside returns only
        // from this helper, so the caller goes on checking.
        while (fake->readsPending())
        {
            ASSERT_FALSE(strategy->readNow());
        }
    }

    VnTest::FakePropertyBag settings;
    VnTest::RecordingBufferManager buffers{READ_BUFFER_SIZE_DEFAULT};
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    VnTest::FakeChipset chipset;
    // The raw pointer lets cases script the port that port owns; a case that replaces port must
    // replace fake with it.
    VnTest::FakeGpsPort* fake = new VnTest::FakeGpsPort;
    boost::shared_ptr<DeviceFile> port{fake};
    std::unique_ptr<ReadChipsetOnWorkerThreadStrategy> strategy;
};

std::vector<std::size_t> sizesOf(const std::vector<Bytes>& buffers)
{
    std::vector<std::size_t> sizes;
    for (const Bytes& buffer : buffers)
    {
        sizes.push_back(buffer.size());
    }
    return sizes;
}

TEST_F(WorkerStrategy, HandsOverAtTheThresholdAndTheTailOfEachBurst)
{
    struct Case
    {
        const char* name;
        std::uint32_t bufferSize, threshold;
        std::vector<std::size_t> chunks; // what the port gives per read in one burst
        std::vector<std::size_t> handedOver;
    };
    // Worked through: with 512 and 512, 100+412 fills the first buffer, 300+212 fills the second,
    // and the 37 left go over when the port falls silent. With threshold 100, 60 stays, 120
    // crosses it, and the last 60 is the tail. With a 64-byte buffer the reads stop at the room,
    // so 150 bytes go as 64, 64 and 22.
    const Case cases[] = {
        {"defaults, steady stream", 512, 512, {100, 412, 300, 212, 37}, {512, 512, 37}},
        {"short burst", 512, 512, {17}, {17}},
        {"threshold below size", 512, 100, {60, 60, 60}, {120, 60}},
        {"threshold above size: full buffers", 64, 1000, {50, 50, 50}, {64, 64, 22}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh port per case, so no step left from an earlier case is served.
        fake = new VnTest::FakeGpsPort;
        port.reset(fake);
        settings.numbers[YIELD_THRESHOLD] = c.threshold;
        VnTest::RecordingBufferManager recorder(c.bufferSize);
        // Built directly, not with make, so it hands over to this case's recorder and buffer size.
        strategy.reset(new ReadChipsetOnWorkerThreadStrategy(settings, recorder, core, chipset,
                                                             port, chipset.lock(), false));
        Bytes sent;
        for (std::size_t chunk : c.chunks)
        {
            // Each chunk continues the pattern where the last one ended, so the joined hand-overs
            // must match sent byte for byte.
            const Bytes bytes = pattern(chunk, sent.size());
            fake->queueBytes(bytes);
            sent.insert(sent.end(), bytes.begin(), bytes.end());
        }
        EXPECT_FALSE(strategy->readNow()) << "one pass reads the burst until the port is silent";
        EXPECT_EQ(sizesOf(recorder.handedOver()), c.handedOver);
        EXPECT_EQ(recorder.joined(), sent);
        EXPECT_EQ(chipset.notifications, 1) << "the driver is notified after the pass";
        // The chipset outlives the cases; clearing the count keeps the next case's expectation at
        // one.
        chipset.notifications = 0;
    }
}

TEST_F(WorkerStrategy, NoReadAsksForMoreThanTheRoomLeftInTheBuffer)
{
    buffers.size = 100;
    settings.numbers[YIELD_THRESHOLD] = 1000;
    make();
    // Traced: rooms 100, 70 and 40 take 30 each, and room 10 takes 10 of the fourth chunk and
    // fills the buffer. The next buffer takes the other 20 and 80 of the 100-byte chunk. The last
    // buffer takes 20 and 7, then room 73 finds nothing, so 27 go over.
    for (std::size_t chunk : {30, 30, 30, 30, 100, 7})
    {
        fake->queueBytes(pattern(chunk));
    }
    readAll();
    // A full buffer is handed over before the next read; the last read finds the port silent.
    EXPECT_EQ(fake->readRooms(), (std::vector<DWORD>{100, 70, 40, 10, 100, 80, 100, 80, 73}));
    EXPECT_EQ(sizesOf(buffers.handedOver()), (std::vector<std::size_t>{100, 100, 27}));
}

TEST_F(WorkerStrategy, TheDriverErrorIsLetPassOnceThenEndsReadingWithCode1)
{
    make();
    fake->queueReadError(DRIVER_ERROR);
    fake->queueBytes(pattern(10));
    readAll();
    EXPECT_EQ(buffers.joined(), pattern(10)) << "the first driver error leaves reading on";
    EXPECT_EQ(chipset.takePendingCode(), 0u);

    fake->queueReadError(DRIVER_ERROR);
    fake->queueBytes(pattern(10));
    // The first error used up the allowance, so this one ends the pass before the queued bytes are
    // read.
    EXPECT_TRUE(strategy->readNow()) << "the second one ends the pass";
    EXPECT_EQ(chipset.takePendingCode(), 1u) << "and waits in the chipset for the main loop";
    EXPECT_TRUE(strategy->readNow()) << "reading has ended";
    EXPECT_TRUE(fake->readsPending());
}

TEST_F(WorkerStrategy, AnyOtherReadErrorEndsReadingWithCode2)
{
    VnTest::CapturedLogs logs({"asicIo"}, 1600);
    make();
    fake->queueBytes(pattern(20));
    fake->queueReadError(ERROR_GEN_FAILURE);
    EXPECT_TRUE(strategy->readNow());
    EXPECT_EQ(buffers.joined(), pattern(20)) << "bytes read before the failure are handed over";
    try
    {
        // The stored failure is expected from the next guarded chipset call; an empty write is
        // enough to reach it.
        chipset.write(nullptr, 0);
        FAIL() << "nothing pending";
    }
    catch (const HalException& failure)
    {
        EXPECT_EQ(failure.code(), 2u);
        EXPECT_EQ(failure.nativeError(), static_cast<std::uint32_t>(ERROR_GEN_FAILURE));
    }
    // 31 is the value of ERROR_GEN_FAILURE, so the log carries the native code.
    EXPECT_EQ(logs.count(L"Unable to read from chipset: 31\n"), 1);
}

TEST_F(WorkerStrategy, AReaderThreadStoresItsFailureAndEnds)
{
    make(true);
    fake->queueBytes(pattern(40));
    fake->queueReadError(ERROR_GEN_FAILURE);
    strategy->start();
    // No strategy is set on the chipset, so this waits on the chipset's own event, which the
    // reader is expected to set.
    ASSERT_EQ(WaitForSingleObject(chipset.dataReadyEvent(), 5000), WAIT_OBJECT_0);
    // Bytes queued after the failure, plus 50 ms of waiting, show whether the thread still reads.
    fake->queueBytes(pattern(5));
    Sleep(50);
    EXPECT_EQ(chipset.takePendingCode(), 2u);
    EXPECT_TRUE(fake->readsPending()) << "the ended reader reads no more";
    strategy->stop();
}

TEST_F(WorkerStrategy, AReaderThreadEndedByAnyOtherFailureRelaysItAsAReadFailure)
{
    // What ends this reader is the buffer manager's runtime_error, not a HalException.
    buffers.releaseThrows = true;
    make(true);
    fake->queueBytes(pattern(40));
    strategy->start();
    ASSERT_EQ(WaitForSingleObject(chipset.dataReadyEvent(), 5000), WAIT_OBJECT_0);
    EXPECT_EQ(chipset.takePendingCode(), 2u);
    strategy->stop();
}

// A reader whose loop the test can hold past stop, as a stop event not yet set would.
class HeldLoopReader : public ReadChipsetOnWorkerThreadStrategy
{
public:
    using ReadChipsetOnWorkerThreadStrategy::ReadChipsetOnWorkerThreadStrategy;
    // Hands out the protected thread member, so the test can keep the loop alive past stop and
    // poll it.
    boost::shared_ptr<Vantrel::Threading::MsgWaitForMultipleObjectsThread> loop() const
    {
        return thread;
    }
};

bool within(DWORD limitMs, const boost::function<bool()>& done)
{
    // Polls every 10 ms until done holds or limitMs has passed, then checks once more, so a
    // condition met during the last sleep still counts. A limit of 5000 means at most 500 sleeps.
    for (DWORD waited = 0; waited < limitMs && !done(); waited += 10)
    {
        Sleep(10);
    }
    return done();
}

TEST_F(WorkerStrategy, AStopEndsTheReaderThoughTheChipNeverFallsSilent)
{
    // With keepSending on, every read gets one byte a millisecond, so no pass ends by finding the
    // port silent.
    fake->keepSending(true);
    auto* reader = new HeldLoopReader(settings, buffers, core, chipset, port, chipset.lock(), true);
    strategy.reset(reader);
    reader->start();
    // The first recorded read room shows that the reader thread is running.
    ASSERT_TRUE(within(5000, [&] { return !fake->readRooms().empty(); }));
    // The pass that stop cuts short may end before the loop sees the stop: the next pass must
    // not read on for as long as the chip sends.
    const auto loop = reader->loop();
    reader->stop();
    EXPECT_TRUE(within(5000, [&] { return !loop->isRunning(); })) << "the reader read on";
    // Lets the port fall silent again before the fixture destroys the strategy.
    fake->keepSending(false);
}

TEST_F(WorkerStrategy, PassesWithoutAThreadRunOnTheCoresEvaluationSignal)
{
    make();
    // Without a thread, the strategy connects one slot to the core's evaluation signal when it is
    // made.
    EXPECT_EQ(core->slotCount(), 1u);
    fake->queueBytes(pattern(33));
    // Firing the signal is expected to run a pass before evaluate returns.
    core->evaluate();
    EXPECT_EQ(buffers.joined(), pattern(33));
    strategy.reset();
    EXPECT_EQ(core->slotCount(), 0u) << "the slot goes with the strategy";
}

class WorkerWrites : public WorkerStrategy
{
protected:
    void SetUp() override
    {
        // The base SetUp runs first, so the allowances are reset before the strategy is made.
        WorkerStrategy::SetUp();
        make();
    }
    void write(const Bytes& bytes)
    {
        strategy->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    }
    std::uint32_t writeFailure(const Bytes& bytes)
    {
        try
        {
            write(bytes);
        }
        catch (const HalException& failure)
        {
            // Returns the code of a thrown HalException, or 0 when the write returns; other
            // exception types pass through.
            return failure.code();
        }
        return 0;
    }
};

TEST_F(WorkerWrites, APartialWriteIsFollowedByTheRestAndAWarning)
{
    VnTest::CapturedLogs logs({"asicIo"}, 1400);
    // Only the first attempt is scripted: it takes 10 of the 30 bytes, and the unscripted retry
    // takes the rest.
    fake->queueWrite(10);
    const Bytes sent = pattern(30);
    write(sent);
    ASSERT_EQ(fake->writes().size(), 2u);
    // writes() keeps what each call was offered, so the first entry holds all 30 bytes though only
    // 10 were accepted.
    EXPECT_EQ(fake->writes()[0], sent);
    EXPECT_EQ(fake->writes()[1], Bytes(sent.begin() + 10, sent.end()));
    EXPECT_EQ(fake->flushCount(), 2);
    EXPECT_EQ(logs.lines(), std::vector<std::wstring>{L"partial write: 10 bytes of 30 written\n"});
}

TEST_F(WorkerWrites, AZeroLengthWriteCallsNothing)
{
    write(Bytes());
    EXPECT_TRUE(fake->writes().empty());
    EXPECT_EQ(fake->flushCount(), 0);
}

TEST_F(WorkerWrites, TheDriverErrorIsLetPassOnceThenThrowsCode1)
{
    // After the tolerated error the retry is unscripted and succeeds, which gives the two recorded
    // writes.
    fake->queueWrite(0, DRIVER_ERROR);
    write(pattern(8));
    EXPECT_EQ(fake->writes().size(), 2u) << "the next attempt follows";
    fake->queueWrite(0, DRIVER_ERROR);
    EXPECT_EQ(writeFailure(pattern(8)), 1u);
    EXPECT_EQ(chipset.takePendingCode(), 0u) << "write failures are thrown, not stored";
}

TEST_F(WorkerWrites, TheReadAndWriteAllowancesAreSeparate)
{
    fake->queueReadError(DRIVER_ERROR);
    fake->queueWrite(0, DRIVER_ERROR);
    // The read pass uses up the read allowance, yet the write's driver error is still let pass, so
    // nothing is thrown.
    EXPECT_FALSE(strategy->readNow());
    EXPECT_EQ(writeFailure(pattern(4)), 0u);
}

TEST_F(WorkerWrites, AnyOtherFailureThrowsCode3)
{
    // Any native error other than the driver error belongs to this case.
    fake->queueWrite(0, ERROR_ACCESS_DENIED);
    EXPECT_EQ(writeFailure(pattern(8)), 3u);
}

TEST_F(WorkerWrites, AttemptsUsedUpAreLoggedAndReturn)
{
    VnTest::CapturedLogs logs({"asicIo"}, 1600);
    for (int i = 0; i < 30; ++i)
    {
        // Each step accepts nothing without failing. Thirty are queued so the script outlasts the
        // attempts, and 9 stay unused.
        fake->queueWrite(0);
    }
    // No exception is expected: running out of attempts only logs.
    write(pattern(8));
    EXPECT_EQ(fake->writes().size(), 21u) << "the first attempt and 20 more";
    EXPECT_EQ(logs.lines(), std::vector<std::wstring>{L"Unable to write all data to chipset\n"});
}

TEST_F(WorkerWrites, TheTraceShowsTheBytesAndTheOutcome)
{
    VnTest::CapturedLogs logs({"asicIo"}, 1000);
    // The trace shows the bytes as lowercase hex with no separators.
    const Bytes sent = {0xFE, 0x01, 0xA0};
    write(sent);
    EXPECT_EQ(logs.lines(),
              (std::vector<std::wstring>{L"Writing 3 bytes to chipset: fe01a0\n", L"line 127\n",
                                         L"line 130\n", L"3 bytes of 3 written\n"}));
}

} // namespace
