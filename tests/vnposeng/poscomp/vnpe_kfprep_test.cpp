// The filter's per-epoch preparation: usable flags, sub-millisecond pseudorange, whole
// milliseconds, bit edges and carrier smoothing with its multipath test.
#include <gtest/gtest.h>

#include <cmath>

#include "vnpe_kfprep_fixture.h"

namespace VnPeTest
{
namespace
{

// Short alias so the entry's status flags read as E::kPrUsable, E::kRrStrong and so on.
typedef VnPeMsmtEntry E;

// The reference is worked in long double as the epoch count minus the received time in
// milliseconds. The function's result, taken mod 1 and mod 20, must give the same fraction of a
// millisecond and the same whole millisecond within 20 ms. For the first row, 4294967040 -
// 345600071.2345678 = 3949366968.7654322, so the fraction is 0.7654322 and the 20-ms position is
// 8.
TEST(KfPrepRange, SubMillisecondKeepsPrecisionNearTheChipWrap)
{
    // Epoch counts near the top of u32, just past its wrap, and an ordinary one, against received
    // times near the start, middle and end of the week.
    const struct
    {
        u32 epoch;
        double rx;
    } cases[] = {
        {0xFFFFFF00u, 345600.0712345678}, // frame-locked time of week
        {0xFFFFFFFEu, 0.0127345678},      // the part below 20 ms
        {0x00000005u, 604799.9987654321}, // just after the wrap, rx at the week's end
        {123456u, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.epoch);
        // Long double keeps the digits below a millisecond for differences near 4e9 ms, where the
        // value checked against is needed to 1e-8.
        const long double exact =
            static_cast<long double>(c.epoch) - static_cast<long double>(c.rx) * 1000.0L;
        long double sub = std::fmod(exact, 1.0L);
        // fmod keeps the sign of the dividend, so a negative difference is moved into [0, 1). For
        // epoch 5 against rx 604799.9987654321, fmod gives -0.7654321, which becomes 0.2345679.
        sub += sub < 0 ? 1.0L : 0.0L;
        long double edge = std::fmod(exact, 20.0L);
        // The same shift into [0, 20) for the position within 20 ms.
        edge += edge < 0 ? 20.0L : 0.0L;
        const double t = VnPeRangeMsMod1000(c.epoch, c.rx);
        // 1e-8 ms is 3 mm of range.
        EXPECT_NEAR(ModWithMode(t, 1.0, VN_PE_MOD_FLOOR), static_cast<double>(sub), 1e-8);
        // Only whole milliseconds are compared here, so a fraction that differs by rounding cannot
        // flip the result.
        EXPECT_EQ(std::floor(ModWithMode(t, 20.0, VN_PE_MOD_FLOOR)),
                  std::floor(static_cast<double>(edge)));
    }
}

// Checks how a known whole-millisecond count (70 here) follows a change of the sub-millisecond
// range, or is dropped as -1.
TEST(KfPrepWholeMs, ContinuityRule)
{
    // The host collects the log text so the error line can be read back at the end.
    VnTest::FakeHost host;
    VnTest::LoggerScope logger(host);
    logger.enableAll();
    struct Case
    {
        double from, to;
        u32 age;
        i32 expect; // from 70
        const char* what;
        double clockMs, clockSigmaMs;
    };
    // The step is the change of the sub-ms value minus the clock's predicted change, rounded to
    // the nearest millisecond, and the whole count moves the other way. For example, 0.90 to 0.70
    // with the clock 0.8 gives -0.2 - 0.8 = -1.0, so 70 becomes 71. A step whose fraction lies
    // strictly between 0.25 and 0.75 gives -1. So does an age above 30000 ms, or the same 0.8 ms
    // clock row with a sigma of 0.1.
    const Case cases[] = {
        {0.05, 0.95, 1000, 69, "across the wrap up: one millisecond shorter", 0.0, 0.0},
        {0.95, 0.05, 1000, 71, "across the wrap down", 0.0, 0.0},
        {0.40, 0.60, 1000, 70, "small change", 0.0, 0.0},
        {0.10, 0.35, 1000, 70, "0.25 is not ambiguous", 0.0, 0.0},
        {0.10, 0.85, 1000, 69, "0.75 is not ambiguous", 0.0, 0.0},
        {0.10, 0.40, 1000, -1, "0.3 is ambiguous", 0.0, 0.0},
        {0.80, 0.10, 1000, -1, "-0.7 is ambiguous", 0.0, 0.0},
        {0.40, 0.41, 30000, 70, "at the age limit", 0.0, 0.0},
        {0.40, 0.41, 30001, -1, "older than the limit", 0.0, 0.0},
        // The clock's predicted change is taken out before the nearest step.
        {0.90, 0.70, 30000, 71, "clock 0.8 ms longer, sub-ms seen 0.2 shorter", 0.8, 0.0},
        {0.10, 0.30, 30000, 69, "clock 0.8 ms shorter, sub-ms seen 0.2 longer", -0.8, 0.0},
        {0.50, 0.45, 30000, 72, "clock over two milliseconds", 1.95, 0.0},
        {0.90, 0.70, 30000, -1, "clock too uncertain to tell the step", 0.8, 0.1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Arguments: previous whole ms, previous sub-ms and its time, new sub-ms and its time, age
        // limit, satellite id, clock change and its sigma. The rows start at time 5000.
        EXPECT_EQ(VnPeContinueWholeMs(70, c.from, 5000, c.to, 5000 + c.age, 30000, 7, c.clockMs,
                                      c.clockSigmaMs),
                  c.expect);
    }
    // An unknown count stays unknown, even for a small, recent change.
    EXPECT_EQ(VnPeContinueWholeMs(-1, 0.4, 5000, 0.41, 6000, 30000, 7), -1) << "unknown stays";
    host.clearLog();
    // Only the error priority: both lines are errors of the filter's facility.
    logger.enable(0xFFFFFFFFu, 1u << LOG_ERR);
    // A 0.3 ms change is ambiguous, so it is rejected and one error line names the satellite, both
    // values and both times.
    VnPeContinueWholeMs(70, 0.1, 5000, 0.4, 6000, 30000, 7);
    EXPECT_NE(host.logText().find("<SKFNAV> delPrMs too large for SvId "
                                  "7, change from  0.1ms to 0.4ms in time[5000] to [6000]\n"),
              std::string::npos)
        << host.logText();
}

// PrepTest under its own name for the preparation tests; it adds nothing.
class KfPrepTest : public PrepTest
{
};

TEST_F(KfPrepTest, UsableFlagsAndSubMillisecondFromTheSet)
{
    // Odd PRNs get a Doppler uncertainty of 2e-8, which the test expects to clear their range-rate
    // flags. Even PRNs keep kRrUsable and kRrStrong.
    Epoch(0.0, 6,
          [](const ExactSv& sv, Entry& e)
          {
              if (sv.prn % 2)
              {
                  e.DopplerUnc(2e-8); // weak Doppler: no range rate
              }
          });
    int checked = 0;
    for (size_t i = 0; i < 6; ++i)
    {
        const int prn = svs[i].prn;
        SCOPED_TRACE(prn);
        const VnPeMsmtEntry& e = table.GetEntry(prn);
        EXPECT_TRUE(table.PackedSet().IsMember(prn));
        EXPECT_TRUE(e.Has(E::kPrUsable | E::kPrUsable2));
        EXPECT_EQ(e.Has(E::kRrUsable | E::kRrStrong), prn % 2 == 0);
        // subMsPr is in milliseconds; times kMs it is metres, checked to 0.1 mm.
        EXPECT_NEAR(e.subMsPr * kMs, SubMsM(prn, 0.0), 1e-4);
        // A first epoch has no earlier whole count to continue, so the entry holds -1.
        EXPECT_EQ(e.wholeMs, -1) << "no previous whole milliseconds";
        EXPECT_EQ(e.time, kLms0);
        ++checked;
    }
    EXPECT_EQ(checked, 6);
    EXPECT_TRUE(table.IsEpochUsable()) << "the time manager's 1 s uncertainty was taken";
    // SetUp put the largest u32 in timeUncUs; preparation replaces it with the time manager's
    // value.
    EXPECT_EQ(kf->m_stSKF.timeUncUs, time.GetUncertainty());
}

TEST_F(KfPrepTest, SatellitesThatAreDropped)
{
    // Three fixes so far: the weak-range-rate satellite's expectation below ties its missing
    // strong flag to this count.
    kf->m_stSKF.fixCount = 3;
    const int weakPrn = svs[0].prn;
    const int noPeakPrn = svs[1].prn;
    const int weakRrPrn = svs[2].prn;
    Epoch(0.0, 6,
          [&](const ExactSv& sv, Entry& e)
          {
              if (sv.prn == weakPrn)
              {
                  // A weak Doppler together with -155 dBm costs the pseudorange its usable flag,
                  // yet the satellite stays in the packed set.
                  e.DopplerUnc(2e-8).Level(-155.0f);
              }
              if (sv.prn == noPeakPrn)
              {
                  // The flags are replaced by only these two bits, which the test treats as having
                  // no code peak, and the satellite leaves the packed set.
                  e.Flags(VN_MEAS_SS | VN_MEAS_EP);
              }
              if (sv.prn == weakRrPrn)
              {
                  // At -140 dBm the range rate stays usable but is not strong.
                  e.Level(-140.0f);
              }
          });
    EXPECT_FALSE(table.GetEntry(weakPrn).Has(E::kPrUsable)) << "weak Doppler below -154 dBm";
    EXPECT_TRUE(table.PackedSet().IsMember(weakPrn));
    EXPECT_FALSE(table.PackedSet().IsMember(noPeakPrn)) << "no code peak";
    EXPECT_TRUE(table.GetEntry(weakRrPrn).Has(E::kRrUsable));
    EXPECT_FALSE(table.GetEntry(weakRrPrn).Has(E::kRrStrong)) << "below -135 dBm, 3 fixes";
    // The weak-Doppler satellite's received-time uncertainty is raised for the epoch.
    EXPECT_DOUBLE_EQ(kf->m_pack.SvRxUnc(table.GetSvMeas(weakPrn)), 3.34e-7);
}

TEST_F(KfPrepTest, WholeMillisecondsCarryAcrossEpochsWithinTheAgeLimit)
{
    const int prn = svs[0].prn;
    Epoch(0.0);
    // The first epoch leaves -1, so a count is seeded to test the carry.
    table.GetEntry(prn).wholeMs = 70;
    const double before = table.GetEntry(prn).subMsPr;
    Epoch(1.0);
    const double d = table.GetEntry(prn).subMsPr - before;
    // The expected count follows the continuity rule: a move from 0.05 to 0.95 ms gives d = 0.9,
    // rounding to 1, so 70 becomes 69.
    EXPECT_EQ(table.GetEntry(prn).wholeMs, 70 - static_cast<i32>(std::round(d)));

    // The default oscillator uncertainty (1000 ppb) allows 30 s; 100 ppb allows 60 s.
    Epoch(31.5);
    // 31.5 s after the 1.0 s epoch, a 30.5 s gap, is beyond the 30 s that the default oscillator
    // uncertainty allows.
    EXPECT_EQ(table.GetEntry(prn).wholeMs, -1);
    // Lowering the oscillator uncertainty to 100 ppb widens the limit for the next steps.
    ASSERT_TRUE(osc.SetOscOff(0.0, 100e-9));
    table.GetEntry(prn).wholeMs = 70;
    const double at31 = table.GetEntry(prn).subMsPr;
    Epoch(80.0);
    const double d80 = table.GetEntry(prn).subMsPr - at31;
    // A move in the ambiguous band would give -1 whatever the age, so the age limit would not be
    // what was tested.
    ASSERT_FALSE(std::fabs(d80) > 0.25 && std::fabs(d80) < 0.75) << "pick other epochs";
    EXPECT_EQ(table.GetEntry(prn).wholeMs, 70 - static_cast<i32>(std::round(d80)))
        << "48.5 s is within 60 s";
    Epoch(141.0);
    EXPECT_EQ(table.GetEntry(prn).wholeMs, -1) << "61 s is not";
}

TEST_F(KfPrepTest, BitEdgesThroughTheContinuityTable)
{
    const int prn = svs[0].prn;
    // The expected edge: the transmit time in ms is rxMs minus the pseudorange in ms; the epoch in
    // ms minus that, floored mod 20, is the edge.
    auto edgeAt = [&](double dtS)
    {
        const double rxMs = (kSow0 + dtS) * 1000.0;
        for (const ExactSv& sv : Exact(dtS))
        {
            if (sv.prn == prn)
            {
                const double t = Lms(dtS) - (rxMs - sv.pseudorange / kMs);
                return static_cast<i32>(ModWithMode(t, 20.0, VN_PE_MOD_FLOOR));
            }
        }
        return -2;
    };
    // Resets the chosen satellite's flags to the builder's defaults, without the VN_MEAS_BL bit
    // that Set() otherwise gives, so it has no bit lock.
    auto noLock = [&](const ExactSv& sv, Entry& e)
    {
        if (sv.prn == prn)
        {
            e.Flags(VnTest::MeasSetBuilder::kDefaultFlags);
        }
    };
    Epoch(0.0, 6, noLock);
    EXPECT_EQ(table.GetEntry(prn).bitEdgeMs, -1) << "never bit-locked";
    // Without an edge, the satellite is listed as needing bits.
    EXPECT_TRUE(kf->m_pack.m_stPrep.bitsNeeded.IsMember(prn));
    Epoch(1.0);
    EXPECT_EQ(table.GetEntry(prn).bitEdgeMs, edgeAt(1.0)) << "bit lock refreshes the entry";
    EXPECT_FALSE(kf->m_pack.m_stPrep.bitsNeeded.IsMember(prn));
    Epoch(120.0, 6, noLock);
    EXPECT_EQ(table.GetEntry(prn).bitEdgeMs, edgeAt(120.0)) << "Doppler carries it 119 s";
    // 180.5 s since the lock at 1.0 s is beyond the 180 s carry.
    Epoch(181.5, 6, noLock);
    EXPECT_EQ(table.GetEntry(prn).bitEdgeMs, -1) << "older than 180 s";
    // Re-locks at 182 s so the next epoch has a fresh edge to carry.
    Epoch(182.0);
    Epoch(183.0, 6,
          [&](const ExactSv& sv, Entry& e)
          {
              noLock(sv, e);
              if (sv.prn == prn)
              {
                  // Doppler is a fraction of c, so over the 1 s gap 3e-4 predicts 0.3 ms of extra
                  // range change.
                  e.Doppler(e.Raw().doppler + 3e-4); // predicts 0.3 ms more than happened
              }
          });
    EXPECT_EQ(table.GetEntry(prn).bitEdgeMs, -1) << "the Doppler disagrees";
    // Twelve entries: a thirteenth bit-locked satellite replaces the oldest.
    for (u16 id = 33; id < 33 + 12; ++id)
    {
        VnTest::MeasSetBuilder set(Lms(200.0 + id));
        set.Sat(id).Flags(VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_BL);
        table.SetMeas(set.Get(), 32);
        kf->m_pack.PrepareSkfMeas(
            kf->PackInputs()); // SBAS without a record: dropped before the table
    }
    // The PRN must still be in the table exactly once, since none of the SBAS epochs reached it.
    int withPrn = 0;
    for (const VnPePrContEntry& c : kf->m_pack.m_stPrep.prCont)
    {
        withPrn += c.svId == prn ? 1 : 0;
    }
    EXPECT_EQ(withPrn, 1) << "SBAS satellites without a record never reach the table";
}

// Two epochs 1 s apart; the second one tweaked.
class KfSmoothTest : public PrepTest
{
protected:
    // The first epoch is plain and its entry is copied. The second applies the tweak to the chosen
    // satellite only.
    void TwoEpochs(Tweak second)
    {
        Epoch(0.0);
        // Copied, because the second epoch writes over the same table entry.
        first = table.GetEntry(prn);
        Epoch(1.0, 6,
              [&](const ExactSv& sv, Entry& e)
              {
                  if (sv.prn == prn && second)
                  {
                      second(sv, e);
                  }
              });
    }
    // Moves the raw pseudorange by dm metres (the received time), carrier untouched.
    static void ShiftRaw(Entry& e, double dm) { e.RxTime(e.Raw().rxTime - dm / kMs * 0.001); }

    int prn = 0;
    // The chosen satellite's entry as it stood after the first epoch.
    VnPeMsmtEntry first;
    void SetUp() override
    {
        PrepTest::SetUp();
        prn = svs[0].prn;
    }
};

TEST_F(KfSmoothTest, BlendOfRawAndCarrierPrediction)
{
    TwoEpochs([](const ExactSv&, Entry& e) { ShiftRaw(e, 2.0); });
    EXPECT_EQ(first.smoothedSigma, 10.0f) << "the first epoch resets to the raw range";
    EXPECT_NEAR(first.smoothedRange, SubMsM(prn, 0.0), 1e-3);
    const VnPeMsmtEntry& e = table.GetEntry(prn);
    // Both variances 100 m^2: half each, sigma 10 / sqrt(2).
    EXPECT_NEAR(e.smoothedRange, SubMsM(prn, 1.0) + 1.0, 0.2);
    EXPECT_NEAR(e.smoothedSigma, 10.0 / std::sqrt(2.0), 1e-4);
    EXPECT_TRUE(e.Has(E::kRrStrong));
    // A blend without a multipath mark gives detail 0, against 3 in the multipath test.
    EXPECT_EQ(kf->m_pack.SvDetail(prn), 0u);
}

TEST_F(KfSmoothTest, EachResetPath)
{
    struct Case
    {
        const char* what;
        Tweak tweak;
        bool strongAfter;
        u8 gapAfter;
    };
    // Each row records whether the strong flag survives and what carrierGapAtReset holds. A
    // VN_MEAS_CSP flag records 1; the other resets record 0. Dropping to -136 dBm clears the
    // strong flag. The raw range 80 m short resets yet keeps it.
    const Case cases[] = {
        {"carrier gap",
         [](const ExactSv&, Entry& e)
         {
             ShiftRaw(e, 2.0);
             e.Flags(e.Raw().flags | VN_MEAS_CSP);
         },
         true, 1},
        {"carrier 4 m off the Doppler",
         [](const ExactSv&, Entry& e)
         {
             ShiftRaw(e, 2.0);
             e.Carrier(e.Raw().carrierPhase + 4.0);
         },
         false, 0},
        {"no strong flag",
         [](const ExactSv&, Entry& e)
         {
             ShiftRaw(e, 2.0);
             e.Level(-136.0f);
         },
         false, 0},
        {"raw 80 m shorter than smoothed", [](const ExactSv&, Entry& e) { ShiftRaw(e, -80.0); },
         true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh filter and table for each case.
        TearDown();
        table.Clear();
        SetUp();
        TwoEpochs(c.tweak);
        const VnPeMsmtEntry& e = table.GetEntry(prn);
        // After a reset, the smoothed range equals the raw one and sigma is back at 10 m.
        EXPECT_NEAR(e.smoothedRange, e.subMsPr * kMs, 1e-9) << "reset to the raw range";
        EXPECT_EQ(e.smoothedSigma, 10.0f);
        EXPECT_EQ(e.Has(E::kRrStrong), c.strongAfter);
        EXPECT_EQ(e.carrierGapAtReset, c.gapAfter);
    }
}

// The raw range 80 m long is smoothed by half, not reset, leaving a 40 m raw-minus-smoothed gap.
// That marks multipath, logs the gap and stores one record with the filter's latitude.
TEST_F(KfSmoothTest, RawFortyMetresLongMarksMultipath)
{
    logger.enableAll();
    // The filter's latitude and longitude are set to truth, so the record's lat1e6 can be checked
    // against truth.
    kf->m_stSKF.rt.lla[0] = truth.lla[0];
    kf->m_stSKF.rt.lla[1] = truth.lla[1];
    TwoEpochs([](const ExactSv&, Entry& e) { ShiftRaw(e, 80.0); });
    const VnPeMsmtEntry& e = table.GetEntry(prn);
    EXPECT_NEAR(e.subMsPr * kMs - e.smoothedRange, 40.0, 0.3) << "smoothed, not reset";
    EXPECT_EQ(kf->m_pack.SvDetail(prn), 3u);
    EXPECT_NE(host.logText().find("<SKFNAV> etMultipathInd SvId " + std::to_string(prn) +
                                  " rawPr-FLOATPr=40m\n"),
              std::string::npos)
        << host.logText();
    ASSERT_EQ(kf->m_pack.m_stPrep.mpCount, 1u);
    EXPECT_EQ(kf->m_pack.m_stPrep.mp[0].svId, prn);
    EXPECT_NEAR(kf->m_pack.m_stPrep.mp[0].residM, 40, 1); // whole metres, truncated
    // The latitude in 1e-6 degrees, truncated by the cast.
    EXPECT_EQ(kf->m_pack.m_stPrep.mp[0].lat1e6, static_cast<i32>(truth.lla[0] * 1e6));
}

TEST_F(KfSmoothTest, HalfMillisecondWrapOfRawAndPrediction)
{
    // The range grows 300 m in the second: the previous smoothed range 0.6 m below the top of
    // the millisecond becomes 299.4 m past it; the raw range reads 300.4 m.
    const double dopplerToGrow300 = -300.0 / 299792458.0;
    struct Case
    {
        double doppler;
        double prevSmoothed;
        double raw;
        const char* what;
    };
    const Case cases[] = {
        {dopplerToGrow300, kMs - 0.6, 300.4, "prediction above the millisecond"},
        {-dopplerToGrow300, 0.6, kMs - 298.4, "prediction below zero"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A single satellite with id 3 at kLms0, built directly rather than from the exact
        // generator.
        VnTest::MeasSetBuilder set(kLms0);
        set.Sat(3).Doppler(c.doppler).Carrier(5000.0).EpochCount(30000);
        table.SetMeas(set.Get(), 32);
        const VnMeasSv& m = table.GetSvMeas(3);
        // p is the stored state of the epoch 1 s earlier; e, copied from it, is the current entry
        // handed to SmoothPr.
        VnPeMsmtEntry& p = table.GetEntry(3);
        p.time = kLms0 - 1000;
        p.timeInTrack = 29000;
        p.carrierRef = 5000.0 + c.doppler * 299792458.0; // the carrier moved as the Doppler says
        p.smoothedRange = c.prevSmoothed;
        p.smoothedSigma = 10.0f;
        p.carrierGapAtReset = 0;
        VnPeMsmtEntry e = p;
        e.status = E::kRrStrong;
        e.subMsPr = c.raw / kMs;
        // Starts true so the test sees SmoothPr clear it.
        bool mp = true;
        ASSERT_TRUE(kf->m_pack.SmoothPr(kf->PackInputs(), m, kLms0, &e, &mp));
        EXPECT_FALSE(mp);
        // Raw and prediction 1 m apart across the wrap: the blend lies between them, not in
        // the middle of the millisecond.
        const double pred =
            ModWithMode(c.prevSmoothed - c.doppler * 299792458.0, kMs, VN_PE_MOD_FLOOR);
        EXPECT_NEAR(e.smoothedRange, (c.raw + pred) / 2.0, 0.01);
        EXPECT_NEAR(e.smoothedSigma, 10.0 / std::sqrt(2.0), 1e-4);
    }
}

} // namespace
} // namespace VnPeTest
