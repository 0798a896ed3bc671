// Request state machine: the host's assistance kept in the input block and applied in its state
// and order (records at once, time and position only while the chip runs), the host's fix, the
// re-reads once time is set and the pass-throughs.
#include "ReqSmFixture.h"

#include <cmath>

#include "vnconst.h"
#include "vnposeng/api/vnpe_host_records.h"

using namespace VnTest;

namespace
{
// Milliseconds in one GPS week (7 × 24 × 3600 × 1000), so kWeekMs - 1000 puts a time record one
// second before the week rolls over.
const u32 kWeekMs = 604800000u;

// Fixture for the intake tests: each test drives the request machine through sm() and checks the
// stores, the input block's flags and PRN sets, the log and the recording fan-out.
class VnReqSmIntakeTest : public ReqSmTest
{
public:
    // All log levels are enabled so logHas can match the machine's refusal and "Ignored"/"Applied"
    // lines, and the feature set is cleared before each test.
    VnReqSmIntakeTest()
    {
        logger.enableAll();
        settings.m_features.Clear();
        // The fan-out's journal starts off so that its lines do not mix with the machine's own
        // journal; tests that check the fan-out switch it on.
        fan.journal = false;
        sm().SetFanOut(&fan);
    }
    // Assistance alone: the chip is switched on and the machine is processing.
    void chipRunning()
    {
        // Reaching Processing needs both steps: RaiseInputs(0) first, then MeIsOn. take()
        // afterwards empties the journal so a test sees only the lines its own calls produce.
        sm().RaiseInputs(0);
        sm().MeIsOn();
        ASSERT_TRUE(inState(&VnReqSm::Processing));
        take();
    }
    // Value-initialising the record leaves every field besides week and msOfWeek at zero.
    VnAsstTime timeRecord(u16 week, u32 ms)
    {
        VnAsstTime t = VnAsstTime();
        t.week = week;
        t.msOfWeek = ms;
        return t;
    }
    // GPS time of the chip's current count.
    VnGpsTime gpsNow()
    {
        VnGpsTime g = VnGpsTime();
        // Converts the chip's current count to GPS time, so the result moves only when runAt or
        // MeIsOn advance or set that count.
        stores.m_time.GetGpsTime(stores.m_time.GetCurrentLms(), &g);
        return g;
    }
    // Altitude 44 and accuracy 30 are fixed here; later tests read them back as "44.000000" in the
    // log line and as the reference position's horizontalUncM.
    VN_FIX_STATUS hostFix(f64 lat, f64 lon)
    {
        VN_FIX_STATUS f = VN_FIX_STATUS();
        f.posValid = 1;
        f.latitude = lat;
        f.longitude = lon;
        f.altitude = 44.0;
        f.estAccuracy = 30.0;
        f.estAccuracy95 = 57.0;
        f.hdop = 1.0;
        return f;
    }

    // Records what the machine hands on (NMEA sentences, host fixes, GPS time, sync-in,
    // subframes); journal decides whether those calls are also written to the journal.
    RecordingFanOut fan;
};

TEST_F(VnReqSmIntakeTest, AlmanacInIdleIsAppliedBeforeTheChipRuns)
{
    VnAsstAlm alm = VnAsstAlm();
    alm.svIndex = 4;
    alm.sqrtA = 10533000u; // near the GPS orbit's 5153.6 m^1/2 in 2^-11 units
    alm.toa = 144;
    alm.week = 60;
    EXPECT_TRUE(sm().SetAsstAlm(alm));
    // Storing an almanac record starts the chip, which is why the machine leaves Idle for Wait4Me,
    // yet the record is already in the almanac store and its flag is clear.
    EXPECT_TRUE(inState(&VnReqSm::Wait4Me));
    VnAsstAlm back;
    EXPECT_TRUE(stores.m_asst.m_alm.GetAsstAlm(4, &back));
    EXPECT_TRUE(sm().Inputs().almPrns.IsMember(4));
    EXPECT_EQ(sm().Inputs().flags[0] & VnReqSm::kAlmFlag, 0u);
}

// Index 32 for ephemeris and 63 for almanac are both refused. Neither record enters a PRN set,
// raises a flag or starts the chip, so the machine stays in Idle.
TEST_F(VnReqSmIntakeTest, HostRecordsOutsideTheGpsRangeAreRefusedWithoutAFlag)
{
    VnAsstEph eph = VnAsstEph();
    eph.svIndex = 32;
    VnAsstAlm alm = VnAsstAlm();
    alm.svIndex = 63;
    EXPECT_FALSE(sm().SetAsstEph(eph));
    EXPECT_FALSE(sm().SetAsstAlm(alm));
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    EXPECT_TRUE(sm().Inputs().ephPrns.IsEmpty());
    EXPECT_TRUE(sm().Inputs().almPrns.IsEmpty());
    EXPECT_TRUE(logHas("VnReqSm::SetAsstEph: PRN index 32 refused"));
    EXPECT_TRUE(logHas("VnReqSm::SetAsstAlm: PRN index 63 refused"));
}

TEST_F(VnReqSmIntakeTest, TimeWaitsForTheChipAndOnlyTheSecondRecordIsAppliedAged)
{
    runAt(1000);
    // Arrives at 1000 ms and is replaced by the second record at 2000 ms. Had the first been
    // applied, the chip would read 5000000 + 4000 = 5004000.
    sm().SetAsstTime(timeRecord(2100, 5000000));
    runAt(2000);
    // The time flag stays set while the machine waits for the chip. At 5000 ms MeIsOn applies the
    // record aged by 5000 - 2000 = 3000 ms.
    sm().SetAsstTime(timeRecord(2100, 7000000));
    EXPECT_TRUE(inState(&VnReqSm::Wait4Me));
    EXPECT_NE(sm().Inputs().flags[0] & VnReqSm::kTimeFlag, 0u);
    EXPECT_FALSE(stores.m_time.IsTimeValid());
    runAt(5000);
    sm().MeIsOn();
    ASSERT_TRUE(stores.m_time.IsTimeValid());
    const VnGpsTime g = gpsNow();
    EXPECT_EQ(g.week, 2100u);
    EXPECT_EQ(g.ms, 7003000u); // aged by the 3 s it waited
    EXPECT_EQ(sm().Inputs().flags[0] & VnReqSm::kTimeFlag, 0u);
}

TEST_F(VnReqSmIntakeTest, TimeAgedAcrossTheEndOfTheWeekCountsTheWeek)
{
    runAt(20000);
    // 604799000 ms plus 3000 ms of waiting gives 604802000. That is past the week's end, so the
    // result is week 2101 at 604802000 - 604800000 = 2000 ms.
    sm().SetAsstTime(timeRecord(2100, kWeekMs - 1000));
    runAt(23000);
    sm().MeIsOn();
    const VnGpsTime g = gpsNow();
    EXPECT_EQ(g.week, 2101u);
    EXPECT_EQ(g.ms, 2000u);
}

TEST_F(VnReqSmIntakeTest, AcquisitionAssistanceGivesTimeOnlyWhileItIsUnknown)
{
    VnAsstAcq acq = VnAsstAcq();
    acq.count = 1;
    // Time is still unknown here, so the acquisition record's msOfWeek sets the clock once the
    // chip is on, aged by 1500 - 1000 = 500 ms to 300000500.
    acq.msOfWeek = 300000000;
    acq.entries[0].svIndex = 6;
    acq.entries[0].dopplerUncIndex = 2;
    acq.entries[0].codePhase = 100;
    acq.entries[0].searchWindow = 3;
    runAt(1000);
    sm().SetAsstAcq(acq);
    runAt(1500);
    sm().MeIsOn();
    ASSERT_TRUE(stores.m_time.IsTimeValid());
    EXPECT_EQ(gpsNow().ms, 300000500u);
    EXPECT_NE(stores.m_time.GetSourceBits() & (1u << VnPeTimeManager::kSrcAcqAsst), 0u);
    // svIndex 6 appears as range-aid entry 7.
    EXPECT_NE(stores.m_rangeAid.GetEntry(7), nullptr);

    // Time known: the range aid alone takes it.
    stores.m_rangeAid.Reset(1);
    // Time is now known. The new msOfWeek of 100 is not applied: the clock still reads 300000500
    // and no SetAsstTime(100 line is logged, but the range aid is filled again.
    acq.msOfWeek = 100;
    sm().SetAsstAcq(acq);
    EXPECT_EQ(gpsNow().ms, 300000500u);
    EXPECT_NE(stores.m_rangeAid.GetEntry(7), nullptr);
    EXPECT_FALSE(logHas("SetAsstTime(100"));
}

TEST_F(VnReqSmIntakeTest, ReferenceFrequencyOnlyWhenBetterAndTaken)
{
    chipRunning();
    // The held figures begin at 50 ppb offset and 400 ppb uncertainty. A status counts as better
    // only if its uncertainty is strictly lower than the held one: 400 against 400 is ignored.
    stores.m_asst.m_osc.SetOscOff(50e-9, 400e-9);
    const struct
    {
        i32 offset;
        u16 unc;
        const char* line;
        i16 heldOffset;
        u16 heldUnc;
    } cases[] = {
        {120, 400, "Ignored RefFreqStatus(120, 400) was (50, 400)", 50, 400},
        {120, 100, "Applied RefFreqStatus(120, 100)", 120, 100},
        {-90, 150, "Ignored RefFreqStatus(-90, 150) was (120, 100)", 120, 100},
        // Better but beyond what the store holds: not applied.
        {40000, 10, "Ignored RefFreqStatus(40000, 10) was (120, 100)", 120, 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        VnRefFreqStatus r = VnRefFreqStatus();
        r.offsetPpb = c.offset;
        r.uncertaintyPpb = c.unc;
        r.status = VnRefFreqStatus::kStatusLoad;
        sm().RefFreqStatus(r);
        EXPECT_TRUE(logHas(c.line));
        EXPECT_EQ(stores.m_asst.m_osc.GetOffsetPpb(), c.heldOffset);
        EXPECT_EQ(stores.m_asst.m_osc.GetUncPpb(), c.heldUnc);
        // The chip is running, so each status is decided at once and the reference-frequency flag
        // is never left raised.
        EXPECT_EQ(sm().Inputs().flags[0] & VnReqSm::kRefFreqFlag, 0u);
    }
    // A negative stored offset rounds to its nearest ppb like every other figure.
    ASSERT_TRUE(stores.m_asst.m_osc.SetOscOff(-150.4e-9, 100e-9));
    VnRefFreqStatus worse = VnRefFreqStatus();
    worse.uncertaintyPpb = 400;
    worse.status = VnRefFreqStatus::kStatusLoad;
    // The offset is left at zero and the uncertainty of 400 is worse than the held 100, so the
    // status is ignored and the log prints the held pair.
    sm().RefFreqStatus(worse);
    EXPECT_TRUE(logHas("Ignored RefFreqStatus(0, 400) was (-150, 100)"));
}

TEST_F(VnReqSmIntakeTest, HostFixTakesItsTimeFromUtcWhenWeekAndMsAreZero)
{
    chipRunning();
    // hostFix leaves week and ms at zero, so the UTC fields below are the fix's only time.
    VN_FIX_STATUS f = hostFix(35.5, 139.25);
    f.utcYear = 2020;
    f.utcMonth = 1;
    f.utcDay = 6;
    f.utcHour = 0;
    f.utcMinute = 0;
    f.utcSecond = 10;
    EXPECT_TRUE(sm().SetFixStatus(&f));
    VnGpsTime expected;
    // The expected GPS time comes from the same UTC conversion the time manager offers, not from a
    // hand-computed constant.
    ASSERT_TRUE(VnPeTimeManager::UtcToGpsTime({2020, 1, 6, 0, 0, 10, 0, 0, 0}, &expected));
    ASSERT_TRUE(stores.m_time.IsTimeValid());
    EXPECT_EQ(gpsNow().week, expected.week);
    EXPECT_EQ(gpsNow().ms, expected.ms);
    VnAsstPos pos;
    // The host fix becomes the reference position with source VNPE_REFPOS_HOST, and its
    // estAccuracy is used as the horizontal uncertainty.
    EXPECT_EQ(stores.m_asst.m_refPos.GetRefPos(&pos), static_cast<u32>(VNPE_REFPOS_HOST));
    EXPECT_EQ(pos.latitudeDeg, 35.5);
    EXPECT_EQ(pos.horizontalUncM, 30.0);
    EXPECT_TRUE(logHas("SetFixStatus [  35.500000 139.250000 44.000000 ]"));
}

TEST_F(VnReqSmIntakeTest, HostFixWithoutADateGivesItsPositionOnly)
{
    chipRunning();
    VN_FIX_STATUS f = hostFix(-12.0, 20.0);
    // Accepted for its position even without a date; the clock stays invalid and a line notes the
    // missing time.
    EXPECT_TRUE(sm().SetFixStatus(&f));
    EXPECT_FALSE(stores.m_time.IsTimeValid());
    EXPECT_EQ(stores.m_asst.m_refPos.GetSource(), static_cast<u32>(VNPE_REFPOS_HOST));
    EXPECT_TRUE(logHas("VnReqSm::SetFixStatus: host fix without a time"));
}

TEST_F(VnReqSmIntakeTest, HostFixIsSentAsNmeaAndHandedOnWithoutPfm)
{
    chipRunning();
    fan.journal = true;
    VN_FIX_STATUS f = hostFix(1.5, 2.5);
    EXPECT_TRUE(sm().SetFixStatus(&f));
    Journal j = take();
    ASSERT_GE(j.size(), 6u);
    // The fix goes out as GGA with flag 1 first and PVNOR with flag 0 second, and is handed on as
    // the last fan-out call. None of the sentences carries PFM.
    EXPECT_EQ(j[0], "fan nmea 1 $GPGGA");
    EXPECT_EQ(j[1], "fan nmea 0 $PVNOR");
    EXPECT_EQ(j.back(), "fan hostfix 1.500000");
    for (const std::string& s : fan.sentences)
    {
        EXPECT_EQ(s.find("PFM"), std::string::npos) << s;
    }
}

TEST_F(VnReqSmIntakeTest, RefusedHostFixesChangeNothing)
{
    chipRunning();
    fan.journal = true;
    VN_FIX_STATUS tooMany = hostFix(1.0, 1.0);
    tooMany.svCount = 15;
    // These are refused: latitude 91, longitude -180.5, NaN, infinity and a satellite count of 15;
    // a null pointer is refused as well. None of them reaches the fan-out, the flag or the
    // reference position.
    const VN_FIX_STATUS cases[] = {hostFix(91.0, 0.0), hostFix(0.0, -180.5), hostFix(NAN, 0.0),
                                   hostFix(0.0, INFINITY), tooMany};
    EXPECT_FALSE(sm().SetFixStatus(nullptr));
    for (const VN_FIX_STATUS& f : cases)
    {
        EXPECT_FALSE(sm().SetFixStatus(&f));
    }
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(sm().Inputs().flags[0] & VnReqSm::kHostFixFlag, 0u);
    EXPECT_EQ(stores.m_asst.m_refPos.GetSource(), static_cast<u32>(VNPE_REFPOS_NONE));
    EXPECT_TRUE(logHas("VnReqSm::SetFixStatus: fix status refused"));
}

TEST_F(VnReqSmIntakeTest, ReferencePositionsOffTheGlobeAreRefusedWithoutAFlag)
{
    // Each row gives latitude, longitude and altitude first. Besides bad coordinates, an altitude
    // of 1e12 or -2e4 m is refused.
    const VnAsstPos cases[] = {
        {NAN, 10.0, 40.0, 50.0, 80.0},    {90.5, 10.0, 40.0, 50.0, 80.0},
        {35.0, -180.5, 40.0, 50.0, 80.0}, {35.0, INFINITY, 40.0, 50.0, 80.0},
        {35.0, 139.0, NAN, 50.0, 80.0},   {35.0, 139.0, 1e12, 50.0, 80.0},
        {35.0, 139.0, -2e4, 50.0, 80.0},
    };
    for (const VnAsstPos& p : cases)
    {
        SCOPED_TRACE(
            ::testing::PrintToString(std::vector<f64>{p.latitudeDeg, p.longitudeDeg, p.altitudeM}));
        EXPECT_FALSE(sm().SetAsstPos(p));
        EXPECT_EQ(sm().Inputs().flags[0] & VnReqSm::kPosFlag, 0u);
    }
    EXPECT_TRUE(logHas("VnReqSm::SetAsstPos: position refused"));
    // The bounds -90, 180 and 8848 m are accepted, and the position waits in the input block with
    // its flag raised.
    EXPECT_TRUE(sm().SetAsstPos({-90.0, 180.0, 8848.0, 50.0, 80.0}));
    EXPECT_NE(sm().Inputs().flags[0] & VnReqSm::kPosFlag, 0u);
}

TEST_F(VnReqSmIntakeTest, HostFixEndsTheUserWaitAtTheNextPumpRun)
{
    runAt(1000);
    chipRunning();
    EXPECT_TRUE(sm().IsUserWaitRunning());
    VN_FIX_STATUS f = hostFix(1.0, 1.0);
    // The host fix does not stop the user wait at once: the machine stays in Processing until the
    // next run one millisecond later moves it to Standby.
    sm().SetFixStatus(&f);
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    runAt(1001);
    EXPECT_TRUE(inState(&VnReqSm::Standby));
}

TEST_F(VnReqSmIntakeTest, TimeSetReadsPredictedOrbitsThenNvAgain)
{
    chipRunning();
    // With no predicted-orbit bytes to read, setting the time gives xeo a FAIL verdict; with 120
    // NV bytes, sto passes. The xeo read comes before the NV read.
    reads.xeoBytes = 0;
    reads.nvBytes = 120;
    sm().SetAsstTime(timeRecord(2100, 1000));
    EXPECT_EQ(take(), Journal({"read xeo", "read nv"}));
    EXPECT_EQ(sm().Pfm().Report().xeoVerdict, static_cast<u32>(VNPE_PFM_FAIL));
    EXPECT_EQ(sm().Pfm().Report().stoVerdict, static_cast<u32>(VNPE_PFM_PASS));
    // A reference position alone sets no time: nothing is read.
    VnAsstPos pos = {10.0, 20.0, 0.0, 3000.0, 100.0};
    sm().SetAsstPos(pos);
    EXPECT_TRUE(take().empty());
}

TEST_F(VnReqSmIntakeTest, PassThroughsReachTheHandlers)
{
    fan.journal = true;
    VnGpsTime t = VnGpsTime();
    t.ms = 1234;
    // Each pass-through reaches the fan-out in call order. The sync-in journal line keeps only its
    // count (3), not the 0.5.
    EXPECT_TRUE(sm().SetGpsTime(t, 1));
    sm().SetSyncinEvent(3, 0.5);
    VnNavSubFrame sf = VnNavSubFrame();
    sm().SetDataSubFrame(sf);
    EXPECT_EQ(take(), Journal({"fan gpstime 1234 1", "fan syncin 3", "fan subframe"}));
}

} // namespace
