// Request state machine: one epoch with a scripted filter over the real stores and a recording
// measurement engine: the NMEA sentences and hand-outs, the reference position from a fix, the
// factory test's epoch, the signal, satellite and bit aiding, the below-horizon search, the 1 Hz
// phase and PPS aiding, the wake flag and the status lines.
#include "ReqSmFixture.h"

#include <algorithm>

#include "vnconst.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_almdefault.h"

using namespace VnTest;

namespace
{
// Milliseconds in a GPS week: 7 × 86400 × 1000.
const u32 kWeekMs = 604800000u;
const u16 kWeek = 2100;

class VnReqSmEpochTest : public ReqSmTest
{
public:
    VnReqSmEpochTest()
    {
        logger.enableAll();
        settings.m_features.Clear();
        settings.m_sbasMode = 0;
        sm().SetFanOut(&fan);
        // Turning fan.journal off keeps fan calls out of the journal except where a test turns it
        // back on.
        fan.journal = false;
    }
    // GPS time known: chip ms `lms` is `ms` of the week, refined by the filter's clock to
    // `uncUs`.
    void anchor(u32 lms, u32 ms, u32 uncUs = 2, u16 week = kWeek)
    {
        // ForgetAnchor comes first so an earlier anchor does not carry into the new one. The PPS
        // phase tests show a phase is sent at an uncertainty of 4 µs but not at 5.
        stores.m_time.ForgetAnchor();
        stores.m_time.SetCurentAsicLms(lms, week, ms, 1000000);
        stores.m_time.SetCurentAsicLms(lms);
        stores.m_time.SetTimeCorrection(0.0, uncUs);
    }
    void toProcessing(VnRequest* r)
    {
        // take() empties the journal, so the epochs' calls are read on their own.
        sm().StartRequest(r);
        sm().MeIsOn();
        ASSERT_TRUE(inState(&VnReqSm::Processing));
        take();
    }
    // One epoch whose set was measured at chip ms `lms`.
    void epoch(u32 lms)
    {
        // The set's time, the store and the chip time are all set before NewMeas. The host clock
        // moves one second so each epoch's timers come due.
        measSet.Raw().time = lms;
        stores.m_msmt.SetMeas(measSet.Get(), VnPeMsmtMgr::kLastId);
        stores.m_time.SetCurentAsicLms(lms);
        runAt(host.timeMs() + 1000);
        sm().NewMeas(1);
    }
    // Once the record is valid, estAccuracy becomes the reference position's horizontal
    // uncertainty.
    static VnPeFixRecord validFix(f64 lat, f64 lon)
    {
        VnPeFixRecord r;
        r.fixKind = 2;
        r.valid = 1;
        r.latitude = lat;
        r.longitude = lon;
        r.altitude = 44.0;
        r.estAccuracy = 25.0;
        r.hdop = 1.2;
        return r;
    }
    // Cuts "kind $GPGGA,..." to "kind $GPGGA" and "kind $PVNOR,PFM,..." to "kind $PVNOR,PFM".
    // Taking the smaller of the comma and '*' positions also cuts a sentence that has no field
    // before its checksum.
    std::vector<std::string> kindsAndHeads() const
    {
        std::vector<std::string> out;
        for (const std::string& s : fan.sentences)
        {
            // "kind $GPxxx" or "kind $PVNOR,xxx"
            std::size_t comma = s.find(',');
            if (s.find("$PVNOR") != std::string::npos)
            {
                comma = s.find(',', comma + 1);
            }
            out.push_back(s.substr(0, std::min(comma, s.find('*'))));
        }
        return out;
    }
    // Counts lines, not matches: a line holding the text twice counts once.
    int logCount(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : host.logTexts())
        {
            n += line.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    RecordingFanOut fan;
};

// Epochs run until the PFM sentence appears, for at most 62 seconds. In each epoch the kinds and
// heads must come in this order. The GSV lines are copied from what came, since their number
// depends on the satellites.
TEST_F(VnReqSmEpochTest, SentencesComeInTheirOrderWithPfmAndSvdWhenDue)
{
    settings.m_features.Add(1); // all GPS: SVD too
    measSet.Sat(7).Doppler(1e-7);
    filter.script = {validFix(35.5, 139.25)};
    toProcessing(periodic('P'));
    u32 t = 10000;
    bool sawPfm = false;
    for (int i = 0; i < 62 && !sawPfm; ++i, t += 1000)
    {
        fan.sentences.clear();
        epoch(t);
        const std::vector<std::string> got = kindsAndHeads();
        sawPfm = std::find(got.begin(), got.end(), "0 $PVNOR,PFM") != got.end();
        std::vector<std::string> want = {"1 $GPGGA", "0 $PVNOR,STA", "0 $PVNOR,SAT",
                                         "0 $PVNOR,SIO"};
        if (sawPfm)
        {
            want.push_back("0 $PVNOR,PFM");
        }
        want.push_back("0 $PVNOR,SVD");
        for (const std::string& s : got)
        {
            if (s == "2 $GPGSV")
            {
                want.push_back(s);
            }
        }
        want.push_back("4 $GPGSA");
        want.push_back("8 $GPRMC");
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t k = 0; k < got.size(); ++k)
        {
            EXPECT_EQ(got[k], want[k]) << k;
        }
    }
    EXPECT_TRUE(sawPfm) << "the PFM sentence is due once per 60 s of measurement time";
    // Without the feature: no SVD.
    settings.m_features.Clear();
    fan.sentences.clear();
    epoch(t);
    for (const std::string& s : kindsAndHeads())
    {
        EXPECT_NE(s, "0 $PVNOR,SVD");
        EXPECT_NE(s, "0 $PVNOR,PFM");
    }
    EXPECT_TRUE(logHas("VN_NMEA[$GPGGA"));
}

// The first scripted record is not valid, so epoch 5000 sets no reference position. The valid
// record at epoch 6000 sets it, with 25 m horizontal and 100 m vertical uncertainty. Each epoch
// sends one reference time and one oscillator aid.
TEST_F(VnReqSmEpochTest, EpochHandsOutInOrderAndAValidFixBecomesTheReferencePosition)
{
    filter.script = {VnPeFixRecord(), validFix(35.5, 139.25)};
    toProcessing(periodic('P'));
    fan.journal = true;
    epoch(5000);
    Journal j = take();
    ASSERT_GE(j.size(), 4u);
    EXPECT_EQ(j[0], "fan time 5000");
    EXPECT_EQ(j[1], "fan leading");
    EXPECT_EQ(j[2], "filter ComputeFix");
    EXPECT_EQ(j[3], "fan pfm");
    const std::vector<std::string> tail(j.end() - 4, j.end());
    // Fix, measurements, then the aiding.
    EXPECT_EQ(std::find(j.begin(), j.end(), "fan fix 0") + 1,
              std::find(j.begin(), j.end(), "fan meas"));
    EXPECT_EQ(stores.m_asst.m_refPos.GetSource(), static_cast<u32>(VNPE_REFPOS_NONE));
    epoch(6000);
    VnAsstPos pos;
    ASSERT_EQ(stores.m_asst.m_refPos.GetRefPos(&pos), static_cast<u32>(VNPE_REFPOS_OWN_FIX));
    EXPECT_EQ(pos.latitudeDeg, 35.5);
    EXPECT_EQ(pos.longitudeDeg, 139.25);
    EXPECT_EQ(pos.horizontalUncM, 25.0);
    EXPECT_EQ(pos.verticalUncM, 100.0);
    EXPECT_EQ(me.refTimes, 2);
    EXPECT_EQ(me.oscAids.size(), 2u);
}

// A Doppler of -3e-7 gives an offset of +300 ppb, and its uncertainty of 5e-9 gives 5 ppb.
TEST_F(VnReqSmEpochTest, FactoryTestAloneRunsNoFilterAndNoAidingButCalibratesTheOscillator)
{
    measSet.Sat(9).Doppler(-3e-7).DopplerUnc(5e-9);
    toProcessing(factoryTest('F', 9));
    me.sigAids.clear();
    me.satAids.clear();
    epoch(5000);
    epoch(6000);
    EXPECT_EQ(filter.fixes, 0);
    EXPECT_TRUE(me.sigAids.empty());
    EXPECT_TRUE(me.satAids.empty());
    EXPECT_FALSE(fan.sentences.empty()); // NMEA still runs
    // Locked when the factory test started? Then nothing moves; otherwise it takes the Doppler.
    if (!stores.m_asst.m_osc.IsLocked())
    {
        EXPECT_EQ(stores.m_asst.m_osc.GetOffsetPpb(), 300);
        EXPECT_EQ(stores.m_asst.m_osc.GetUncPpb(), 5);
    }
}

// With a Doppler uncertainty of 20 ppb the oscillator keeps its 10 ppb. At 5 ppb it takes the
// Doppler's 300 ppb.
TEST_F(VnReqSmEpochTest, FactoryDopplerNotGoodEnoughLeavesTheOscillator)
{
    measSet.Sat(9).Doppler(-3e-7).DopplerUnc(2e-8);
    stores.m_asst.m_osc.SetOscOff(10e-9, 1000e-9); // too poor to lock
    toProcessing(factoryTest('F', 9));
    epoch(5000);
    EXPECT_EQ(stores.m_asst.m_osc.GetOffsetPpb(), 10);
    measSet.Raw().sv[0].dopplerUnc = 5e-9;
    epoch(6000);
    EXPECT_EQ(stores.m_asst.m_osc.GetOffsetPpb(), 300);
}

// SBAS ids, 33 and up, come first with one set of flags, and GPS ids up to 32 follow with another.
// An unchanged list is not sent again.
TEST_F(VnReqSmEpochTest, SbasFirstPutsTheSbasListFirstAndMarked)
{
    settings.m_sbasMode = 2;
    toProcessing(periodic('P'));
    me.sigAids.clear();
    epoch(5000);
    ASSERT_EQ(me.sigAids.size(), 1u);
    const VnMeSigAid& l = me.sigAids[0];
    ASSERT_GT(l.count, 0);
    u16 i = 0;
    for (; i < l.count && l.sv[i].svId >= 33; ++i)
    {
        EXPECT_EQ(l.sv[i].flags, 0x010E) << l.sv[i].svId;
    }
    EXPECT_GT(i, 0) << "SBAS entries first";
    for (; i < l.count; ++i)
    {
        EXPECT_LE(l.sv[i].svId, 32);
        EXPECT_EQ(l.sv[i].flags, 14);
    }
    // The same lists again: nothing sent.
    epoch(6000);
    EXPECT_EQ(me.sigAids.size(), 1u);
}

// Once needed and given a fixed range-aid entry, the first satellite is sent with 0x1000 added for
// one epoch only. The next epoch resends the list with that bit cleared, and an unchanged list is
// not sent.
TEST_F(VnReqSmEpochTest, NeedBitsAreMarkedOnceThenTheWordIsRestored)
{
    toProcessing(periodic('P'));
    epoch(5000); // the visibility list
    ASSERT_FALSE(me.sigAids.empty());
    const u16 first = me.sigAids.back().sv[0].svId;
    stores.m_rangeAid.AddFixedEntry(first);
    me.sigAids.clear();
    filter.needBits.Add(first);
    epoch(6000);
    ASSERT_EQ(me.sigAids.size(), 1u);
    EXPECT_EQ(me.sigAids[0].sv[0].flags, 0x1000 | 0x0100 | 14);
    EXPECT_EQ(me.sigAids[0].sv[1].flags & 0x1000, 0);
    epoch(7000);
    ASSERT_EQ(me.sigAids.size(), 2u);
    EXPECT_EQ(me.sigAids[1].sv[0].flags, 0x0100 | 14);
    epoch(8000);
    EXPECT_EQ(me.sigAids.size(), 2u) << "nothing sent without a change";
    EXPECT_TRUE(logHas("<SetSignalAiding><CHANGE=T><NEEDBIT ="));
}

TEST_F(VnReqSmEpochTest, AllGpsFeatureSendsPrns1To32)
{
    // The feature lists all 32 GPS ids in order, with flags 0x200E.
    settings.m_features.Add(1);
    toProcessing(periodic('P'));
    me.sigAids.clear();
    epoch(5000);
    ASSERT_EQ(me.sigAids.size(), 1u);
    ASSERT_EQ(me.sigAids[0].count, 32);
    EXPECT_EQ(me.sigAids[0].sv[31].svId, 32);
    EXPECT_EQ(me.sigAids[0].sv[0].flags, 0x200E);
}

// 100000000 is a whole number of seconds, so msInSecond is the epoch's millisecond within its GPS
// second. The phase is the chip ms less that millisecond, taken to the nearer second: 200 gives
// 50000 - 200, and 900 gives 50000 + 100. The delay sent is the offset in ms less msInSecond,
// brought back by a second where needed: 600 - 200 = 400, 600 - 900 = -300, and -400 - 300 = -700,
// which comes back as 300.
TEST_F(VnReqSmEpochTest, PpsWorkedValues)
{
    const struct
    {
        i32 offsetUs;
        u32 msInSecond; // the phase correction is minus this
        f64 sent;
    } cases[] = {{600000, 200, 400.0}, {600000, 900, -300.0}, {-400000, 300, 300.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.msInSecond);
        // build() makes a fresh machine for each case, so the fan-out has to be set again.
        build();
        sm().SetFanOut(&fan);
        me.pps.clear();
        me.phases.clear();
        filter.script = {validFix(1.0, 2.0)};
        toProcessing(periodic('P'));
        anchor(50000, 100000000 + c.msInSecond);
        sm().SetPpsAiding(1, c.offsetUs, 100);
        epoch(50000);
        ASSERT_EQ(me.phases.size(), 1u);
        EXPECT_EQ(me.phases[0],
                  50000.0 - (c.msInSecond >= 500 ? c.msInSecond - 1000.0 : c.msInSecond * 1.0));
        ASSERT_EQ(me.pps.size(), 1u);
        EXPECT_EQ(me.pps[0][0], 1.0);
        EXPECT_EQ(me.pps[0][1], 50000.0);
        EXPECT_NEAR(me.pps[0][2], c.sent, 1e-6);
        EXPECT_EQ(me.pps[0][3], 1000.0);
        sm().StopAllRequests();
    }
}

// The phase takes the epoch's whole millisecond of the GPS second, to the nearer second.
TEST_F(VnReqSmEpochTest, ThePhaseMovesTheEpochsByTheMillisecondsOfTheirSecond)
{
    // A correction of -inSecondMs places the epoch that far into its second. The whole millisecond
    // is used, and 500 or more rounds to the next second: 999.9 → 999 → +1, 500.9 → 500 → +500,
    // 499.9 → 499 → -499, 0.9 → 0.
    const struct
    {
        f64 inSecondMs; // the epoch's place in its second
        f64 phase;
    } cases[] = {
        {999.9, 50000.0 + 1.0}, {500.9, 50000.0 + 500.0}, {499.9, 50000.0 - 499.0},
        {0.9, 50000.0},         {200.0, 50000.0 - 200.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inSecondMs);
        build();
        sm().SetFanOut(&fan);
        me.phases.clear();
        filter.script = {validFix(1.0, 2.0)};
        toProcessing(periodic('P'));
        anchor(50000, 100000000);
        stores.m_time.SetTimeCorrection(-c.inSecondMs, 2);
        epoch(50000);
        EXPECT_EQ(me.phases, std::vector<f64>{c.phase});
        sm().StopAllRequests();
    }
}

// A time uncertainty of 5 µs sends no phase, and 4 µs does. The wake flag stays 0 while no phase
// has been sent and is 1 after the first one. Worked: 1200 ms into the second gives 51000 - 200
// and a delay of 600 - 200 = 400.
TEST_F(VnReqSmEpochTest, NoPhaseWithTimeUncertainByFiveMicrosecondsAndTheWakeFlagAfterThePhase)
{
    filter.script = {validFix(1.0, 2.0)};
    toProcessing(periodic('P'));
    anchor(50000, 100000200, 5);
    sm().SetPpsAiding(1, 600000, 100);
    epoch(50000);
    EXPECT_TRUE(me.phases.empty());
    // Enabled with the phase unknown: sent without a delay, and not logged.
    ASSERT_EQ(me.pps.size(), 1u);
    EXPECT_EQ(me.pps[0][2], 0.0);
    EXPECT_FALSE(logHas("SetPpsAiding("));
    EXPECT_EQ(sm().GetWakeFlag(), 0);
    anchor(51000, 100001200, 4);
    epoch(51000);
    EXPECT_EQ(me.phases, std::vector<f64>{51000.0 - 200.0});
    ASSERT_EQ(me.pps.size(), 2u);
    EXPECT_NEAR(me.pps[1][2], 400.0, 1e-6);
    EXPECT_TRUE(logHas("SetPpsAiding(T, 51000.000000, 400.000000, 1000.0)[600.000000]"));
    EXPECT_EQ(sm().GetWakeFlag(), 1);
    sm().ClearWakeFlag();
    filter.script = {VnPeFixRecord()}; // no fix: the flag comes back all the same
    epoch(52000);
    EXPECT_EQ(sm().GetWakeFlag(), 1);
}

// Disabled PPS aiding is still sent once, with enable and delay at 0, and is not sent again while
// unchanged.
TEST_F(VnReqSmEpochTest, PpsDisabledIsSentWithoutPhase)
{
    toProcessing(periodic('P'));
    sm().SetPpsAiding(0, 0, 0);
    epoch(5000);
    ASSERT_EQ(me.pps.size(), 1u);
    EXPECT_EQ(me.pps[0][0], 0.0);
    EXPECT_EQ(me.pps[0][2], 0.0);
    EXPECT_TRUE(logHas("SetPpsAiding(F, 5000.000000, 0.000000, 1000.0)[0.000000]"));
    epoch(6000);
    EXPECT_EQ(me.pps.size(), 1u);
}

TEST_F(VnReqSmEpochTest, BitAidingInTheFirstSecondsOfAWeekStartsInTheWeekBefore)
{
    // prnIndex 4 is satellite 5. With GPS time 2000 ms into the week, the bit aiding starts within
    // the last 6 s of the week before.
    toProcessing(periodic('P'));
    VnAsstTime t = VnAsstTime();
    t.itemCount = 1;
    t.items[0].prnIndex = 4;
    stores.m_asst.m_bitAid.SetItems(t);
    anchor(80000, 2000);
    epoch(80000);
    ASSERT_FALSE(me.bitAids.empty());
    EXPECT_EQ(me.bitAids[0].svId, 5);
    EXPECT_GE(me.bitAids[0].startMs, kWeekMs - 6000);
    EXPECT_LT(me.bitAids[0].startMs, kWeekMs);
}

TEST_F(VnReqSmEpochTest, StitchLineOncePerThirtySecondsOfGpsTime)
{
    // Sixty one-second epochs from GPS ms 1000000 give two stitch lines.
    toProcessing(periodic('P'));
    anchor(10000, 1000000);
    host.clearLog();
    for (u32 lms = 10000; lms < 70000; lms += 1000)
    {
        epoch(lms);
    }
    EXPECT_EQ(logCount("VN101 "), 2);
}

// With no time or position known, the Tim and Pos lines are empty. After anchoring with 2000 µs
// uncertainty, the Tim line ends with 0.002 s, Pos shows latitude, longitude and altitude 44, and
// Aid lists the fixed range-aid entry 7.
TEST_F(VnReqSmEpochTest, StatusLines)
{
    filter.script = {VnPeFixRecord()};
    toProcessing(periodic('P'));
    host.clearLog();
    epoch(5000);
    EXPECT_TRUE(logHas("VN100 Tim [ ]\n"));
    EXPECT_TRUE(logHas("VN100 Pos [ ]\n"));
    EXPECT_TRUE(logHas("VN100 Alm [ "));
    EXPECT_TRUE(logHas("VN100 Eph [ "));
    EXPECT_TRUE(logHas("VN100 Aid [ "));
    anchor(6000, 100000000, 2000);
    filter.script = {validFix(35.5, 139.25)};
    stores.m_rangeAid.AddFixedEntry(7);
    host.clearLog();
    epoch(6000);
    EXPECT_TRUE(logHas("VN100 Pos [ 35.5 139.25 44 ]\n"));
    EXPECT_TRUE(logHas("VN100 Tim [ 2020-Apr-06 "));
    // The fix's time is the one the filter's clock refined, with its uncertainty.
    EXPECT_TRUE(logHas(", +/- 0.002 sec ]\n"));
    EXPECT_TRUE(logHas("VN100 Aid [ 07 ]\n"));
}

// A reference position four hours old and no fix: a 2-s search below its horizon every 45 s.
class VnReqSmSearchTest : public VnReqSmEpochTest
{
public:
    static constexpr u32 kT0 = 1000000; // chip ms of the first epoch
    VnReqSmSearchTest()
    {
        // A day after the built-in almanac: it is fresh enough to tell what is below.
        VnGpsTime date;
        EXPECT_TRUE(VnPeTimeManager::UtcToGpsTime(VnPeBuiltInAlmanacDate(), &date));
        // One day is 86400000 ms.
        const u32 ms = date.ms + 86400000u;
        anchor(kT0, ms, 1000000, date.week);
        stores.m_asst.m_alm.LoadDefault();
        const VnAsstPos pos = {35.5, 139.25, 40.0, 100.0, 100.0};
        // The reference position is stamped 4 hours before the anchor time.
        const VnPeWeekMs stamp = {date.week, ms - 4 * 3600 * 1000};
        stores.m_asst.m_refPos.SetRefPos(pos, VNPE_REFPOS_HOST, &stamp);
        filter.script = {VnPeFixRecord()};
    }
    // Epochs up to and including the measured chip ms; the aiding time is one second later.
    void epochsTo(u32 lms)
    {
        for (; next <= lms; next += 1000)
        {
            epoch(next);
        }
    }
    // Epochs whose search aiding started a search (entries below the horizon).
    std::size_t searches() const
    {
        // A search shows as a satellite aiding whose first entry has elevation -90.
        return std::count_if(me.satAids.begin(), me.satAids.end(),
                             [](const VnMeSatAiding& a)
                             { return a.sv[0].svId != 4095 && a.sv[0].elevation == -90; });
    }
    // The chip ms of the next epoch. epochsTo walks on from it, so no epoch repeats within a test.
    u32 next = kT0;
};

// A search lasts 2 s, and the next one starts 45 s after it ends: 2000 + 45000 = 47000, then 94000
// and 141000, making four by 179000. At kT0 + 180000 the reference position is cleared. During a
// search, the entry has a Doppler uncertainty of 9e99 and a code-offset uncertainty of 604800, a
// week in seconds.
TEST_F(VnReqSmSearchTest, SearchesRepeatEvery45SecondsAndTheSeriesEndsByClearingThePosition)
{
    toProcessing(periodic('P'));
    epochsTo(kT0);
    ASSERT_EQ(searches(), 1u);
    const VnMeSatAiding& a = me.satAids.back();
    EXPECT_EQ(a.sv[0].dopplerUnc, 9e99);
    EXPECT_EQ(a.sv[0].codeOffsetUnc, 604800.0);
    ASSERT_FALSE(me.sigAids.empty());
    EXPECT_EQ(me.sigAids.back().sv[0].flags, 14);
    EXPECT_EQ(me.sigAids.back().sv[0].svId, a.sv[0].svId);
    const std::size_t satAidsInSearch = me.satAids.size();
    epochsTo(kT0 + 1000); // still searching: no other aiding
    EXPECT_EQ(me.satAids.size(), satAidsInSearch);
    epochsTo(kT0 + 2000); // 2 s: stopped, normal aiding again
    EXPECT_GT(me.satAids.size(), satAidsInSearch);
    epochsTo(kT0 + 46000);
    EXPECT_EQ(searches(), 1u);
    epochsTo(kT0 + 47000);
    EXPECT_EQ(searches(), 2u);
    epochsTo(kT0 + 179000);
    EXPECT_EQ(searches(), 4u);
    EXPECT_EQ(stores.m_asst.m_refPos.GetSource(), static_cast<u32>(VNPE_REFPOS_HOST));
    epochsTo(kT0 + 180000);
    EXPECT_EQ(stores.m_asst.m_refPos.GetSource(), static_cast<u32>(VNPE_REFPOS_NONE));
}

TEST_F(VnReqSmSearchTest, ASatelliteBelowTheHorizonSeenClearsThePositionAtOnce)
{
    // Measuring a satellite that the search put below the horizon clears the reference position at
    // the next epoch.
    toProcessing(periodic('P'));
    epochsTo(kT0);
    ASSERT_EQ(searches(), 1u);
    const u16 below = me.satAids.back().sv[0].svId;
    measSet.Sat(below);
    epochsTo(kT0 + 1000);
    EXPECT_EQ(stores.m_asst.m_refPos.GetSource(), static_cast<u32>(VNPE_REFPOS_NONE));
}

TEST_F(VnReqSmSearchTest, NoSearchWhenTheCheckIsOff)
{
    // Setting m_farStartEnable to 0 turns the search off.
    settings.m_farStartEnable = 0;
    toProcessing(periodic('P'));
    epochsTo(kT0 + 5000);
    EXPECT_EQ(searches(), 0u);
}

// Eight strong satellites with host aiding that the filter needs: power save after its
// confirmation, and the signal aiding follows the power-save set.
TEST_F(VnReqSmEpochTest, PowerSaveSetChangeSetsThePowerStateAndListsItsMembers)
{
    // Host acquisition aiding carries eight entries with svIndex 0 to 7, while satellites 1 to 8
    // are measured at -125 dBm and needed by the filter.
    VnAsstAcq acq = VnAsstAcq();
    acq.count = 8;
    acq.msOfWeek = 300000000;
    for (u16 i = 0; i < 8; ++i)
    {
        acq.entries[i].svIndex = i;
        acq.entries[i].dopplerUncIndex = 2;
        acq.entries[i].searchWindow = 3;
        measSet.Sat(i + 1).Level(-125.0f);
        filter.needBits.Add(i + 1);
    }
    toProcessing(periodic('P'));
    sm().SetAsstAcq(acq);
    sm().EnablePowerSave(1);
    take();
    u32 lms = 5000;
    // Epochs run until the power-save set fills, for at most 12 epochs.
    for (int i = 0; i < 12 && sm().PowerState().PowerSaveSet().IsEmpty(); ++i, lms += 1000)
    {
        me.sigAids.clear();
        epoch(lms);
    }
    // The epoch in which the set changed sent the new state and list.
    ASSERT_TRUE(sm().PowerState().PowerSaveSet().IsNonEmpty());
    Journal j = take();
    // The power state is sent once, in the epoch where the set changed. That epoch's signal list
    // holds exactly the set's members, each with flags 0x0100 | 8.
    EXPECT_EQ(std::count(j.begin(), j.end(), "me SetPowerState(1)"), 1);
    ASSERT_EQ(me.sigAids.size(), 1u);
    const VnMeSigAid& l = me.sigAids[0];
    EXPECT_EQ(l.count, sm().PowerState().PowerSaveSet().Count());
    for (u16 i = 0; i < l.count; ++i)
    {
        EXPECT_TRUE(sm().PowerState().PowerSaveSet().IsMember(l.sv[i].svId));
        EXPECT_EQ(l.sv[i].flags, 0x0100 | 8);
    }
    // Nothing changed: nothing sent.
    me.sigAids.clear();
    epoch(lms);
    EXPECT_TRUE(me.sigAids.empty());
}

} // namespace
