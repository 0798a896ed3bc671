/*
 * Exercises how the time manager saves its time reference as an NV record, reads it back, and uses
 * that record to restore time after sleep. Writes go through the fixture's host, whose NV lines
 * are decoded into a VnSlogRecord before ReadTime or ReadChipByte parses them. Hand-built records
 * of versions 1, 2 and 4, and a truncated version 3, show which layouts are accepted. The recovery
 * tests start a fresh manager at a known extended counter, hand it a saved time and check the week
 * and millisecond it then reports.
 */
#include <gtest/gtest.h>

#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnpe_asstmgr_fakes.h"

namespace
{
// Milliseconds in one GPS week, used to build saved times near or at the week's end.
const u32 kWeek = VNPE_MS_PER_WEEK;

class TimeRecordTest : public VnPeTest::TimeTest
{
protected:
    // The chip came up with a running clock at this extended count.
    void ChipStarted(u32 lms, u32 low, u16 high) { time.SetStartingAsicLms(lms, low, high, 1); }
};

TEST_F(TimeRecordTest, TimeRecordRoundTripsThroughItsNvLines)
{
    logger.enableAll();
    // Moving from lms 9000 to 10000 adds 1000 ms to the low word, taking it from 4294963200 to
    // 4294964200 with no carry into high word 7. Both the log and counterLow below show this.
    ChipStarted(9000, 0xFFFFF000u, 7);
    time.SetCurentAsicLms(10000);
    ASSERT_TRUE(time.SetAsstTime({2400, 1234}, VnPeTimeManager::kSrcHost));
    host.clearLog();
    size_t first = host.nvWrites().size();
    time.WriteTime(&host);
    ASSERT_GT(host.nvWrites().size(), first);
    EXPECT_EQ(host.nvWrites()[first].bytes.substr(0, 5), "@^@tr");
    EXPECT_NE(host.logText().find("Write NVRAM Time([2400 1234],1000000) (4294964200, 7)\n"),
              std::string::npos);

    std::unique_ptr<VnSlogRecord> record = VnPeTest::DecodeNvLines(host, first);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Version(), 3);
    VnPeSavedTime saved = {};
    ASSERT_TRUE(VnPeTimeManager::ReadTime(*record, &saved));
    EXPECT_EQ(saved.unc, 1000000u);
    EXPECT_EQ(saved.refLms, 10000u);
    EXPECT_EQ(saved.refMs, 1234u);
    EXPECT_EQ(saved.refWeek, 2400);
    EXPECT_EQ(saved.counterLow, 0xFFFFF000u + 1000u);
    EXPECT_EQ(saved.counterHigh, 7);
}

// The record names the unit byte the chip holds as far as the manager knows, after the fields
// that readers of version 3 take: reported with a running clock, or sent by the last valid
// update; none once the chip's clock is unknown or marked invalid.
TEST_F(TimeRecordTest, TheRecordNamesTheUnitByteTheChipHolds)
{
    // Each case sets how the chip's clock started and what happened after, and which byte, if any,
    // ReadChipByte should then report.
    struct Case
    {
        const char* name;
        u8 clockRan;
        bool hostTime; // a valid update sent after the start
        bool invalidated;
        bool named;
        u8 byte;
    };
    const Case cases[] = {
        {"clock running at the start", 1, false, false, true, 0x5A},
        {"no clock at the start", 0, false, false, false, 0},
        {"an update sent since", 0, true, false, true, 0x33},
        {"marked invalid since", 1, false, true, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnPeTest::FakeRtc sink;
        VnPeTimeManager fresh(nullptr, nullptr, nullptr);
        fresh.SetMeIf(&sink);
        fresh.SetRtcByte(0x5A);
        fresh.SetStartingAsicLms(9000, 4000, 7, c.clockRan);
        fresh.SetCurentAsicLms(10000);
        if (c.hostTime)
        {
            fresh.SetRtcByte(0x33);
            ASSERT_TRUE(fresh.SetAsstTime({2400, 1234}, VnPeTimeManager::kSrcHost));
        }
        if (c.invalidated)
        {
            fresh.ResetAndInvalidateRtc();
        }
        // A byte given the manager but not yet sent is not the chip's.
        fresh.SetRtcByte(0x77);
        size_t first = host.nvWrites().size();
        fresh.WriteTime(&host);
        std::unique_ptr<VnSlogRecord> record = VnPeTest::DecodeNvLines(host, first);
        ASSERT_TRUE(record);
        u8 byte = 0;
        EXPECT_EQ(VnPeTimeManager::ReadChipByte(*record, &byte), c.named);
        EXPECT_EQ(byte, c.byte);
        // ReadTime parses a fresh decode, and counterHigh 7 in every case shows the added byte
        // leaves the version 3 fields intact.
        record = VnPeTest::DecodeNvLines(host, first);
        VnPeSavedTime saved = {};
        ASSERT_TRUE(VnPeTimeManager::ReadTime(*record, &saved));
        EXPECT_EQ(saved.counterHigh, 7);
    }
}

TEST_F(TimeRecordTest, OlderVersionsAreReadAndOthersRefused)
{
    // Version 1 layout is uncertainty, a word ReadTime skips, reference lms, reference ms and
    // week, with no counter, so counterLow reads 0 and counterHigh 0xFFFF.
    VnSlogRecord v1(VN_SLOG_TR, 1);
    v1.PutI32(5000);
    v1.PutU32(0xDEAD);
    v1.PutI32(300);
    v1.PutI32(400);
    v1.PutU16(2001);
    VnPeSavedTime saved = {};
    ASSERT_TRUE(VnPeTimeManager::ReadTime(*VnPeTest::DecodeRecord(v1, host), &saved));
    EXPECT_EQ(saved.unc, 5000u);
    EXPECT_EQ(saved.refLms, 300u);
    EXPECT_EQ(saved.refMs, 400u);
    EXPECT_EQ(saved.refWeek, 2001);
    EXPECT_EQ(saved.counterLow, 0u);
    EXPECT_EQ(saved.counterHigh, 0xFFFF);

    // Version 2 is version 1 with the counter after it: the skipped word stays.
    VnSlogRecord v2(VN_SLOG_TR, 2);
    v2.PutI32(5000);
    v2.PutU32(0xBEEF);
    v2.PutI32(300);
    v2.PutI32(400);
    v2.PutU16(2001);
    v2.PutI32(77);
    v2.PutU16(3);
    ASSERT_TRUE(VnPeTimeManager::ReadTime(*VnPeTest::DecodeRecord(v2, host), &saved));
    EXPECT_EQ(saved.refLms, 300u);
    EXPECT_EQ(saved.refMs, 400u);
    EXPECT_EQ(saved.refWeek, 2001);
    EXPECT_EQ(saved.counterLow, 77u);
    EXPECT_EQ(saved.counterHigh, 3);
    VnPeSavedTime direct = {}; // a record built in memory still holds its version byte
    ASSERT_TRUE(VnPeTimeManager::ReadTime(v2, &direct));
    EXPECT_EQ(direct.unc, 5000u);
    EXPECT_EQ(direct.counterLow, 77u);

    VnSlogRecord v4(VN_SLOG_TR, 4);
    v4.PutI32(5000);
    VnSlogRecord shortV3(VN_SLOG_TR, 3);
    shortV3.PutI32(5000);
    shortV3.PutI32(300);
    // A marker in refLms shows that the refused records below leave saved as it was.
    saved.refLms = 1;
    EXPECT_FALSE(VnPeTimeManager::ReadTime(*VnPeTest::DecodeRecord(v4, host), &saved));
    EXPECT_FALSE(VnPeTimeManager::ReadTime(*VnPeTest::DecodeRecord(shortV3, host), &saved));
    EXPECT_EQ(saved.refLms, 1u);
}

TEST_F(TimeRecordTest, SleepRecoveryAdvancesTheStoredTimeByTheCounter)
{
    struct Case
    {
        const char* name;
        VnPeSavedTime saved;
        u32 low;
        u16 high;
        u16 week;
        u32 ms;
    } cases[] = {
        {"weeks and a wrap of the ms",
         {2000, 1, kWeek - 1000, 2400, 1000, 0},
         1000 + 2 * kWeek + 3600000,
         0,
         2403,
         3599000},
        {"across the low word", {2000, 1, 5000, 2400, 0xFFFFFF00u, 1}, 0x100, 2, 2400, 5512},
    };
    // In the first case the counter moved 2 weeks plus 3600000 ms, and kWeek - 1000 plus that is 3
    // weeks plus 3599000 ms, giving week 2403. In the second it moved from high 1 low 0xFFFFFF00
    // to high 2 low 0x100, which is 512 ms, so 5000 becomes 5512.
    for (const Case& c : cases)
    {
        VnPeTimeManager fresh(nullptr, nullptr, nullptr);
        fresh.SetStartingAsicLms(777, c.low, c.high, 1);
        fresh.RecoverFromSleep(c.saved);
        ASSERT_TRUE(fresh.IsTimeValid()) << c.name;
        EXPECT_EQ(fresh.GetUncertainty(), 1000000u) << c.name; // at least a second
        // Only the RTC source bit is set after recovery.
        EXPECT_EQ(fresh.GetSourceBits(), 1u << VnPeTimeManager::kSrcRtc);
        VnGpsTime t;
        // Lms 777 is the starting count, so this reads the recovered time at the moment the chip
        // came up.
        fresh.GetGpsTime(777, &t);
        EXPECT_EQ(t.week, c.week) << c.name;
        EXPECT_EQ(t.ms, c.ms) << c.name;
    }
}

TEST_F(TimeRecordTest, SleepRecoveryRefusesWhatItCannotTrust)
{
    const VnPeSavedTime good = {2000, 1, 5000, 2400, 1000, 0};
    struct Case
    {
        const char* name;
        VnPeSavedTime saved;
        u32 low;
        u16 high;
        u8 rtcValid;
    } cases[] = {
        {"no running clock", good, 2000, 0, 0},
        {"negative elapsed", good, 999, 0, 1},
        // A version 1 record carries counter high 0xFFFF.
        {"version 1 record", {2000, 1, 5000, 2400, 0, 0xFFFF}, 2000, 3, 1},
        {"unknown saved time", {VNPE_TIME_UNKNOWN, 1, 5000, 2400, 1000, 0}, 2000, 0, 1},
        {"millisecond outside the week", {2000, 1, kWeek, 2400, 1000, 0}, 2000, 0, 1},
    };
    // Each case breaks one condition: the chip reports no running clock, its counter is behind the
    // saved one, the high words disagree, the saved uncertainty is unknown, or the millisecond
    // equals a full week.
    for (const Case& c : cases)
    {
        VnPeTimeManager fresh(nullptr, nullptr, nullptr);
        fresh.SetStartingAsicLms(777, c.low, c.high, c.rtcValid);
        fresh.RecoverFromSleep(c.saved);
        EXPECT_FALSE(fresh.IsTimeValid()) << c.name;
        // The running-clock flag is spent either way.
        fresh.RecoverFromSleep(good);
        EXPECT_FALSE(fresh.IsTimeValid()) << c.name;
    }
    // The same version 1 record is usable when the chip's high word is 0xFFFF too.
    VnPeTimeManager fresh(nullptr, nullptr, nullptr);
    fresh.SetStartingAsicLms(777, 2000, 0xFFFF, 1);
    // With both high words 0xFFFF, elapsed is 2000 - 1000 = 1000 ms, so recovery goes ahead.
    fresh.RecoverFromSleep({2000, 1, 5000, 2400, 0, 0xFFFF});
    EXPECT_TRUE(fresh.IsTimeValid());
}

TEST_F(TimeRecordTest, NegativeSleepIsLoggedAsNotTaken)
{
    logger.enableAll();
    ChipStarted(777, 999, 0);
    time.RecoverFromSleep({2000, 1, 5000, 2400, 1000, 0});
    // Chip low 999 minus saved low 1000 is negative, so the log shows the subtraction and then
    // NOK.
    EXPECT_NE(host.logText().find("RecoverFromSleep[(0 - 0)2^32+[999-1000]"), std::string::npos);
    EXPECT_NE(host.logText().find(" NOK\n"), std::string::npos);
}

} // namespace
