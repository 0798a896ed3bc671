// Fix status: a fresh builder, the satellite table (keys, limits, unmeasured aided satellites, the
// early end), level smoothing, and the solution's conversions.
#include "support/engine/FakeHost.h"
#include "support/engine/MeasSetBuilder.h"

#include <cmath>
#include <map>

#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_raidentry.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_fixrecord.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"

using namespace VnTest;

namespace
{
// Range-aid view backed by a map: GetEntry returns null for a satellite never added, and the held
// set is exactly the satellites added.
class FakeRangeAid : public VnPeRangeAidView
{
public:
    void add(u16 sat, i16 elevation, u16 azimuth, i32 source = 0)
    {
        // A zeroed entry keeps source 0 unless a source is given; the order test uses source 3 for
        // a satellite that is measured but not used.
        VnPeRangeAidEntry e = {};
        e.satellite = sat;
        e.elevation = elevation;
        e.azimuth = azimuth;
        e.source = source;
        entries[sat] = e;
    }
    const VnPeRangeAidEntry* GetEntry(u32 sat) const override
    {
        auto it = entries.find(sat);
        return it == entries.end() ? nullptr : &it->second;
    }
    VnSet HeldSet() const override
    {
        VnSet s;
        for (const auto& e : entries)
        {
            s.Add(e.first);
        }
        return s;
    }
    std::map<u32, VnPeRangeAidEntry> entries;
};

// GPS time: week 2400 and the chip ms as the millisecond of the week.
class FakeTime : public VnPeTimeIf
{
public:
    bool NeedsReset() const override { return false; }
    bool IsTimeValid() const override { return true; }
    u32 GetCurrentLms() const override { return 0; }
    u32 GetGpsTime(u32 lms, VnGpsTime* out) const override
    {
        out->week = 2400;
        out->ms = lms;
        out->us = 250;
        out->ns = 0;
        out->unc = 1500;
        // The uncertainty is always 1500, and the fix status reports it as timeUncUs.
        return out->unc;
    }
    // The plain time moved by the filter's correction (ms).
    u32 GetPreciseGpsTime(u32 lms, VnGpsTime* out, f64* applied) const override
    {
        GetGpsTime(lms, out);
        // Subtracting a negative correction moves the time forward: -813 turns 3723000 into
        // 3723813 within the day.
        out->ms = static_cast<u32>(static_cast<i64>(out->ms) - correctionMs);
        *applied = correctionMs;
        return out->unc;
    }
    void SetCurentAsicLms(u32) override {}
    void SetStartingAsicLms(u32, u32, u16, u8) override {}
    void SetRtcByte(u8) override {}
    void SetDataSubFrmMeas(const VnNavSubFrame&) override {}

    i32 correctionMs = 0;
};

class Dynamics : public VnPeDynamicsIf
{
public:
    i32 GetDynamicsModel() const override { return model; }
    i32 model = 2; // driving: levels smoothed
};

class FixStatusTest : public EngineTest
{
protected:
    // fs keeps the addresses of aid, time, osc and dyn, which are declared before it and so are
    // built first.
    FixStatusTest() : osc(1e-6, nullptr), fs(&aid, &time, &osc, &dyn), table(nullptr) {}
    // The UTC offset is global, so any test that sets it gets the value read at construction put
    // back here.
    ~FixStatusTest() override { VnPeTimeManager::SetUtcOffset(savedUtcOffsetS); }

    // One epoch: the set's satellites at their levels.
    void epoch(MeasSetBuilder& set)
    {
        // The table takes the set first, then the fix status rebuilds its satellite table from
        // that table.
        table.SetMeas(set.Get(), 32);
        fs.SetSvTable(table);
    }
    const VN_FIX_STATUS& s() { return *fs.Record(); }
    std::vector<int> prns()
    {
        std::vector<int> out;
        for (int i = 0; i < s().svCount; ++i)
        {
            out.push_back(s().svTable[i].prn);
        }
        return out;
    }

    // Read before any test changes it, and kept in seconds because SetUtcOffset is given seconds,
    // for example 18.
    i32 savedUtcOffsetS = VnPeTimeManager::GetUtcOffsetMs() / 1000;
    FakeRangeAid aid;
    FakeTime time;
    VnPeOscMgr osc;
    Dynamics dyn;
    VnPeFixStatus fs;
    VnPeMsmtMgr table;
};
} // namespace

TEST_F(FixStatusTest, FreshBuilder)
{
    // Before any update, hdop reads 99 and nothing is valid.
    EXPECT_EQ(s().hdop, 99.0);
    EXPECT_EQ(s().posValid, 0);
    EXPECT_EQ(s().svCount, 0);
    EXPECT_EQ(s().measTimeMs, 0u);
    EXPECT_EQ(s().powerMode, 0u);
}

TEST_F(FixStatusTest, SmoothingExamples)
{
    // Driving: falling from -130 to -140 after 500 ms moves a twentieth of the way.
    EXPECT_TRUE(fs.SmoothLevel(5, -130, 1000, true));
    EXPECT_TRUE(fs.SmoothLevel(5, -140, 1500, true));
    EXPECT_EQ(fs.SmoothedLevel(5), -130.0f); // -130.5 truncated
    // A rising level with a 2 s old stamp is taken at once.
    EXPECT_TRUE(fs.SmoothLevel(6, -140, 1000, true));
    EXPECT_TRUE(fs.SmoothLevel(6, -120, 3000, true));
    EXPECT_EQ(fs.SmoothedLevel(6), -120.0f);
    // Falling for 5 s: half the way.
    EXPECT_TRUE(fs.SmoothLevel(7, -130, 1000, true));
    EXPECT_TRUE(fs.SmoothLevel(7, -140, 6000, true));
    EXPECT_EQ(fs.SmoothedLevel(7), -135.0f);
    // Without a new measurement the result follows the level: present down to -163 dBm.
    EXPECT_TRUE(fs.SmoothLevel(8, -163, 0, false));
    EXPECT_FALSE(fs.SmoothLevel(8, -164, 0, false));
    // Satellites 0 and 52 are outside the accepted range and trip the engine assertion.
    EXPECT_VN_ASSERT(fs.SmoothLevel(52, -130, 0, true));
    EXPECT_VN_ASSERT(fs.SmoothLevel(0, -130, 0, true));
}

TEST_F(FixStatusTest, StandingWalkerLevelsAreTakenUnsmoothed)
{
    // Model 0 takes the new level as it is, so -140 replaces -130.
    dyn.model = 0;
    fs.SmoothLevel(5, -130, 1000, true);
    fs.SmoothLevel(5, -140, 1500, true);
    EXPECT_EQ(fs.SmoothedLevel(5), -140.0f);
    dyn.model = 1; // city: smoothed even at speed 0
    fs.SmoothLevel(5, -130, 2000, true);
    // Model 1 smooths again: rising toward -130 500 ms after the -140 moves half of the 10 dB gap.
    EXPECT_EQ(fs.SmoothedLevel(5), -140.0f + 10.0f * 0.5f);
}

TEST_F(FixStatusTest, TableOrderByKeyAndItsEntries)
{
    aid.add(3, 30, 120);   // aided: used
    aid.add(9, 60, 45, 3); // almanac aiding: measured, not used
    aid.add(20, 10, 200);  // held, never measured: absent
    MeasSetBuilder set(1000);
    set.Sat(7).Level(-130.25f).DopplerUnc(3e-8);
    set.Sat(3).Level(-128.0f).DopplerUnc(2e-8);
    set.Sat(9).Level(-140.55f);
    set.Sat(40).Level(-135.0f).DopplerUnc(1e-8);
    epoch(set);
    // Expected order: the used aided 3, the almanac-aided 9, the unaided 7 and 40, and last the
    // never-measured held 20.
    EXPECT_EQ(prns(), (std::vector<int>{3, 9, 7, 40, 20}));
    EXPECT_EQ(s().measTimeMs, 1000u);
    EXPECT_EQ(s().svUsedCount, 1);
    // GPS satellite n sits at bit n-1, so satellite 3 is bit 2; satellite 40 falls in the SBAS
    // masks at bit 7.
    EXPECT_EQ(s().gpsUsedMask, 1u << 2);
    EXPECT_EQ(s().sbasUsedMask, 0u);
    EXPECT_EQ(s().gpsMeasMask, (1u << 2) | (1u << 6) | (1u << 8));
    // Fine Doppler is marked only for satellites given a Doppler uncertainty: 3, 7 and 40, not 9.
    EXPECT_EQ(s().gpsFineDopplerMask, (1u << 2) | (1u << 8));
    EXPECT_EQ(s().sbasMeasMask, 1u << 7);
    EXPECT_EQ(s().sbasFineDopplerMask, 1u << 7);

    const VnFixSvEntry& aided = s().svTable[0];
    EXPECT_EQ(aided.present, 1);
    EXPECT_EQ(aided.elevationDeg, 30);
    EXPECT_EQ(aided.azimuthDeg, 120);
    EXPECT_EQ(aided.smoothedLevelDbm, -128);
    // -128 dBm plus 174 gives 46.
    EXPECT_EQ(aided.smoothedLevelPlus174, 46);
    const VnFixSvEntry& plain = s().svTable[2]; // no range-aid entry
    // Without a range-aid entry the elevation reads 1 and the azimuth 0.
    EXPECT_EQ(plain.elevationDeg, 1);
    EXPECT_EQ(plain.azimuthDeg, 0);
    EXPECT_EQ(plain.measuredLevelDbm, -130);
    EXPECT_EQ(plain.measuredTenths, -1303); // -1302.5 rounded away from zero
    // The offset form starts from the rounded tenths: -1303 + 1740 = 437.
    EXPECT_EQ(plain.measuredTenthsPlus1740, 437);
    // -140.55 reads -141 while -130.25 reads -130, so whole dBm are rounded to the nearest value.
    EXPECT_EQ(s().svTable[1].measuredLevelDbm, -141);
    const VnFixSvEntry& held = s().svTable[4];
    EXPECT_EQ(held.present, 0);
    // -200 dBm marks a satellite with no measured level.
    EXPECT_EQ(held.measuredLevelDbm, -200);
}

TEST_F(FixStatusTest, FourteenMeasuredLeaveNoRoomForHeldSatellites)
{
    aid.add(40, 50, 10);
    MeasSetBuilder set(1000);
    for (u16 sat = 1; sat <= 15; ++sat)
    {
        set.Sat(sat);
    }
    epoch(set);
    // Fifteen satellites are measured and fourteen kept: held satellite 40 gets no entry, and the
    // mask covers bits 0 to 13 only.
    EXPECT_EQ(s().svCount, 14);
    std::vector<int> want;
    for (int sat = 1; sat <= 14; ++sat)
    {
        want.push_back(sat);
    }
    EXPECT_EQ(prns(), want);
    EXPECT_EQ(s().gpsMeasMask, 0x3FFFu); // the fifteenth is not looked at
}

TEST_F(FixStatusTest, UnmeasuredAidedSatelliteStaysUsedForTwoSeconds)
{
    aid.add(12, 40, 90);
    MeasSetBuilder first(1000);
    first.Sat(12).Level(-130.0f);
    epoch(first); // stamped with the previous epoch's time: 0, which means never
    MeasSetBuilder second(2000);
    second.Sat(12).Level(-130.0f);
    epoch(second); // stamp 1000
    const u32 times[] = {3000, 4000, 5000};
    const u8 used[] = {1, 1, 0}; // the previous epoch 1000, 2000, 3000 ms after the stamp
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(times[i]);
        MeasSetBuilder empty(times[i]);
        epoch(empty);
        // The aided satellite stays present with no level in every epoch, and it counts as used
        // only while the previous epoch is within 2000 ms of its stamp.
        ASSERT_EQ(s().svCount, 1);
        EXPECT_EQ(s().svTable[0].present, 1);
        EXPECT_EQ(s().svTable[0].measuredLevelDbm, -200);
        EXPECT_EQ(s().svUsedCount, used[i]);
        EXPECT_EQ(s().gpsMeasMask, 0u);
    }
    // Falling at a tenth per second toward -170: 1000 ms after the stamp, -130 + 0.1 x (-40).
    EXPECT_LT(fs.SmoothedLevel(12), -134.0f);
}

TEST_F(FixStatusTest, TableEndsAtTheFirstAbsentLowSatellitePastTheEighth)
{
    MeasSetBuilder set(1000);
    for (u16 sat = 1; sat <= 8; ++sat)
    {
        set.Sat(sat);
    }
    // Satellites 20 to 25 get these elevations, and none of them is measured.
    const i16 elevations[] = {20, 10, 4, 30, 2, 3};
    for (u16 i = 0; i < 6; ++i)
    {
        aid.add(static_cast<u16>(20 + i), elevations[i], 0);
    }
    // After the eight measured entries, absent satellites follow by elevation until the 4° one
    // ends the table, so 24 at 2° and 25 at 3° never appear.
    epoch(set);
    // Absent ones by elevation: 30, 20, 10, then 4 ends the table.
    EXPECT_EQ(prns(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 23, 20, 21, 22}));
}

TEST_F(FixStatusTest, UpdateConversions)
{
    VnPeTimeManager::SetUtcOffset(18);
    // 123.456e-9 rounds to 123 ppb, and 2.5e-6 becomes 2500 ppb.
    ASSERT_TRUE(osc.SetOscOff(123.456e-9, 2.5e-6));
    MeasSetBuilder set(86400000u + 18000u + 3723000u); // Monday 01:02:03 UTC, week 2400
    epoch(set);
    VnPeFixRecord r;
    r.valid = 1;
    r.speedValid = 1;
    r.headingValid = 1;
    r.latitude = 35.5;
    r.longitude = 139.25;
    r.altitude = 42.0;
    r.hdop = 1.3;
    // An accuracy of 10 m is reported as 19 m in estAccuracy95.
    r.estAccuracy = 10.0;
    r.holdTerm = 3.0;
    r.timeOffsetMs = -7;
    r.timeUncUs = 900;
    // 10 m/s is 19.438445 knots.
    r.speed = 10.0;
    // A heading of -π/2 becomes a course of 270°, because negative angles are wrapped into [0,
    // 360).
    r.heading = -M_PI / 2;
    // A bias of 0.04 s becomes 40000 us.
    r.clockBias = 0.04;
    r.svUsed = 9;
    r.holdBits = 0xFF;
    r.gpsPrMask = 0x11;
    r.gpsRrMask = 0x22;
    r.sbasPrMask = 0x33;
    r.sbasRrMask = 0x44;
    r.elapsedReqS = 12.5;
    EXPECT_TRUE(fs.Update(r));
    EXPECT_EQ(s().posValid, 1);
    EXPECT_EQ(s().latitude, 35.5);
    EXPECT_DOUBLE_EQ(s().speedKnots, 19.438445);
    EXPECT_DOUBLE_EQ(s().courseDeg, 270.0);
    EXPECT_DOUBLE_EQ(s().estAccuracy95, 19.0);
    EXPECT_EQ(s().clockBiasUs, 40000);
    EXPECT_EQ(s().svUsedCount, 9);
    EXPECT_EQ(s().fixFlags, 3u);
    EXPECT_EQ(s().oscOffsetPpb, 123);
    EXPECT_EQ(s().oscUncPpb, 2500);
    EXPECT_EQ(s().gpsRrMask, 0x22u);
    EXPECT_EQ(s().sbasRrMask, 0x44u);
    EXPECT_EQ(s().timeOffsetUncUs, 900u);
    EXPECT_EQ(s().elapsedReqS, 12.5);
    EXPECT_EQ(s().gpsTime.week, 2400);
    EXPECT_EQ(s().gpsTime.ms, 86400000u + 18000u + 3723000u);
    EXPECT_EQ(s().utcHour, 1);
    EXPECT_EQ(s().utcMinute, 2);
    EXPECT_EQ(s().utcSecond, 3);
    // The microsecond field comes from the fake time's us value of 250.
    EXPECT_EQ(s().utcMicrosecond, 250);
    EXPECT_EQ(s().timeUncUs, 1500u);
    EXPECT_EQ(s().fixSource, 0u);
}

// A host time 0.813 s late, corrected by the filter's clock estimate: the fix and its UTC fields
// carry the corrected time.
TEST_F(FixStatusTest, TheFixTimeTakesTheFiltersClockCorrection)
{
    VnPeTimeManager::SetUtcOffset(18);
    MeasSetBuilder set(86400000u + 18000u + 3723000u); // Monday 01:02:03 UTC, week 2400
    epoch(set);
    // A -813 ms correction makes the precise time 813 ms later, which shows up as utcMillisecond
    // 813.
    time.correctionMs = -813;
    VnPeFixRecord r;
    r.valid = 1;
    EXPECT_TRUE(fs.Update(r));
    EXPECT_EQ(s().gpsTime.ms, 86400000u + 18000u + 3723813u);
    EXPECT_EQ(s().utcSecond, 3);
    EXPECT_EQ(s().utcMillisecond, 813);
}

TEST_F(FixStatusTest, UpdateEdgeConversions)
{
    MeasSetBuilder set(1000);
    epoch(set);
    struct Row
    {
        f64 heading, course;
        f64 clockBias;
        u16 clockBiasUs;
        u16 svUsed;
        i16 svUsedCount;
    } rows[] = {
        {-1e-17, 0.0, -0.001, 64536, 300, 300},             // never 360; low 16 bits of -1000 us
        {2 * M_PI + 0.1, 5.729578, 0.070, 4464, 65535, -1}, // 70000 us keeps its low 16 bits
        {0.0, 0.0, 1e300, 65535, 0, 0},                     // saturated first, then 16 bits
    };
    // svUsed is stored as i16, so 65535 reads -1; a heading of 2π + 0.1 wraps to 0.1 rad, which is
    // 5.729578°.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.heading);
        VnPeFixRecord r;
        r.heading = row.heading;
        r.clockBias = row.clockBias;
        r.svUsed = row.svUsed;
        // Update returns false because valid was never set, yet course, clock bias and satellite
        // count are still converted.
        EXPECT_FALSE(fs.Update(r));
        EXPECT_NEAR(s().courseDeg, row.course, 1e-6);
        EXPECT_LT(s().courseDeg, 360.0);
        EXPECT_EQ(s().clockBiasUs, row.clockBiasUs);
        EXPECT_EQ(s().svUsedCount, row.svUsedCount);
        EXPECT_EQ(s().hdop, 999.0); // the record's default
    }
}

TEST_F(FixStatusTest, FixModeFromPowerSaveState)
{
    const struct
    {
        u8 active, allSats;
        u32 mode;
    } rows[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 0, 2}};
    for (const auto& row : rows)
    {
        // Mode is 0 whenever the state is inactive, whatever allSats is; an active state gives 1
        // with all satellites and 2 without.
        fs.SetFixMode(row.active, row.allSats);
        EXPECT_EQ(s().powerMode, row.mode);
    }
}

TEST_F(FixStatusTest, OscillatorOffsetRoundsToNearestPpb)
{
    MeasSetBuilder set(1000);
    epoch(set);
    const struct
    {
        f64 offset;
        i32 ppb;
    } rows[] = {{-150e-9, -150}, {-149.6e-9, -150}, {-149.4e-9, -149}, {149.5e-9, 150}, {0.0, 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.offset);
        // Offsets round to the nearest ppb with halves away from zero: 149.5e-9 gives 150, and
        // -149.6e-9 gives -150.
        ASSERT_TRUE(osc.SetOscOff(row.offset, 2.5e-6));
        // A default record is enough, because the offset is taken from the oscillator and not from
        // the record.
        fs.Update(VnPeFixRecord());
        EXPECT_EQ(s().oscOffsetPpb, row.ppb);
    }
}
