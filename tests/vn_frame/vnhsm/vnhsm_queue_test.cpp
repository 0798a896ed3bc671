// Event queue: capacity (ring + front), FIFO/LIFO order across the ring's wrap, ready flag.
#include <string>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_queue.h"

namespace
{

class EventQueueTest : public VnTest::EngineTest
{
protected:
    // Calls Get until it returns signal 0, which this queue uses for "empty", and appends each
    // signal as one character, so an expected order reads as a string such as "abcd"; it only
    // works because every test posts letters as signals.
    std::string drain()
    {
        std::string order;
        for (VnEvent e = queue.Get(); e.sig != 0; e = queue.Get())
        {
            order += static_cast<char>(e.sig);
        }
        return order;
    }
    // Three ring slots; the queue itself holds one more event than this, as the first test shows.
    VnEvent storage[3];
    VnEventQueue queue;
};

TEST_F(EventQueueTest, RingOfLengthNTakesNPlusOneEventsThenRefuses)
{
    ASSERT_TRUE(queue.Init(storage, 3));
    for (char c : std::string("abcd"))
    {
        EXPECT_TRUE(queue.PostFifo(static_cast<u8>(c), 0));
    }
    EXPECT_FALSE(queue.PostFifo('e', 0));
    EXPECT_FALSE(queue.PostLifo('e', 0));
    EXPECT_TRUE(host.stopReasons().empty()); // a full queue is the caller's business
    // Four events are held yet the high-water mark reads 3, the ring length, so the extra fourth
    // event does not raise it.
    EXPECT_EQ(queue.GetHighWater(), 3);
    EXPECT_EQ(drain(), "abcd");
}

// Trace: a, b, c fill the queue, Get takes a, d takes the freed place, then e is put ahead of
// everything with param 7; the queue is full again at four, so f is refused and the drain order is
// e b c d.
TEST_F(EventQueueTest, LifoGoesInFrontAndTheRestKeepTheirOrderAcrossTheWrap)
{
    queue.Init(storage, 3);
    queue.PostFifo('a', 0);
    queue.PostFifo('b', 0);
    queue.PostFifo('c', 0);
    EXPECT_EQ(queue.Get().sig, 'a');
    queue.PostFifo('d', 0); // head wraps to the first slot
    queue.PostLifo('e', 7); // tail steps back over the ring start
    EXPECT_EQ(queue.Front().param, 7);
    EXPECT_FALSE(queue.PostFifo('f', 0));
    EXPECT_EQ(drain(), "ebcd");
}

TEST_F(EventQueueTest, ReadyFlagFollowsContent)
{
    queue.Init(storage, 3);
    EXPECT_FALSE(queue.IsReady());
    // Get on an empty queue hands back an event with signal 0 rather than failing.
    EXPECT_EQ(queue.Get().sig, 0); // empty: nothing taken
    queue.PostLifo('a', 1);
    EXPECT_TRUE(queue.IsReady());
    queue.PostFifo('b', 2);
    const VnEvent first = queue.Get();
    EXPECT_EQ(first.sig, 'a');
    EXPECT_EQ(first.param, 1);
    // After the LIFO a is taken, b is still waiting, so the flag stays set until the last Get.
    EXPECT_TRUE(queue.IsReady());
    EXPECT_EQ(queue.Get().param, 2);
    EXPECT_FALSE(queue.IsReady());
}

TEST_F(EventQueueTest, RingOfLengthZeroHoldsOnlyTheFront)
{
    // With no ring slots the queue still holds a single event, the one at the front.
    queue.Init(storage, 0);
    EXPECT_TRUE(queue.PostFifo('a', 0));
    EXPECT_FALSE(queue.PostFifo('b', 0));
    EXPECT_EQ(drain(), "a");
}

TEST_F(EventQueueTest, PostingSignalZeroAsserts)
{
    queue.Init(storage, 3);
    // Signal 0 is the empty marker, so posting it in either order asserts and nothing is queued,
    // which the IsReady check below confirms.
    EXPECT_VN_ASSERT(queue.PostFifo(0, 1));
    EXPECT_VN_ASSERT(queue.PostLifo(0, 1));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnhsm_queue:", 0), 0u);
    EXPECT_FALSE(queue.IsReady());
}

} // namespace
