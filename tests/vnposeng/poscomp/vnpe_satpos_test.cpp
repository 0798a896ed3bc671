// Satellite positions against direct evaluations of real broadcast ephemerides (GEONET station,
// 2 April 2005): the interpolation cache's samples, accuracy, clock and velocity, its advance and
// rebuild rules, slot release and limit; the almanac fallback, the unhealthy set, the earth's
// rotation over the travel time, SBAS messages across midnight, azimuth and elevation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/SbasMsgBuilder.h"
#include "support/navdata/vnpe_almfromeph.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ephpos.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

using namespace VnPeTest;

namespace
{
const u32 kWeek = 1316;
const u32 kLms0 = 1000000;
const f64 kEarthRate = 7.2921151467e-5;
const u32 kAll = VNPE_SAT_FROM_EPH | VNPE_SAT_FROM_ALM;

class SatPosTest : public VnTest::EngineTest
{
protected:
    void SetUp() override
    {
        all = ReadRinexNav(TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(all.empty());
        prn = static_cast<u32>(all.front().prn);
        toe = all.front().toe;
        // Ten minutes before the first ephemeris' toe.
        SetTimeAt(static_cast<u32>(toe) - 600);
    }

    // GPS time known: chip ms kLms0 is second sow of week kWeek, and now.
    void SetTimeAt(u32 sow)
    {
        sow0 = sow;
        time.Reset();
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, kWeek, sow * 1000u, 1000000);
    }
    u32 Lms(f64 secondsFromStart) const
    {
        return kLms0 + static_cast<u32>(std::lround(secondsFromStart * 1000.0));
    }

    // For each healthy PRN the ephemeris whose toe lies nearest to the first one's, within an hour.
    std::map<u32, VnChipSim::NavRecord> NearestEphs() const
    {
        std::map<u32, VnChipSim::NavRecord> best;
        for (const VnChipSim::NavRecord& r : all)
        {
            if (r.health != 0 || r.week != all.front().week || std::fabs(r.toe - toe) > 3600)
            {
                continue;
            }
            auto it = best.find(static_cast<u32>(r.prn));
            if (it == best.end() || std::fabs(r.toe - toe) < std::fabs(it->second.toe - toe))
            {
                best[static_cast<u32>(r.prn)] = r;
            }
        }
        return best;
    }
    void LoadEph(const VnChipSim::NavRecord& r)
    {
        ASSERT_TRUE(eph.SetAsstEph(RinexToAsst(r), VNPE_SRC_HOST)) << r.prn;
    }
    // Loads n satellites: the nearest real ephemerides first; when the station saw fewer, the
    // first one's orbit again under the free PRNs.
    std::vector<u32> LoadSats(size_t n)
    {
        std::vector<u32> prns;
        for (const auto& kv : NearestEphs())
        {
            if (prns.size() == n)
            {
                break;
            }
            LoadEph(kv.second);
            prns.push_back(kv.first);
        }
        for (u32 p = 1; p <= 32 && prns.size() < n; ++p)
        {
            if (std::find(prns.begin(), prns.end(), p) == prns.end())
            {
                VnChipSim::NavRecord clone = all.front();
                clone.prn = static_cast<int>(p);
                LoadEph(clone);
                prns.push_back(p);
            }
        }
        return prns;
    }

    // The stored ephemeris evaluated at chip ms lms, without the cache.
    VnPeSvState Direct(u32 id, u32 lms)
    {
        VnPeEph e{};
        EXPECT_TRUE(eph.GetEph(id, &e));
        const f64 sow = sow0 + static_cast<i32>(lms - kLms0) / 1000.0;
        VnPeSvState s{};
        VnPeEphState(e, sow - e.toe, sow - e.toc, 0.0, &s);
        return s;
    }
    static f64 Dist(const f64 a[3], const f64 b[3])
    {
        return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                         (a[2] - b[2]) * (a[2] - b[2]));
    }
    // The only used slot of the satellite.
    const VnPeSatCache::Slot* SlotOf(u32 id) const
    {
        const VnSet used = sat.Cache().UsedSlots();
        for (VnSetIter it(used); !it.AtEnd(); it.Next())
        {
            if (sat.Cache().SlotAt(it.Index()).svId == id)
            {
                return &sat.Cache().SlotAt(it.Index());
            }
        }
        return nullptr;
    }

    std::vector<VnChipSim::NavRecord> all;
    u32 prn = 0;
    f64 toe = 0.0;
    u32 sow0 = 0;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    VnPeEphMgr eph{&time, &settings, nullptr, nullptr};
    VnPeAlmMgr alm{&time};
    VnPeWaasMgr sbas;
    VnPeSatPos sat{&time, &eph, &alm, &sbas};
};

TEST_F(SatPosTest, SlotPassesThroughItsSamplesAndInterpolatesToDecimetres)
{
    for (u32 id : LoadSats(8))
    {
        SCOPED_TRACE(id);
        const u32 t = Lms(0);
        VnPeSvState out{};
        ASSERT_TRUE(sat.GetSatPos(id, t, 0.0, VNPE_SAT_FROM_EPH, &out, true));
        const VnPeSatCache::Slot* slot = SlotOf(id);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->refLms, t + 30000);
        for (u32 ms : {0u, 30000u, 60000u})
        {
            VnPeSvState cached{};
            VnPeSatCache::Evaluate(*slot, t + ms, false, &cached);
            EXPECT_LT(Dist(cached.pos, Direct(id, t + ms).pos), 1e-6) << ms;
        }
        for (u32 ms = 0; ms <= 60000; ms += 2500)
        {
            VnPeSvState cached{};
            VnPeSatCache::Evaluate(*slot, t + ms, true, &cached);
            const VnPeSvState d = Direct(id, t + ms);
            EXPECT_LT(Dist(cached.pos, d.pos), 0.3) << ms;
            // Velocity of the quadratic against the rate of change of the ephemeris' positions
            // (its own velocity leaves out the harmonic terms: up to 0.2 m/s off).
            const VnPeSvState before = Direct(id, t + ms - 500);
            const VnPeSvState after = Direct(id, t + ms + 500);
            f64 rate[3];
            for (int a = 0; a < 3; ++a)
            {
                rate[a] = (after.pos[a] - before.pos[a]) / 1.0;
            }
            EXPECT_LT(Dist(cached.vel, rate), 0.03) << ms;
        }
    }
}

TEST_F(SatPosTest, ClockBiasAndDriftFollowTheEphemerisThroughAnAdvance)
{
    LoadEph(all.front());
    ASSERT_GT(all.front().af1, 1e-12); // the drift is large enough for its sign to show
    for (f64 s : {0.0, 25.0, 55.0, 80.0, 110.0})
    {
        SCOPED_TRACE(s);
        VnPeSvState out{};
        ASSERT_TRUE(sat.GetSatPos(prn, Lms(s), 0.0, VNPE_SAT_FROM_EPH, &out, false));
        const VnPeSvState d = Direct(prn, Lms(s));
        EXPECT_NEAR(out.clockCorr, d.clockCorr, 1e-11);
        const f64 slope =
            (Direct(prn, Lms(s + 1)).clockCorr - Direct(prn, Lms(s - 1)).clockCorr) / 2;
        EXPECT_NEAR(out.clockDrift, slope, 1e-13);
        EXPECT_EQ(out.vel[0], 0.0);
        EXPECT_EQ(out.orbitSource, static_cast<u32>(VNPE_SRC_HOST));
    }
}

TEST_F(SatPosTest, RequestsAdvanceKeepOrRebuildTheSlot)
{
    struct Case
    {
        i32 afterRefMs; // the second request, relative to the slot's reference time
        i32 refMoves;   // how far the reference time moves
    } cases[] = {
        {-36000, -6000}, // too early: rebuilt for the request
        {-35000, 0},     // earliest the slot serves
        {-1000, 0},      // still served
        {0, 0},          // the reference time itself
        {1, 30000},      // advanced by one sample
        {25000, 30000},  // advanced by one sample
        {30000, 30000},  // the last request an advance serves
        {30001, 60001},  // rebuilt
        {31000, 61000},  // rebuilt
    };
    LoadEph(all.front());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.afterRefMs);
        VnPeSatPos fresh(&time, &eph, &alm, &sbas);
        VnPeSvState out{};
        const u32 t = Lms(0);
        ASSERT_TRUE(fresh.GetSatPos(prn, t, 0.0, VNPE_SAT_FROM_EPH, &out, false));
        const u32 ref = fresh.Cache().SlotAt(0).refLms;
        const u32 t2 = ref + static_cast<u32>(c.afterRefMs);
        ASSERT_TRUE(fresh.GetSatPos(prn, t2, 0.0, VNPE_SAT_FROM_EPH, &out, false));
        EXPECT_EQ(fresh.Cache().UsedSlots().Count(), 1u);
        EXPECT_EQ(static_cast<i32>(fresh.Cache().SlotAt(0).refLms - ref), c.refMoves);
        EXPECT_LT(Dist(out.pos, Direct(prn, t2).pos), 0.3);
        const i32 fromRef = static_cast<i32>(t2 - fresh.Cache().SlotAt(0).refLms);
        EXPECT_EQ(fresh.HasCachedPos(prn, t2), fromRef >= -30000 && fromRef <= 30000);
    }
}

TEST_F(SatPosTest, SlotsOfSatellitesNotAskedForAMinuteAreReleased)
{
    const std::vector<u32> prns = LoadSats(3);
    VnPeSvState out{};
    for (u32 id : prns)
    {
        ASSERT_TRUE(sat.GetSatPos(id, Lms(0), 0.0, VNPE_SAT_FROM_EPH, &out, false));
    }
    EXPECT_EQ(sat.Cache().UsedSlots().Count(), 3u);
    EXPECT_TRUE(sat.HasCachedPos(prns[0], Lms(30)));
    EXPECT_FALSE(sat.HasCachedPos(prns[0], Lms(61)));

    // 60 s later both other slots still count as fresh; 61 s later the ones visited go.
    ASSERT_TRUE(sat.GetSatPos(prns[2], Lms(60), 0.0, VNPE_SAT_FROM_EPH, &out, false));
    EXPECT_EQ(sat.Cache().UsedSlots().Count(), 3u);
    ASSERT_TRUE(sat.GetSatPos(prns[2], Lms(121), 0.0, VNPE_SAT_FROM_EPH, &out, false));
    EXPECT_EQ(sat.Cache().UsedSlots().Count(), 1u);
    EXPECT_NE(SlotOf(prns[2]), nullptr);
    EXPECT_FALSE(sat.HasCachedPos(prns[0], Lms(121)));

    sat.InvalidateSat(prns[2]);
    EXPECT_TRUE(sat.Cache().UsedSlots().IsEmpty());
    EXPECT_FALSE(sat.HasCachedPos(prns[2], Lms(121)));
}

TEST_F(SatPosTest, SixteenSlotsAtMostThenTheAlmanac)
{
    const std::vector<u32> prns = LoadSats(17);
    VnPeSvState out{};
    for (size_t i = 0; i < 16; ++i)
    {
        ASSERT_TRUE(sat.GetSatPos(prns[i], Lms(0), 0.0, VNPE_SAT_FROM_EPH, &out, false)) << i;
    }
    EXPECT_EQ(sat.Cache().UsedSlots().Count(), 16u);
    const u32 last = prns[16];
    EXPECT_FALSE(sat.GetSatPos(last, Lms(0), 0.0, VNPE_SAT_FROM_EPH, &out, false));
    EXPECT_FALSE(sat.GetSatPos(last, Lms(0), 0.0, kAll, &out, false)); // no almanac yet

    VnPeEph stored{};
    ASSERT_TRUE(eph.GetEph(last, &stored));
    VnChipSim::NavRecord orbit = all.front();
    for (const VnChipSim::NavRecord& r : all)
    {
        if (static_cast<u32>(r.prn) == last && std::fabs(r.toe - stored.toe) < 1.0)
        {
            orbit = r;
        }
    }
    orbit.prn = static_cast<int>(last);
    ASSERT_TRUE(alm.SetAsstAlm(AlmanacFromEph(orbit)));
    ASSERT_TRUE(sat.GetSatPos(last, Lms(0), 0.0, kAll, &out, true));
    EXPECT_EQ(out.orbitSource, static_cast<u32>(VNPE_SRC_ALMANAC));
    EXPECT_LT(Dist(out.pos, Direct(last, Lms(0)).pos), 5000.0);
    EXPECT_EQ(sat.Cache().UsedSlots().Count(), 16u);

    // Once a slot is free the ephemeris serves it again.
    sat.InvalidateSat(prns[0]);
    ASSERT_TRUE(sat.GetSatPos(last, Lms(0), 0.0, kAll, &out, false));
    EXPECT_EQ(out.orbitSource, static_cast<u32>(VNPE_SRC_HOST));

    // A full cache of slots not asked for over a minute makes room for a new satellite.
    ASSERT_TRUE(sat.GetSatPos(prns[0], Lms(61), 0.0, VNPE_SAT_FROM_EPH, &out, false));
    EXPECT_EQ(sat.Cache().UsedSlots().Count(), 1u);
}

TEST_F(SatPosTest, WithoutAUsableEphemerisTheAlmanacWhenAllowed)
{
    const VnChipSim::NavRecord& r = all.front();
    ASSERT_TRUE(alm.SetAsstAlm(AlmanacFromEph(r)));
    VnPeSvState out{};
    EXPECT_FALSE(sat.GetSatPos(prn, Lms(0), 0.0, VNPE_SAT_FROM_EPH, &out, false));
    ASSERT_TRUE(sat.GetSatPos(prn, Lms(0), 0.0, kAll, &out, false));
    EXPECT_EQ(out.orbitSource, static_cast<u32>(VNPE_SRC_ALMANAC));

    // An ephemeris whose fit interval ends before the span is not used.
    LoadEph(r);
    SetTimeAt(static_cast<u32>(toe) + 2 * 3600 + 400);
    EXPECT_FALSE(sat.GetSatPos(prn, Lms(0), 0.0, VNPE_SAT_FROM_EPH, &out, false));
    ASSERT_TRUE(sat.GetSatPos(prn, Lms(0), 0.0, kAll, &out, false));
    EXPECT_EQ(out.orbitSource, static_cast<u32>(VNPE_SRC_ALMANAC));
    EXPECT_TRUE(sat.Cache().UsedSlots().IsEmpty());
}

TEST_F(SatPosTest, AnUnhealthySatelliteIsRefusedWhateverItsData)
{
    settings.SetFeature1(0); // no stitching: each frame's subframes stand on their own
    VnPeNavMsgParser parser{&eph, nullptr, nullptr, nullptr};
    const VnChipSim::NavRecord& r = all.front();
    LoadEph(r);
    ASSERT_TRUE(alm.SetAsstAlm(AlmanacFromEph(r)));
    VnPeSvState out{};
    ASSERT_TRUE(sat.GetSatPos(prn, Lms(0), 0.0, kAll, &out, false));

    // Two frames whose subframe 1 reports the satellite unhealthy.
    VnAsstEph sick = RinexToAsst(r);
    sick.svHealth = 0x3F;
    for (u32 frame = 0; frame < 2; ++frame)
    {
        VnNavSubFrame sf[3];
        EncodeEph(sick, kWeek % 1024, (sick.toe * 16 + 30 * frame) / 6 + 1, sf);
        for (VnNavSubFrame& s : sf)
        {
            parser.Parse(&s);
        }
    }
    ASSERT_TRUE(eph.GetUnhealthySet().IsMember(prn));
    EXPECT_FALSE(sat.GetSatPos(prn, Lms(0), 0.0, kAll, &out, false));
}

TEST_F(SatPosTest, TheEarthTurnsUnderTheSignal)
{
    LoadEph(all.front());
    VnPeSvState still{};
    VnPeSvState moved{};
    ASSERT_TRUE(sat.GetSatPos(prn, Lms(0), 0.0, VNPE_SAT_FROM_EPH, &still, true));
    const f64 travel = 0.075;
    ASSERT_TRUE(sat.GetSatPos(prn, Lms(0), travel, VNPE_SAT_FROM_EPH, &moved, true));
    const f64 a = kEarthRate * travel;
    const f64 turned[3] = {std::cos(a) * still.pos[0] + std::sin(a) * still.pos[1],
                           -std::sin(a) * still.pos[0] + std::cos(a) * still.pos[1], still.pos[2]};
    EXPECT_LT(Dist(moved.pos, turned), 0.002);
    EXPECT_GT(Dist(moved.pos, still.pos), 10.0);
    EXPECT_EQ(moved.vel[0], still.vel[0]);
}

class SbasPosTest : public SatPosTest
{
protected:
    // A GEO navigation message of satellite 35: reference time of day t0 (s, a multiple of 16),
    // position (m), velocity (m/s), acceleration (m/s^2), clock (s, s/s).
    void SendGeo(i32 t0, const i64 pos[3], const i64 vel[3], const i64 acc[3], u32 ura = 2)
    {
        SbasMsg m(35, 9);
        m.Put(22, 13, t0 / 16).Put(35, 4, ura);
        m.Put(39, 30, pos[0]).Put(69, 30, pos[1]).Put(99, 25, pos[2]);
        m.Put(124, 17, vel[0]).Put(141, 17, vel[1]).Put(158, 18, vel[2]);
        m.Put(176, 10, acc[0]).Put(186, 10, acc[1]).Put(196, 10, acc[2]);
        m.Put(206, 12, 100).Put(218, 8, -20);
        sbas.SetMessage(m.Get());
    }
};

TEST_F(SbasPosTest, PropagatedFromTheMessageOnBothSidesOfMidnight)
{
    // Raw fields: 0.08 m, 0.4 m; 0.000625 m/s, 0.004 m/s; 1.25e-5, 6.25e-5 m/s^2.
    const i64 pos[3] = {-400000000, 300000000, 1000};
    const i64 vel[3] = {-4000, 3000, -50};
    const i64 acc[3] = {-200, 100, 30};
    const f64 p[3] = {pos[0] * 0.08, pos[1] * 0.08, pos[2] * 0.4};
    const f64 v[3] = {vel[0] * 0.000625, vel[1] * 0.000625, vel[2] * 0.004};
    const f64 a[3] = {acc[0] * 1.25e-5, acc[1] * 1.25e-5, acc[2] * 6.25e-5};
    struct Case
    {
        u32 sow; // now
        i32 t0;  // the message's time of day
        f64 dtS; // the propagation expected
    } cases[] = {
        {2 * 86400 + 3600, 3600 - 64, 64.0}, // same day
        {2 * 86400 + 40, 86400 - 48, 88.0},  // message before midnight, now after
        {2 * 86400 - 40, 32, -72.0},         // message after midnight, now before
        {25, 86400 - 16, 41.0},              // across the week start
        {6 * 86400 + 86390, 0, -10.0},       // at the week's end, the message in the next
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sow);
        SetTimeAt(c.sow);
        SendGeo(c.t0, pos, vel, acc);
        VnPeSvState out{};
        ASSERT_TRUE(sat.GetSbasSatPos(35, Lms(0), 0.0, &out));
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(out.pos[k], p[k] + v[k] * c.dtS + a[k] * c.dtS * c.dtS / 2, 1e-6) << k;
            EXPECT_NEAR(out.vel[k], v[k] + a[k] * c.dtS, 1e-6) << k;
        }
        const f64 af0 = 100 * std::ldexp(1.0, -31);
        const f64 af1 = -20 * std::ldexp(1.0, -40);
        EXPECT_DOUBLE_EQ(out.clockDrift, af1);
        EXPECT_NEAR(out.clockCorr, af0 + af1 * c.dtS, 1e-18);
        EXPECT_EQ(out.orbitSource, 0u);
    }
}

TEST_F(SbasPosTest, TravelTimeMovesTheSendingTimeAndTurnsTheEarth)
{
    const i64 pos[3] = {-400000000, 300000000, 1000};
    const i64 vel[3] = {-4000, 3000, -50};
    const i64 acc[3] = {0, 0, 0};
    SetTimeAt(3 * 86400 + 1008);
    SendGeo(1008, pos, vel, acc);
    VnPeSvState now{};
    VnPeSvState sent{};
    ASSERT_TRUE(sat.GetSbasSatPos(35, Lms(0), 0.0, &now));
    ASSERT_TRUE(sat.GetSbasSatPos(35, Lms(0), 0.125, &sent));
    const f64 w = kEarthRate * 0.125;
    const f64 back[3] = {now.pos[0] - now.vel[0] * 0.125, now.pos[1] - now.vel[1] * 0.125,
                         now.pos[2] - now.vel[2] * 0.125};
    const f64 turned[3] = {back[0] + back[1] * w, back[1] - (back[0] + back[1] * w) * w, back[2]};
    EXPECT_LT(Dist(sent.pos, turned), 1e-6);
}

TEST_F(SbasPosTest, NoPositionWithoutGpsTimeOrAUsableMessage)
{
    const i64 pos[3] = {-400000000, 300000000, 1000};
    const i64 zero[3] = {0, 0, 0};
    VnPeSvState out{};
    EXPECT_FALSE(sat.GetSbasSatPos(35, Lms(0), 0.0, &out)); // no message
    SendGeo(1024, pos, zero, zero, 15);                     // URA 15: do not use
    EXPECT_FALSE(sat.GetSbasSatPos(35, Lms(0), 0.0, &out));
    SendGeo(1024, pos, zero, zero);
    EXPECT_TRUE(sat.GetSbasSatPos(35, Lms(0), 0.0, &out));
    EXPECT_FALSE(sat.GetSbasSatPos(36, Lms(0), 0.0, &out));
    time.Reset();
    EXPECT_FALSE(sat.GetSbasSatPos(35, Lms(0), 0.0, &out));
}

class AzElTest : public VnTest::EngineTest
{
protected:
    const f64 lla[3] = {35.160875, 139.613837, 70.15};

    // A point far along a local direction (rows of the north-east-down rotation).
    void Along(const f64 user[3], f64 north, f64 east, f64 down, f64 out[3]) const
    {
        VnPeMatrix4d rot;
        NedRotation(rot, lla[0], lla[1]);
        const f64 d = 2.0e7;
        for (u16 k = 1; k <= 3; ++k)
        {
            out[k - 1] = user[k - 1] +
                         d * (north * rot.Get(1, k) + east * rot.Get(2, k) + down * rot.Get(3, k));
        }
    }

    VnPeSatPos sat{nullptr, nullptr, nullptr, nullptr};
};

TEST_F(AzElTest, AzimuthAndElevationOfLocalDirections)
{
    struct Case
    {
        const char* name;
        f64 north, east, down;
        f64 az, el;
    } cases[] = {
        {"overhead", 0, 0, -1, -1, 90.0},
        {"east on the horizon", 0, 1, 0, 90.0, 0.0},
        {"north on the horizon", 1, 0, 0, 0.0, 0.0},
        {"west, 45 up", 0, -std::sqrt(0.5), -std::sqrt(0.5), 270.0, 45.0},
        {"south, below", -std::sqrt(0.5), 0, std::sqrt(0.5), 180.0, -45.0},
    };
    f64 user[3];
    LlaToEcef(user, lla);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        f64 target[3];
        Along(user, c.north, c.east, c.down, target);
        VnPeMatrix4d los;
        VnPeMatrix4d local;
        f64 az = -1;
        f64 el = -1;
        const f64 range = sat.GetAzElRange(target, user, lla, &los, &local, &az, &el, nullptr);
        EXPECT_NEAR(range, 2.0e7, 1e-6);
        EXPECT_NEAR(el, c.el, 1e-5); // asin near 1: a 1e-16 rounding is 1e-6 degree
        if (c.az >= 0)
        {
            EXPECT_NEAR(az, c.az, 1e-7);
        }
        EXPECT_NEAR(local.Get(1), c.north, 1e-12);
        EXPECT_NEAR(local.Get(2), c.east, 1e-12);
        EXPECT_NEAR(local.Get(3), c.down, 1e-12);
        for (u16 k = 1; k <= 3; ++k)
        {
            EXPECT_NEAR(los.Get(k), (target[k - 1] - user[k - 1]) / range, 1e-15);
        }
    }
}

TEST_F(AzElTest, RotationReusedForSmallMovesOnly)
{
    struct Case
    {
        f64 dLat, dLon, dAlt;
        bool recomputed;
    } cases[] = {
        {0.0005, 0.0, 0.0, false}, {0.0, 0.0009, 0.0, false}, {0.0, 0.0, 99.0, false},
        {0.002, 0.0, 0.0, true},   {0.0, 0.002, 0.0, true},   {0.0, 0.0, 101.0, true},
    };
    f64 user[3];
    LlaToEcef(user, lla);
    f64 target[3];
    Along(user, 0, 0, -1, target);
    for (const Case& c : cases)
    {
        VnPeSatPos fresh(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(fresh.Rotation().Rows(), 0);
        f64 el = 0;
        VnPeMatrix4d rot;
        fresh.GetAzElRange(target, user, lla, nullptr, nullptr, nullptr, &el, &rot);
        const f64 moved[3] = {lla[0] + c.dLat, lla[1] + c.dLon, lla[2] + c.dAlt};
        fresh.GetAzElRange(target, user, moved, nullptr, nullptr, nullptr, &el, &rot);
        VnPeMatrix4d expected;
        NedRotation(expected, c.recomputed ? moved[0] : lla[0], c.recomputed ? moved[1] : lla[1]);
        for (u16 i = 1; i <= 3; ++i)
        {
            for (u16 j = 1; j <= 3; ++j)
            {
                EXPECT_EQ(rot.Get(i, j), expected.Get(i, j)) << c.dLat << " " << c.dLon;
            }
        }
    }
}

TEST_F(AzElTest, OnlyTheRangeAndLineOfSightWhenNothingLocalIsAsked)
{
    f64 user[3];
    LlaToEcef(user, lla);
    f64 target[3];
    Along(user, 1, 0, 0, target);
    VnPeMatrix4d los;
    EXPECT_NEAR(sat.GetAzElRange(target, user, lla, &los, nullptr, nullptr, nullptr, nullptr),
                2.0e7, 1e-6);
    EXPECT_EQ(los.Cols(), 3);
    EXPECT_EQ(sat.Rotation().Rows(), 0); // no rotation made
    VnPeMatrix4d same;
    EXPECT_EQ(VnPeSatPos::GetRangeLos(user, user, &same), 0.0);
    EXPECT_EQ(same.Get(1), 0.0);
}
} // namespace
