/*
 * Exercises the reference-position store against a fake filter that records each re-initialisation
 * and a fake host that keeps NV writes and log text. Positions enter through SetRefPos or
 * Deserialize; the tests check when the filter is re-initialised and with which age, how ages
 * follow from chip and GPS time, and that the NV lines Serialize writes decode into a record
 * Deserialize accepts. Deserialize is also shown refusing damaged or stale records and, when
 * asked, moving a stored position and logging how far it went.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"
#include "vnpe_asstmgr_fakes.h"

namespace
{
// Latitude and longitude in degrees, altitude in metres, then horizontal and vertical uncertainty
// in metres, the order Stored writes them in.
const VnAsstPos kHome = {48.137, 11.575, 520.0, 50.0, 20.0};
const VnAsstPos kHost = {48.2, 11.6, 500.0, 3000.0, 100.0};

class RefPosTest : public VnPeTest::TimeTest
{
protected:
    // Builds a record in the layout Serialize writes, with the five position values, week, ms of
    // week, week modulus and user dynamics, and decodes it through the host, so tests can feed
    // Deserialize chosen or damaged values.
    std::unique_ptr<VnSlogRecord> Stored(const VnAsstPos& p, u32 week, u32 ms, u32 modulus, u16 dyn)
    {
        VnSlogRecord record(VN_SLOG_PS, 3);
        for (f64 v : {p.latitudeDeg, p.longitudeDeg, p.altitudeM, p.horizontalUncM, p.verticalUncM})
        {
            record.PutF64(v);
        }
        record.PutI32(static_cast<i32>(week));
        record.PutI32(static_cast<i32>(ms));
        record.PutI32(static_cast<i32>(modulus));
        record.PutU16(dyn);
        return VnPeTest::DecodeRecord(record, host);
    }

    VnPeTest::FakeFilter filter;
    VnPeAsstPosMgr refPos{&filter, &time};
};

TEST_F(RefPosTest, NothingHeldAnswersNothing)
{
    VnAsstPos out = {};
    f64 v[3] = {7, 7, 7};
    u32 age = 0;
    // An empty store fails every getter: the age reads 0xFFFFFFFF, the array keeps its 7s, and
    // Serialize writes no NV line.
    EXPECT_EQ(refPos.GetRefPos(&out), static_cast<u32>(VNPE_REFPOS_NONE));
    EXPECT_FALSE(refPos.GetEcef(v));
    EXPECT_FALSE(refPos.GetLla(v));
    EXPECT_FALSE(refPos.GetRefPosAge(&age));
    EXPECT_EQ(age, 0xFFFFFFFFu);
    EXPECT_EQ(v[0], 7);
    size_t writes = host.nvWrites().size();
    refPos.Serialize(&host);
    EXPECT_EQ(host.nvWrites().size(), writes);
}

// An own fix keeps the filter while fresh for its dynamics: static up to 600 s, moving at 600 s,
// high speed up to 120 s. High speed at 121 s, flying at 300 s and static at 601 s re-initialise,
// as does any previous reference from storage or the host.
TEST_F(RefPosTest, NewReferenceReinitialisesTheFilterUnlessItsOwnFixIsFresh)
{
    struct Case
    {
        const char* name;
        u32 previous; // source of the reference before the host position
        u32 dyn;
        u32 ageS; // since the previous position
        bool init;
    } cases[] = {
        {"own fix, static, 100 s", VNPE_REFPOS_OWN_FIX, VNPE_USR_STATIC, 100, false},
        {"own fix, moving, 600 s", VNPE_REFPOS_OWN_FIX, VNPE_USR_MOVING, 600, false},
        {"own fix, fast, 120 s", VNPE_REFPOS_OWN_FIX, VNPE_USR_HIGH_SPEED, 120, false},
        {"own fix, fast, 121 s", VNPE_REFPOS_OWN_FIX, VNPE_USR_HIGH_SPEED, 121, true},
        {"own fix, flying, 300 s", VNPE_REFPOS_OWN_FIX, VNPE_USR_FLYING, 300, true},
        {"own fix, static, 601 s", VNPE_REFPOS_OWN_FIX, VNPE_USR_STATIC, 601, true},
        {"from storage", VNPE_REFPOS_NV, VNPE_USR_STATIC, 10, true},
        {"from the host", VNPE_REFPOS_HOST, VNPE_USR_STATIC, 10, true},
    };
    for (const Case& c : cases)
    {
        // Each case builds its own filter and store so inits cannot carry over between cases.
        VnPeTest::FakeFilter kf;
        VnPeAsstPosMgr store(&kf, &time);
        time.SetCurentAsicLms(1000);
        store.SetRefPos(kHome, c.previous, nullptr);
        store.SetUserDyn(c.dyn);
        // Discards whatever the first SetRefPos did, so only the host position's effect is
        // counted.
        kf.inits.clear();
        time.SetCurentAsicLms(1000 + c.ageS * 1000);
        // A host position with its own time keeps the chip stamp: the age is the previous one's.
        VnPeWeekMs at = {2400, 5000};
        store.SetRefPos(kHost, VNPE_REFPOS_HOST, &at);
        EXPECT_EQ(kf.inits.size(), c.init ? 1u : 0u) << c.name;
        // Taking the host position resets the dynamics to static whatever they were.
        EXPECT_EQ(store.GetUserDyn(), static_cast<u32>(VNPE_USR_STATIC)) << c.name;
        EXPECT_EQ(store.GetSource(), static_cast<u32>(VNPE_REFPOS_HOST));
        if (c.init)
        {
            EXPECT_EQ(kf.inits[0].pos.latitudeDeg, kHost.latitudeDeg);
            EXPECT_EQ(kf.inits[0].age, 0u);
        }
    }
}

TEST_F(RefPosTest, OwnFixIsStoredWithoutTouchingTheFilter)
{
    time.SetCurentAsicLms(1000);
    refPos.SetRefPos(kHome, VNPE_REFPOS_OWN_FIX, nullptr);
    EXPECT_TRUE(filter.inits.empty());
    f64 ecef[3], lla[3], expected[3];
    f64 home[3] = {kHome.latitudeDeg, kHome.longitudeDeg, kHome.altitudeM};
    // The test expects bit-identical ECEF to LlaToEcef of the stored latitude, longitude and
    // altitude.
    LlaToEcef(expected, home);
    ASSERT_TRUE(refPos.GetEcef(ecef));
    ASSERT_TRUE(refPos.GetLla(lla));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ecef[i], expected[i]);
        EXPECT_EQ(lla[i], home[i]);
    }
    // 42500 ms after the stamp the age reads 42 s; the fraction is dropped.
    time.SetCurentAsicLms(1000 + 42500);
    u32 age = 0;
    EXPECT_TRUE(refPos.GetRefPosAge(&age));
    EXPECT_EQ(age, 42u);
}

TEST_F(RefPosTest, RecordRoundTripsThroughItsNvLines)
{
    // Anchor ties chip count 1000 to week 2400 at 100000 ms; the position's time is 60000 ms
    // earlier, hence the 60 s age below.
    Anchor(1000, 2400, 100000);
    VnPeWeekMs at = {2400, 40000};
    refPos.SetRefPos(kHome, VNPE_REFPOS_HOST, &at);
    refPos.SetUserDyn(VNPE_USR_MOVING);
    size_t first = host.nvWrites().size();
    refPos.Serialize(&host);
    ASSERT_EQ(host.nvWrites()[first].bytes.substr(0, 5), "@^@ps");
    // Reads the NV lines from index first back into a single record.
    std::unique_ptr<VnSlogRecord> record = VnPeTest::DecodeNvLines(host, first);
    ASSERT_TRUE(record);

    VnPeTest::FakeFilter kf;
    VnPeAsstPosMgr restored(&kf, &time);
    ASSERT_TRUE(restored.Deserialize(*record, false));
    VnAsstPos out = {};
    // A restored position reports its source as storage.
    EXPECT_EQ(restored.GetRefPos(&out), static_cast<u32>(VNPE_REFPOS_NV));
    EXPECT_EQ(out.latitudeDeg, kHome.latitudeDeg);
    EXPECT_EQ(out.longitudeDeg, kHome.longitudeDeg);
    EXPECT_EQ(out.altitudeM, kHome.altitudeM);
    EXPECT_EQ(out.horizontalUncM, kHome.horizontalUncM);
    EXPECT_EQ(out.verticalUncM, kHome.verticalUncM);
    EXPECT_EQ(restored.GetUserDyn(), static_cast<u32>(VNPE_USR_MOVING));
    ASSERT_EQ(kf.inits.size(), 1u);
    EXPECT_EQ(kf.inits[0].age, 60u); // stamped 60 s before now

    // A second record is not taken over a held position.
    EXPECT_FALSE(restored.Deserialize(*record, false));
}

TEST_F(RefPosTest, ChipStampedPositionIsStoredAtItsGpsTime)
{
    Anchor(1000, 2400, 100000);
    // 30000 ms after the anchor, so the position's GPS time is 100000 + 30000 = 130000 ms.
    time.SetCurentAsicLms(31000);
    refPos.SetRefPos(kHome, VNPE_REFPOS_HOST, nullptr); // stamped at 2400, 130000
    time.SetCurentAsicLms(41000);
    size_t first = host.nvWrites().size();
    refPos.Serialize(&host);
    std::unique_ptr<VnSlogRecord> record = VnPeTest::DecodeNvLines(host, first);
    ASSERT_TRUE(record);
    VnPeTest::FakeFilter kf;
    VnPeAsstPosMgr restored(&kf, &time);
    ASSERT_TRUE(restored.Deserialize(*record, false));
    u32 age = 0;
    ASSERT_TRUE(restored.GetRefPosAge(&age));
    // At chip 41000 GPS time is 140000 ms, so the restored age is 10 s, taken from the stored GPS
    // time rather than any chip count.
    EXPECT_EQ(age, 10u);
}

TEST_F(RefPosTest, StaleFlyingPositionIsDroppedOnReading)
{
    // Each record below is stamped ageS seconds before 100000000 ms of week 2400.
    Anchor(1000, 2400, 100000000);
    struct Case
    {
        u32 ageS;
        u16 dyn;
        bool kept;
    } cases[] = {
        {25001, VNPE_USR_FLYING, false},
        {25000, VNPE_USR_FLYING, true},
        {90000, VNPE_USR_HIGH_SPEED, true},
    };
    // A flying position is kept at 25000 s and dropped at 25001 s, while high speed is kept even
    // at 90000 s.
    for (const Case& c : cases)
    {
        VnPeTest::FakeFilter kf;
        VnPeAsstPosMgr store(&kf, &time);
        EXPECT_EQ(
            store.Deserialize(*Stored(kHome, 2400, 100000000 - c.ageS * 1000, 1024, c.dyn), false),
            c.kept)
            << c.ageS;
        EXPECT_EQ(store.GetSource(), c.kept ? 0u : 3u) << c.ageS;
        EXPECT_EQ(kf.inits.size(), c.kept ? 1u : 0u);
        if (!c.kept)
        {
            // A dropped record leaves the dynamics static and the filter untouched.
            EXPECT_EQ(store.GetUserDyn(), static_cast<u32>(VNPE_USR_STATIC));
        }
    }
}

TEST_F(RefPosTest, DamagedRecordsAreRefused)
{
    VnAsstPos badLat = kHome;
    badLat.latitudeDeg = 91.0;
    VnAsstPos nanAlt = kHome;
    nanAlt.altitudeM = std::nan("");
    // Each record breaks one rule: latitude 91, a NaN altitude, week moduli 1000, 2^31 and 2^17
    // where 1024 is accepted in other tests, ms of week equal to a full week, and dynamics class
    // 4.
    EXPECT_FALSE(refPos.Deserialize(*Stored(badLat, 2400, 0, 1024, 0), false));
    EXPECT_FALSE(refPos.Deserialize(*Stored(nanAlt, 2400, 0, 1024, 0), false));
    EXPECT_FALSE(refPos.Deserialize(*Stored(kHome, 2400, 0, 1000, 0), false)); // modulus
    EXPECT_FALSE(refPos.Deserialize(*Stored(kHome, 2400, 0, 1u << 31, 0), false));
    EXPECT_FALSE(refPos.Deserialize(*Stored(kHome, 2400, 0, 1u << 17, 0), false));
    EXPECT_FALSE(refPos.Deserialize(*Stored(kHome, 2400, VNPE_MS_PER_WEEK, 1024, 0), false));
    EXPECT_FALSE(refPos.Deserialize(*Stored(kHome, 2400, 0, 1024, 4), false)); // class
    // After all the refusals nothing is held and the filter was never initialised.
    EXPECT_EQ(refPos.GetSource(), static_cast<u32>(VNPE_REFPOS_NONE));
    EXPECT_TRUE(filter.inits.empty());
}

TEST_F(RefPosTest, StoredPositionThousandsOfWeeksAwayGetsASaturatedAge)
{
    Anchor(1000, 2400, 100000000);
    // 2400 + 40000 = 42400 and (2400 + 65536 - 40000) % 65536 = 27936 lie 40000 weeks ahead and
    // behind under modulus 65536; that is about 2.4e10 s, beyond INT32_MAX.
    for (u32 week : {2400u + 40000u, (2400u + 65536u - 40000u) % 65536u})
    {
        VnPeTest::FakeFilter kf;
        VnPeAsstPosMgr store(&kf, &time);
        // The result is not checked: accepting or refusing is allowed, only a reported age is
        // constrained.
        store.Deserialize(*Stored(kHome, week, 100000000, 65536, VNPE_USR_STATIC), false);
        u32 age = 1;
        if (store.GetRefPosAge(&age))
        {
            EXPECT_TRUE(age == 0 || age == static_cast<u32>(INT32_MAX)) << week << ": " << age;
        }
    }
}

TEST_F(RefPosTest, PerturbedPositionMovesAsLoggedAndAgesAWeek)
{
    // Logging for every category is on so the distance line reaches host.logText.
    logger.enableAll();
    Anchor(1000, 2400, 100000000);
    const VnAsstPos starts[] = {kHome,
                                {-33.86, 151.2, 30.0, 50.0, 20.0},
                                {0.5, -60.1, 0, 1, 1},
                                {10.0, 20.0, 100.0, 1, 1},
                                {64.1, -21.9, 15.0, 1, 1}};
    int classes[3] = {0, 0, 0};
    for (const VnAsstPos& start : starts)
    {
        VnPeTest::FakeFilter kf;
        VnPeAsstPosMgr store(&kf, &time);
        host.clearLog();
        // With the second argument true the position is moved and aged by one week: stored 50000
        // ms before now, the filter gets 604800 + 50 s.
        ASSERT_TRUE(store.Deserialize(*Stored(start, 2400, 100000000 - 50000, 1024, 0), true));
        ASSERT_EQ(kf.inits.size(), 1u);
        EXPECT_EQ(kf.inits[0].age, 604800u + 50u); // one week older

        f64 a[3] = {start.latitudeDeg, start.longitudeDeg, start.altitudeM};
        f64 b[3] = {kf.inits[0].pos.latitudeDeg, kf.inits[0].pos.longitudeDeg,
                    kf.inits[0].pos.altitudeM};
        f64 ea[3], eb[3];
        LlaToEcef(ea, a);
        LlaToEcef(eb, b);
        f64 d = std::sqrt((ea[0] - eb[0]) * (ea[0] - eb[0]) + (ea[1] - eb[1]) * (ea[1] - eb[1]) +
                          (ea[2] - eb[2]) * (ea[2] - eb[2]));
        std::string log = host.logText();
        char expected[64];
        // The log names a class and rounds d: Near in tens of km (123456 m gives lround(12.35) =
        // 12, "Near 120km"), Med in hundreds (456000 m gives "Med 500km"), Far in thousands
        // (2300000 m gives "Far 2,000km"). Near and Med may overlap between 140 and 151 km.
        if (log.find("\tNear ") != std::string::npos)
        {
            ++classes[0];
            EXPECT_LT(d, 151000.0);
            std::snprintf(expected, sizeof expected, "\tNear %ld0km\n", std::lround(d / 10000.0));
        }
        else if (log.find("\tMed ") != std::string::npos)
        {
            ++classes[1];
            EXPECT_GT(d, 140000.0);
            EXPECT_LT(d, 810000.0);
            std::snprintf(expected, sizeof expected, "\tMed %ld00km\n", std::lround(d / 100000.0));
        }
        else
        {
            ++classes[2];
            std::snprintf(expected, sizeof expected, "\tFar %ld,000km\n",
                          std::lround(d / 1000000.0));
        }
        EXPECT_NE(log.find(expected), std::string::npos) << log;

        // The same stored position is always moved the same way.
        VnPeTest::FakeFilter again;
        // A second store reading the same record must land on the same latitude and longitude, so
        // the move is repeatable for a given record.
        VnPeAsstPosMgr twin(&again, &time);
        twin.Deserialize(*Stored(start, 2400, 100000000 - 50000, 1024, 0), true);
        EXPECT_EQ(again.inits[0].pos.latitudeDeg, b[0]);
        EXPECT_EQ(again.inits[0].pos.longitudeDeg, b[1]);
    }
    EXPECT_GT(classes[0] + classes[1] + classes[2], 0);
}

} // namespace
