// The buffer queue and the buffer-queue strategy: the cache, the drain into one data buffer, and
// a real reader thread's buffers reaching the main thread whole and in order.

#include "Navtask/Hal/ReadStrategy/BufferQueue.h"
#include "Navtask/Hal/ReadStrategy/MultiThreadReadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadChipsetOnWorkerThreadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "support/wine/FakePropertyBag.h"
#include "tests/Navtask/Hal/ReadStrategy/ReadStrategyFakes.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

using namespace Vantrel::Navtask::Hal;
using VnTest::Bytes;
using VnTest::pattern;

ReadBuffer bufferOf(const Bytes& bytes)
{
    // Wraps a copy of the bytes in a newly allocated ReadBuffer.
    return ReadBuffer(new Bytes(bytes));
}

TEST(BufferQueue, KeepsOrderAndTheFewestEntriesEverLeft)
{
    // Made without an event. The low-water mark starts at 0xFFFFFFFF, before any pop.
    BufferQueue queue(false);
    EXPECT_EQ(queue.event(), nullptr);
    EXPECT_EQ(queue.lowWaterMark(), 0xFFFFFFFFu);
    for (std::uint8_t i = 0; i < 3; ++i)
    {
        queue.push(bufferOf(Bytes(1, i)));
    }
    // Pops come out in push order. The mark keeps the fewest entries left after any pop: 3 pushed,
    // a pop leaves 2; a push makes 3, a pop leaves 2 again; two more pops leave 0.
    EXPECT_EQ((*queue.pop())[0], 0);
    EXPECT_EQ(queue.lowWaterMark(), 2u);
    queue.push(bufferOf(Bytes(1, 3)));
    EXPECT_EQ((*queue.pop())[0], 1);
    EXPECT_EQ(queue.lowWaterMark(), 2u) << "3 then 2 left: the mark stays at the fewest";
    queue.pop();
    queue.pop();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.lowWaterMark(), 0u);
    EXPECT_FALSE(queue.pop()) << "an empty queue gives nothing";
}

TEST(BufferQueue, EveryPushSetsItsAutoResetEvent)
{
    BufferQueue queue(true);
    queue.push(bufferOf(Bytes(1)));
    queue.push(bufferOf(Bytes(1)));
    // The auto-reset event was set by both pushes, but the first wait consumes it.
    EXPECT_EQ(WaitForSingleObject(queue.event(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(queue.event(), 0), WAIT_TIMEOUT)
        << "one wake-up stands for both buffers";
}

class MultiThreadStrategy : public testing::Test
{
protected:
    void SetUp() override { ReadChipsetOnWorkerThreadStrategy::resetDriverErrorAllowances(); }
    // Destroys the strategy, and with it its reader, before the fixture's chipset and port.
    void TearDown() override { strategy.reset(); }

    MultiThreadReadStrategy& make()
    {
        strategy.reset(new MultiThreadReadStrategy(READ_STRATEGY_WORKER_THREAD, settings, core,
                                                   chipset, port, chipset.lock()));
        chipset.strategy = strategy.get();
        return *strategy;
    }

    Bytes drained()
    {
        // doRead must report success; the result is a copy of the data buffer.
        EXPECT_TRUE(strategy->doRead());
        return *strategy->dataBuffer();
    }

    VnTest::FakePropertyBag settings;
    boost::shared_ptr<VnTest::FakeGpsCore> core{new VnTest::FakeGpsCore};
    VnTest::FakeChipset chipset;
    VnTest::FakeGpsPort* fake = new VnTest::FakeGpsPort;
    boost::shared_ptr<DeviceFile> port{fake};
    std::unique_ptr<MultiThreadReadStrategy> strategy;
};

TEST_F(MultiThreadStrategy, ASpuriousWakeLeavesTheDataBufferEmpty)
{
    make();
    // The data buffer starts as READ_BUFFER_SIZE_DEFAULT zero bytes. A doRead with nothing queued
    // leaves it empty.
    EXPECT_EQ(strategy->dataBuffer()->size(), READ_BUFFER_SIZE_DEFAULT) << "made with zeros";
    EXPECT_TRUE(drained().empty());
}

TEST_F(MultiThreadStrategy, QueuedBuffersAreDrainedInOrderIntoOneDataBuffer)
{
    make();
    Bytes expected;
    // Buffers of 5, 512 and 17 bytes continue one pattern through the offset, so the 534 drained
    // bytes form one run. Each releaseBuffer queues its buffer and sets the data event.
    for (std::size_t size : {5, 512, 17})
    {
        const ReadBuffer buffer = strategy->getBuffer();
        *buffer = pattern(size, expected.size());
        expected.insert(expected.end(), buffer->begin(), buffer->end());
        strategy->releaseBuffer(buffer);
    }
    EXPECT_EQ(WaitForSingleObject(strategy->dataEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(drained(), expected);
    EXPECT_EQ(expected.size(), 534u);
}

TEST_F(MultiThreadStrategy, AnEmptyCacheAllocatesOnceAndThenReusesTheDrainedBuffer)
{
    VnTest::CapturedLogs logs({"asicIo"}, 1000);
    // With no cache, the first getBuffer allocates and logs it. After release and drain, that
    // buffer goes back to the cache and the next getBuffer reuses it.
    settings.numbers[CACHE_SIZE] = 0;
    make();
    const ReadBuffer first = strategy->getBuffer();
    EXPECT_EQ(strategy->extraAllocationCount(), 1u);
    EXPECT_EQ(logs.count(L"Allocating extra read buffer"), 1);
    *first = pattern(17, 100);
    strategy->releaseBuffer(first);
    drained();

    const ReadBuffer again = strategy->getBuffer();
    EXPECT_EQ(again, first) << "taken from the cache";
    EXPECT_EQ(strategy->extraAllocationCount(), 1u);
    Bytes expected = pattern(17, 100);
    // The reused buffer comes back at full size: the old 17 bytes are not cleared, and zeros fill
    // the rest.
    expected.resize(READ_BUFFER_SIZE_DEFAULT, 0);
    EXPECT_EQ(*again, expected) << "the old bytes first, zeros after them";
}

TEST_F(MultiThreadStrategy, TheCacheReportAtTheEnd)
{
    struct Case
    {
        bool takeOne;
        const wchar_t* mark;
    };
    // The report is logged when the strategy is destroyed. With no buffer taken the minimum is
    // still 0xFFFFFFFF, printed as 4294967295; taking one from the default cache of 24 leaves 23.
    for (const Case c : {Case{false, L"Minimal cache level: 4294967295\n"},
                         Case{true, L"Minimal cache level: 23\n"}})
    {
        VnTest::CapturedLogs logs({"asicIo", "navtask"}, 1200);
        make();
        if (c.takeOne)
        {
            strategy->getBuffer();
        }
        strategy.reset();
        const std::vector<std::wstring> lines = logs.lines();
        EXPECT_EQ(lines.front(), L"Read buffer size: 512 bytes, intial cache size: 24\n");
        EXPECT_EQ(logs.count(L"Data buffer size: 512\n"), 1);
        EXPECT_EQ(logs.count(c.mark), 1);
        EXPECT_EQ(logs.count(L"Extra read buffer allocations: 0\n"), 1);
    }
}

TEST_F(MultiThreadStrategy, AZeroReadBufferSizeIsRefused)
{
    // A zero buffer size makes construction throw HalException with code 5.
    settings.numbers[READ_BUFFER_SIZE] = 0;
    try
    {
        make();
        FAIL() << "made";
    }
    catch (const HalException& failure)
    {
        EXPECT_EQ(failure.code(), 5u);
    }
}

TEST_F(MultiThreadStrategy, ARealReadersBuffersArriveWholeAndInOrder)
{
    // Chunk sizes follow chunk % 700 + 37 from 1: 1, 38, 75, and on up to 704, then wrap to 41.
    // The reader gets many uneven reads.
    settings.numbers[CACHE_SIZE] = 2; // the reader outruns the main thread and allocates
    make();
    const Bytes sent = pattern(200000);
    for (std::size_t at = 0, chunk = 1; at < sent.size(); at += chunk, chunk = chunk % 700 + 37)
    {
        fake->queueBytes(
            Bytes(sent.begin() + at, sent.begin() + std::min(sent.size(), at + chunk)));
    }
    strategy->start();
    Bytes received;
    // Ends once every byte has arrived, or when the data event stays unset for 5 s.
    while (received.size() < sent.size() &&
           WaitForSingleObject(strategy->dataEvent(), 5000) == WAIT_OBJECT_0)
    {
        const Bytes part = drained();
        received.insert(received.end(), part.begin(), part.end());
    }
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    // The reader stored no failure on the chipset.
    EXPECT_EQ(chipset.takePendingCode(), 0u);
}

} // namespace
