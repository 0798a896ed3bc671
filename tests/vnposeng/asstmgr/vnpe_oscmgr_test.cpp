/*
 * Exercises the oscillator-offset store through the inherited fixture's osc, time and host.
 * SetOscOff turns an offset and uncertainty in s/s into whole ppb, and Lock makes later sets fail
 * until Clear restores zero offset and the default uncertainty. ReadOsc restores an NV record, and
 * AgeUncertainty then widens it by the time since it was stored. WriteOsc writes lines that decode
 * back to the same record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnpe_asstmgr_fakes.h"

namespace
{
class OscStoreTest : public VnPeTest::TimeTest
{
protected:
    // A stored record as the NV storage hands it over.
    std::unique_ptr<VnSlogRecord> Stored(i16 offset, i16 unc, u16 week, u32 ms, u8 version = 3,
                                         i16 defaultUnc = 1000)
    {
        // Fields are put in the order ReadOsc takes them: offset and uncertainty in ppb, the
        // default uncertainty, the GPS week, then the ms of week the offset belongs to.
        VnSlogRecord record(VN_SLOG_OO, version);
        record.PutI16(offset);
        record.PutI16(unc);
        record.PutI16(defaultUnc);
        record.PutU16(week);
        record.PutI32(static_cast<i32>(ms));
        return VnPeTest::DecodeRecord(record, host);
    }
};

TEST_F(OscStoreTest, OffsetIsKeptInPpbUntilLockedOrCleared)
{
    EXPECT_EQ(osc.GetUncPpb(), 1000); // the default from the settings
    // The uncertainty 2.96e-8 is 29.6 ppb and reads back as 30, so it is rounded to nearest like
    // the offset.
    ASSERT_TRUE(osc.SetOscOff(-1.234e-7, 2.96e-8));
    EXPECT_EQ(osc.GetOffsetPpb(), -123); // nearest ppb, not toward zero
    EXPECT_EQ(osc.GetUncPpb(), 30);
    f64 offset = 0, unc = 0;
    osc.GetOscOff(&offset, &unc);
    EXPECT_DOUBLE_EQ(offset, -123e-9);
    EXPECT_DOUBLE_EQ(unc, 30e-9);

    osc.Lock();
    // Once locked, a set is refused and the stored -123 ppb stays; Clear both unlocks and resets.
    EXPECT_FALSE(osc.SetOscOff(5e-7, 1e-8));
    EXPECT_EQ(osc.GetOffsetPpb(), -123);
    osc.Clear();
    EXPECT_EQ(osc.GetOffsetPpb(), 0);
    EXPECT_EQ(osc.GetUncPpb(), 1000);
    EXPECT_TRUE(osc.SetOscOff(5e-7, 1e-8));
}

TEST_F(OscStoreTest, ValuesOutsideSixteenBitPpbAreRefusedNotWrapped)
{
    const f64 nan = std::numeric_limits<f64>::quiet_NaN();
    struct Case
    {
        f64 offset, unc;
        bool taken;
        i16 ppb;
    } cases[] = {
        {32767e-9, 1e-8, true, 32767}, {32768e-9, 1e-8, false, 0},  {-32768e-9, 1e-8, true, -32767},
        {-32769e-9, 1e-8, false, 0},   {nan, 1e-8, false, 0},       {1e-7, 40000e-9, false, 0},
        {1e-7, -2e-9, false, 0},       {1e-7, 32767e-9, true, 100},
    };
    // The rows put the edges at 32767 ppb: +32768 and -32769 ppb are refused, and -32768 ppb is
    // taken but held as -32767. A NaN offset is refused, as is an uncertainty of 40000 ppb or one
    // below zero, while 32767 ppb is taken.
    for (const Case& c : cases)
    {
        // Clear first, so a refused row can be checked against zero offset and the default 1000
        // ppb.
        osc.Clear();
        EXPECT_EQ(osc.SetOscOff(c.offset, c.unc), c.taken) << c.offset << " " << c.unc;
        EXPECT_EQ(osc.GetOffsetPpb(), c.ppb) << c.offset;
        if (!c.taken)
        {
            EXPECT_EQ(osc.GetUncPpb(), 1000) << c.unc;
        }
    }
}

TEST_F(OscStoreTest, StoredUncertaintyAgesWithTheTimeSinceItWasStored)
{
    const u32 now = 50000000;
    // In the rows, 50 ppb ages to 99 after 1000 s, to 150 after 7300 s and to 299 after 10000 s. A
    // time in another week, in the future or absent, or a stored 150 ppb, also gives 299, while
    // 400 is kept.
    struct Case
    {
        const char* name;
        i16 unc;
        u16 week;
        u32 ms;
        u16 aged;
    } cases[] = {
        {"1000 s old", 50, 2400, now - 1000000, 99},
        {"7300 s old", 50, 2400, now - 7300000, 150},
        {"10000 s old", 50, 2400, now - 10000000, 299},
        {"last week", 50, 2399, now, 299},
        {"not fresh", 150, 2400, now - 1000000, 299},
        {"already loose", 400, 2400, now - 1000000, 400},
        {"stored in the future", 50, 2400, now + 1000, 299},
        {"no stored time", 50, 0, 0, 299},
    };
    // The current GPS time becomes week 2400, ms now, and each row's age is measured from that
    // instant.
    Anchor(1000, 2400, now);
    for (const Case& c : cases)
    {
        VnPeOscMgr store(1e-6, &time);
        ASSERT_TRUE(store.ReadOsc(*Stored(7, c.unc, c.week, c.ms))) << c.name;
        store.AgeUncertainty();
        EXPECT_EQ(store.GetUncPpb(), c.aged) << c.name;
    }

    // Aged once: later calls leave it alone. Without GPS time a fresh store is not trusted.
    VnPeOscMgr store(1e-6, &time);
    store.ReadOsc(*Stored(7, 50, 2400, now - 1000000));
    store.AgeUncertainty();
    // Moving the chip clock 20000 s on and ageing again still leaves 99: the widening is applied
    // once per read.
    time.SetCurentAsicLms(1000 + 20000000);
    store.AgeUncertainty();
    EXPECT_EQ(store.GetUncPpb(), 99);
    // A time manager built with no sources has no GPS time, so the age is unknown and 299 follows.
    VnPeTimeManager noTime(nullptr, nullptr, nullptr);
    VnPeOscMgr blind(1e-6, &noTime);
    blind.ReadOsc(*Stored(7, 50, 2400, now - 1000000));
    blind.AgeUncertainty();
    EXPECT_EQ(blind.GetUncPpb(), 299);
}

TEST_F(OscStoreTest, RecordRoundTripsThroughItsNvLinesWithTheGpsTimeOfTheOffset)
{
    logger.enableAll();
    Anchor(1000, 2400, 70000);
    // 5000 chip ms after the anchor's chip ms 1000 at ms 70000, so the offset is stamped ms 75000
    // of week 2400, as the log line shows.
    time.SetCurentAsicLms(6000);
    ASSERT_TRUE(osc.SetOscOff(-1.234e-7, 3e-8));
    size_t first = host.nvWrites().size();
    osc.WriteOsc(&host);
    EXPECT_NE(host.logText().find("OSC_STORE stored -123 ppb (30, 1000) [75000, 2400]\n"),
              std::string::npos);
    std::unique_ptr<VnSlogRecord> record = VnPeTest::DecodeNvLines(host, first);
    ASSERT_TRUE(record);
    std::vector<std::string> written;
    for (size_t i = first; i < host.nvWrites().size(); ++i)
    {
        written.push_back(host.nvWrites()[i].bytes);
    }

    VnPeOscMgr restored(2e-6, &time);
    ASSERT_TRUE(restored.ReadOsc(*record));
    EXPECT_EQ(restored.GetOffsetPpb(), -123);
    EXPECT_EQ(restored.GetUncPpb(), 30);
    EXPECT_NE(host.logText().find("OSC_STORE read -123 ppb (30)[75000, 2400]\n"),
              std::string::npos);
    first = host.nvWrites().size();
    restored.WriteOsc(&host); // the same five fields again, the default included
    std::vector<std::string> again;
    for (size_t i = first; i < host.nvWrites().size(); ++i)
    {
        again.push_back(host.nvWrites()[i].bytes);
    }
    EXPECT_EQ(again, written);
}

TEST_F(OscStoreTest, OldOrDamagedRecordsAreIgnored)
{
    ASSERT_TRUE(osc.SetOscOff(1e-7, 1e-8));
    // Refused in turn: record version 2, a negative uncertainty, an ms of week equal to a whole
    // week, and a negative default uncertainty.
    EXPECT_FALSE(osc.ReadOsc(*Stored(7, 50, 2400, 1000, 2)));
    EXPECT_FALSE(osc.ReadOsc(*Stored(7, -5, 2400, 1000)));
    EXPECT_FALSE(osc.ReadOsc(*Stored(7, 50, 2400, VNPE_MS_PER_WEEK)));
    EXPECT_FALSE(osc.ReadOsc(*Stored(7, 50, 2400, 1000, 3, -5)));
    osc.Clear(); // as after a failed integrity check: the settings' default comes back
    EXPECT_EQ(osc.GetUncPpb(), 1000);
    ASSERT_TRUE(osc.SetOscOff(1e-7, 1e-8));
    VnSlogRecord cut(VN_SLOG_OO, 3);
    cut.PutI16(7);
    // A record holding only the offset is refused, and the 100 ppb set before stays.
    EXPECT_FALSE(osc.ReadOsc(*VnPeTest::DecodeRecord(cut, host)));
    EXPECT_EQ(osc.GetOffsetPpb(), 100);
}

} // namespace
