// The measurement table: entries' reset values, which satellites a measurement set brings in, the
// accessors' guards and the subframe timing the time manager asks for.
#include <gtest/gtest.h>

#include <vector>

#include "support/engine/FakeHost.h"
#include "support/engine/MeasSetBuilder.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"

using VnTest::MeasSetBuilder;

namespace
{
// Each test gets its own VnPeMsmtMgr, constructed with nullptr. The tests use entry ids 1 through
// 51, and only ExpectReset, Scribble and the recorded expectations below say what those entries
// hold.
class MsmtMgrTest : public VnTest::EngineTest
{
protected:
    // Reset means zero for every field except three. wholeMs and bitEdgeMs reset to -1, and
    // smoothedSigma resets to 1000. Tests check this both on a fresh table and after Clear.
    void ExpectReset(const VnPeMsmtEntry& e)
    {
        EXPECT_EQ(e.subMsPr, 0.0);
        EXPECT_EQ(e.carrierRef, 0.0);
        EXPECT_EQ(e.smoothedRange, 0.0);
        EXPECT_EQ(e.smoothedSigma, 1000.0f);
        EXPECT_EQ(e.time, 0u);
        EXPECT_EQ(e.wholeMs, -1);
        EXPECT_EQ(e.bitEdgeMs, -1);
        EXPECT_EQ(e.status, 0u);
        EXPECT_EQ(e.elevation, 0);
        EXPECT_EQ(e.carrierGapAtReset, 0);
        EXPECT_EQ(e.spare, 0);
        EXPECT_EQ(e.timeInTrack, 0u);
    }
    // Every field away from its reset value.
    static void Scribble(VnPeMsmtEntry& e)
    {
        // Every value differs from its reset value, so any field that Clear leaves alone makes
        // ExpectReset fail.
        e.subMsPr = 0.5;
        e.carrierRef = 12.0;
        e.smoothedRange = 1234.0;
        e.smoothedSigma = 3.0f;
        e.time = 77;
        e.wholeMs = 70;
        e.bitEdgeMs = 13;
        e.status = 0x3F;
        e.elevation = 45;
        e.carrierGapAtReset = 1;
        e.spare = 9;
        e.timeInTrack = 5000;
    }

    VnPeMsmtMgr table{nullptr};
};

TEST_F(MsmtMgrTest, EntriesStartAndClearToTheirResetValues)
{
    // Runs over both ends of the id range, 1 and 51. GetEntry asserts on 0 and on 52.
    for (u32 id = 1; id <= 51; ++id)
    {
        ExpectReset(table.GetEntry(id));
    }
    EXPECT_FALSE(table.HasMeas());
    EXPECT_FALSE(table.IsEpochUsable());
    EXPECT_TRUE(table.PresentSet().IsEmpty());

    Scribble(table.GetEntry(1));
    Scribble(table.GetEntry(51));
    table.SetEpochUsable(true);
    table.PackedSet().Add(51);
    // InvalidateAll resets only wholeMs. Entry 51 keeps its scribbled bitEdgeMs of 13 and
    // smoothedSigma of 3. Clear, by contrast, resets whole entries, the epoch-usable flag and the
    // packed set.
    table.InvalidateAll();
    EXPECT_EQ(table.GetEntry(1).wholeMs, -1);
    EXPECT_EQ(table.GetEntry(51).bitEdgeMs, 13); // only the whole milliseconds go
    EXPECT_EQ(table.GetEntry(51).smoothedSigma, 3.0f);

    table.Clear();
    ExpectReset(table.GetEntry(1));
    ExpectReset(table.GetEntry(51));
    EXPECT_FALSE(table.IsEpochUsable());
    EXPECT_TRUE(table.PackedSet().IsEmpty());
}

// SetMeas walks the set's sv array up to the end marker and skips flags without VN_MEAS_CL. It
// stops once it has taken limit satellites.
TEST_F(MsmtMgrTest, SetTakesSatellitesWithACodePeakUpToTheLimitAndTheEndMarker)
{
    MeasSetBuilder set(120000);
    set.Sat(3).RxTime(0.003);
    set.Sat(7).Flags(VN_MEAS_SS | VN_MEAS_EP).RxTime(0.007); // no code peak: skipped
    set.Sat(12).RxTime(0.012);
    set.Sat(40).RxTime(0.040);
    set.Sat(51).RxTime(0.051);
    // Past the end marker: never read, whatever it holds.
    set.Raw().sv[set.Count() + 1].Reset(20);
    set.Raw().sv[set.Count() + 1].flags = VN_MEAS_CL;

    // Worked case: sat 7 is skipped and does not count toward the limit. Limit 3 therefore yields
    // 3, 12 and 40, not 3 and 12.
    struct Case
    {
        u32 limit;
        std::vector<u32> present;
    } cases[] = {
        {32, {3, 12, 40, 51}},
        {3, {3, 12, 40}},
        {1, {3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.limit);
        // The same set is passed again for each limit. Each call replaces the previous present
        // set.
        table.SetMeas(set.Get(), c.limit);
        EXPECT_EQ(table.PresentSet().Count(), c.present.size());
        for (u32 id : c.present)
        {
            ASSERT_TRUE(table.PresentSet().IsMember(id)) << id;
            EXPECT_EQ(table.GetSvMeas(id).svId, id);
            // Each satellite's rxTime was set to id/1000, for example 0.040 for sat 40.
            EXPECT_DOUBLE_EQ(table.GetSvMeas(id).rxTime, id / 1000.0);
        }
        EXPECT_FALSE(table.PresentSet().IsMember(7));
        // Sat 20 sits past the end marker. It is absent even though its flags carry VN_MEAS_CL.
        EXPECT_FALSE(table.PresentSet().IsMember(20));
        EXPECT_EQ(table.GetMeasTime(), 120000u);
        EXPECT_EQ(table.EpochAsicMs(set.Get()), 120000u);
    }

    // Ids the table has no entry for come from the measurement engine: dropped and logged.
    logger.enableAll();
    // Ids 52, 63, 0 and 64 have no entry. With a limit of 2, only sat 5 is taken. The log line for
    // 63 shows that id was still reached, so the dropped 52 before it did not use up the limit.
    MeasSetBuilder odd(120500);
    odd.Sat(52);
    odd.Sat(5);
    odd.Sat(63);
    odd.Sat(0);
    odd.Sat(64);
    table.SetMeas(odd.Get(), 2);
    EXPECT_EQ(table.PresentSet().Count(), 1u);
    EXPECT_TRUE(table.PresentSet().IsMember(5));
    EXPECT_NE(host.logText().find("satellite id 63 dropped"), std::string::npos);

    // The next set replaces the present satellites; the entries stay.
    table.GetEntry(3).wholeMs = 71;
    MeasSetBuilder next(121000);
    next.Sat(9);
    table.SetMeas(next.Get(), 32);
    EXPECT_EQ(table.PresentSet().Count(), 1u);
    EXPECT_TRUE(table.PresentSet().IsMember(9));
    EXPECT_EQ(table.GetMeasTime(), 121000u);
    EXPECT_EQ(table.GetEntry(3).wholeMs, 71);

    // An empty set (the end marker first) leaves nothing present.
    MeasSetBuilder empty(122000);
    table.SetMeas(empty.Get(), 32);
    EXPECT_TRUE(table.PresentSet().IsEmpty());
}

// Before any SetMeas, the time and per-satellite accessors assert. GetEntry asserts outside 1..51.
TEST_F(MsmtMgrTest, AccessorsAssertOnWhatIsNotThere)
{
    EXPECT_VN_ASSERT(table.GetMeasTime());
    EXPECT_VN_ASSERT(table.GetSvMeas(3));
    EXPECT_VN_ASSERT(table.GetEntry(0));
    EXPECT_VN_ASSERT(table.GetEntry(52));

    MeasSetBuilder set(1000);
    set.Sat(3);
    table.SetMeas(set.Get(), 32);
    EXPECT_VN_ASSERT(table.GetSvMeas(4));  // in range, not present
    EXPECT_VN_ASSERT(table.GetSvMeas(64)); // beyond any id
}

// Timing is returned only for satellites both present and flagged VN_MEAS_STL. It writes the set's
// lms and that satellite's rxTime.
TEST_F(MsmtMgrTest, SubframeTimingOnlyForPresentSatellitesWithSubframeTimeLock)
{
    MeasSetBuilder set(500000);
    set.Sat(4).Flags(VN_MEAS_CL | VN_MEAS_STL).RxTime(0.0712);
    set.Sat(5).Flags(VN_MEAS_CL | VN_MEAS_FL).RxTime(0.0655);
    set.Sat(6).Flags(VN_MEAS_STL).RxTime(0.0655); // no code peak: not present
    u32 lms = 0;
    f64 received = 0.0;
    // Unlike GetMeasTime, this returns false instead of asserting when no set has arrived.
    EXPECT_FALSE(table.GetSubframeTiming(4, &lms, &received)); // no set yet
    table.SetMeas(set.Get(), 32);
    ASSERT_TRUE(table.GetSubframeTiming(4, &lms, &received));
    EXPECT_EQ(lms, 500000u);
    EXPECT_DOUBLE_EQ(received, 0.0712);
    // Sat 5 is present but has VN_MEAS_FL instead of VN_MEAS_STL. Id 200 is out of range yet still
    // gives false rather than an assert.
    EXPECT_FALSE(table.GetSubframeTiming(5, &lms, &received));
    EXPECT_FALSE(table.GetSubframeTiming(6, &lms, &received));
    EXPECT_FALSE(table.GetSubframeTiming(9, &lms, &received));
    EXPECT_FALSE(table.GetSubframeTiming(200, &lms, &received));
}

TEST_F(MsmtMgrTest, StatusBitsAreTestedTogether)
{
    VnPeMsmtEntry& e = table.GetEntry(8);
    e.Set(VnPeMsmtEntry::kPrUsable | VnPeMsmtEntry::kPrUsable2 | VnPeMsmtEntry::kRrUsable);
    EXPECT_TRUE(e.Has(VnPeMsmtEntry::kPrUsable | VnPeMsmtEntry::kRrUsable));
    // Has needs every bit it is given. kRrStrong was never set, so this is false even though
    // kRrUsable is set.
    EXPECT_FALSE(e.Has(VnPeMsmtEntry::kRrUsable | VnPeMsmtEntry::kRrStrong));
    e.Clear(VnPeMsmtEntry::kPrUsable | VnPeMsmtEntry::kPrUsable2);
    // Clear removes only the bits named, leaving kRrUsable out of the three set.
    EXPECT_EQ(e.status, static_cast<u32>(VnPeMsmtEntry::kRrUsable));
}
} // namespace
