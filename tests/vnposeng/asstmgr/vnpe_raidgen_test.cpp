// Range aiding from real broadcast ephemerides at the RINEX station, against a direct
// computation of the same ephemerides; the generator's bookkeeping (thresholds, ageing, almanac
// stamps, floors, round robin, a full array, SBAS states) and the host's acquisition assistance.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vnpe_raidgen_fixture.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_ephpos.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace
{
using VnPeTest::RangeAidTest;

const f64 kC = 299792458.0;
const f64 kPi = 3.141592653589793;

// Reference values for one satellite, computed here without the generator and in the entry's units
// and signs, so each field compares directly with a VnPeRangeAidEntry.
struct Direct
{
    f64 delay; // s, negative
    f64 rate;  // s/s
    // Second difference of the pseudorange over c with a 1 s step.
    f64 accel; // 1/s
    f64 elevationDeg;
    f64 azimuthDeg;
};

// Range less the satellite clock (m) received at t (s after toe), found by iterating the
// transit time; the Earth turns during the transit.
f64 Pseudorange(const VnPeEph& e, f64 t, const f64 user[3], f64 los[3] = nullptr)
{
    // Starting guess for the transit time in seconds; each pass replaces it with range over c.
    f64 tau = 0.07;
    VnPeSvState s;
    f64 range = 0.0;
    // A fixed six passes with no convergence test; the range and line of sight come from the last
    // pass.
    for (int i = 0; i < 6; ++i)
    {
        // Position and clock are taken at the transmit instant t - tau; the second time gives that
        // same instant relative to toc for the clock terms.
        VnPeEphState(e, t - tau, t - tau - (e.toc - e.toe), tau, &s);
        f64 d[3] = {s.pos[0] - user[0], s.pos[1] - user[1], s.pos[2] - user[2]};
        range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        tau = range / kC;
        if (los)
        {
            for (int k = 0; k < 3; ++k)
            {
                los[k] = d[k] / range;
            }
        }
    }
    // clockCorr is in seconds, so multiplied by c it becomes metres.
    return range - s.clockCorr * kC;
}

Direct Compute(const VnPeEph& e, f64 t, const f64 user[3], const f64 lla[2])
{
    Direct out;
    f64 los[3];
    // Central differences with a 1 s step around t. The rate is (p(t+1) - p(t-1)) / 2 and the
    // acceleration is p(t+1) - 2p(t) + p(t-1); both are divided by c and negated to match the
    // negative delay.
    f64 p0 = Pseudorange(e, t, user, los);
    f64 pPlus = Pseudorange(e, t + 1.0, user);
    f64 pMinus = Pseudorange(e, t - 1.0, user);
    out.delay = -p0 / kC;
    out.rate = -(pPlus - pMinus) / 2.0 / kC;
    out.accel = -(pPlus - 2.0 * p0 + pMinus) / kC;
    f64 lat = lla[0] * kPi / 180.0;
    f64 lon = lla[1] * kPi / 180.0;
    // Up, north and east unit vectors in ECEF at the given latitude and longitude.
    f64 up[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    f64 north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    f64 east[3] = {-std::sin(lon), std::cos(lon), 0.0};
    auto dot = [](const f64* a, const f64* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    // Elevation is the asin of the line of sight's up component. Azimuth is measured from north
    // toward east and wrapped into 0 to 360 degrees.
    out.elevationDeg = std::asin(dot(los, up)) * 180.0 / kPi;
    out.azimuthDeg = std::atan2(dot(los, east), dot(los, north)) * 180.0 / kPi;
    if (out.azimuthDeg < 0.0)
    {
        out.azimuthDeg += 360.0;
    }
    return out;
}

TEST_F(RangeAidTest, PredictionsAgreeWithADirectComputation)
{
    LoadEphemerides();
    SetStation();
    SetTimeAt(kToe + 600);
    // The time is known at kLms0 as toe + 600 s, so 1234 ms later the entries are for 601.234 s
    // after toe, the time passed to Compute below.
    const u32 lms = kLms0 + 1234;
    time.SetCurentAsicLms(lms);
    ASSERT_TRUE(gen.Recompute(lms, VnSet()));
    f64 user[3];
    f64 lla[3];
    ASSERT_TRUE(refPos.GetEcef(user));
    ASSERT_TRUE(refPos.GetLla(lla));
    int checked = 0;
    for (u32 sat : Held())
    {
        // Only PRNs 1 to 32 have ephemerides to compare; higher numbers are SBAS entries.
        if (sat > 32)
        {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "PRN " << sat);
        const VnPeRangeAidEntry& e = *gen.GetEntry(sat);
        VnPeEph ephemeris;
        ASSERT_TRUE(eph.GetEph(sat, &ephemeris));
        Direct d = Compute(ephemeris, 600.0 + 1.234, user, lla);
        EXPECT_NEAR(e.codeDelay, d.delay, 1e-10); // 3 cm
        EXPECT_NEAR(e.rangeRate, d.rate, 1e-9);   // the orbit model's velocity: 0.3 m/s
        // The cache's quadratic over 60 s has a constant acceleration: within 3 mm/s^2.
        EXPECT_NEAR(e.rangeAccel, d.accel, 1e-11);
        EXPECT_NEAR(e.elevation, d.elevationDeg, 1.0);
        EXPECT_NEAR(e.azimuth, d.azimuthDeg, 1.0);
        EXPECT_GE(e.elevation, 0);
        EXPECT_EQ(e.source, VNPE_SRC_DECODED); // host ephemerides aid as decoded ones
        EXPECT_EQ(e.age, 0u);
        // Delay uncertainty from the position's uncertainties, the rate's from their norm.
        f64 el = d.elevationDeg * kPi / 180.0;
        // SetStation's defaults are 30 m horizontal and 50 m vertical, so at 90 degrees this is 50
        // m / c, about 1.67e-7 s. For the rate, sqrt(30^2 + 50^2) = 58.3, times 0.00019 is about
        // 0.0111, and over c about 3.7e-11.
        EXPECT_NEAR(e.codeDelayUnc, (30.0 * std::cos(el) + 50.0 * std::sin(el)) / kC, 2e-10);
        EXPECT_NEAR(e.rangeRateUnc, std::sqrt(30.0 * 30.0 + 50.0 * 50.0) * 0.00019 / kC, 1e-15);
        ++checked;
    }
    EXPECT_GE(checked, 6);
    // Every satellite above the horizon is held.
    for (const VnChipSim::NavRecord& r : epoch)
    {
        VnPeEph ephemeris;
        ASSERT_TRUE(eph.GetEph(r.prn, &ephemeris));
        // Only satellites above 1 degree are checked, leaving room for the 1 degree tolerance on
        // elevation.
        if (Compute(ephemeris, 601.234, user, lla).elevationDeg > 1.0)
        {
            EXPECT_NE(gen.GetEntry(r.prn), nullptr) << "PRN " << r.prn;
        }
    }
    // The time manager takes the transit time from the entries.
    u32 unc = 0;
    // TransitMs must equal the entry's delay in whole ms, rounded: a delay of -0.0712 s gives 71.
    u32 sat = FirstGps();
    EXPECT_EQ(time.TransitMs(static_cast<u16>(sat), lms, &unc),
              static_cast<u32>(std::lround(-gen.GetEntry(sat)->codeDelay * 1000.0)));
}

TEST_F(RangeAidTest, NoAidingWhileTimeIsUnknown)
{
    LoadEphemerides();
    SetStation();
    // Without SetTimeAt there is no GPS time, so no entry is made and the header keeps its 100 s
    // time uncertainty.
    EXPECT_FALSE(gen.Recompute(kLms0, VnSet()));
    EXPECT_FALSE(gen.HasAiding());
    EXPECT_EQ(gen.GetHeader().timeUnc, 100.0);
}

// Rows: uncertainty steps (us); whether the last step rebuilt every entry.
struct ThresholdCase
{
    std::vector<u32> steps;
    bool rebuilt;
};

TEST_F(RangeAidTest, BetterTimeRebuildsOnlyPastAThreshold)
{
    // In the rows, a drop from 60000 to 50000 us, or from 250000 to 200000, does not rebuild.
    // Drops from 60000 to 40000, from 250000 to 149000 and from 150000 to 40000 do. The comparison
    // is against the stored uncertainty, not the previous step.
    const ThresholdCase cases[] = {
        {{150000, 40000}, true},       {{60000, 50000}, false},  {{60000, 40000}, true},
        {{60000, 50000, 40000}, true}, // the stored value stays 60000 after the first step
        {{60000, 70000, 50000}, true}, // a worse time is stored at once
        {{250000, 200000}, false},     {{250000, 149000}, true},
    };
    LoadEphemerides();
    SetStation();
    for (const ThresholdCase& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "first " << c.steps.front() << " last " << c.steps.back());
        // Time and generator are reset for each row, so the stored uncertainty starts from the
        // row's first step.
        SetTimeAt(kToe + 600);
        gen.Reset(1);
        u32 lms = kLms0;
        for (u32 unc : c.steps)
        {
            // Each step is 1 s of chip time later.
            lms += 1000;
            MoveTo(lms, unc);
            ASSERT_TRUE(gen.Recompute(lms, VnSet()));
        }
        // The header follows the latest uncertainty, converted from us to s, even when nothing is
        // rebuilt.
        EXPECT_NEAR(gen.GetHeader().timeUnc, c.steps.back() * 1e-6, 1e-12);
        // A rebuild computes every entry anew; otherwise only the round robin's is fresh.
        size_t fresh = 0;
        std::vector<u32> held = Held();
        for (u32 sat : held)
        {
            fresh += sat <= 32 && gen.GetEntry(sat)->age == 0;
        }
        if (c.rebuilt)
        {
            EXPECT_EQ(fresh,
                      std::count_if(held.begin(), held.end(), [](u32 s) { return s <= 32; }));
        }
        else
        {
            // Without a rebuild, only the PRN whose round-robin turn it is can have age 0.
            EXPECT_LE(fresh, 1u);
        }
    }
}

TEST_F(RangeAidTest, EntriesArePropagatedAndAgeOut)
{
    SetTimeAt(kToe + 600);
    VnAsstAcq acq = {};
    acq.count = 2;
    acq.msOfWeek = (kToe + 600) * 1000u;
    // svIndex counts from 0, so index 4 is PRN 5 and index 7 below is PRN 8.
    acq.entries[0].svIndex = 4;
    acq.entries[0].doppler0 = 400;
    acq.entries[0].doppler1 = 84; // +1 Hz/s
    acq.entries[0].doppler1Present = 1;
    acq.entries[0].intCodePhase = 10;
    acq.entries[0].searchWindow = 3;
    acq.entries[1] = acq.entries[0];
    acq.entries[1].svIndex = 7;
    acq.entries[1].anglesPresent = 1;
    acq.entries[1].elevation = -1; // below the horizon
    ASSERT_TRUE(gen.SetAsstAcq(acq));
    // The assistance's ms of week equals the time known at kLms0, so the reference chip ms is
    // kLms0.
    ASSERT_EQ(gen.GetHeader().refLms, kLms0);
    const VnPeRangeAidEntry before = *gen.GetEntry(5);
    ASSERT_NE(gen.GetEntry(8), nullptr);

    // Without a reference position nothing is added: the host's entries only move on.
    ASSERT_TRUE(gen.Recompute(kLms0 + 2000, VnSet()));
    // The host entry below the horizon is dropped at the recompute.
    EXPECT_EQ(gen.GetEntry(8), nullptr);
    const VnPeRangeAidEntry& e = *gen.GetEntry(5);
    // Age is in ms since the header's reference, here 2000.
    EXPECT_EQ(e.age, 2000u);
    // Propagation over dt = 2 s: the delay gains rate*dt + accel*dt^2/2, which is rate*2 +
    // accel*2. The rate gains accel*dt and the delay uncertainty gains rateUnc*dt.
    EXPECT_NEAR(e.codeDelay, before.codeDelay + before.rangeAccel * 2.0 + before.rangeRate * 2.0,
                1e-15);
    EXPECT_NEAR(e.rangeRate, before.rangeRate + before.rangeAccel * 2.0, 1e-18);
    EXPECT_NEAR(e.codeDelayUnc, before.codeDelayUnc + before.rangeRateUnc * 2.0, 1e-15);

    // Entries are kept up to 32000 ms of age and removed at 32001, which here leaves no aiding at
    // all.
    ASSERT_TRUE(gen.Recompute(kLms0 + 32000, VnSet()));
    EXPECT_NE(gen.GetEntry(5), nullptr);
    ASSERT_TRUE(gen.Recompute(kLms0 + 32001, VnSet()));
    EXPECT_EQ(gen.GetEntry(5), nullptr);
    EXPECT_FALSE(gen.HasAiding());
}

TEST_F(RangeAidTest, AlmanacPredictionsKeepTheirStamp)
{
    LoadAlmanacs();
    SetStation();
    SetTimeAt(kToe + 600);
    const u32 prn = epoch.front().prn;
    struct Step
    {
        u32 afterMs;
        bool computed;
    };
    // Inside 300 s of the stamp: refreshed; up to 600 s: dropped; later: stamped anew.
    const Step steps[] = {{0, true},      {299999, true}, {300000, false}, {600000, false},
                          {600001, true}, {700000, true}, {900001, false}};
    for (const Step& s : steps)
    {
        SCOPED_TRACE(testing::Message() << "after " << s.afterMs);
        EXPECT_EQ(gen.ComputeEntry(prn, kLms0 + s.afterMs, VNPE_SAT_FROM_ALM), s.computed);
        const VnPeRangeAidEntry* e = gen.GetEntry(prn);
        ASSERT_EQ(e != nullptr, s.computed);
        if (e)
        {
            // Almanac entries carry no acceleration and fixed uncertainties of 0.0009 s and 1e-7
            // s/s.
            EXPECT_EQ(e->source, VNPE_SRC_ALMANAC);
            EXPECT_EQ(e->rangeAccel, 0.0);
            EXPECT_EQ(e->codeDelayUnc, 0.0009);
            EXPECT_EQ(e->rangeRateUnc, 1e-7);
        }
    }
    // A measured satellite's stamp follows the measurements.
    gen.Reset(1);
    MoveTo(kLms0, 1000000);
    ASSERT_TRUE(gen.Recompute(kLms0, VnSet())); // every visible almanac, stamped now
    std::vector<u32> held;
    for (u32 sat : Held())
    {
        if (sat <= 32)
        {
            held.push_back(sat);
        }
    }
    ASSERT_GE(held.size(), 2u);
    VnSet measured;
    measured.Add(held[0]);
    MoveTo(kLms0 + 20000, 1000000);
    // The measurement moves held[0]'s stamp to kLms0 + 20000, while held[1] keeps kLms0.
    ASSERT_TRUE(gen.Recompute(kLms0 + 20000, measured));
    // At kLms0 + 319999, held[0] is 299999 ms past its stamp and is refreshed, while held[1] is
    // 319999 ms past and is dropped.
    EXPECT_TRUE(gen.ComputeEntry(held[0], kLms0 + 319999, VNPE_SAT_FROM_ALM));
    EXPECT_FALSE(gen.ComputeEntry(held[1], kLms0 + 319999, VNPE_SAT_FROM_ALM));
}

struct FloorCase
{
    u32 dynamics;
    u32 source;
    f64 rateUnc;  // s/s
    f64 horizUnc; // m used for the delay uncertainty
    f64 vertUnc;
};

TEST_F(RangeAidTest, UncertaintiesHaveDynamicsAndStoredPositionFloors)
{
    // A 1-m position: the rate uncertainty is tiny until the dynamics raise it.
    const f64 tiny = std::sqrt(2.0) * 0.00019 / kC;
    // A position from NV gives 3000 m horizontal and 300 m vertical: sqrt(3000^2 + 300^2) is about
    // 3015, times 0.00019 about 0.573, and over c about 1.9e-9.
    const f64 stored = std::sqrt(3000.0 * 3000.0 + 300.0 * 300.0) * 0.00019 / kC;
    // Static keeps the computed rate uncertainty, while moving, high speed and flying raise it to
    // floors of 1e-7, 3e-7 and 2e-6. The NV source also replaces the 1 m uncertainties in the
    // delay, and flying still floors its rate at 2e-6.
    const FloorCase cases[] = {
        {VNPE_USR_STATIC, VNPE_REFPOS_HOST, tiny, 1.0, 1.0},
        {VNPE_USR_MOVING, VNPE_REFPOS_HOST, 1e-7, 1.0, 1.0},
        {VNPE_USR_HIGH_SPEED, VNPE_REFPOS_HOST, 3e-7, 1.0, 1.0},
        {VNPE_USR_FLYING, VNPE_REFPOS_HOST, 2e-6, 1.0, 1.0},
        {VNPE_USR_STATIC, VNPE_REFPOS_NV, stored, 3000.0, 300.0},
        {VNPE_USR_FLYING, VNPE_REFPOS_NV, 2e-6, 3000.0, 300.0},
    };
    LoadEphemerides();
    SetTimeAt(kToe + 600);
    for (const FloorCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "dynamics " << c.dynamics << " source " << c.source);
        SetStation(c.source, 1.0, 1.0);
        refPos.SetUserDyn(c.dynamics);
        gen.Reset(1);
        ASSERT_TRUE(gen.Recompute(kLms0, VnSet()));
        ASSERT_NE(FirstGps(), 0u);
        const VnPeRangeAidEntry& e = *gen.GetEntry(FirstGps());
        EXPECT_NEAR(e.rangeRateUnc, c.rateUnc, c.rateUnc * 1e-9);
        f64 el = e.elevation * kPi / 180.0;
        f64 delayUnc = (c.horizUnc * std::cos(el) + c.vertUnc * std::sin(el)) / kC;
        EXPECT_NEAR(e.codeDelayUnc, delayUnc, delayUnc * 0.02);
    }
}

TEST_F(RangeAidTest, OnePrnIsRecomputedEachPassInTurn)
{
    LoadEphemerides();
    SetStation();
    SetTimeAt(kToe + 600);
    u32 lms = kLms0;
    ASSERT_TRUE(gen.Recompute(lms, VnSet())); // PRN 1's turn; every entry is new
    int seen = 0;
    for (u32 turn = 2; turn <= 33; ++turn)
    {
        lms += 100;
        time.SetCurentAsicLms(lms);
        ASSERT_TRUE(gen.Recompute(lms, VnSet()));
        // Each pass runs 100 ms later and computes the turn's PRN afresh; after PRN 32 the turn
        // wraps back to 1.
        u32 prn = turn > 32 ? 1 : turn;
        for (u32 sat : Held())
        {
            // Any entry of age 0 must be the turn's PRN; a turn for a PRN that is not held shows
            // none.
            if (sat <= 32 && gen.GetEntry(sat)->age == 0)
            {
                EXPECT_EQ(sat, prn) << "turn " << turn;
                ++seen;
            }
        }
    }
    EXPECT_GE(seen, 6);
}

TEST_F(RangeAidTest, AFullArrayGivesUpItsLowestEntry)
{
    LoadEphemerides();
    SetTimeAt(kToe + 600);
    // Host entries at elevation 0 for satellites with no ephemeris fill the array.
    VnAsstAcq acq = {};
    acq.count = 14;
    acq.msOfWeek = (kToe + 600) * 1000u;
    u32 filled = 0;
    // svIndex is the PRN less one and is taken only where no ephemeris is loaded; the zeroed
    // fields with anglesPresent set give elevation 0.
    for (i16 index = 0; index < 32 && filled < 14; ++index)
    {
        if (!eph.IsPresent(index + 1u))
        {
            acq.entries[filled].svIndex = index;
            acq.entries[filled].anglesPresent = 1;
            acq.entries[filled].intCodePhase = 5;
            ++filled;
        }
    }
    acq.count = static_cast<i16>(filled);
    // The rest with SBAS satellites that are not in the SBAS table.
    VnAsstAcq more = acq;
    more.count = 2;
    more.entries[0].svIndex = 119;
    more.entries[1].svIndex = 120;
    ASSERT_TRUE(gen.SetAsstAcq(acq));
    ASSERT_TRUE(gen.SetAsstAcq(more));
    // SBAS mode 0 keeps table states out, so only host and computed entries are held.
    settings.m_sbasMode = 0;
    ASSERT_EQ(Held().size(), 16u); // the file leaves 14 PRNs without an ephemeris
    SetStation();
    ASSERT_TRUE(gen.Recompute(kLms0, VnSet()));
    // The count does not grow past 16.
    EXPECT_EQ(Held().size(), 16u);
    // Every newly computed satellite replaced a host entry at elevation 0.
    int computed = 0;
    for (u32 sat : Held())
    {
        computed += gen.GetEntry(sat)->source != VNPE_SRC_HOST;
    }
    EXPECT_GE(computed, 6);
    for (u32 sat : Held())
    {
        if (gen.GetEntry(sat)->source != VNPE_SRC_HOST)
        {
            EXPECT_GT(gen.GetEntry(sat)->elevation, 0);
        }
    }
}

TEST_F(RangeAidTest, SbasTableStatesAreAidedInMode2)
{
    SetStation();
    SetTimeAt(kToe + 600);
    // Mode 2 aids from the SBAS table; no ephemerides are loaded here, so only SBAS states can
    // appear.
    settings.m_sbasMode = 2;
    ASSERT_TRUE(gen.Recompute(kLms0, VnSet()));
    int sbas = 0;
    for (u32 k = 0; k < std::min<u32>(waas.TableCount(), 16); ++k)
    {
        const VnPeRangeAidEntry& state = waas.GetState(k);
        const VnPeRangeAidEntry* e = gen.GetEntry(state.satellite);
        SCOPED_TRACE(testing::Message() << "satellite " << state.satellite);
        // A table state above 5 degrees is held with its flags, its elevation and a 1e-6 rate
        // uncertainty; at 5 degrees or below it is not held.
        if (state.elevation > 5)
        {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->rangeRateUnc, 1e-6);
            EXPECT_EQ(e->flags, state.flags);
            EXPECT_EQ(e->elevation, state.elevation);
            ++sbas;
        }
        else
        {
            EXPECT_EQ(e, nullptr);
        }
    }
    EXPECT_GE(sbas, 1); // the GEOs over Japan

    // Flying dynamics raise every held rate uncertainty, the SBAS ones included, to 2e-6.
    refPos.SetUserDyn(VNPE_USR_FLYING);
    ASSERT_TRUE(gen.Recompute(kLms0 + 1000, VnSet()));
    for (u32 sat : Held())
    {
        EXPECT_EQ(gen.GetEntry(sat)->rangeRateUnc, 2e-6);
    }

    // Mode 1 after a reset leaves nothing to aid in this setup.
    settings.m_sbasMode = 1;
    gen.Reset(1);
    ASSERT_TRUE(gen.Recompute(kLms0 + 2000, VnSet()));
    EXPECT_FALSE(gen.HasAiding());
}

// One acquisition-assistance entry and what it becomes.
struct AcqCase
{
    const char* name;
    VnAsstAcqEntry in;
    u32 sat; // 0: skipped
    f64 delay;
    f64 delayUnc;
    f64 rate;
    f64 rateUnc;
    f64 accel;
    u16 azimuth;
    i16 elevation;
};

TEST_F(RangeAidTest, AcquisitionAssistanceInRrlpCoding)
{
    // L1 in Hz: a Doppler in Hz divided by it gives the range rate in s/s.
    const f64 l1 = 1575420000.0;
    // Fields: sv, doppler0, doppler1, unc index, pad, code phase, integer code phase, bit number,
    // window, azimuth, elevation, doppler1 present, angles present.
    const AcqCase cases[] = {
        {"doppler 1000 Hz",
         {4, 400, 0, 0, 0, 1023, 10, 0, 1, 0, 0, 0, 0},
         5,
         -0.07,
         1.0 / 1023e3,
         1000.0 / l1,
         6e-9,
         0.0,
         0,
         0},
        {"folded delay",
         {4, 0, 0, 0, 0, 1023, 1, 2, 0, 0, 0, 0, 0},
         5,
         -(0.08 - 0.041 + 0.08),
         512.0 / 1023e3,
         0.0,
         6e-9,
         0.0,
         0,
         0},
        {"delay just not folded",
         {4, 0, 0, 0, 0, 1023, 0, 2, 0, 0, 0, 0, 0},
         5,
         -0.04,
         512.0 / 1023e3,
         0.0,
         6e-9,
         0.0,
         0,
         0},
        {"half chip",
         {4, 0, 0, 0, 0, 511, 0, 0, 7, 0, 0, 0, 0},
         5,
         -(0.08 - 512.0 / 1023e3),
         12.0 / 1023e3,
         0.0,
         6e-9,
         0.0,
         0,
         0},
        {"doppler 1 and angles",
         {9, -40, 21, 3, 0, 1023, 0, 0, 15, 8, 3, 1, 1},
         10,
         -0.08,
         192.0 / 1023e3,
         -100.0 / l1,
         25.0 / l1,
         -0.5 / l1,
         90,
         33},
        {"window 8",
         {9, 0, 42, 7, 0, 1023, 0, 0, 8, 0, 0, 1, 0},
         10,
         -0.08,
         16.0 / 1023e3,
         0.0,
         200.0 / 128.0 / l1,
         0.0,
         0,
         0},
        {"SBAS 120",
         {119, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0},
         33,
         -0.08,
         1.0 / 1023e3,
         0.0,
         6e-9,
         0.0,
         0,
         0},
        {"SBAS 138",
         {137, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0},
         51,
         -0.08,
         1.0 / 1023e3,
         0.0,
         6e-9,
         0.0,
         0,
         0},
        {"PRN 119", {118, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
        {"PRN 139", {138, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
        {"index -1", {-1, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
        {"window 16", {4, 0, 0, 0, 0, 1023, 0, 0, 16, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
        {"window -1", {4, 0, 0, 0, 0, 1023, 0, 0, -1, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
        {"unc index 8", {4, 0, 0, 8, 0, 1023, 0, 0, 1, 0, 0, 1, 0}, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    // By the rows, svIndex 4 is PRN 5, SBAS indices 119 to 137 become entries 33 to 51, and 118,
    // 138 and -1 are refused. doppler0 moves in 2.5 Hz steps (400 gives 1000 Hz), and doppler1 is
    // centred on 42 in 1/42 Hz/s steps (21 gives -0.5). Azimuth 8 gives 90 degrees and elevation 3
    // gives 33.75, held as 33.
    SetTimeAt(kToe + 600);
    for (const AcqCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        gen.Reset(1);
        VnAsstAcq acq = {};
        acq.count = 1;
        acq.msOfWeek = (kToe + 600) * 1000u + 500u;
        acq.entries[0] = c.in;
        ASSERT_TRUE(gen.SetAsstAcq(acq));
        // An msOfWeek half a second past the time known at kLms0 puts the header at tow + 0.5 and
        // the reference 500 chip ms after kLms0.
        EXPECT_EQ(gen.GetHeader().timeOfWeek, (kToe + 600) + 0.5);
        EXPECT_EQ(gen.GetHeader().timeUnc, 1e-6);
        EXPECT_EQ(gen.GetHeader().refLms, kLms0 + 500u);
        if (c.sat == 0)
        {
            EXPECT_FALSE(gen.HasAiding());
            continue;
        }
        const VnPeRangeAidEntry* e = gen.GetEntry(c.sat);
        ASSERT_NE(e, nullptr);
        // The rows fit -(0.08 - intCodePhase ms - 20 ms per bit number - (1023 - codePhase) /
        // 1023e3), so 10 ms gives -0.07. A result inside 0.04 s, such as -0.039, has 0.08 s more
        // added, while exactly -0.04 stays.
        EXPECT_NEAR(e->codeDelay, c.delay, 1e-12);
        // The window selects a chip count over 1023e3 chips/s: 0 gives 512, 1 gives 1, 7 gives 12,
        // 8 gives 16 and 15 gives 192; 16 and -1 are refused.
        EXPECT_NEAR(e->codeDelayUnc, c.delayUnc, 1e-15);
        EXPECT_NEAR(e->rangeRate, c.rate, 1e-18);
        // With doppler1 present, uncertainty index 3 gives 25 Hz and 7 gives 200/128 Hz over L1,
        // and index 8 is refused; rows without doppler1 get 6e-9.
        EXPECT_NEAR(e->rangeRateUnc, c.rateUnc, 1e-20);
        EXPECT_NEAR(e->rangeAccel, c.accel, 1e-20);
        EXPECT_EQ(e->azimuth, c.azimuth);
        EXPECT_EQ(e->elevation, c.elevation);
        EXPECT_EQ(e->source, VNPE_SRC_HOST);
    }
    // Checks the 2.5 Hz step in s/s: 1000 Hz over L1 is about 6.35e-7.
    EXPECT_NEAR(400 * 2.5 / l1, 6.35e-7, 0.01e-7);
}

TEST_F(RangeAidTest, AcquisitionAssistanceCountsAndTimesAreChecked)
{
    SetTimeAt(kToe + 600);
    VnAsstAcq acq = {};
    acq.count = 20;
    acq.msOfWeek = (kToe + 600) * 1000u;
    for (i16 k = 0; k < 14; ++k)
    {
        acq.entries[k] = {k, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0};
    }
    // A count of 20, with the six entries after the fourteen left zero, still ends with 14 held
    // satellites.
    ASSERT_TRUE(gen.SetAsstAcq(acq));
    EXPECT_EQ(Held().size(), 14u);

    gen.Reset(1);
    acq.count = -3;
    // A negative count is accepted but adds nothing.
    ASSERT_TRUE(gen.SetAsstAcq(acq));
    EXPECT_FALSE(gen.HasAiding());

    acq.count = 1;
    // An ms of week equal to a whole week is refused and changes nothing.
    acq.msOfWeek = 604800000u;
    EXPECT_FALSE(gen.SetAsstAcq(acq));
    EXPECT_FALSE(gen.HasAiding());

    // While time is unknown the current chip ms is the reference.
    time.Reset();
    time.SetCurentAsicLms(kLms0 + 77);
    acq.msOfWeek = 1000;
    ASSERT_TRUE(gen.SetAsstAcq(acq));
    EXPECT_EQ(gen.GetHeader().refLms, kLms0 + 77);
}

TEST_F(RangeAidTest, ClearingKeepsOrFreesTheHostsEntries)
{
    LoadEphemerides();
    SetStation();
    SetTimeAt(kToe + 600);
    settings.m_sbasMode = 0;
    ASSERT_TRUE(gen.Recompute(kLms0, VnSet()));
    VnAsstAcq acq = {};
    acq.count = 1;
    acq.msOfWeek = (kToe + 600) * 1000u;
    acq.entries[0] = {119, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(gen.SetAsstAcq(acq));
    // Mode 0 keeps SBAS table states out, so after ClearAiding(0) only the host entry for SBAS
    // 120, held as 33, remains.
    gen.ClearAiding(0);
    EXPECT_EQ(Held(), std::vector<u32>{33});
    // ClearAiding(1) also drops the host entries and resets the header to a 100 s uncertainty and
    // time of week 0.
    gen.ClearAiding(1);
    EXPECT_FALSE(gen.HasAiding());
    EXPECT_EQ(gen.GetHeader().timeUnc, 100.0);
    EXPECT_EQ(gen.GetHeader().timeOfWeek, 0.0);

    ASSERT_TRUE(gen.RecomputeNow(kLms0, 0));
    EXPECT_GE(Held().size(), 6u);

    // Entry 33 is SBAS and is not computed from ephemeris or almanac, and 0 is no satellite.
    EXPECT_FALSE(gen.ComputeEntry(33, kLms0, VNPE_SAT_FROM_EPH | VNPE_SAT_FROM_ALM));
    EXPECT_FALSE(gen.ComputeEntry(0, kLms0, VNPE_SAT_FROM_EPH));
    EXPECT_FALSE(gen.AddFixedEntry(52));
    EXPECT_FALSE(gen.AddFixedEntry(0));
    // Entries 0 and 52 are refused. A fixed entry for 7 replaces everything held, with zero delay,
    // a 1 s delay uncertainty, azimuth 90 and elevation 45.
    ASSERT_TRUE(gen.AddFixedEntry(7));
    ASSERT_EQ(Held(), std::vector<u32>{7});
    const VnPeRangeAidEntry& e = *gen.GetEntry(7);
    EXPECT_EQ(e.codeDelay, 0.0);
    EXPECT_EQ(e.codeDelayUnc, 1.0);
    EXPECT_EQ(e.azimuth, 90);
    EXPECT_EQ(e.elevation, 45);
    EXPECT_EQ(e.source, VNPE_SRC_HOST);
}

TEST_F(RangeAidTest, ADeletedEphemerisFallsBackToTheAlmanac)
{
    LoadEphemerides();
    LoadAlmanacs();
    SetStation();
    SetTimeAt(kToe + 600);
    settings.m_sbasMode = 0;
    ASSERT_TRUE(gen.Recompute(kLms0, VnSet()));
    u32 prn = FirstGps();
    ASSERT_NE(prn, 0u);
    ASSERT_EQ(gen.GetEntry(prn)->source, VNPE_SRC_DECODED);
    const f64 delay = gen.GetEntry(prn)->codeDelay;
    // Deleting the ephemeris moves the entry to the almanac at once, with no recompute.
    eph.DeleteEph(prn);
    const VnPeRangeAidEntry* e = gen.GetEntry(prn);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->source, VNPE_SRC_ALMANAC);
    EXPECT_NEAR(e->codeDelay, delay, 2e-5); // an almanac made from the ephemeris: within 6 km

    // Without an almanac the satellite is gone.
    u32 other = 0;
    // Searches down from PRN 32 for another held satellite.
    for (u32 sat = 32; sat >= 1 && other == 0; --sat)
    {
        other = sat != prn && gen.GetEntry(sat) ? sat : 0;
    }
    ASSERT_NE(other, 0u);
    // Starts from the first record, so the almanac is set even before the matching PRN is found.
    VnAsstAlm unhealthy = VnPeTest::AlmanacFromEph(epoch.front());
    for (const VnChipSim::NavRecord& r : epoch)
    {
        if (static_cast<u32>(r.prn) == other)
        {
            unhealthy = VnPeTest::AlmanacFromEph(r);
        }
    }
    // Overwrites that satellite's loaded almanac with a copy whose health is 63; once its
    // ephemeris is deleted, the entry is gone.
    unhealthy.health = 63;
    ASSERT_TRUE(alm.SetAsstAlm(unhealthy));
    eph.DeleteEph(other);
    EXPECT_EQ(gen.GetEntry(other), nullptr);
}

TEST_F(RangeAidTest, FilterDopplerReplacesTheRates)
{
    LoadEphemerides();
    SetStation();
    SetTimeAt(kToe + 600);
    ASSERT_TRUE(gen.Recompute(kLms0, VnSet()));
    u32 prn = FirstGps();
    // Each item gives a rate, its uncertainty and a satellite.
    VnPeDopplerAidItem items[] = {{1.5e-6, 2e-9, static_cast<u8>(prn)}, {1e-6, 1e-9, 60}};
    gen.UpdateDopplerAiding(items, 2, 3e-7, 5e-8, true);
    // The filter's rate is stored with the opposite sign, and its sigma is stored as given.
    EXPECT_EQ(gen.GetEntry(prn)->rangeRate, -1.5e-6);
    EXPECT_EQ(gen.GetEntry(prn)->rangeRateUnc, 2e-9);
    f64 offset = 0.0;
    f64 unc = 0.0;
    // The oscillator offset and uncertainty passed to UpdateDopplerAiding reach the store, and the
    // user dynamics then read back as moving.
    osc.GetOscOff(&offset, &unc);
    EXPECT_NEAR(offset, 3e-7, 1e-9);
    EXPECT_NEAR(unc, 5e-8, 1e-9);
    EXPECT_EQ(refPos.GetUserDyn(), static_cast<u32>(VNPE_USR_MOVING));
}

// The moving receiver's floor stands for a velocity the rate does not hold; the filter's rate
// holds it, so it keeps its sigma for the pass after the filter gave it, and only a rate the
// filter stopped renewing is raised.
TEST_F(RangeAidTest, AFilterRateKeepsItsSigmaWhileTheFilterRenewsIt)
{
    LoadEphemerides();
    SetStation();
    SetTimeAt(kToe + 600);
    u32 lms = kLms0;
    ASSERT_TRUE(gen.Recompute(lms, VnSet()));
    u32 prn = 0; // one whose round-robin turn does not come in the passes below
    for (u32 sat : Held())
    {
        prn = sat > 3 && sat <= 32 ? sat : prn;
    }
    ASSERT_NE(prn, 0u);
    const VnPeDopplerAidItem items[] = {{1.5e-6, 2e-9, static_cast<u8>(prn)}};
    for (int pass = 0; pass < 2; ++pass)
    {
        gen.UpdateDopplerAiding(items, 1, 0.0, 5e-8, true);
        lms += 1000;
        time.SetCurentAsicLms(lms);
        ASSERT_TRUE(gen.Recompute(lms, VnSet()));
        // Each of these passes follows a fresh UpdateDopplerAiding call, so the filter's 2e-9
        // survives the recompute.
        EXPECT_EQ(gen.GetEntry(prn)->rangeRateUnc, 2e-9) << "pass " << pass;
    }
    lms += 1000;
    time.SetCurentAsicLms(lms);
    ASSERT_TRUE(gen.Recompute(lms, VnSet()));
    // A pass with no renewal raises the sigma to 1e-7, the moving floor seen in the floors test;
    // the filter update had set the dynamics to moving.
    EXPECT_EQ(gen.GetEntry(prn)->rangeRateUnc, 1e-7);
}

TEST_F(RangeAidTest, LogRecord27CarriesHeaderAndEntries)
{
    logger.enable(0xFFFFFFFFu, 0xFF);
    SetTimeAt(kToe + 600);
    VnAsstAcq acq = {};
    acq.count = 2;
    acq.msOfWeek = (kToe + 600) * 1000u;
    acq.entries[0] = {4, 400, 0, 0, 0, 1023, 10, 0, 1, 8, 3, 0, 1};
    acq.entries[1] = {126, 0, 0, 0, 0, 1023, 0, 0, 1, 0, 0, 0, 0};
    host.clearLog();
    ASSERT_TRUE(gen.SetAsstAcq(acq));
    VnSlogDecoder decoder;
    VnSlogRecord* record = nullptr;
    for (const std::string& text : host.logTexts())
    {
        // Each logged line carries a tag before its first space. The rest goes to the decoder, and
        // the first VN_SLOG_RA record found is kept.
        size_t tag = text.find(' ');
        VnSlogRecord* r =
            decoder.FeedLine(text.substr(tag == std::string::npos ? 0 : tag + 1).c_str());
        if (r && r->Type() == VN_SLOG_RA)
        {
            record = r;
            break;
        }
    }
    ASSERT_NE(record, nullptr);
    record->SkipVersion();
    EXPECT_EQ(record->Version(), 1);
    // The layout is version 1, the entry count as u8, the reference chip ms and the time of week.
    // Each entry then gives the satellite, age, flags, reserved, five f64 values from delay to
    // acceleration, azimuth, elevation and source.
    EXPECT_EQ(record->GetU8(), 2);
    EXPECT_EQ(static_cast<u32>(record->GetI32()), kLms0);
    EXPECT_EQ(record->GetF64(), kToe + 600.0);
    std::vector<i16> sats;
    for (int k = 0; k < 2; ++k)
    {
        i16 sat = record->GetI16();
        sats.push_back(sat);
        const VnPeRangeAidEntry& e = *gen.GetEntry(sat);
        EXPECT_EQ(record->GetU32(), e.age);
        EXPECT_EQ(record->GetU32(), e.flags);
        EXPECT_EQ(record->GetU32(), e.reserved);
        EXPECT_EQ(record->GetF64(), e.codeDelay);
        EXPECT_EQ(record->GetF64(), e.codeDelayUnc);
        EXPECT_EQ(record->GetF64(), e.rangeRate);
        EXPECT_EQ(record->GetF64(), e.rangeRateUnc);
        EXPECT_EQ(record->GetF64(), e.rangeAccel);
        EXPECT_EQ(record->GetU16(), e.azimuth);
        EXPECT_EQ(record->GetI16(), e.elevation);
        EXPECT_EQ(record->GetI32(), e.source);
    }
    EXPECT_FALSE(record->HasReadError());
    // All bytes are consumed, so nothing follows the two entries.
    EXPECT_EQ(record->ReadPosition(), record->Length());
    std::sort(sats.begin(), sats.end());
    // svIndex 4 and 126 arrive as 5 and 40; the list is sorted because the log order is not
    // checked.
    EXPECT_EQ(sats, (std::vector<i16>{5, 40}));
}

} // namespace
