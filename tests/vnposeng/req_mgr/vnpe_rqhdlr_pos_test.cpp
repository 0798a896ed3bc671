// Periodic and single-shot position handlers across epochs: when they report, the NMEA they
// forward, the FIX sentence, their limits and time-outs, and the substitute fix.
#include "RqHdlrFixture.h"

#include <algorithm>

#include "vnposeng/req_mgr/vnpe_rqhdlr_pos.h"

using namespace VnTest;

namespace
{
class PosHandlerTest : public RqHdlrTest
{
protected:
    VnRequest* periodic(u32 periodMs)
    {
        return VnRequest::CreatePeriodic(periodMs, 0, &FakeHost::memAlloc, &FakeHost::memFree);
    }
    VnRequest* singleShot(u16 timeoutS, u16 maxAgeS = 0)
    {
        return VnRequest::CreateSingleShot(timeoutS, 50, maxAgeS, 0, &FakeHost::memAlloc,
                                           &FakeHost::memFree);
    }
    // The epochs (1-based) in which the fix callback ran.
    std::vector<u32> reportEpochs(u32 count, bool valid)
    {
        std::vector<u32> out;
        for (u32 i = 1; i <= count; ++i)
        {
            epoch(fixAt(valid));
            if (!take("P fix").empty())
            {
                out.push_back(i);
            }
        }
        return out;
    }
};

TEST_F(PosHandlerTest, PeriodicReportsAtOnceThenOncePerPeriodAtMost300MsEarly)
{
    const struct
    {
        u32 periodMs;
        std::vector<u32> epochs;
    } cases[] = {
        {1000, {1, 2, 3, 4, 5, 6}},
        {1299, {1, 2, 3, 4, 5, 6}},
        {1300, {1, 3, 5}},
        {5000, {1, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.periodMs);
        VnRequest* r = start(periodic(c.periodMs), 'P');
        EXPECT_EQ(reportEpochs(6, true), c.epochs);
        bag.Terminate(r);
        bag.Update();
        EXPECT_EQ(take(), Journal({"P release"}));
        EXPECT_FALSE(bag.HasActivity());
    }
}

// The 1 Hz phase moves to whole seconds: one epoch comes early (here 662 ms after the one
// before). It is reported with its sentences all the same, as is the next, a second later; an
// epoch on the time of the one before (the first heartbeat at a phase moved on) is not.
TEST_F(PosHandlerTest, PeriodicReportsTheEpochThatThePhaseMoveBroughtEarly)
{
    const struct
    {
        u32 periodMs;
        std::vector<u32> epochs;
    } cases[] = {
        {1000, {1, 2, 3, 4, 6}},
        {1299, {1, 2, 3, 4, 6}},
        {2000, {1, 3, 6}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.periodMs);
        VnRequest* r = start(periodic(c.periodMs), 'P');
        std::vector<u32> reported;
        for (u32 i = 1; i <= 6; ++i)
        {
            if (i == 3)
            {
                chip -= 338; // the phase moved back
            }
            if (i == 5)
            {
                chip -= 1000; // on the time of the epoch before
            }
            epoch(fixAt(true));
            const Journal seen = take();
            const auto count = [&](const std::string& prefix)
            {
                return std::count_if(seen.begin(), seen.end(),
                                     [&](const std::string& line)
                                     { return line.rfind(prefix, 0) == 0; });
            };
            if (count("P fix") > 0)
            {
                reported.push_back(i);
                EXPECT_EQ(count("P nmea $GPGGA"), 1) << i;
            }
        }
        EXPECT_EQ(reported, c.epochs);
        bag.Terminate(r);
        bag.Update();
        take();
    }
}

TEST_F(PosHandlerTest, NmeaRateSendsGsvEveryNthEpochAndRidOnceBeforeTheFirstSentence)
{
    VnRequest* r = start(periodic(1000), 'P');
    r->SetNmeaRate(3);
    epoch(fixAt(false));
    EXPECT_EQ(take("P nmea"),
              Journal({"P nmea RID,BCD,0,1,0", "P nmea $GPGGA", "P nmea $GPGSA", "P nmea $GPRMC"}));
    std::vector<u32> gsv;
    for (u32 i = 2; i <= 9; ++i)
    {
        epoch(fixAt(false));
        const Journal lines = take("P nmea");
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "P nmea $GPGGA"), 1) << i;
        if (std::count(lines.begin(), lines.end(), "P nmea $GPGSV"))
        {
            gsv.push_back(i);
        }
    }
    EXPECT_EQ(gsv, std::vector<u32>({3, 6, 9}));
}

TEST_F(PosHandlerTest, FixLimitWithoutValidFixesEndsWithFixSentenceAndCompletionLine)
{
    logger.enableAll();
    VnRequest* r = start(periodic(1000), 'P');
    r->SetStopCriteria(0xFFFFFFFFu, 10, 0xFFFF, 0);
    epochs(9, fixAt(false));
    EXPECT_EQ(take("P fix").size(), 9u);
    EXPECT_TRUE(bag.HasActivity());
    epoch(fixAt(false));
    // Elapsed since the start: 10 s.
    EXPECT_EQ(take(), Journal({"P nmea $GPGGA", "P nmea $GPGSV", "P nmea $GPGSA", "P nmea $GPRMC",
                               "P fix v0 s0", "P nmea FIX,10.0", "P release"}));
    EXPECT_NE(host.logText().find("REQ Complete: TF=T VF=F TOUT=F\n"), std::string::npos);
    EXPECT_NE(host.logText().find("\tTTFF=00:10\n"), std::string::npos);
    EXPECT_FALSE(bag.HasActivity());
}

TEST_F(PosHandlerTest, ValidFixLimitCountsOnlyValidFixesAndFixSentenceFollowsEachValidGsa)
{
    logger.enableAll();
    VnRequest* r = start(periodic(1000), 'P');
    r->SetStopCriteria(2, 0xFFFFFFFFu, 0xFFFF, 0);
    epochs(2, fixAt(false));
    EXPECT_TRUE(take("P nmea FIX").empty());
    epoch(fixAt(true));
    // The first valid fix tells the time from the request's start, then the time between fixes.
    EXPECT_EQ(take("P nmea FIX"), Journal({"P nmea FIX,3.0"}));
    EXPECT_NE(host.logText().find("\tTTFF=00:03\n"), std::string::npos);
    host.clearLog();
    epoch(fixAt(true));
    EXPECT_EQ(take("P"), Journal({"P nmea $GPGGA", "P nmea $GPGSV", "P nmea $GPGSA",
                                  "P nmea FIX,1.0", "P nmea $GPRMC", "P fix v1 s0", "P release"}));
    EXPECT_EQ(host.logText().find("TTFF"), std::string::npos);
    EXPECT_NE(host.logText().find("REQ Complete: TF=F VF=T TOUT=F\n"), std::string::npos);
}

TEST_F(PosHandlerTest, PeriodicWithTimeOutEndsAtIt)
{
    VnRequest* r = start(periodic(1000), 'P');
    r->SetStopCriteria(0xFFFFFFFFu, 0xFFFFFFFFu, 5, 0);
    epochs(4, fixAt(false));
    EXPECT_TRUE(bag.HasActivity());
    epoch(fixAt(false)); // 5 s elapsed: more than the limit less a second
    EXPECT_EQ(take("P release"), Journal({"P release"}));
    EXPECT_FALSE(bag.HasActivity());
}

// A job's "timeout=0" is a limit of zero seconds, not "none": only -1 (0xFFFF) keeps it running.
TEST_F(PosHandlerTest, PeriodicWithZeroTimeOutEndsAtTheFirstEpochAndWithoutOneRunsOn)
{
    VnRequest* zero = start(periodic(1000), 'Z');
    zero->SetStopCriteria(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0);
    VnRequest* none = start(periodic(1000), 'N');
    none->SetStopCriteria(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF, 0);
    epoch(fixAt(false));
    EXPECT_EQ(take("Z release"), Journal({"Z release"}));
    epochs(60, fixAt(false));
    EXPECT_TRUE(take("N release").empty());
    EXPECT_TRUE(bag.HasActivity());
}

TEST_F(PosHandlerTest, SingleShotAnswersTheFirstValidFixWithNmeaAndFixSentence)
{
    start(singleShot(30), 'S');
    epochs(2, fixAt(false));
    EXPECT_TRUE(take().empty());
    epoch(fixAt(true));
    EXPECT_EQ(take(),
              Journal({"S nmea RID,BCD,0,1,0", "S nmea $GPGGA", "S nmea $GPGSV", "S nmea $GPGSA",
                       "S nmea FIX,3.0", "S nmea $GPRMC", "S fix v1 s0", "S release"}));
    EXPECT_FALSE(bag.HasActivity());
}

TEST_F(PosHandlerTest, TimedOutSingleShotGetsTheReferencePositionWhenYoungEnough)
{
    const struct
    {
        u16 maxAgeS;
        bool timeKnown;
        const char* fix;
    } cases[] = {
        {300, true, "S fix v1 s5"},  // 100 s old, 300 s allowed: substitute
        {99, true, "S fix v0 s0"},   // too old
        {300, false, "S fix v0 s0"}, // time unknown
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.maxAgeS);
        time.Reset();
        time.SetCurentAsicLms(chip);
        asst.m_refPos.SetRefPos(home(), VNPE_REFPOS_HOST, nullptr);
        chip += 90000; // ten epochs more make the position 100 s old
        time.SetCurentAsicLms(chip);
        if (c.timeKnown)
        {
            setTime();
        }
        start(singleShot(10, c.maxAgeS), 'S');
        epochs(9, fixAt(false));
        EXPECT_TRUE(take().empty());
        epoch(fixAt(false));
        EXPECT_EQ(take("S fix"), Journal({c.fix}));
        const VN_FIX_STATUS& f = lastFix();
        EXPECT_EQ(f.measTimeMs, chip);
        if (f.fixSource == VnPeRqHdlrPosSigleShot::kSubstituteSource)
        {
            EXPECT_DOUBLE_EQ(f.latitude, home().latitudeDeg);
            EXPECT_DOUBLE_EQ(f.longitude, home().longitudeDeg);
            EXPECT_DOUBLE_EQ(f.altitude, home().altitudeM);
            // Now (10 s after the time was set) less the position's age of 100 s.
            EXPECT_EQ(f.gpsTime.week, kWeek);
            EXPECT_EQ(f.gpsTime.ms, (kSow + 10 - 100) * 1000u);
            EXPECT_EQ(f.utcYear, 2026);
            EXPECT_EQ(f.hdop, 0.0);
        }
        EXPECT_FALSE(bag.HasActivity());
    }
}

TEST_F(PosHandlerTest, StoppedPositionRequestsSayNothingMore)
{
    VnRequest* p = start(periodic(1000), 'P');
    VnRequest* s = start(singleShot(30), 'S');
    bag.Terminate(p);
    bag.Terminate(s);
    bag.SetTime(chip);
    bag.OnNmea(VNPE_NMEA_GGA, fixAt(true), "$GPGGA*00\r\n", 11);
    bag.SetFixStatus(fixAt(true));
    bag.Update();
    EXPECT_EQ(take(), Journal({"P release", "S release"}));
}

} // namespace
