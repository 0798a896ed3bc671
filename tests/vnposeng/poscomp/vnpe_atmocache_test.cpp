// The atmospheric-delay cache and the filter's delays: one new ionospheric delay per update.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/engine/FakeHost.h"
#include "vnposeng/poscomp/vnpe_atmocache.h"
#include "vnposeng/poscomp/vnpe_kf_fixture.h"

namespace
{

const f64 kHere[3] = {35.0, 139.0, 50.0};

// A record with only the broadcast ionospheric delay set, so each cached slot can be told apart by
// its value.
AtmosDelays Broadcast(f64 m)
{
    AtmosDelays d;
    d.SetBroadcast(m);
    return d;
}

class AtmoCacheTest : public VnTest::EngineTest
{
protected:
    // Returns the cached broadcast delay, or -1 when there is none; the miss rows below compare
    // against that -1 seed.
    f64 Cached(u32 time, const f64* lla, f64 az, f64 el)
    {
        f64 m = -1.0;
        cache.Lookup(time, lla, az, el).GetBroadcast(&m);
        return m;
    }
    CachedAtmosDelays cache;
};

// With SBAS and troposphere set, Validity is 6, so those two delays own bits 2 and 4; broadcast
// stays absent.
TEST_F(AtmoCacheTest, RecordKeepsItsBits)
{
    AtmosDelays d;
    f64 m = 0.0;
    EXPECT_FALSE(d.GetSbas(&m));
    d.SetSbas(2.5);
    d.SetTropo(3.0);
    EXPECT_TRUE(d.GetSbas(&m));
    EXPECT_EQ(m, 2.5);
    EXPECT_TRUE(d.HasSbas());
    EXPECT_FALSE(d.HasBroadcast());
    EXPECT_EQ(d.Validity(), 6u);
}

// The rows fit whole-degree rounding of both look angles. Azimuth 105.4 rounds to 105, which is 5
// from 100 and a hit; 105.5 rounds to 106, 6 away, and misses. Elevation 26.6 rounds to 27, 3
// away, and hits; 26.4 rounds to 26, 4 away, and misses.
TEST_F(AtmoCacheTest, LookAnglesWithinSixAndFourDegreesShareADelay)
{
    // An empty cache answers a lookup with a record that has no delay bits.
    EXPECT_EQ(cache.Lookup(1000, kHere, 100.0, 30.0).Validity(), 0u);
    cache.Store(1000, kHere, 100.0, 30.0, Broadcast(4.0));
    struct Row
    {
        f64 az;
        f64 el;
        bool hit;
    } rows[] = {
        {100.0, 33.0, true}, {100.0, 34.0, false}, {100.0, 26.6, true}, {100.0, 26.4, false},
        {105.4, 30.0, true}, {105.5, 30.0, false}, {94.6, 30.0, true},  {94.4, 30.0, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.az << " " << r.el);
        EXPECT_EQ(Cached(1000, kHere, r.az, r.el), r.hit ? 4.0 : -1.0);
    }
}

TEST_F(AtmoCacheTest, EntriesAgeAndStayWhereTheUserWas)
{
    struct Row
    {
        const char* what;
        u32 time;
        f64 dLat, dLon, dAlt;
        bool kept;
    } rows[] = {
        {"599999 ms later", 0xFFFFFF00u + 599999u, 0, 0, 0, true},
        {"600000 ms later", 0xFFFFFF00u + 600000u, 0, 0, 0, false},
        {"599999 ms earlier", 0xFFFFFF00u - 599999u, 0, 0, 0, true},
        {"0.099 deg north", 0xFFFFFF00u, 0.099, 0, 0, true},
        {"0.1001 deg east", 0xFFFFFF00u, 0, 0.1001, 0, false},
        {"999 m up", 0xFFFFFF00u, 0, 0, 999.0, true},
        {"1000 m down", 0xFFFFFF00u, 0, 0, -1000.0, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        // Each row starts from an empty cache, so one dropped entry cannot affect the next row.
        cache.Clear();
        cache.Store(0xFFFFFF00u, kHere, 10.0, 10.0, Broadcast(1.0));
        const f64 there[3] = {kHere[0] + r.dLat, kHere[1] + r.dLon, kHere[2] + r.dAlt};
        EXPECT_EQ(cache.ValidSlots(r.time, there), r.kept ? 1u : 0u);
        EXPECT_EQ(Cached(r.time, there, 10.0, 10.0), r.kept ? 1.0 : -1.0);
        EXPECT_EQ(cache.Validity(), r.kept ? 1u : 0u); // a lookup drops what is too far
    }
}

// Sixteen stores fill all sixteen slots (Validity 0xFFFF) without logging "Cache full!". Every
// later store must evict a slot, taken in turn.
TEST_F(AtmoCacheTest, FullCacheGivesUpSlotsInTurn)
{
    logger.enableAll();
    for (u32 k = 0; k < 16; ++k)
    {
        // Azimuths 20 degrees apart never fall within one entry's angle window, so each store
        // takes a new slot.
        cache.Store(1000, kHere, 20.0 * k, 45.0, Broadcast(k));
    }
    EXPECT_EQ(cache.Validity(), 0xFFFFu);
    EXPECT_EQ(host.logText().find("Cache full!"), std::string::npos);
    // Seventeen more: the victims are 0, 1, ..., 15, then 0 again.
    for (u32 k = 0; k < 17; ++k)
    {
        SCOPED_TRACE(k);
        const u32 victim = k % 16;
        EXPECT_EQ(cache.NextVictim(), victim);
        host.clearLog();
        // The azimuth lies 10 degrees from both neighbours, outside every window, so the store
        // cannot reuse a slot and must evict one.
        cache.Store(1000, kHere, 20.0 * k + 10.0, 45.0, Broadcast(100 + k));
        // The log shows the victim's bit cleared before storing; for victim 3 that is 0xFFFF & ~8
        // = 0000FFF7.
        char before[40];
        std::snprintf(before, sizeof(before), "m_validity before = %08X\n",
                      0xFFFFu & ~(1u << victim));
        const std::string log = host.logText();
        EXPECT_NE(log.find("Cache full!\n"), std::string::npos);
        EXPECT_NE(log.find(before), std::string::npos) << log;
        EXPECT_NE(log.find("storing in slot " + std::to_string(victim) + "\n"), std::string::npos);
        EXPECT_NE(log.find("m_validity after = 0000FFFF\n"), std::string::npos);
        EXPECT_EQ(Cached(1000, kHere, 20.0 * k + 10.0, 45.0), 100.0 + k);
        // At k = 16 no entry was ever stored at 20k degrees, so there is no evicted original to
        // check.
        if (k < 16)
        {
            EXPECT_EQ(Cached(1000, kHere, 20.0 * k, 45.0), -1.0);
        }
    }
}

// Dump prints "xxxxx" for the unset broadcast delay, %.5e values, and the look angles 12.4 and
// 33.6 as whole degrees (12 34).
TEST_F(AtmoCacheTest, DumpShowsEveryValidSlot)
{
    logger.enableAll();
    AtmosDelays d;
    d.SetSbas(1.5);
    d.SetTropo(2.25);
    cache.Store(77, kHere, 12.4, 33.6, d);
    host.clearLog();
    cache.Dump();
    const std::string log = host.logText();
    for (const char* line :
         {"CachedAtmosDelays:\n", "    m_validity = 00000001\n", "    slot 0 valid:\n",
          "        time 77\n", "        lat lon alt (35.000 139.000 50.000)\n",
          "        az el (12 34)\n", "broadcast xxxxx, sbas 1.50000e+00, tropo 2.25000e+00\n"})
    {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
}

} // namespace

namespace
{
using VnPeTest::ExactSv;
using VnPeTest::KfTest;

// Only with the SBAS manager linked does the filter model an ionospheric delay; the fixture's
// default leaves it out.
class KfAtmoTest : public KfTest
{
protected:
    KfAtmoTest() { withWaas = true; }

    SkfUser User() const
    {
        SkfUser u{};
        std::copy(truth.lla, truth.lla + 3, u.lla);
        LlaToEcef(u.ecef, u.lla);
        return u;
    }

    // Delays for one satellite at kLms0 from the truth position. The fixed ionospheric parameter
    // set is passed unless withParams is false, in which case nullptr is passed.
    AtmosDelays Delays(const ExactSv& sv, bool withParams = true)
    {
        VnPeIonoParams params = {{1.0e-8f, 1.5e-8f, -6e-8f, -6e-8f},
                                 {90000, 16000, -196000, -131000}};
        AtmosDelays d;
        const SkfUser u = User();
        kf->GetAtmosDelays(kLms0, u, &sv.azimuthDeg, &sv.elevationDeg, &d,
                           withParams ? &params : nullptr);
        return d;
    }
};

// While the refresh flag is armed, the first satellite gets a new broadcast delay and the flag is
// cleared. The second satellite then gets only the troposphere.
TEST_F(KfAtmoTest, OneNewIonosphericDelayPerUpdate)
{
    logger.enableAll();
    std::vector<ExactSv> svs = Exact();
    ASSERT_TRUE(waas.GetIonoRefresh());
    AtmosDelays a = Delays(svs[0]);
    AtmosDelays b = Delays(svs[1]);
    f64 m = 0.0;
    EXPECT_TRUE(a.GetBroadcast(&m));
    EXPECT_GT(m, 1.0);
    EXPECT_TRUE(a.GetTropo(&m));
    // The troposphere is the engine's model at the satellite's elevation and the truth height, in
    // f32.
    EXPECT_FLOAT_EQ(static_cast<f32>(m), TropoDelay(static_cast<f32>(svs[0].elevationDeg),
                                                    static_cast<f32>(truth.lla[2])));
    EXPECT_FALSE(b.HasBroadcast());
    EXPECT_TRUE(b.GetTropo(&m));
    EXPECT_FALSE(waas.GetIonoRefresh());
    EXPECT_NE(host.logText().find("MODEL Got iono parameters[az "), std::string::npos);

    // The next update re-arms: the first satellite comes from the cache, the second takes its
    // turn.
    waas.SetIonoRefresh(1);
    EXPECT_TRUE(Delays(svs[0]).HasBroadcast());
    // A cache hit gives a delay without using up the armed refresh, so the second satellite can
    // still take it.
    EXPECT_TRUE(waas.GetIonoRefresh());
    EXPECT_TRUE(Delays(svs[1]).HasBroadcast());
    // Bits 1 and 2: one slot per satellite.
    EXPECT_EQ(kf->m_cAtmos.Validity(), 3u);
}

// Without parameters, or without GPS time (a time manager with no sources), only the troposphere
// is given. The refresh stays armed and nothing is cached.
TEST_F(KfAtmoTest, NoIonosphereWithoutGpsTimeOrParameters)
{
    std::vector<ExactSv> svs = Exact();
    EXPECT_FALSE(Delays(svs[0], false).HasBroadcast());
    VnPeTimeManager unknown{nullptr, nullptr, nullptr};
    links.time = &unknown;
    VnPeKf lost(links);
    SkfUser u = User();
    AtmosDelays d;
    VnPeIonoParams params = {};
    lost.GetAtmosDelays(kLms0, u, &svs[0].azimuthDeg, &svs[0].elevationDeg, &d, &params);
    EXPECT_EQ(d.Validity(), static_cast<u32>(AtmosDelays::kTropoBit));
    EXPECT_TRUE(waas.GetIonoRefresh());
    EXPECT_EQ(lost.m_cAtmos.Validity(), 0u);
}

// A full sequential update caches one ionospheric delay and re-arms the refresh for the next
// update.
TEST_F(KfAtmoTest, UpdateReArmsTheRefresh)
{
    std::vector<SkfMeas> list = Measurements(true, true, true);
    Init(10.0, 10.0);
    kf->SequentialSKF(list.data(), static_cast<u32>(list.size()));
    EXPECT_EQ(kf->m_cAtmos.Validity(), 1u);
    EXPECT_TRUE(waas.GetIonoRefresh());
}

// Once the store holds the broadcast parameters, they replace the defaults. The modelled
// pseudorange moves by exactly the change in delay, and the delay matches IonoDelay with the
// store's parameters to 0.05 m.
TEST_F(KfAtmoTest, BroadcastParametersOfTheStoreReplaceTheDefaults)
{
    std::vector<ExactSv> svs = Exact();
    Init(0.0, 0.0);
    SkfMeas m = Pr(svs[0], kLms0, true);
    auto modelled = [&](f64* iono)
    {
        // Clearing the cache and re-arming makes every call compute a new delay instead of reading
        // a cached one.
        kf->m_cAtmos.Clear();
        waas.SetIonoRefresh(1);
        SkfZrhOptions options = {};
        VnPeMatrix12x8 H;
        VnPeVec8 R, Z, Zhat;
        EXPECT_EQ(kf->ComputeZRH(kf->m_stSKF.x, &m, 1, 0, options, H, R, Z, Zhat, nullptr, nullptr),
                  0u);
        const f64* lla = kf->m_stSKF.lla;
        EXPECT_TRUE(kf->m_cAtmos.Lookup(kLms0, lla, svs[0].azimuthDeg, svs[0].elevationDeg)
                        .GetBroadcast(iono));
        return Zhat.v[0];
    };
    f64 byDefault = 0.0;
    const f64 zDefault = modelled(&byDefault);
    // The test data's broadcast set (RINEX header), in raw broadcast units.
    const VnAsstIono header = {{12, 2, -1, -1}, {43, 1, -3, -2}};
    ASSERT_TRUE(iono.SetAsstIono(header));
    f64 broadcast = 0.0;
    const f64 zBroadcast = modelled(&broadcast);
    // The two sets must differ by more than 0.1 m, or the comparison of the modelled pseudoranges
    // would show nothing.
    EXPECT_GT(std::fabs(broadcast - byDefault), 0.1);
    EXPECT_NEAR(zBroadcast - zDefault, broadcast - byDefault, 1e-6);
    VnPeIonoParams p;
    ASSERT_TRUE(iono.GetParams(&p));
    VnGpsTime gps;
    time.GetGpsTime(kLms0, &gps);
    EXPECT_NEAR(broadcast,
                IonoDelay(gps.week, gps.ms, truth.lla, svs[0].azimuthDeg, svs[0].elevationDeg, &p),
                0.05);
}

} // namespace
