// Link statistics: round-trip bins and limits, parity, strongest signal, the drift estimate, the
// summary texts and what the log tells of a faulty line, from the statistics and through the
// packet router.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/ChipFrame.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

namespace
{
// The texts the engine logged, without the time and level prefix of each line.
std::vector<std::string> Texts(const VnTest::FakeHost& host)
{
    std::vector<std::string> out;
    for (const std::string& line : host.logTexts())
    {
        out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
}

class LinkStatsTest : public VnTest::EngineTest
{
protected:
    void SetUp() override { logger.log().UpdateTime(); }

    void RoundTrip(u8 channel, u32 ms)
    {
        stats.StartRoundTrip(channel);
        host.advanceMs(ms);
        logger.log().UpdateTime();
        stats.StopRoundTrip(channel);
    }

    VnMeLinkStats stats;
};

TEST_F(LinkStatsTest, RoundTripsFallIntoTheirBins)
{
    struct Case
    {
        u32 ms;
        int bin; // -1: not counted
    } cases[] = {{0, 0}, {249, 0}, {250, 1}, {1999, 7}, {2000, 8}, {10000, 8}, {10001, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ms);
        VnMePfmData before = stats.GetPfmData();
        RoundTrip(3, c.ms);
        for (int b = 0; b < 9; ++b)
        {
            EXPECT_EQ(stats.GetPfmData().roundTrip[b],
                      before.roundTrip[b] + (b == c.bin ? 1u : 0u));
        }
    }
    VnMePfmData before = stats.GetPfmData();
    stats.StopRoundTrip(3); // nothing pending any more
    EXPECT_EQ(std::memcmp(&before, &stats.GetPfmData(), sizeof(before)), 0);
    EXPECT_VN_ASSERT(stats.StartRoundTrip(51));
}

TEST_F(LinkStatsTest, ParityCountsAndLogsTheRateSoFar)
{
    logger.enableAll();
    stats.CountParity(1, 1);
    stats.CountParity(0, 1);
    stats.CountParity(2, 2);
    EXPECT_EQ(stats.GetPfmData().parityChecked, 4u);
    EXPECT_EQ(stats.GetPfmData().parityPassed, 3u);
    EXPECT_EQ(Texts(host).back(), "Parity Fail Rate=25.0% (1 out of 4)\n");
}

TEST_F(LinkStatsTest, MalformedPacketsAreCountedAndLogged)
{
    logger.enableAll();
    stats.CountMalformed(3);
    stats.CountMalformed(9);
    EXPECT_EQ(stats.GetPfmData().malformed, 2u);
    EXPECT_EQ(Texts(host).back(),
              "Malformed packet received!  Error code = 9.  Number received so far = 2\n");
}

// At a field job's log settings (the interface facility, up to info) a faulty line is told as it
// turns faulty and, with what it cost, when it has run clean for two seconds; a corrupted stretch
// of bytes, up to the next whole frame, counts once by its first fault. A line is told faulty at
// most once a minute: faults sooner than that are held and told, counted, when the minute is up.
TEST_F(LinkStatsTest, LineFaultsAreToldAtMostOnceAMinuteWithTheirCounts)
{
    logger.enable(1u << (LOG_VNLAPI / 8), (1u << (LOG_INFO + 1)) - 1);
    auto after = [&](u32 ms)
    {
        host.advanceMs(ms);
        logger.log().UpdateTime();
    };
    stats.CountRxPacket(true, true);
    EXPECT_TRUE(Texts(host).empty()) << "a clean line says nothing";
    for (int i = 0; i < 40; ++i)
    {
        stats.CountMalformed(0);
    }
    stats.CountRxPacket(false, true); // the same stretch: no whole frame since
    after(500);
    stats.CountRxPacket(true, false); // a whole frame ends it; one before it was lost
    after(1999);
    stats.CountRxPacket(true, true); // good, but too soon after the last fault
    EXPECT_EQ(Texts(host),
              std::vector<std::string>{"Chip line faulty: bytes dropped (malformed packet)\n"});
    after(1);
    stats.CountRxPacket(true, true);
    stats.CountRxPacket(true, true);
    const std::vector<std::string> first = {
        "Chip line faulty: bytes dropped (malformed packet)\n",
        "Chip line clean again after 500 ms: 1 malformed packets, 0 checksum failures, "
        "1 sequence breaks\n"};
    EXPECT_EQ(Texts(host), first);

    // Two more episodes within the minute: held, and told as one when it is up.
    after(5000);
    stats.CountRxPacket(false, true);
    stats.CountMalformed(0);
    stats.CountRxPacket(true, false);
    after(20000);
    stats.CountRxPacket(true, false);
    stats.CountMalformed(4);
    after(2000);
    stats.CountRxPacket(true, true);
    EXPECT_EQ(Texts(host), first);
    after(30499); // 59999 ms after the first faulty line
    stats.CountRxPacket(true, true);
    EXPECT_EQ(Texts(host), first);
    after(1);
    stats.CountRxPacket(true, true);
    std::vector<std::string> want = first;
    want.push_back("Chip line faulty: checksum failed\n");
    want.push_back("Chip line clean again after 20000 ms: 1 malformed packets, 1 checksum "
                   "failures, 2 sequence breaks\n");
    EXPECT_EQ(Texts(host), want);

    // A fault while the line is faulty again within the minute is held until the engine goes.
    after(1000);
    stats.CountRxPacket(true, false);
    after(2000);
    stats.CountRxPacket(true, true);
    EXPECT_EQ(Texts(host), want);
    stats.FlushLineFaults();
    want.push_back("Chip line faulty: packets lost (sequence broken)\n");
    want.push_back("Chip line clean again after 0 ms: 0 malformed packets, 0 checksum failures, "
                   "1 sequence breaks\n");
    EXPECT_EQ(Texts(host), want);
    EXPECT_EQ(stats.GetPfmData().malformed, 42u) << "the counters still count every code";
    EXPECT_EQ(stats.GetPfmData().rxCrcErrors, 2u);
    EXPECT_EQ(stats.GetPfmData().rxSeqErrors, 4u);
}

// The receive side of a chip line: the packet router feeding the link statistics. The link is
// not made ready, so packets are counted and never delivered.
class ChipLineTest : public LinkStatsTest
{
protected:
    ChipLineTest()
    {
        router.Enable();
        logger.enable(1u << (LOG_VNLAPI / 8), (1u << (LOG_INFO + 1)) - 1);
        feed(frame(0)); // the stream starts its sequence
    }

    void feed(const std::vector<u8>& bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += VnMeAsicPcktRouter::kMaxInput)
        {
            const size_t n = std::min<size_t>(VnMeAsicPcktRouter::kMaxInput, bytes.size() - at);
            router.ParseChipData(bytes.data() + at, static_cast<i16>(n));
        }
    }
    // The next frame of a chip channel's stream: sequence 1..255 and round again, so that every
    // packet lost shows as a sequence break on the next.
    std::vector<u8> nextFrame()
    {
        m_sequence = m_sequence == 255 ? 1 : static_cast<u8>(m_sequence + 1);
        return frame(m_sequence);
    }
    static std::vector<u8> frame(u8 sequence)
    {
        return VnMeTest::chipFrame(0x22, 0x10, sequence, {0x11223344u, 0x55667788u ^ sequence});
    }
    void after(u32 ms)
    {
        host.advanceMs(ms);
        logger.log().UpdateTime();
    }

    struct Told
    {
        u32 faulty = 0, clean = 0, malformed = 0, checksum = 0, sequence = 0;
    };
    // The line-fault lines logged, checked to alternate faulty / clean, and their counts.
    Told told() const
    {
        Told t;
        for (const std::string& line : Texts(host))
        {
            unsigned long ms = 0, m = 0, c = 0, s = 0;
            if (line.rfind("Chip line faulty: ", 0) == 0)
            {
                EXPECT_EQ(t.faulty, t.clean) << "a faulty line while faulty";
                ++t.faulty;
            }
            else if (std::sscanf(line.c_str(),
                                 "Chip line clean again after %lu ms: %lu malformed packets, "
                                 "%lu checksum failures, %lu sequence breaks",
                                 &ms, &m, &c, &s) == 4)
            {
                EXPECT_EQ(t.faulty, t.clean + 1) << "a clean line while clean";
                ++t.clean;
                t.malformed += m;
                t.checksum += c;
                t.sequence += s;
            }
            else
            {
                ADD_FAILURE() << "unexpected line: " << line;
            }
        }
        return t;
    }

    VnEventPump pump;
    VnMeEventRouter events{&pump};
    VnMeAsicPcktRouter router{&events, &stats};
    u8 m_sequence = 0;
};

// One bit flipped anywhere in a frame costs that frame: told as one malformed packet or one
// checksum failure and the one sequence break of the packet lost, however many bytes the
// resynchronisation then drops one by one.
TEST_F(ChipLineTest, OneFlippedByteIsOneCorruptedStretch)
{
    const size_t frameBytes = frame(0).size();
    for (size_t at = 0; at < frameBytes; ++at)
    {
        for (int bit = 0; bit < 8; ++bit)
        {
            SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
            host.clearLog();
            stats.Reset();
            feed(nextFrame());
            std::vector<u8> bad = nextFrame();
            bad[at] ^= static_cast<u8>(1u << bit);
            feed(bad);
            // Enough frames to fill the longest frame a flipped length byte announces.
            for (int i = 0; i < 12; ++i)
            {
                feed(nextFrame());
            }
            after(VnMeLinkFaults::kCleanMs);
            feed(nextFrame());
            const Told t = told();
            EXPECT_EQ(t.faulty, 1u);
            EXPECT_EQ(t.clean, 1u);
            EXPECT_EQ(t.malformed + t.checksum, 1u);
            EXPECT_EQ(t.sequence, 1u);
        }
    }
}

// A marginal line: one byte in 10,000 flipped at about 2,500 bytes a second, a fault every few
// seconds, for twenty minutes. A faulty line at most once a minute, each closed by one clean
// line, and their counts add up to the stretches corrupted.
TEST_F(ChipLineTest, MarginalLineIsToldAtMostOnceAMinuteAndEveryFaultCounts)
{
    const u32 kNoisyMinutes = 20;
    // Far enough apart that no flip lands in a stretch that another one corrupted: the longest
    // frame a flipped length byte can announce is 168 bytes.
    const u32 kApartBytes = 400;
    std::mt19937 rng(7);
    u32 flips = 0;
    u32 sinceFlip = kApartBytes;
    u32 nowMs = 0;
    std::vector<u32> faultyAtMs;
    size_t logged = 0;
    auto feedFor = [&](const std::vector<u8>& bytes, u32 ms)
    {
        feed(bytes);
        for (; logged < host.logTexts().size(); ++logged)
        {
            if (host.logTexts()[logged].find("Chip line faulty: ") != std::string::npos)
            {
                faultyAtMs.push_back(nowMs);
            }
        }
        after(ms);
        nowMs += ms;
    };
    while (nowMs < kNoisyMinutes * 60000)
    {
        std::vector<u8> bytes;
        while (bytes.size() < 250)
        {
            const std::vector<u8> f = nextFrame();
            bytes.insert(bytes.end(), f.begin(), f.end());
        }
        for (u8& b : bytes)
        {
            if (++sinceFlip > kApartBytes && rng() % 10000 == 0)
            {
                b ^= static_cast<u8>(1u << (rng() % 8));
                ++flips;
                sinceFlip = 0;
            }
        }
        feedFor(bytes, 100);
    }
    // Two clean minutes tell what was held.
    for (int i = 0; i < 120; ++i)
    {
        feedFor(nextFrame(), 1000);
    }
    ASSERT_GT(flips, kNoisyMinutes * 60 / 10) << "a fault every few seconds";
    for (size_t i = 1; i < faultyAtMs.size(); ++i)
    {
        EXPECT_GE(faultyAtMs[i] - faultyAtMs[i - 1], VnMeLinkFaults::kReportMs) << i;
    }
    const Told t = told();
    EXPECT_EQ(t.faulty, faultyAtMs.size());
    EXPECT_LE(t.faulty, kNoisyMinutes + 1);
    EXPECT_EQ(t.clean, t.faulty);
    EXPECT_EQ(t.malformed + t.checksum, flips);
    EXPECT_EQ(t.sequence, flips);
    EXPECT_EQ(t.checksum, stats.GetPfmData().rxCrcErrors)
        << "a checksum failure starts its stretch: its bytes are dropped after it";
}

TEST_F(LinkStatsTest, StrongestSignalKeepsItsSatellite)
{
    stats.AddSignalStrength(-140.0f, 0, 5);
    stats.AddSignalStrength(-150.0f, 1, 6);
    stats.AddSignalStrength(-140.0f, 2, 7); // not above
    EXPECT_EQ(stats.GetPfmData().strongestDbm, -140.0f);
    EXPECT_EQ(stats.GetPfmData().strongestSv, 5);
}

TEST_F(LinkStatsTest, DriftFromWholeSecondHeartbeatsAfterTenSeconds)
{
    logger.enableAll();
    stats.UpdateHeartbeat(100.0, 500.0);    // the reference
    stats.UpdateHeartbeat(110.0, 510.0001); // 10 s: too short to judge
    EXPECT_EQ(stats.GetPfmData().oscDrift, 0.0);
    stats.UpdateHeartbeat(120.0, 520.0004); // 20 s, 20 ppm fast
    const f64 expected = 0.1f * static_cast<f32>(0.0004 / 20.0);
    EXPECT_NEAR(stats.GetPfmData().oscDrift, expected, 1e-12);
    EXPECT_NE(Texts(host).back().find("IAATEST 2.0"), std::string::npos);
    EXPECT_NE(Texts(host).back().find("hd=20.000000"), std::string::npos);
    // Half a second off the grid: a new reference, no estimate.
    stats.UpdateHeartbeat(130.5, 530.5);
    stats.UpdateHeartbeat(141.5, 541.5);
    EXPECT_NEAR(stats.GetPfmData().oscDrift, expected * 0.9, 1e-12);
    host.clearLog();
    stats.UpdateHeartbeat(90.0, 600.0);
    EXPECT_EQ(Texts(host).front(),
              "Warning: Heartbeat Time less than last time, got 90.000000 was 141.500000\n");
}

TEST_F(LinkStatsTest, SummaryLines)
{
    logger.enableAll();
    stats.UpdateHeartbeat(10.0, 10.0);
    for (int i = 0; i < 3; ++i)
    {
        stats.CountTxPacket(20);
    }
    stats.CountTxSeqError();
    stats.CountRxPacket(false, true);
    stats.CountRxBytes(55);
    stats.CountMalformed(7);
    RoundTrip(0, 100);
    RoundTrip(0, 3000);
    stats.CountParity(3, 4);
    host.clearLog();
    stats.PrintSummary();
    const std::vector<std::string> want = {
        "Vnl Ran for 10.0 Secs\n",
        "Serial Tx:  3 packets Tx'd, 1 Seq errors, 0 CRC errors, Avg Rate=6.0 bytes/sec\n",
        "Serial Rx:  1 packets Rx'd, 0 Seq errors, 1 CRC errors, 1 Malformed Pckts, Avg "
        "Rate=5.5 bytes/sec\n",
        "Serial Roundtrip Latency Statistics:\n",
        "    0ms<=x< 250ms:  50.0%\n",
        "  250ms<=x< 500ms:  0.0%\n",
        "  500ms<=x< 750ms:  0.0%\n",
        "  750ms<=x<1000ms:  0.0%\n",
        " 1000ms<=x<1250ms:  0.0%\n",
        " 1250ms<=x<1500ms:  0.0%\n",
        " 1500ms<=x<1750ms:  0.0%\n",
        " 1750ms<=x<2000ms:  0.0%\n",
        " 2000ms<=x:         50.0%\n",
        "Parity Fail Rate=25.0% (1 out of 4)\n",
    };
    EXPECT_EQ(Texts(host), want);
}

TEST_F(LinkStatsTest, SummaryBeforeAnyHeartbeatHasNoRates)
{
    logger.enableAll();
    stats.CountTxPacket(20);
    stats.PrintSummary();
    EXPECT_EQ(Texts(host)[1],
              "Serial Tx:  1 packets Tx'd, 0 Seq errors, 0 CRC errors, Avg Rate=0.0 bytes/sec\n");
    EXPECT_EQ(Texts(host)[4], "    0ms<=x< 250ms:  0.0%\n");
    EXPECT_EQ(Texts(host).back(), "Parity Fail Rate=0.0% (0 out of 0)\n");
}

} // namespace
