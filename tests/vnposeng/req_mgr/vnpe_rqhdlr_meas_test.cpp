// Measurement handlers across epochs: readiness of the single shot and its quality factors, the
// periodic reports and their quality, and the report's satellites.
#include "RqHdlrFixture.h"

#include <cmath>

#include "vnposeng/req_mgr/vnpe_rqhdlr_meas.h"

using namespace VnTest;

namespace
{
// Fixture that turns a list of Sat entries into one epoch's measurement set and runs the request
// through the shared epoch() driver, so each test can shape signal level, error and lock flags per
// satellite.
class MeasHandlerTest : public RqHdlrTest
{
protected:
    struct Sat
    {
        u16 id;
        f32 dbm;
        f64 errM; // pseudorange error
        // Copied as-is into the measurement's flags; the cases below vary it to change what the
        // handler accepts.
        u32 flags;
        // Copied into VnMeasSv::detail; sats() sets 1 and the multipath case sets 3 on the first
        // satellite.
        u32 multipath;
    };
    // Removing VN_MEAS_STL from this set, as one single-shot case does, is expected to keep that
    // request from reporting.
    static constexpr u32 kLocked = VN_MEAS_CL | VN_MEAS_EP | VN_MEAS_FL | VN_MEAS_STL;

    VnRequest* single(u16 timeoutS, u32 accuracyM)
    {
        return VnRequest::CreateMeasSingleShot(timeoutS, accuracyM, 0, 0, &FakeHost::memAlloc,
                                               &FakeHost::memFree);
    }
    VnRequest* periodic(u32 periodMs)
    {
        return VnRequest::CreateMeasPeriodic(periodMs, 0, 0, &FakeHost::memAlloc,
                                             &FakeHost::memFree);
    }
    // `count` satellites from id 1 at the level, with the error and flags.
    static std::vector<Sat> sats(u32 count, f32 dbm, f64 errM = 10.0, u32 flags = VN_MEAS_CL)
    {
        std::vector<Sat> out;
        for (u32 i = 0; i < count; ++i)
        {
            out.push_back({static_cast<u16>(i + 1), dbm, errM, flags, 1});
        }
        return out;
    }
    // Rebuilds the set from scratch each call, stamps it one epoch after chip and hands it over
    // before epoch() runs; valid picks whether that epoch's fix is valid, and it defaults to no
    // position.
    void measEpoch(const std::vector<Sat>& list, bool valid = false)
    {
        meas.Clear();
        meas.time = chip + kEpochMs;
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            VnMeasSv& sv = meas.sv[i];
            sv.Reset(list[i].id);
            sv.flags = list[i].flags;
            sv.strength = list[i].dbm;
            // Metres become seconds of receive-time uncertainty: 10 m gives about 33.4 ns.
            sv.rxTimeUnc = list[i].errM / 299792458.0;
            sv.rxTime = 0.07 + 0.00025 * list[i].id; // a quarter ms apart
            sv.doppler = 1e-6;
            sv.detail = list[i].multipath;
        }
        msmt.SetMeas(meas, 32);
        epoch(fixAt(valid), &msmt);
    }

    VnMeas meas;
    VnPeMsmtMgr msmt{&asst.m_eph};
};

// Each case runs at most six epochs and records the first epoch with a release; the {5,1} and
// {5,0} cases run to the 5 s time-out. Quality for {4,2}: six satellites at 10 m give sqrt(600) =
// 24.49, cast to 24.
TEST_F(MeasHandlerTest, SingleShotWithValidPositionReportsAtOnceUnlessExactlyFiveAreStrong)
{
    const struct
    {
        u32 strong;
        u32 weak;
        u32 endEpoch;
    } cases[] = {{6, 0, 1}, {4, 2, 1}, {5, 1, 5}, {5, 0, 5}};
    for (const auto& c : cases)
    {
        // Trace key is strong * 10 + weak, so {4,2} shows as 42.
        SCOPED_TRACE(c.strong * 10 + c.weak);
        std::vector<Sat> list = sats(c.strong, -130.0f); // C/N0 43
        for (u32 i = 0; i < c.weak; ++i)
        {
            list.push_back({static_cast<u16>(20 + i), -140.0f, 10.0, VN_MEAS_CL, 1}); // 33
        }
        start(single(5, 50), 'M');
        u32 end = 0;
        for (u32 e = 1; e <= 6 && !end; ++e)
        {
            measEpoch(list, true);
            if (!take("M release").empty())
            {
                end = e;
            }
        }
        EXPECT_EQ(end, c.endEpoch);
        const u32 n = c.strong + c.weak;
        // Quality: root of the summed squared errors times the factor (1 from 5 satellites).
        EXPECT_EQ(lastReport().quality, static_cast<i16>(std::sqrt(100.0 * n) * (n >= 5 ? 1 : 10)));
        EXPECT_EQ(lastReport().count, n);
    }
}

TEST_F(MeasHandlerTest, SingleShotWithoutPositionReportsGoodMeasurementsWhenItCannotFix)
{
    const struct
    {
        u32 count;
        u32 flags;
        f64 errM;
        u32 accuracyM;
        u32 multipath;
        bool ready;
    } cases[] = {
        {6, kLocked, 10.0, 50, 1, true},
        {6, kLocked, 30.0, 50, 1, false},  // sigma 73 above the accuracy
        {4, kLocked, 10.0, 500, 1, false}, // too few satellites
        {6, VN_MEAS_CL | VN_MEAS_EP | VN_MEAS_FL, 10.0, 50, 1, false}, // time of week to 13 ms
        {6, kLocked, 10.0, 50, 3, false},                              // multipath
    };
    // Every case is terminated and its journal drained so the next one starts with no running
    // request.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.errM);
        VnRequest* r = start(single(30, c.accuracyM), 'M');
        std::vector<Sat> list = sats(c.count, -130.0f, c.errM, c.flags);
        // Only the first satellite carries the case's multipath value; the rest keep 1.
        list[0].multipath = c.multipath;
        measEpoch(list);
        EXPECT_EQ(!take("M release").empty(), c.ready);
        bag.Terminate(r);
        bag.Update();
        take();
    }
}

TEST_F(MeasHandlerTest, ReportListsTwelveOfFourteenSatellitesWithChipsAndCodes)
{
    start(single(30, 50), 'M');
    // Quality is computed over all fourteen, sqrt(126) = 11.2 → 11, while only twelve are listed;
    // twelve would give 10.
    measEpoch(sats(14, -130.0f, 3.0), true); // quality sqrt(14 x 9)
    ASSERT_EQ(take("M meas"), Journal({"M meas q11 n12"}));
    const VnMeasReport& r = lastReport();
    EXPECT_EQ(r.sv[0].svIndex, 0u);
    EXPECT_EQ(r.sv[11].svIndex, 11u);
    EXPECT_EQ(r.sv[0].cn0, 43u);
    // 1e-6 × 1.57542e9 × 5 = 7877.1, truncated to 7877.
    EXPECT_EQ(r.sv[0].doppler, static_cast<i32>(1e-6 * 1.57542e9 * 5.0));
    EXPECT_EQ(r.sv[0].rmsCode, 21u); // 3 m
    EXPECT_EQ(r.sv[0].multipath, 1u);
    // Satellite 1 received 70.25 ms: code phase 1 - 0.25 ms.
    EXPECT_EQ(r.sv[0].wholeChip, 767u);
    // Code phase 0.75 ms of a 1023-chip millisecond is 767.25 chips: 767 whole, and 0.25 × 1024 =
    // 256 as the fraction.
    EXPECT_EQ(r.sv[0].fracChip, 256u);
    // 14400000 ms is four hours.
    EXPECT_EQ(r.msOfWeekMod, r.msOfWeek % 14400000u);
}

// A 1000 ms period reports every epoch and a 5000 ms period reports in epochs 1 and 6. With six
// locked satellites quality is sqrt(600) × 2 = 48.98 → 48, and with lock flags CL only at 5000 ms
// it is 24.
TEST_F(MeasHandlerTest, PeriodicReportsAtItsPeriodWithAQualityOnlyFromFourSatellites)
{
    const struct
    {
        u32 periodMs;
        u32 count;
        u32 flags;
        std::vector<u32> epochs;
        i16 quality;
    } cases[] = {
        {1000, 3, kLocked, {1, 2, 3, 4, 5, 6}, -1},
        {1000, 6, kLocked, {1, 2, 3, 4, 5, 6}, static_cast<i16>(std::sqrt(600.0) * 2)},
        {1000, 6, VN_MEAS_CL, {1, 2, 3, 4, 5, 6}, -1}, // time of week not known to 12 ms
        {5000, 6, VN_MEAS_CL, {1, 6}, static_cast<i16>(std::sqrt(600.0))},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.periodMs * 100 + c.count);
        VnRequest* r = start(periodic(c.periodMs), 'P');
        std::vector<u32> seen;
        for (u32 e = 1; e <= 6; ++e)
        {
            measEpoch(sats(c.count, -130.0f, 10.0, c.flags));
            if (!take("P meas").empty())
            {
                seen.push_back(e);
            }
        }
        EXPECT_EQ(seen, c.epochs);
        EXPECT_EQ(lastReport().quality, c.quality);
        bag.Terminate(r);
        bag.Update();
        EXPECT_EQ(take("P release"), Journal({"P release"}));
    }
}

// Two satellites with 100 m errors cannot meet a 1 m accuracy, so the request keeps running. The
// log then shows PRN 1's sub-millisecond range of 0.25 from its 70.25 ms receive time, averaged
// over one measurement.
TEST_F(MeasHandlerTest, AveragedSubMillisecondIsUsedNearTheEnd)
{
    logger.enableAll();
    start(single(8, 1), 'M'); // 8 s: averaging from the start
    std::vector<Sat> list = sats(2, -130.0f, 100.0);
    measEpoch(list);
    EXPECT_NE(host.logText().find("PRN:1 m_dAccRngSubMs:"), std::string::npos);
    EXPECT_NE(host.logText().find("m_dAccRngSubMs:0.25000,m_iMeasCount:1\n"), std::string::npos);
}

} // namespace
