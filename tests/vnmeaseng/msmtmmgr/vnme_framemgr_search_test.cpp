// Frame search: framing from the shared timing, the inverted preamble, a disagreeing
// prediction, the restart flag, reports out of time order and the count of satellites in search.

#include "FrameFixture.h"

namespace
{
using VnMeTest::FrameTest;

class SecondSatelliteTest : public FrameTest
{
protected:
    static constexpr u8 kOther = 9;

    void SetUp() override
    {
        FrameTest::SetUp();
        sent = Subframes(firstTow, 6);
        VnPeTest::NavBitStream s(sent, kStartMs);
        Feed(s, 0, 700); // the first satellite is framed by its own TLM and HOW
        ASSERT_EQ(fs.state, VnMeFrameMgr::kLock);
        frames.InitSv(&other, kOther, &frames, nullptr);
    }

    // The other satellite's bits [first, first + n) as one report.
    void FeedOther(const VnPeTest::NavBitStream& s, size_t first, u32 n)
    {
        VnMeNavBits r = s.report(kOther, first, n, true);
        frames.AddBits(&other, r);
    }

    std::vector<VnNavSubFrame> sent;
    VnMeFrameState other{};
};

TEST_F(SecondSatelliteTest, OneTelemetryWordFramesTheNextSatellite)
{
    for (bool inverted : {false, true})
    {
        SCOPED_TRACE(inverted ? "inverted preamble" : "plain preamble");
        frames.InitSv(&other, kOther, &frames, nullptr);
        VnPeTest::NavBitStream s(sent, kStartMs);
        if (inverted)
        {
            s.invert();
        }
        FeedOther(s, 1170, 30); // up to subframe 5's TLM
        EXPECT_EQ(other.state, VnMeFrameMgr::kSearch);
        FeedOther(s, 1200, 32); // the TLM and two bits of its HOW
        ASSERT_EQ(other.state, VnMeFrameMgr::kLock);
        VnMeFrameSync sync{};
        EXPECT_EQ(frames.GetSync(&other, &sync), 1); // not yet confirmed by a HOW
        EXPECT_EQ(sync.svId, kOther);
        EXPECT_EQ(sync.boundaryMs, kStartMs + 5 * 6000);
        EXPECT_EQ(sync.towS, (firstTow + 4) * 6);
        FeedOther(s, 1232, 50);
        FeedOther(s, 1282, 50); // a report is held until the next one comes
        EXPECT_EQ(frames.GetSync(&other, &sync), 2);
        EXPECT_EQ(sync.verifiedMs, kStartMs + 4 * 6000 + 1200);
    }
}

// A tracking machine counts its report times (ms) from its own start; only the seconds are a
// time every satellite shares. The framed satellite teaches the shared timing with the TLM and
// HOW of each subframe it assembles, and those must be in the shared time too: two satellites
// that started tracking at different instants, the second framed from one TLM word.
TEST_F(FrameTest, TrackTimesOfTheirOwnShareTheSubframeTimingInSeconds)
{
    const std::vector<VnNavSubFrame> sent = Subframes(firstTow, 8);
    const VnPeTest::NavBitStream s(sent, kStartMs);
    const u8 kOther = 9;
    VnMeFrameState other{};
    frames.InitSv(&other, kOther, &frames, nullptr);
    // Report times counted from each track's start: 1.9 s and 31.2 s before the first bit.
    auto fromTrackStart = [&](u8 sv, size_t first, u32 n, u32 startedMs)
    {
        VnMeNavBits r = s.report(sv, first, n, true);
        r.timeMs -= startedMs;
        return r;
    };
    for (size_t b = 0; b < 1650; b += 50) // framed by its own TLM and HOW, then 4 more subframes
    {
        frames.AddBits(&fs, fromTrackStart(static_cast<u8>(prn), b, 50, kStartMs - 1900));
    }
    ASSERT_EQ(fs.state, VnMeFrameMgr::kLock);
    ASSERT_EQ(other.state, VnMeFrameMgr::kSearch);
    VnMeNavBits r = fromTrackStart(kOther, 1770, 30, kStartMs - 31200); // up to a TLM
    frames.AddBits(&other, r);
    r = fromTrackStart(kOther, 1800, 32, kStartMs - 31200); // the TLM and two bits of its HOW
    frames.AddBits(&other, r);
    ASSERT_EQ(other.state, VnMeFrameMgr::kLock);
    VnMeFrameSync sync{};
    frames.GetSync(&other, &sync);
    EXPECT_EQ(sync.towS, (firstTow + 6) * 6);
    EXPECT_EQ(sync.boundaryMs, 31200u + 7 * 6000);
}

TEST_F(SecondSatelliteTest, DisagreeingPredictionIsLoggedAndNotTaken)
{
    logger.enableAll();
    VnPeTest::NavBitStream s(sent, kStartMs + 100); // five bits late
    FeedOther(s, 1170, 30);
    FeedOther(s, 1200, 32); // the TLM ends two bits before the report
    EXPECT_EQ(other.state, VnMeFrameMgr::kSearch);
    // Predicted 37 bits into the subframe, found 32, tolerance 1.
    EXPECT_NE(host.logText().find("FrameMgr[J,09,37,32,1]\n"), std::string::npos);
}

TEST_F(FrameTest, RestartFlagClearsTheSearchBuffer)
{
    for (bool restart : {false, true})
    {
        SCOPED_TRACE(restart);
        frames.InitSv(&fs, static_cast<u8>(prn), &frames, nullptr);
        VnPeTest::NavBitStream s(Subframes(firstTow, 3), kStartMs);
        Feed(s, 250, 320); // ends inside the second subframe's TLM
        VnMeNavBits r = s.report(static_cast<u16>(prn), 320, 20, true); // completes it
        if (restart)
        {
            r.flags |= VnMeNavBits::kRestart;
        }
        frames.AddBits(&fs, r);
        EXPECT_EQ(fs.lastTlmIndex != VnMeFrameMgr::kNone, !restart);
    }
}

TEST_F(FrameTest, RestartReportInLockClosesTheSubframe)
{
    std::vector<VnNavSubFrame> sent = Subframes(firstTow, 4);
    VnPeTest::NavBitStream s(sent, kStartMs);
    Feed(s, 0, 850); // locked, subframe 3 half done
    ASSERT_EQ(fs.state, VnMeFrameMgr::kLock);
    EXPECT_EQ(frames.SatellitesInSearch(), 0);
    pe.subframes.clear();
    VnMeNavBits r = s.report(static_cast<u16>(prn), 850, 0, true);
    r.flags |= VnMeNavBits::kRestart;
    frames.AddBits(&fs, r);
    EXPECT_EQ(fs.state, VnMeFrameMgr::kSearch);
    EXPECT_EQ(frames.SatellitesInSearch(), 1);
    ASSERT_EQ(pe.subframes.size(), 1u);
    EXPECT_EQ(pe.subframes[0].tow, sent[2].tow);
    EXPECT_EQ(pe.subframes[0].words[0], VnPeTest::DeliveredWord(sent[2], 0));
    EXPECT_EQ(pe.subframes[0].words[9], VnMeNavWord::kErasure);
}

TEST_F(FrameTest, ReportsOutOfTimeOrderRestartTheSearch)
{
    logger.enableAll();
    VnPeTest::NavBitStream s(Subframes(firstTow, 3), kStartMs);
    Feed(s, 0, 100);
    frames.AddBits(&fs, s.report(static_cast<u16>(prn), 60, 20, true)); // starts 40 bits back
    EXPECT_EQ(frames.TimeRestarts(), 1u);
    EXPECT_EQ(fs.state, VnMeFrameMgr::kSearch);
    Feed(s, 100, 700);
    ASSERT_EQ(fs.state, VnMeFrameMgr::kLock);
    frames.AddBits(&fs, s.report(static_cast<u16>(prn), 600, 50, true)); // held: 700
    EXPECT_EQ(frames.TimeRestarts(), 2u);
    EXPECT_EQ(fs.state, VnMeFrameMgr::kSearch);
    EXPECT_EQ(frames.SatellitesInSearch(), 1);
    EXPECT_NE(host.logText().find("FrameMgr[T,01,"), std::string::npos);
}

TEST_F(FrameTest, SearchCountFollowsLiveStates)
{
    VnMeFrameState second{};
    EXPECT_EQ(frames.SatellitesInSearch(), 1);
    frames.InitSv(&second, 2, &frames, nullptr);
    EXPECT_EQ(frames.SatellitesInSearch(), 2);
    frames.SetState(&second, VnMeFrameMgr::kSearch); // a restart already in search
    EXPECT_EQ(frames.SatellitesInSearch(), 2);
    frames.SetState(&second, VnMeFrameMgr::kLock);
    frames.SetState(&second, VnMeFrameMgr::kLock);
    EXPECT_EQ(frames.SatellitesInSearch(), 1);
    frames.Release(&second); // evicted while locked
    EXPECT_EQ(frames.SatellitesInSearch(), 1);
    frames.InitSv(&second, 3, &frames, nullptr); // the slot reused
    EXPECT_EQ(frames.SatellitesInSearch(), 2);
    frames.Release(&second); // evicted while searching
    frames.Release(&fs);
    EXPECT_EQ(frames.SatellitesInSearch(), 0);
}

TEST_F(FrameTest, ForeignReportOrTooManyBitsAssert)
{
    VnPeTest::NavBitStream s(Subframes(firstTow, 1), kStartMs);
    EXPECT_VN_ASSERT(frames.AddBits(&fs, s.report(static_cast<u16>(prn + 1), 0, 10, true)));
    VnMeNavBits r = s.report(static_cast<u16>(prn), 0, 50, true);
    r.count = 51;
    EXPECT_VN_ASSERT(frames.AddBits(&fs, r));
}

} // namespace
