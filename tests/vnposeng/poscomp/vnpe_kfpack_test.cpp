// Packing the filter's measurements: probation, ranking, room, sigmas, the altitude decision,
// the bit-sync restriction and the counts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vnpe_kfprep_fixture.h"

namespace VnPeTest
{
namespace
{

// Short alias so the status bits below read as E::kPrUsable, E::kPrPacked and so on.
typedef VnPeMsmtEntry E;

// A table whose satellites are prepared by hand: every one usable as pseudorange and strong
// range rate, its smoothed range 1000 m + id and sigma 5 m.
class KfPackTest : public PrepTest
{
protected:
    // Builder for the epoch's satellites, stamped at kLms0. Tests that loop over cases assign a
    // fresh builder each time so satellites from an earlier case do not carry over.
    VnTest::MeasSetBuilder set{kLms0};

    // Satellite id with its level and received-time uncertainty (m of range).
    void Sv(u16 id, float level = -125.0f, double rxUncM = 5.0, u32 detail = 0,
            u32 flags = VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_BL)
    {
        // The uncertainty comes in metres and is stored as time: 5 m / 299792458 m/s is about 16.7
        // ns. The epoch count of 50000 is what the ranking test sets against satellite 7's count
        // of 1000, which it calls young.
        set.Sat(id)
            .Level(level)
            .RxTimeUnc(rxUncM / 299792458.0)
            .Detail(detail)
            .EpochCount(50000)
            .Flags(flags);
    }
    // Loads the built set and prepares every present satellite by hand. It can be called again
    // between packing steps to wipe the flags the previous step left, as the ranking test does.
    void Ready()
    {
        table.SetMeas(set.Get(), 32);
        table.PackedSet().Clear();
        // Ids 1 to 51 are all visited and every status is zeroed first. Absent satellites
        // therefore end with no use flags, and present ones lose any kPrPacked from an earlier
        // pack.
        for (u16 id = 1; id <= 51; ++id)
        {
            table.GetEntry(id).status = 0;
            if (!table.PresentSet().IsMember(id))
            {
                continue;
            }
            VnPeMsmtEntry& e = table.GetEntry(id);
            e.status = E::kPrUsable | E::kPrUsable2 | E::kRrUsable | E::kRrStrong;
            // A range of 1000 + id lets a packed value name its satellite: satellite 2 packs as
            // 1002 m.
            e.smoothedRange = 1000.0 + id;
            e.smoothedSigma = 5.0f;
            e.subMsPr = 0.5;
            e.wholeMs = 70;
            e.bitEdgeMs = 3;
            // Every present satellite starts in the packed set. The packing calls under test then
            // decide which ones get kPrPacked.
            table.PackedSet().Add(id);
        }
        table.SetEpochUsable(true);
    }
    // Keeps list order and skips the other kinds, so it serves both the ranking order checks and
    // the per-kind counts.
    static std::vector<u16> Ids(const SkfMeas* list, u32 n, u32 kind)
    {
        std::vector<u16> ids;
        for (u32 i = 0; i < n; ++i)
        {
            if (list[i].kind == kind)
            {
                ids.push_back(list[i].svId);
            }
        }
        return ids;
    }
    // The probation list: ids in list order.
    static std::vector<VnPeMpProbation> Probation(std::initializer_list<u16> ids)
    {
        std::vector<VnPeMpProbation> p;
        for (u16 id : ids)
        {
            // Every probation entry is stamped 20000 ms before the epoch. The ranking test's "20 s
            // ago" rests on this.
            p.push_back({id, kLms0 - 20000, 40});
        }
        return p;
    }
};

TEST_F(KfPackTest, ProbationRemovesWhileTooManyCandidatesRemain)
{
    struct Case
    {
        float level;
        std::vector<u16> removed;
        const char* what;
    };
    // Satellites 1 to 3 are always at -125, and 4 to 9 take the case's level. At -135 only the
    // three stay strong; at -125 all nine do. Removals follow probation-list order, so 7 goes
    // before 2.
    const Case cases[] = {
        {-135.0f, {7}, "3 strong: limit 8, only the first probation satellite goes"},
        {-125.0f, {7, 2}, "9 strong: limit 6, both go"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        set = VnTest::MeasSetBuilder(kLms0);
        for (u16 id = 1; id <= 9; ++id)
        {
            Sv(id, id <= 3 ? -125.0f : c.level);
        }
        Ready();
        const std::vector<VnPeMpProbation> p = Probation({7, 2});
        SkfMeas list[12];
        VnSet removed;
        // Zeroed so the counter shows only this call's removals.
        kf->m_pack.m_stPrep.probationRemoved = 0;
        // Room 12 is more than the 9 candidates, so only probation can shorten the list: 9 - 1 = 8
        // or 9 - 2 = 7.
        const u32 n = kf->m_pack.PackPrMeas(kf->PackInputs(), list, 12, p.data(), 2, &removed);
        EXPECT_EQ(n, 9u - c.removed.size());
        EXPECT_EQ(removed.Count(), c.removed.size());
        EXPECT_EQ(kf->m_pack.m_stPrep.probationRemoved, c.removed.size());
        for (u16 id : c.removed)
        {
            EXPECT_TRUE(removed.IsMember(id));
            EXPECT_FALSE(table.GetEntry(id).Has(E::kPrPacked));
        }
        for (u32 i = 0; i < n; ++i)
        {
            EXPECT_TRUE(table.GetEntry(list[i].svId).Has(E::kPrPacked));
        }
        // Range rates follow the pseudorange step's removals.
        SkfMeas rr[8];
        // The pseudorange step's removed set is passed in. With room 8, one removal leaves 8
        // candidates filling it, and two removals leave only 7.
        const u32 nr = kf->m_pack.PackRrMeas(rr, 8, true, false, true, p.data(), 2, removed);
        EXPECT_EQ(nr, 8u - (c.removed.size() == 2 ? 1u : 0u))
            << "9 candidates, 8 room; probation only while above the limit";
    }
}

TEST_F(KfPackTest, RankingByScore)
{
    Sv(2, -125.0f, 5.0);     // best: 5
    Sv(3, -156.0f, 1.0);     // very weak: 1000000
    Sv(4, -145.0f, 1.0);     // detail 0 weak: 10000
    Sv(40, -134.0f, 2.0, 1); // SBAS below -133: 1000
    Sv(6, -125.0f, 1.0);     // on probation, 20 s ago: a = 2, (10 - 2) x 100
    set.Sat(7).Level(-125.0f).RxTimeUnc(3.0 / 299792458.0).EpochCount(1000); // young: 100000
    Ready();
    const std::vector<VnPeMpProbation> p = Probation({6});
    SkfMeas list[12];
    VnSet removed;
    // Six candidates: probation removes none, it only ranks.
    ASSERT_EQ(kf->m_pack.PackPrMeas(kf->PackInputs(), list, 12, p.data(), 1, &removed), 6u);
    // The order is ascending score: 5, 801, the SBAS 1000, the weak 10000, the young 100000 and
    // the very weak 1000000. A lower score packs first.
    EXPECT_EQ(Ids(list, 6, SKF_MEAS_PR), (std::vector<u16>{2, 6, 40, 4, 7, 3}));
    // 801 is satellite 6's 1 m uncertainty plus (10 - 2) x 100 for its probation entry.
    EXPECT_NEAR(kf->m_pack.PrScore(table.GetSvMeas(6), p.data(), 1, kf->PackInputs().measTime),
                801.0, 1e-6);
    // Room 3 takes the best three.
    Ready();
    // With room 3 the cut falls after the third best, so satellite 4 is left without kPrPacked.
    ASSERT_EQ(kf->m_pack.PackPrMeas(kf->PackInputs(), list, 3, p.data(), 1, &removed), 3u);
    EXPECT_EQ(Ids(list, 3, SKF_MEAS_PR), (std::vector<u16>{2, 6, 40}));
    EXPECT_FALSE(table.GetEntry(4).Has(E::kPrPacked));
    // The SBAS record is the raw range and its own sigma; GPS the smoothed one.
    Ready();
    // Ready runs again first so the earlier packs leave no flags behind. The SBAS value is the 0.5
    // sub-ms range from Ready scaled by kMs, and its sigma is its own 2 m uncertainty rather than
    // the smoothed 5 m.
    ASSERT_TRUE(kf->m_pack.PackOnePr(&list[0], 40, kf->m_stSKF.fixCount));
    EXPECT_NEAR(list[0].value, 0.5 * kMs, 1e-9);
    EXPECT_NEAR(list[0].sigma, 2.0, 1e-9);
    // The GPS record copies the hand-set fields: smoothed range 1002, sigma 5, whole ms 70 and bit
    // edge 3.
    ASSERT_TRUE(kf->m_pack.PackOnePr(&list[0], 2, kf->m_stSKF.fixCount));
    EXPECT_EQ(list[0].value, 1002.0);
    EXPECT_EQ(list[0].sigma, 5.0);
    EXPECT_EQ(list[0].prIntMs, 70);
    EXPECT_EQ(list[0].bitEdgeMs, 3);
    EXPECT_EQ(list[0].time, kLms0);
    // Satellite 9 was never built in this test.
    EXPECT_FALSE(kf->m_pack.PackOnePr(&list[0], 9, kf->m_stSKF.fixCount)) << "not in the set";
}

TEST_F(KfPackTest, RoomOf22AndBelow14)
{
    for (u16 id = 1; id <= 14; ++id)
    {
        Sv(id);
    }
    struct Case
    {
        u32 room;
        u32 prs, rrs;
    };
    // Room is spent as time, altitude, pseudoranges, then range rates. For 22: 1 + 1 + 12 + 8. For
    // 13: 1 + 1 + 5 + 6. For 10: 1 + 1 + 4 + 4. For 3: 1 + 1 + 0 + 1. For 1, only the time record
    // fits.
    const Case cases[] = {{22, 12, 8}, {13, 5, 6}, {10, 4, 4}, {3, 0, 1}, {1, 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.room);
        Ready();
        kf->m_stSKF.P.At(8, 8)[0] = 1e-6; // the time-offset variance calls for a time record
        // With the next line these set the time record: 5 ms gives a value of 0.005 and 2000 µs
        // gives a sigma of 0.002, both in seconds.
        kf->m_stSKF.dtsBaseMs = 5;
        kf->m_stSKF.timeUncUs = 2000;
        // Packed at the truth position so an altitude record is ready for the all-kinds pack.
        kf->m_pack.PackAltMeas(kf->PackInputs(), truth.lla[0], truth.lla[1], false);
        SkfMeas list[22];
        const u32 n = kf->m_pack.PackSkfMeasAll(kf->PackInputs(), list, c.room);
        ASSERT_LE(n, c.room);
        EXPECT_EQ(Ids(list, n, SKF_MEAS_PR).size(), c.prs);
        EXPECT_EQ(Ids(list, n, SKF_MEAS_RR).size(), c.rrs);
        ASSERT_EQ(list[0].kind, static_cast<u32>(SKF_MEAS_TIME)) << "time first";
        EXPECT_DOUBLE_EQ(list[0].value, 0.005);
        EXPECT_DOUBLE_EQ(list[0].sigma, 0.002);
        if (c.room >= 2)
        {
            EXPECT_EQ(Ids(list, n, SKF_MEAS_ALT).size(), 1u);
        }
    }
    EXPECT_VN_ASSERT(kf->m_pack.PackSkfMeasAll(kf->PackInputs(), nullptr, 22));
}

TEST_F(KfPackTest, FirstFixRulesForDetailTwoAndAbove)
{
    Sv(1, -125.0f, 5.0, 2);
    Sv(2, -125.0f, 5.0, 1);
    Ready();
    // Both satellites get 25 m. Before the first fix the detail-2 satellite packs 10 m and a range
    // 10 m shorter, while the detail-1 satellite keeps 25 m.
    table.GetEntry(1).smoothedSigma = 25.0f;
    table.GetEntry(2).smoothedSigma = 25.0f;
    SkfMeas m;
    ASSERT_TRUE(kf->m_pack.PackOnePr(&m, 1, kf->m_stSKF.fixCount));
    EXPECT_EQ(m.sigma, 10.0);
    EXPECT_EQ(m.value, 1001.0 - 10.0) << "tracked over 10 s";
    ASSERT_TRUE(kf->m_pack.PackOnePr(&m, 2, kf->m_stSKF.fixCount));
    EXPECT_EQ(m.sigma, 25.0) << "detail 1";
    // One fix is enough to switch the first-fix rule off.
    kf->m_stSKF.fixCount = 1;
    ASSERT_TRUE(kf->m_pack.PackOnePr(&m, 1, kf->m_stSKF.fixCount));
    EXPECT_EQ(m.sigma, 25.0) << "after the first fix";
    EXPECT_EQ(m.value, 1001.0);
}

TEST_F(KfPackTest, RangeRateSigmaInflationForFewPacked)
{
    for (u16 id = 1; id <= 5; ++id)
    {
        Sv(id);
    }
    struct Case
    {
        u32 room;
        double factor;
    };
    // The inflation factor falls as more range rates are packed: 1 or 2 triple the sigma, 3 double
    // it, 4 leave it. For factor 3 the base 0.29979 becomes about 0.8994.
    const Case cases[] = {{1, 3.0}, {2, 3.0}, {3, 2.0}, {4, 1.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.room);
        Ready();
        table.GetEntry(2).Clear(E::kRrStrong); // its second use flag clear: never inflated
        SkfMeas rr[8];
        const u32 n = kf->m_pack.PackRrMeas(rr, c.room, true, true, false, nullptr, 0, VnSet());
        ASSERT_EQ(n, c.room);
        for (u32 i = 0; i < n; ++i)
        {
            const double base = 1e-9 * 299792458.0;
            EXPECT_NEAR(rr[i].sigma, rr[i].use2 ? base * c.factor : base, 1e-12);
            // Range-rate records carry -1 in the whole-ms field.
            EXPECT_EQ(rr[i].prIntMs, -1);
        }
    }
}

TEST_F(KfPackTest, AltitudeMeasurementSigma)
{
    kf->m_stSKF.initLla[0] = 35.0;
    kf->m_stSKF.initLla[1] = 139.0;
    kf->m_stSKF.initLla[2] = 55.0;
    struct Case
    {
        double northM;
        float altUnc;
        double sigma;
    };
    // The sigma is the root sum of the initial altitude uncertainty and a term of a tenth of the
    // distance from the initial position. At 2000 m that gives sqrt(100² + 200²) ≈ 223.6. It has a
    // floor of 100 and a cap of 400, or the uncertainty when larger, and 2000 applies beyond 40
    // km.
    const Case cases[] = {
        {0.0, 50.0f, 100.0}, // at least 100 m
        {2000.0, 100.0f, std::sqrt(1e4 + 4e4)},
        {10000.0, 100.0f, 400.0},  // capped
        {10000.0, 600.0f, 600.0},  // capped at the initial uncertainty when larger
        {41000.0, 100.0f, 2000.0}, // beyond 40 km
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.northM);
        kf->m_pack.m_stPrep.in.initAltUnc = c.altUnc;
        // Metres north become degrees of latitude through the mean Earth radius.
        const double lat = 35.0 + c.northM / VN_PE_MEAN_RADIUS * VN_PE_RAD2DEG;
        kf->m_pack.PackAltMeas(kf->PackInputs(), lat, 139.0, false);
        EXPECT_NEAR(kf->m_pack.m_stPrep.altMeas.sigma, c.sigma, c.sigma * 1e-3);
        // The value is always the initial altitude, whatever the distance.
        EXPECT_EQ(kf->m_pack.m_stPrep.altMeas.value, 55.0);
        EXPECT_EQ(kf->m_ucAltMeasPresent, 1u);
    }
}

TEST_F(KfPackTest, DecideAltMeasCases)
{
    struct Case
    {
        const char* what;
        bool solution;
        u32 n; // usable pseudoranges, all good
        u32 timeUncUs;
        bool stale;
        double speed;
        bool city;
        bool expect;
        double sigma; // when packed; 0: the position-grown one
    };
    // Coarse time (20000 µs) raises every threshold by one satellite. With no solution the sigma
    // is a fixed 400. Otherwise it is 100 from the position rule, since lla equals initLla and
    // initAltUnc is 100. In a city it is 15, with the box height 120 as value, and a speed of 25
    // lowers the city threshold.
    const Case cases[] = {
        {"no solution, 3", false, 3, 1000, false, 0, false, true, 400.0},
        {"no solution, 4, coarse time", false, 4, 20000, false, 0, false, true, 400.0},
        {"no solution, 4, fine time", false, 4, 1000, false, 0, false, false, 0},
        {"no solution, 5", false, 5, 20000, false, 0, false, false, 0},
        {"stale, 3", true, 3, 1000, true, 0, false, true, 0},
        {"stale, 4 with coarse time", true, 4, 20000, true, 0, false, true, 0},
        {"stale, 4", true, 4, 1000, true, 0, false, false, 0},
        {"no city, 3", true, 3, 1000, false, 0, false, true, 0},
        {"no city, 4", true, 4, 1000, false, 0, false, false, 0},
        {"no city, 4 with coarse time", true, 4, 20000, false, 0, false, true, 0},
        {"city, 6 good", true, 6, 1000, false, 0, true, true, 15.0},
        {"city, 7 good", true, 7, 1000, false, 0, true, false, 0},
        {"city, 7 good with coarse time", true, 7, 20000, false, 0, true, true, 15.0},
        {"city, 5 good and fast", true, 5, 1000, false, 25.0, true, false, 0},
        {"city, 4 good and fast", true, 4, 1000, false, 25.0, true, true, 15.0},
        {"no satellites", true, 0, 1000, true, 0, false, false, 0},
    };
    // A city box around the reference position, 120 m high.
    u16 entries[VnPeCityTable::kEntries][VnPeCityTable::kWords] = {};
    u8 index[VnPeCityTable::kIndexPairs][2] = {};
    entries[0][0] = (35 + 50) << 9 | 139;
    entries[0][2] = 5000;
    entries[0][1] = 1000;
    entries[0][3] = 1000;
    entries[0][4] = 1000;
    entries[0][5] = (220 << 4) | 2;
    index[35 + 39][0] = 1;
    index[35 + 39][1] = 1;
    const VnPeCityTable withCity = {entries, VnPeCityTable::kEntries, index};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        set = VnTest::MeasSetBuilder(kLms0);
        for (u16 id = 1; id <= c.n; ++id)
        {
            Sv(id);
        }
        Ready();
        // Only city cases get the table; the others pass nullptr, so no box applies.
        kf->SetCityTable(c.city ? &withCity : nullptr);
        kf->m_ulFlags = c.solution ? VnPeKf::kFlagHasSolution : 0;
        kf->m_stSKF.fixCount = c.solution ? 5 : 0;
        kf->m_stSKF.timeUncUs = c.timeUncUs;
        kf->m_stSKF.rt.speed = c.speed;
        kf->m_stSKF.lla[0] = 35.15;
        kf->m_stSKF.lla[1] = 139.55;
        kf->m_stSKF.initLla[0] = 35.15;
        kf->m_stSKF.initLla[1] = 139.55;
        kf->m_pack.m_stPrep.in.timeStale = c.stale ? 1 : 0;
        kf->m_pack.m_stPrep.in.initAltUnc = 100.0f;
        kf->m_ucAltMeasPresent = 0;
        // Preset to 99 so the check proves DecideAltMeas writes the count.
        u32 usable = 99;
        kf->m_pack.DecideAltMeas(kf->PackInputs(), &usable);
        EXPECT_EQ(usable, c.n);
        EXPECT_EQ(kf->m_ucAltMeasPresent != 0, c.expect);
        if (c.expect)
        {
            EXPECT_NEAR(kf->m_pack.m_stPrep.altMeas.sigma, c.sigma ? c.sigma : 100.0, 1e-9);
            EXPECT_EQ(kf->m_pack.m_stPrep.altMeas.value, c.city ? 120.0 : kf->m_stSKF.initLla[2]);
        }
    }
}

TEST_F(KfPackTest, BitSyncRestrictionLiftsItself)
{
    struct Case
    {
        u32 usable;
        u32 withEdge;
        bool lifted;
    };
    // Usable counts the SBAS satellite and satellite 20 too. A bit edge counts only with the
    // current bit lock: satellite 20, frame-locked without it, has none.
    const Case cases[] = {{5, 4, true}, {4, 2, true}, {6, 5, false}, {2, 2, false}};
    // Usable adds 2 for satellites 20 and 40, giving 7, 6, 8 and 4. While the restriction holds,
    // only the satellites with an edge stay counted.
    for (const Case& c : cases)
    {
        // The trace label joins both counts, e.g. 54 for 5 usable and 4 with an edge.
        SCOPED_TRACE(c.usable * 10 + c.withEdge);
        set = VnTest::MeasSetBuilder(kLms0);
        for (u16 id = 1; id <= c.usable; ++id)
        {
            Sv(id);
        }
        Sv(20, -125.0f, 5.0, 0, VnTest::MeasSetBuilder::kDefaultFlags | VN_MEAS_FL);
        Sv(40); // SBAS: never bit-synchronised
        Ready();
        for (u16 id = 1; id <= c.usable; ++id)
        {
            // -1 marks a satellite with no bit edge.
            table.GetEntry(id).bitEdgeMs = id <= c.withEdge ? 5 : -1;
        }
        // Satellite 20 gets an edge value, but it has frame lock without bit lock, so it is not
        // counted as synced.
        table.GetEntry(20).bitEdgeMs = 5;
        kf->m_pack.m_stPrep.in.bitSyncRestriction = 1;
        kf->m_pack.m_stPrep.in.firstUpdatePending = 1;
        u32 synced = 0;
        u32 usable = 0;
        kf->m_pack.ApplyBitSyncRestriction(&synced, &usable);
        EXPECT_EQ(synced, c.withEdge);
        EXPECT_EQ(usable, c.usable + 2);
        EXPECT_EQ(kf->m_pack.m_stPrep.in.bitSyncRestriction == 0, c.lifted);
        VnPeMeasCounts counts;
        kf->m_pack.CountMeas(kf->PackInputs(), table.PackedSet(), &counts, true);
        EXPECT_EQ(counts.pr, c.lifted ? c.usable + 2 : c.withEdge);
    }
    // Without the first update pending nothing is excluded.
    kf->m_pack.m_stPrep.in.bitSyncRestriction = 1;
    kf->m_pack.m_stPrep.in.firstUpdatePending = 0;
    // Ready touches only the table, so the restriction fields set just above survive it.
    Ready();
    u32 synced = 0;
    u32 usable = 0;
    kf->m_pack.ApplyBitSyncRestriction(&synced, &usable);
    EXPECT_FALSE(table.GetEntry(40).Has(E::kPrPacked));
}

TEST_F(KfPackTest, RemoveAndRestore)
{
    for (u16 id = 1; id <= 4; ++id)
    {
        Sv(id);
    }
    Ready();
    // Only satellites 2 and 3 carry kPrPacked, so two pseudoranges count before anything is
    // removed.
    table.GetEntry(2).Set(E::kPrPacked);
    table.GetEntry(3).Set(E::kPrPacked);
    kf->m_pack.RemoveRangeRates();
    VnPeMeasCounts counts;
    kf->m_pack.CountMeas(kf->PackInputs(), table.PackedSet(), &counts, true);
    EXPECT_EQ(counts.pr, 2u);
    EXPECT_EQ(counts.rr, 0u);
    VnSet which;
    which.Add(2);
    VnSet out;
    kf->m_pack.RestoreExcluded(&out, which);
    EXPECT_TRUE(out.IsMember(2));
    EXPECT_EQ(out.Count(), 1u);
    kf->m_pack.CountMeas(kf->PackInputs(), table.PackedSet(), &counts, true);
    EXPECT_EQ(counts.pr, 3u);
    EXPECT_EQ(counts.rr, 4u);
}

TEST_F(KfPackTest, ProbationNearTheTrackNewestFirst)
{
    logger.enableAll();
    kf->m_stSKF.rt.lla[0] = 35.0;
    kf->m_stSKF.rt.lla[1] = 139.0;
    VnPeKfPrep& p = kf->m_pack.m_stPrep;
    const struct
    {
        u8 id;
        u32 ago;
        double northM;
        i32 resid;
    } rows[] = {
        {3, 100000, 0.0, 35}, {4, 50000, 100.0, 50}, {5, 50000, 10.0, 31},
        {6, 300000, 0.0, 40}, {7, 1000, 200.0, 40},  {8, 2000, 0.0, 45},
    };
    for (const auto& r : rows)
    {
        // Entries are appended straight into the prep's table, advancing its count.
        VnPeMpEntry& e = p.mp[p.mpCount++];
        e.svId = r.id;
        e.time = kLms0 - r.ago;
        // Latitude is stored in micro-degrees: 35 degrees plus the north offset, times 1e6.
        e.lat1e6 = static_cast<i32>((35.0 + r.northM / VN_PE_MEAN_RADIUS * VN_PE_RAD2DEG) * 1e6);
        e.lon1e6 = 139000000;
        e.residM = r.resid;
    }
    Sv(8, -125.0f, 5.0, 1); // present and clean now
    Ready();
    VnPeMpProbation out[VnPeKfPrep::kMpEntries];
    const u32 n = kf->m_pack.GetMpProbation(kf->PackInputs(), out);
    ASSERT_EQ(n, 3u) << "6 too old, 7 too far, 8 clean";
    EXPECT_EQ(out[0].svId, 5) << "newest, smaller residual";
    EXPECT_EQ(out[1].svId, 4);
    EXPECT_EQ(out[2].svId, 3);
    // The log lists the probation ids in output order.
    EXPECT_NE(host.logText().find("<SKFNAV> Mp Probation SvIds:5 4 3 \n"), std::string::npos)
        << host.logText();
}

} // namespace
} // namespace VnPeTest
