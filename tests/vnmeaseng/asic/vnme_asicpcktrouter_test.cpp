// Received bytes to packets: split independence, malformed codes and resynchronisation,
// sequence numbers, the link-ready gate, packet codes and the events they make.
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_cmdpkt.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/ChipFrame.h"
#include "vnmeaseng/fakes/VnMeFakes.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

namespace
{

using Bytes = std::vector<u8>;
using VnMeTest::chipFrame;
using VnMeTest::concat;
using VnMeTest::linkReadyFrame;
using VnMeTest::Seen;

// The receive side of an engine: router, statistics, an acquisition manager and channel
// machines on chip channels 1, 2 and 4.
struct Link
{
    // The sender is built here rather than with a default initializer because it needs the host.
    // Members initialise in declaration order, so the router, the interface and the channels all
    // exist before the body runs. The body enables the router and starts each channel before any
    // byte is fed, because a disabled router ignores bytes without counting them.
    explicit Link(VnTest::FakeHost& host) : sender(&host, &stats)
    {
        router.Enable();
        for (auto& ch : channels)
        {
            ch->start();
        }
    }

    // ParseChipData asserts on counts above 160, so the bytes go in pieces of at most 160. For
    // example, 330 bytes are fed as 160, 160 and 10.
    void feed(const Bytes& bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += 160)
        {
            const size_t n = std::min<size_t>(160, bytes.size() - at);
            router.ParseChipData(bytes.data() + at, static_cast<i16>(n));
        }
    }
    // The cuts are ascending absolute offsets into the bytes. Each piece runs from the previous
    // cut to the next one, and a final piece runs from the last cut to the end. With no cuts, the
    // whole buffer goes in one call. Callers keep every piece at 160 bytes or fewer.
    void feedSlices(const Bytes& bytes, const std::vector<size_t>& cuts)
    {
        size_t at = 0;
        for (size_t cut : cuts)
        {
            router.ParseChipData(bytes.data() + at, static_cast<i16>(cut - at));
            at = cut;
        }
        router.ParseChipData(bytes.data() + at, static_cast<i16>(bytes.size() - at));
    }
    // Everything delivered, as "<who>:<sig>/<param>/<code>/<words>/<word0>".
    std::vector<std::string> journal() const
    {
        // Entries are grouped by receiver (the acquisition manager first, then the channels in
        // order) and not by time. Comparing two journals therefore checks the order within each
        // receiver only.
        std::vector<std::string> all;
        auto add = [&all](const std::string& who, const std::vector<Seen>& seen)
        {
            for (const Seen& s : seen)
            {
                all.push_back(who + ":" + std::to_string(s.sig) + "/" + std::to_string(s.param) +
                              "/" + std::to_string(s.code) + "/" + std::to_string(s.wordCount) +
                              "/" + std::to_string(s.word0));
            }
        };
        add("am", acqMgr.seen());
        for (size_t i = 0; i < channels.size(); ++i)
        {
            add("dsp" + std::to_string(i), channels[i]->seen());
        }
        return all;
    }
    const VnMePfmData& pfm() const { return stats.GetPfmData(); }

    VnEventPump pump;
    VnMeEventRouter events{&pump};
    VnMeLinkStats stats;
    VnMePcktSender sender;
    VnMeAsicPcktRouter router{&events, &stats};
    VnMeAsicIf asicIf{&sender, &router, nullptr};
    VnMeTest::FakeAcqMgr acqMgr{&events, &asicIf};
    // The factory runs after events and asicIf are built, since they are declared earlier.
    // channels[0], [1] and [2] are chip channels 1, 2 and 4, which the frames address with channel
    // bytes 0x22, 0x23 and 0x25.
    std::vector<std::unique_ptr<VnMeTest::FakeDspChannel>> channels = [this]
    {
        std::vector<std::unique_ptr<VnMeTest::FakeDspChannel>> v;
        for (u8 ch : {1, 2, 4})
        {
            v.push_back(std::make_unique<VnMeTest::FakeDspChannel>(&events, &asicIf, ch, ch));
        }
        return v;
    }();
};

class RouterTest : public VnTest::EngineTest
{
protected:
    // Scans the host log in order and collects the decimal number that follows each "Error code =
    // ". The log only holds these lines once the test has called logger.enableAll.
    std::vector<u32> malformedCodes() const
    {
        std::vector<u32> codes;
        const std::string key = "Error code = ";
        for (const std::string& t : host.logTexts())
        {
            const size_t at = t.find(key);
            if (at != std::string::npos)
            {
                codes.push_back(static_cast<u32>(std::stoul(t.substr(at + key.size()))));
            }
        }
        return codes;
    }
    // Built with the fixture's host, so every Link in a test writes to the same log.
    Link link{host};
};

// Words whose bytes hold no 0xFE, so noise counts stay predictable.
std::vector<u32> words(u16 n, u32 seed)
{
    std::vector<u32> w;
    for (u16 i = 0; i < n; ++i)
    {
        // Masking with 0x7F clears the top bit of every byte, so no byte can be 0xFE, which has
        // its top bit set. For example, seed 1 and i = 1 give 0x01010102.
        w.push_back((seed + i * 0x01010101u) & 0x7F7F7F7Fu);
    }
    return w;
}

// Link ready, then every kind of packet with noise, a truncated frame, a CRC error and a frame
// of the largest payload among them.
Bytes mixedStream()
{
    // The frame is cut to 9 bytes, so the parser takes the bytes of the next frame as the rest of
    // it.
    Bytes truncated = chipFrame(0x23, 0x10, 1, words(2, 5));
    truncated.resize(9);
    Bytes badCrc = chipFrame(0x22, 0x11, 2, words(3, 9));
    // Flips a bit in the byte before the end byte, which is the CRC byte, so the frame fails its
    // check and not its framing.
    badCrc[badCrc.size() - 2] ^= 0x01;
    // The 40-word frame is longer than 160 bytes, so it always spans at least two calls of
    // ParseChipData. {0xFE, 0x00, 0x13} is a start byte with a wrong marker, and the other short
    // lists are noise bytes.
    return concat({
        {0x00, 0x13, 0x80},
        linkReadyFrame(),
        chipFrame(0x2F, 0x0B, 1, words(5, 1)),
        chipFrame(0x22, 0x10, 0, words(40, 2)), // 160-byte payload on chip channel 1
        {0x55},
        truncated,
        chipFrame(0x23, 0x11, 0, words(1, 3)),
        badCrc,
        chipFrame(0x25, 0x12, 0, words(7, 4)),
        chipFrame(0x00, 0x30, 2, words(2, 6)),
        chipFrame(0x2F, 0x13, 3, {0x6}),
        chipFrame(0x22, 0x10, 1, words(39, 7)),
        {0xFE, 0x00, 0x13},
        chipFrame(0x3A, 0x09, 4, words(1, 8)),
    });
}

TEST_F(RouterTest, EverySplitOfTheInputGivesTheSamePackets)
{
    const Bytes stream = mixedStream();
    link.feed(stream);
    const std::vector<std::string> whole = link.journal();
    // The reference comes from 160-byte feeding. The fixed count keeps a parser that delivers
    // nothing from passing by matching itself.
    ASSERT_EQ(whole.size(), 9u);

    // Each split is fed to a fresh Link on the same host. It must give the same journal and must
    // count every byte of the stream as received.
    auto check = [&](const char* how, const std::function<void(Link&)>& feed)
    {
        SCOPED_TRACE(how);
        Link other(host);
        feed(other);
        EXPECT_EQ(other.journal(), whole);
        EXPECT_EQ(other.pfm().bytesReceived, stream.size());
    };
    check("byte by byte",
          [&](Link& l)
          {
              std::vector<size_t> cuts;
              for (size_t i = 1; i < stream.size(); ++i)
              {
                  cuts.push_back(i);
              }
              l.feedSlices(stream, cuts);
          });
    // For each cut, the pieces on both sides are also limited to 160 bytes, so only the position
    // of the one chosen cut varies.
    for (size_t cut = 1; cut < stream.size(); ++cut)
    {
        check(("two pieces at " + std::to_string(cut)).c_str(),
              [&](Link& l)
              {
                  // Pieces of at most 160 bytes around the cut.
                  std::vector<size_t> cuts;
                  for (size_t at = 160; at < cut; at += 160)
                  {
                      cuts.push_back(at);
                  }
                  cuts.push_back(cut);
                  for (size_t at = cut + 160; at < stream.size(); at += 160)
                  {
                      cuts.push_back(at);
                  }
                  l.feedSlices(stream, cuts);
              });
    }
    // The fixed seed makes the slices repeatable. Each step is 1 to 160, so no piece is empty or
    // longer than 160, and this includes the last piece.
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round)
    {
        check("random slices",
              [&](Link& l)
              {
                  std::vector<size_t> cuts;
                  for (size_t at = 1 + rng() % 160; at < stream.size(); at += 1 + rng() % 160)
                  {
                      cuts.push_back(at);
                  }
                  l.feedSlices(stream, cuts);
              });
    }
}

// codes is the sequence of logged error codes, in log order. crcErrors is the expected
// rxCrcErrors.
struct MalformedCase
{
    const char* name;
    Bytes bad;
    std::vector<u32> codes;
    u32 crcErrors;
};

TEST_F(RouterTest, FramingErrorsGiveTheirCodesAndTheNextGoodFrameIsDelivered)
{
    Bytes badEnd = chipFrame(0x22, 0x10, 0, {0x01020304});
    badEnd.back() = 0x00;
    Bytes badCrc = chipFrame(0x22, 0x10, 0, {0x01020304});
    badCrc[badCrc.size() - 2] ^= 0x40;
    // A one-word frame is 12 bytes: 6 header bytes, 4 payload bytes, the CRC byte and the end
    // byte. After a failure, the 11 bytes after its start byte are scanned again as noise, and
    // each of them logs code 0.
    const std::vector<u32> zeros11(11, 0);
    std::vector<u32> endCodes = {4};
    endCodes.insert(endCodes.end(), zeros11.begin(), zeros11.end());

    // The counts show the resynchronisation. In the "length 40" case, code 1 is logged for the
    // start byte and code 0 for the rescanned 40 that follows it. A CRC failure logs no code of
    // its own and is counted only in rxCrcErrors.
    const MalformedCase cases[] = {
        {"noise", {0x11, 0x22, 0xFD}, {0, 0, 0}, 0},
        {"length 40", {0xFE, 40}, {1, 0}, 0},
        {"marker", {0xFE, 0x00, 0x12}, {2, 0, 0}, 0},
        {"nibble 13", {0xFE, 0x00, 0xFD, 0x2D}, {3, 0, 0, 0}, 0},
        {"nibble 14", {0xFE, 0x00, 0xFD, 0x0E}, {3, 0, 0, 0}, 0},
        {"end byte", badEnd, endCodes, 0},
        {"crc", badCrc, zeros11, 1},
    };
    for (const MalformedCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.clearLog();
        logger.enableAll();
        // Each case gets a fresh log and a fresh Link with logging on, so only its own codes are
        // read back. The good frame after the bad bytes must still reach chip channel 1.
        Link l(host);
        l.feed(linkReadyFrame());
        l.feed(concat({c.bad, chipFrame(0x22, 0x10, 1, {0xABCD})}));
        EXPECT_EQ(malformedCodes(), c.codes);
        EXPECT_EQ(l.pfm().malformed, c.codes.size());
        EXPECT_EQ(l.pfm().rxCrcErrors, c.crcErrors);
        ASSERT_EQ(l.channels[0]->seen().size(), 1u);
        EXPECT_EQ(l.channels[0]->seen()[0].word0, 0xABCDu);
    }
}

// The length byte holds the word count minus one, so 40 words are sent with length 39. A length
// byte of 40 is rejected with code 1.
TEST_F(RouterTest, LengthOf39WordsIsTheLongestAccepted)
{
    link.feed(linkReadyFrame());
    link.feed(chipFrame(0x22, 0x10, 0, words(40, 1)));
    ASSERT_EQ(link.channels[0]->seen().size(), 1u);
    EXPECT_EQ(link.channels[0]->seen()[0].wordCount, 40);
    EXPECT_EQ(link.pfm().malformed, 0u);
}

TEST_F(RouterTest, FailedFrameResyncsOnAStartByteInsideIt)
{
    // The truncated frame swallows the start of the good one: after the CRC error the parser
    // goes back to the next 0xFE after the failed start byte, held from the earlier call.
    link.feed(linkReadyFrame());
    // The failed header declares one word. It needs 6 more bytes, gets 3 of the good frame in this
    // call and the rest in the next call. The good frame's start byte is therefore already held
    // when the failure is found.
    const Bytes good = chipFrame(0x00, 0x22, 1, {0x77});
    link.feed(
        concat({{0xFE, 0x00, 0xFD, 0x22, 0x10, 0x00}, Bytes(good.begin(), good.begin() + 3)}));
    link.feed(Bytes(good.begin() + 3, good.end()));
    // Entry 0 is the link-ready packet. The failed frame on channel byte 0x22 must not reach chip
    // channel 1.
    ASSERT_EQ(link.acqMgr.seen().size(), 2u);
    EXPECT_EQ(link.acqMgr.seen()[1].code, 0x4122u);
    EXPECT_EQ(link.acqMgr.seen()[1].word0, 0x77u);
    EXPECT_TRUE(link.channels[0]->seen().empty());
}

TEST_F(RouterTest, LongHeldFrameIsReparsedInSlices)
{
    // A 168-byte frame held over three calls fails at its end byte; its start bytes hide a
    // complete frame, re-parsed from more than 160 held bytes.
    link.feed(linkReadyFrame());
    Bytes inner = chipFrame(0x00, 0x44, 1, {0x99});
    Bytes outer = {0xFE, 39, 0xFD, 0x22, 0x10, 0x00};
    outer.insert(outer.end(), inner.begin(), inner.end());
    // The inner frame is 12 bytes, so the fill adds 148 bytes of 0x11, bringing the payload to the
    // declared 160.
    outer.resize(6 + 160, 0x11);
    VnMeCrc8 crc;
    // The CRC is computed over every byte so far, so the check passes and the frame fails only at
    // its end byte.
    outer.push_back(crc.UpdateBytes(outer.data(), static_cast<u32>(outer.size())));
    outer.push_back(0x00); // bad end byte
    // The pieces are 100, 67 and 1 bytes. At the failure, 167 bytes are held and must be
    // re-parsed.
    link.feedSlices(outer, {100, 167});
    ASSERT_EQ(link.acqMgr.seen().size(), 2u);
    EXPECT_EQ(link.acqMgr.seen()[1].code, 0x4144u);
    // The end byte; after the inner frame the 148 filler bytes and the CRC byte; the end byte
    // again, scanned anew once the held bytes are done.
    EXPECT_EQ(link.pfm().malformed, 1u + 148 + 1 + 1);
}

struct SeqStep
{
    u8 seq;
    u8 expectSig; // 0: dropped
};

// The trace for chip channel 2 runs as follows. It expects 0, gets 5 (an error) and now expects 6.
// It gets 6, then 0 (a restart, always accepted), then 2 where it expected 1 (an error). Next it
// gets 255 where it expected 3 (an error), and then expects 1, because the count skips zero after
// 255. That gives three sequence errors. The eight packets received include the link-ready packet.
TEST_F(RouterTest, SequenceNumbersRestartAtZeroAndSkipZeroAfter255)
{
    link.feed(linkReadyFrame());
    const SeqStep steps[] = {{5, AI2DSP_GOT_PACKET_SEQ_NO},   {6, AI2DSP_GOT_PACKET_SEQ_OK},
                             {0, AI2DSP_GOT_PACKET_SEQ_OK},   {2, AI2DSP_GOT_PACKET_SEQ_NO},
                             {255, AI2DSP_GOT_PACKET_SEQ_NO}, {1, AI2DSP_GOT_PACKET_SEQ_OK},
                             {2, AI2DSP_GOT_PACKET_SEQ_OK}};
    for (const SeqStep& s : steps)
    {
        link.feed(chipFrame(0x23, 0x10, s.seq, {s.seq}));
    }
    const auto& seen = link.channels[1]->seen();
    ASSERT_EQ(seen.size(), std::size(steps));
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ(seen[i].sig, steps[i].expectSig) << "step " << i;
    }
    EXPECT_EQ(link.pfm().rxSeqErrors, 3u);
    EXPECT_EQ(link.pfm().packetsReceived, 8u);
}

TEST_F(RouterTest, ResponsePendingDropsTheIndexUntilItRestarts)
{
    link.feed(linkReadyFrame());
    link.router.MarkResponsePending(0x65); // chip channel 4, sequence index 5
    link.router.MarkResponsePending(0x0F); // indexes 0 and 15 never wait
    link.router.MarkResponsePending(0x00);
    // Index 5 waits, so sequences 7 and 8 on chip channel 4 are dropped until sequence 0 restarts
    // it. The 0x00 and 0x2F frames are unaffected.
    link.feed(concat({chipFrame(0x25, 0x10, 7, {1}), chipFrame(0x25, 0x10, 8, {2}),
                      chipFrame(0x00, 0x10, 1, {3}), chipFrame(0x2F, 0x10, 1, {4}),
                      chipFrame(0x25, 0x10, 0, {5}), chipFrame(0x25, 0x10, 1, {6})}));
    const auto& seen = link.channels[2]->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].word0, 5u);
    EXPECT_EQ(seen[1].word0, 6u);
    EXPECT_EQ(link.acqMgr.seen().size(), 3u); // link ready and the two non-channel packets
    // All six frames and the link-ready packet are counted as received, including the two that
    // were dropped.
    EXPECT_EQ(link.pfm().packetsReceived, 7u);
}

TEST_F(RouterTest, RestartCodeIsDeliveredAndMakesItsIndexWait)
{
    link.feed(linkReadyFrame());
    // Id 5 on a per-channel command class: code 0x2205 through the id-255 rule.
    link.feed(concat({chipFrame(0x22, 0xFF, 9, {0x0005}), chipFrame(0x22, 0x10, 10, {1}),
                      chipFrame(0x22, 0x10, 0, {2})}));
    const auto& seen = link.channels[0]->seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].sig, AI2DSP_GOT_PACKET_SEQ_OK); // even with a sequence error
    EXPECT_EQ(seen[0].code, 0x2205u);
    EXPECT_EQ(seen[1].word0, 2u);
}

TEST_F(RouterTest, NothingIsDeliveredBeforeTheLinkIsReady)
{
    // Before the link is ready, frames are parsed and counted but reach no receiver.
    link.feed(concat({chipFrame(0x2F, 0x0B, 0, {1}), chipFrame(0x22, 0x10, 0, {2})}));
    EXPECT_TRUE(link.journal().empty());
    EXPECT_EQ(link.pfm().packetsReceived, 2u);
    EXPECT_FALSE(link.router.IsLinkReady());

    link.feed(concat({linkReadyFrame(1), chipFrame(0x22, 0x10, 1, {3})}));
    ASSERT_EQ(link.acqMgr.seen().size(), 1u);
    EXPECT_EQ(link.acqMgr.seen()[0].code, 0x4100u);
    ASSERT_EQ(link.channels[0]->seen().size(), 1u);
    EXPECT_EQ(link.channels[0]->seen()[0].word0, 3u);
}

TEST_F(RouterTest, PollPushesAHeldFrameThroughAndClearsTheLinkReadyFlag)
{
    link.feed(linkReadyFrame());
    // With no frame held, Poll returns false. The poll itself clears the link-ready flag, so the
    // following channel frame is not delivered.
    EXPECT_FALSE(link.router.Poll()); // nothing held
    link.feed(chipFrame(0x22, 0x10, 0, {1}));
    EXPECT_TRUE(link.channels[0]->seen().empty()); // the flag went with the poll

    // A link-ready frame swallowed by the payload of a frame cut short.
    link.feed(concat({{0xFE, 0x03, 0xFD, 0x00, 0x00, 0x00}, linkReadyFrame(2)}));
    EXPECT_TRUE(link.router.Poll());
    link.feed(chipFrame(0x22, 0x10, 1, {2}));
    ASSERT_EQ(link.channels[0]->seen().size(), 1u);

    link.router.Disable();
    // Polling a disabled router is an assertion.
    EXPECT_VN_ASSERT(link.router.Poll());
}

TEST_F(RouterTest, DisabledRouterIgnoresBytesAndCountsAboveTheSliceAreAssertions)
{
    link.router.Disable();
    link.feed(linkReadyFrame());
    EXPECT_EQ(link.pfm().bytesReceived, 0u);
    EXPECT_EQ(link.pfm().packetsReceived, 0u);
    link.router.Enable();
    const Bytes big(161, 0);
    // Both a count above the 160-byte slice and a negative count assert, and the assertion is the
    // last text in the log.
    EXPECT_VN_ASSERT(link.router.ParseChipData(big.data(), 161));
    EXPECT_VN_ASSERT(link.router.ParseChipData(big.data(), -1));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnme_asicpktrtr:", 0), 0u);
}

// who names the expected receiver, as in the journal; an empty string means no receiver. code is
// checked on the response packet even when nothing is delivered.
struct DeliveryCase
{
    const char* name;
    u8 channelByte;
    u8 id;
    bool seqOk;
    std::vector<u32> payload;
    const char* who; // "am", "dspN" or "" for nobody
    u8 sig;
    u8 param;
    u32 code;
};

TEST_F(RouterTest, PacketCodesAndTheirEvents)
{
    const DeliveryCase cases[] = {
        {"heartbeat despite sequence", 0x2F, 0x0B, false, {1}, "am", AI2AM_HEARTBEAT, 0, 0x2F0B},
        {"group", 0x2F, 0x13, true, {0x7}, "am", AI2AM_GROUP, 3, 0x2F13},
        {"group, sequence error",
         0x2F,
         0x13,
         false,
         {0x7},
         "am",
         AI2AM_GOT_PACKET_SEQ_NO,
         0,
         0x2F13},
        {"global dump", 0x00, 0x00, true, std::vector<u32>(37, 1), "am", AI2AM_GLOBAL_DUMP, 0,
         0x6500},
        {"other", 0x00, 0x07, true, {1}, "am", AI2AM_GOT_PACKET_SEQ_OK, 0, 0x4107},
        {"bits 4 and 5", 0x31, 0x07, true, {1}, "am", AI2AM_GOT_PACKET_SEQ_OK, 0, 0x2107},
        {"nibble 15", 0x1F, 0x07, false, {1}, "am", AI2AM_GOT_PACKET_SEQ_NO, 0, 0x8107},
        {"channel packet", 0x05, 0x07, true, {1}, "dsp2", AI2DSP_GOT_PACKET_SEQ_OK, 0, 0x8107},
        {"channel, sequence error",
         0x42,
         0x07,
         false,
         {1, 2},
         "dsp0",
         AI2DSP_GOT_PACKET_SEQ_NO,
         0,
         0x8207},
        {"channel event", 0x22, 0x0F, false, {1}, "dsp0", 38, 0, 0x210F},
        {"register read-back",
         0x23,
         0xFF,
         true,
         {0x1234},
         "dsp1",
         AI2DSP_GOT_PACKET_SEQ_OK,
         0,
         0x3234},
        {"debug report",
         0x23,
         0x1C,
         true,
         {1, 2, 3, 4},
         "dsp1",
         AI2DSP_GOT_PACKET_SEQ_OK,
         0,
         0x211C},
        {"no handler on channel 6", 0x27, 0x01, true, {1}, "", 0, 0, 0x2101},
        {"class 0x20", 0x20, 0x01, true, {1}, "", 0, 0, 0x2001},
    };
    for (const DeliveryCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Link l(host);
        l.feed(linkReadyFrame());
        const size_t before = l.journal().size();
        // Sequence index 0 expects 1 after the link-ready packet, the others 0.
        const u8 expected = VnMeSeqIndex(c.channelByte) == 0 ? 1 : 0;
        l.feed(chipFrame(c.channelByte, c.id, c.seqOk ? expected : 77, c.payload));
        EXPECT_EQ(l.router.GetRspPacket()->GetCode(), c.code);
        const std::vector<std::string> j = l.journal();
        if (*c.who == '\0')
        {
            EXPECT_EQ(j.size(), before);
            continue;
        }
        ASSERT_EQ(j.size(), before + 1);
        const std::string prefix = std::string(c.who) + ":" + std::to_string(c.sig) + "/" +
                                   std::to_string(c.param) + "/" + std::to_string(c.code) + "/";
        // Only the prefix up to the code is compared, so the word count and word 0 are not checked
        // here.
        EXPECT_EQ(j.back().rfind(prefix, 0), 0u) << j.back();
    }
}

TEST_F(RouterTest, ChipBytesThatTheEngineCannotUseAreMalformedNotFatal)
{
    logger.enableAll();
    link.feed(linkReadyFrame());
    // A debug report whose word 0 is not 1, and a channel packet of chip channel -1.
    link.feed(concat({chipFrame(0x23, 0x1C, 0, {2, 0, 0, 0}), chipFrame(0x10, 0x07, 0, {1}),
                      chipFrame(0x23, 0x1C, 1, {1, 0xA, 0xB, 0xC})}));
    EXPECT_EQ(malformedCodes(), (std::vector<u32>{5, 6}));
    // The four packets received are the link-ready packet and all three frames, including the two
    // that were refused.
    EXPECT_EQ(link.stats.GetPfmData().packetsReceived, 4u);
    ASSERT_EQ(link.channels[1]->seen().size(), 1u);
    EXPECT_EQ(link.channels[1]->seen()[0].word0, 1u);
    EXPECT_NE(host.logText().find("<ECPU> <DBG ch=02,len=04,id=01(COPSTART)> <instr=0000000a> "
                                  "<ppcop=0000000b>  <smpbit=0000000c>\n"),
              std::string::npos);
    // No stop reason is recorded, so these errors only count as malformed and do not stop the
    // engine.
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(RouterTest, LinkCodesFeedTheStatistics)
{
    link.feed(linkReadyFrame());
    link.sender.Enable();
    {
        // The command packet is finished inside its own scope, with timing on chip channel 2. The
        // clock then moves 1100 ms before the responses arrive, and UpdateTime brings the logger's
        // clock up to date.
        VnMeCmdPkt p(1, 0x21, 1, &link.asicIf);
        p.Finish(2, true); // times chip channel 2
    }
    host.advanceMs(1100);
    logger.log().UpdateTime();
    link.feed(concat({chipFrame(0x20, 0xFD, 1, {0}), chipFrame(0x21, 0xFD, 0, {0}),
                      chipFrame(0x00, 0xFF, 1, {0x06}), chipFrame(0x23, 0x16, 0, {0})}));
    EXPECT_EQ(link.pfm().txCrcErrors, 2u);
    EXPECT_EQ(link.pfm().txSeqErrors, 1u);
    EXPECT_EQ(link.pfm().roundTrip[4], 1u);
}

TEST_F(RouterTest, ResponseViewReadsRegistersInItsRange)
{
    // No link-ready frame is needed here. The response packet holds the last parsed frame even
    // when nothing is delivered.
    link.feed(chipFrame(0x00, 0x10, 0, {0xA, 0xB, 0xC}));
    VnMeRspPacket* rsp = link.asicIf.GetRspPacket();
    EXPECT_EQ(rsp, link.router.GetRspPacket());
    // Id 0x10 with three words covers indexes 0x10 to 0x12, so 0x0F and 0x13 are refused.
    EXPECT_EQ(rsp->GetFirstIndex(), 0x10);
    EXPECT_EQ(rsp->GetLastIndex(), 0x12);
    u32 value = 0;
    EXPECT_TRUE(rsp->GetRegister(0x12, &value));
    EXPECT_EQ(value, 0xCu);
    EXPECT_FALSE(rsp->GetRegister(0x13, &value));
    EXPECT_FALSE(rsp->GetRegister(0x0F, &value));
    rsp->Reset();
    EXPECT_EQ(rsp->GetCode(), 0u);
    EXPECT_EQ(rsp->GetWordCount(), 0);

    // A range that passes index 255 wraps its last index: it holds no register, and nothing
    // outside the packet is read.
    const u32 w[3] = {1, 2, 3};
    // First index 0xFE plus three words gives 0x100, whose low byte is 0x00. A last index below
    // the first makes the range empty, so every index up to 255 is refused.
    rsp->Set(0x21FE, 3, 1, w);
    EXPECT_EQ(rsp->GetLastIndex(), 0x00);
    for (int n = 0; n < 256; ++n)
    {
        EXPECT_FALSE(rsp->GetRegister(static_cast<u8>(n), &value)) << n;
    }
}

} // namespace
