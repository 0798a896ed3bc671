// Link statistics: round-trip bins and limits, parity, strongest signal, the drift estimate and
// the summary texts.

#include <gtest/gtest.h>

#include <cstring>

#include "support/engine/FakeHost.h"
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

// At a field job's log settings (the interface facility, up to info) a faulty line is told once
// as it turns faulty and once when it has run clean for two seconds, however many bytes it cost.
TEST_F(LinkStatsTest, LineFaultsAreLoggedOncePerEpisode)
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
    stats.CountRxPacket(false, true);
    after(500);
    stats.CountRxPacket(true, false);
    after(1999);
    stats.CountRxPacket(true, true); // good, but too soon after the last fault
    EXPECT_EQ(Texts(host),
              std::vector<std::string>{"Chip line faulty: bytes dropped (malformed packet)\n"});
    after(1);
    stats.CountRxPacket(true, true);
    stats.CountRxPacket(true, true);
    after(5000);
    stats.CountRxPacket(false, true); // a new episode
    EXPECT_EQ(Texts(host),
              (std::vector<std::string>{
                  "Chip line faulty: bytes dropped (malformed packet)\n",
                  "Chip line clean again after 500 ms: 40 malformed packets, 1 checksum failures, "
                  "1 sequence breaks\n",
                  "Chip line faulty: checksum failed\n"}));
    EXPECT_EQ(stats.GetPfmData().malformed, 40u);
    EXPECT_EQ(stats.GetPfmData().rxCrcErrors, 2u);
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
