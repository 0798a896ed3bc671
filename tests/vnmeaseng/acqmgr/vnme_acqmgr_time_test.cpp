// The running chip's heartbeat and time captures against the chip simulator: polls, phase jumps,
// an epoch per heartbeat, the first-fix window, the watchdog, the counters' wraps, the PPS with
// its corrections, and the reference-time and CNTIN captures with their timeouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/engine/MeasEngHarness.h"
#include "vnmeaseng/fakes/LoggedRecord.h"

namespace
{

using VnTest::MeasEngHarness;

const u8 kReg = 0x40;
const u8 kGlobal = 0x6F;
const u8 kChan0 = 0x61; // per-channel commands sent on channel 0
const u8 kIdHeartbeat = 2;
const u8 kIdStatus = 6;
const u8 kIdPpsSetup = 28;
const u8 kIdPpsPeriod = 31;
const u8 kRptHeartbeat = 11;
const u8 kRptCapture = 12;
const u8 kRptCntin = 9;

class Running : public VnTest::EngineTest
{
protected:
    void SetUp() override { logger.enableAll(); }

    // A chip of an RF type (2 unless said) brought up; time stands just after its first
    // epoch-less heartbeat.
    void start(VnChipSim::ChipConfig config = MeasEngHarness::ChipFor(2), u32 rfType = 2)
    {
        h.reset(new MeasEngHarness(host, config));
        h->configure(rfType);
        h->me->TurnAsicOn();
        ASSERT_TRUE(h->runUntilReady(5000));
    }
    f64 ticksPerMs() const { return h->me->AsicCfg().m_dSampleClockHz / 1000.0; }

    std::unique_ptr<MeasEngHarness> h;
};

// ---- Heartbeats ------------------------------------------------------------------------------

TEST_F(Running, StatusPollOnTheFirstHeartbeatAndEverySixth)
{
    VnChipSim::ChipConfig c = MeasEngHarness::ChipFor(2);
    c.status = 0xC5;
    start(c);
    h->runForMs(12500);
    std::vector<u64> polls;
    for (const auto& r : h->framesOf(kReg, kIdStatus))
    {
        polls.push_back(r.chipNs / 1000000u);
    }
    EXPECT_EQ(polls, (std::vector<u64>{1000, 7000, 13000}));
    ASSERT_FALSE(h->pe.pfm.empty());
    EXPECT_EQ(h->pe.pfm.back().chipStatus, 0xC5 & 63);
}

TEST_F(Running, EveryHeartbeatClosesAnEmptyEpoch)
{
    start();
    const size_t before = h->pe.epochs.size();
    h->runForMs(5000);
    ASSERT_EQ(h->pe.epochs.size(), before + 5);
    for (size_t i = before + 1; i < h->pe.epochs.size(); ++i)
    {
        EXPECT_EQ(h->pe.epochs[i] - h->pe.epochs[i - 1], 1000u);
    }
    // The epoch phase lies 100 ms before the heartbeat's.
    EXPECT_EQ(h->pe.epochs.back() % 1000, 900u);
    ASSERT_FALSE(h->pe.sets.empty());
    EXPECT_EQ(h->pe.sets.back().sv[0].svId, 4095);
    EXPECT_EQ(h->pe.pfm.back().reportTime, h->pe.epochs.back());
    // The set goes first, then its performance record.
    const auto& c = h->pe.calls;
    const auto set = std::find(c.rbegin(), c.rend(), "SetSIGMeasuement");
    const auto pfm = std::find(c.rbegin(), c.rend(), "SetPfmData");
    EXPECT_LT(pfm - c.rbegin(), set - c.rbegin());
}

// Each heartbeat writes its time reference ("hb"), each epoch its set ("me") and its close ("gp").
// A tick up to seconds before the heartbeat reference, read on the engine's sample clock as a
// report's tick is, is the chip's own time of that tick's edge: the chip counts at the plan's rate
// to its fraction. Type 2 samples at 73227764.54 Hz; cut to whole Hz it put a tick 3 s back 22 ns
// (7 m) off.
TEST_F(Running, ATickBeforeTheHeartbeatReadsAsTheChipsTimeOfItAtEitherFrontEndsRate)
{
    const f64 kEdgeNs = 1.0;      // the chip's time of an edge is its next whole nanosecond
    const f64 kFractionNs = 0.06; // the heartbeat's fraction is 1/256 tick (0.053 ns), floored
    for (const u32 type : {1u, 2u})
    {
        start(MeasEngHarness::ChipFor(type), type);
        h->runForMs(6000);
        VnMeTimeRef ref;
        h->me->MsmtMgr().GetTimeRef(&ref);
        const f64 fs = h->me->AsicCfg().m_dSampleClockHz;
        const VnChipSim::ChipClock& clock = h->chip.clock();
        ASSERT_LT(clock.ticks(h->chip.nowChipNs()), 1ull << 32); // ref.tick is the whole count
        for (const f64 beforeS : {0.0, 0.4, 3.0, 5.5})
        {
            SCOPED_TRACE(::testing::Message() << "type " << type << ", " << beforeS << " s back");
            const u32 tick = ref.tick - static_cast<u32>(beforeS * fs);
            const f64 read = ref.heartbeatS - static_cast<u32>(ref.tick - tick) / fs;
            const f64 chipS = clock.config().startMs / 1000.0 + clock.tickChipNs(tick) * 1e-9;
            EXPECT_GT(read - chipS, -(kEdgeNs + kFractionNs) * 1e-9);
            EXPECT_LT(read - chipS, 1e-12);
        }
    }
}

TEST_F(Running, HeartbeatAndEpochRecords)
{
    start();
    h->runForMs(2000);
    VnMeTimeRef ref;
    h->me->MsmtMgr().GetTimeRef(&ref);

    auto hb = VnMeTest::lastLoggedRecordOf(host, VN_SLOG_HB);
    ASSERT_NE(hb, nullptr);
    EXPECT_EQ(hb->Version(), 2);
    hb->SkipVersion();
    EXPECT_EQ(static_cast<u32>(hb->GetI32()), ref.tick);
    EXPECT_EQ(hb->GetF64(), ref.heartbeatS);
    EXPECT_EQ(hb->GetF64(), ref.referenceS);
    EXPECT_FALSE(hb->HasReadError());

    auto gp = VnMeTest::lastLoggedRecordOf(host, VN_SLOG_GP);
    ASSERT_NE(gp, nullptr);
    gp->SkipVersion();
    EXPECT_EQ(static_cast<u32>(gp->GetI32()), h->pe.epochs.back());
    EXPECT_EQ(gp->GetU16(), 1000);
    EXPECT_EQ(gp->GetU8(), 1);

    auto me = VnMeTest::lastLoggedRecordOf(host, VN_SLOG_ME);
    ASSERT_NE(me, nullptr);
    me->SkipVersion();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(me->GetI16(), 0);
    }
    EXPECT_EQ(static_cast<u32>(me->GetI32()), h->pe.epochs.back());
    me->GetI16();
    me->GetF32();
    EXPECT_EQ(me->GetU16(), 0xFFFF); // the empty set's terminator, and nothing after it
    EXPECT_EQ(me->Length() - me->ReadPosition(), 8 + 1 + 4 + 4 + 4 + 5 * 8 + 8);
}

TEST_F(Running, PhaseJumpSetsTheHeartbeatPhaseAgain)
{
    start();
    h->runForMs(2000);
    ASSERT_EQ(h->framesOf(kGlobal, kIdHeartbeat).size(), 1u);
    h->chip.jumpHeartbeatPhase(300);
    h->runForMs(3000);
    const auto cmds = h->framesOf(kGlobal, kIdHeartbeat);
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[1].words[0] & 31u, 4u);           // heartbeat on
    EXPECT_EQ((cmds[1].words[0] >> 8) & 0xFFFF, 0u); // back to the epoch's phase
    EXPECT_TRUE(host.logged("<VnMeAcqMgr::ProcessHeartbeat><APPLIED usNewHeartBeatMs="));
    EXPECT_EQ(h->pe.dead, 0u);
}

TEST_F(Running, BackwardsEpochIsReplacedByOneIntervalOn)
{
    start();
    h->runForMs(3000);
    const u32 last = h->pe.epochs.back();
    h->chip.knobs().silentHeartbeats = true;
    // A heartbeat at 0.1 s: just after the count's start its target is the count itself, off
    // the epochs' grid, so it closes nothing, as at a moved phase; the next one is one interval
    // on from the last epoch, never before it.
    h->inject(kGlobal, kRptHeartbeat, {0, 100, 0, 0, 0});
    h->inject(kGlobal, kRptHeartbeat, {0, 1100, 0, 0, 0});
    ASSERT_EQ(h->pe.epochs.back(), last + 1000);
}

// The host moves the epoch phase (as a first fix aligning the epochs with the GPS second does).
// The heartbeat at the old phase sends the chip the new one and closes no epoch: the reports
// made before it are held for the first epoch on the new phase, which its heartbeat closes, so
// every move gives one interval of a period and the move (closing them at the old heartbeat left
// the new phase's first epoch without a report). Later epochs lie a period apart, 100 ms before
// their heartbeat (a period ahead of it every report would be older than the interval and
// dropped).
TEST_F(Running, EpochPhaseMoveHoldsTheReportsForTheFirstEpochOnTheNewPhase)
{
    const struct
    {
        u32 moveMs;     // the new phase, this far after the last epoch's
        u32 firstGapMs; // from the last epoch to the first on the new phase
    } cases[] = {
        {192, 1192},             // past the heartbeat's phase
        {450, 1450},             // as cold starts on the sky made it
        {599, 1599}, {50, 1050}, // before the heartbeat's phase
        {662, 1662},             // back by 338 ms
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.moveMs);
        start();
        h->runForMs(2500);
        ASSERT_EQ(h->pe.epochs.back() % 1000, 900u);
        const u32 last = h->pe.epochs.back();
        const size_t before = h->pe.epochs.size();
        h->me->Set1HzPhaseMs(last + static_cast<f64>(c.moveMs));
        h->runForMs(5000);
        const std::vector<u32> moved(h->pe.epochs.begin() + before, h->pe.epochs.end());
        ASSERT_GE(moved.size(), 4u);
        EXPECT_EQ(moved[0] - last, c.firstGapMs);
        for (size_t i = 1; i < moved.size(); ++i)
        {
            EXPECT_EQ(moved[i], moved[0] + 1000u * i);
        }
        VnMeTimeRef ref;
        h->me->MsmtMgr().GetTimeRef(&ref);
        EXPECT_EQ(h->pe.epochs.back(),
                  static_cast<u32>(std::lround(ref.heartbeatS * 1000.0)) - 100u);
    }
}

TEST_F(Running, FirstFixWindowCountsHeartbeatsOfTheRunningChipOnly)
{
    start(); // one heartbeat in "off", not counted
    h->runForMs(59000);
    EXPECT_TRUE(h->me->AcqMgr().IsFirstFix());
    EXPECT_TRUE(h->me->MsmtMgr().IsFirstFix());
    h->runForMs(1000);
    EXPECT_FALSE(h->me->AcqMgr().IsFirstFix());
    h->runForMs(5000);
    EXPECT_EQ(host.loggedCount("VnMeAcqMgr::IsFirstFix(false)\n"), 1u);
}

TEST_F(Running, WatchdogDeclaresTheChipDeadAfterTenSilentSeconds)
{
    start();
    h->runForMs(20000);
    EXPECT_EQ(h->pe.dead, 0u);
    h->chip.knobs().silentHeartbeats = true;
    const u32 lastHeartbeat = host.timeMs() - host.timeMs() % 1000;
    h->runToMs(lastHeartbeat + 10000);
    EXPECT_EQ(h->pe.dead, 0u);
    h->runToMs(lastHeartbeat + 10001 + 1);
    EXPECT_EQ(h->pe.dead, 1u);
    EXPECT_TRUE(host.stopReasons().empty());
}

TEST_F(Running, EpochsRunOnAcrossTheMillisecondAndTickWraps)
{
    // The millisecond count wraps 20 s in; the tick count (2^32 at 16.4 MHz) every 262 s. 2^32 ms
    // is no whole number of seconds: at the wrap the epoch phase moves with the count, so the
    // epochs stay a second apart in time and 100 ms before their heartbeat, with no new phase
    // sent to the chip.
    start(MeasEngHarness::ChipFor(2, 0xFFFFFFFFu - 20000));
    const size_t first = h->pe.epochs.size();
    h->runForMs(600000);
    ASSERT_GE(h->pe.epochs.size(), first + 600);
    std::vector<u32> regrid;
    for (size_t i = first + 1; i < h->pe.epochs.size(); ++i)
    {
        const u32 step = h->pe.epochs[i] - h->pe.epochs[i - 1];
        if (step != 1000u)
        {
            regrid.push_back(step);
        }
    }
    EXPECT_EQ(regrid, std::vector<u32>{});
    VnMeTimeRef ref;
    h->me->MsmtMgr().GetTimeRef(&ref);
    const u32 heartbeatMs =
        static_cast<u32>(std::fmod(std::round(ref.heartbeatS * 1000.0), 4294967296.0));
    EXPECT_EQ(h->pe.epochs.back(), heartbeatMs - 100u);
    // The chip's heartbeats stay a period apart in time through the wrap: moved with the count,
    // the epoch phase still expects them where they come, and no new phase is sent.
    EXPECT_EQ(h->framesOf(kGlobal, kIdHeartbeat).size(), 1u);
    EXPECT_EQ(h->pe.dead, 0u);
}

// Epochs, PPS captures and measurement times with the count at power-on placed about the wrap.
// The epochs step by one second of time, the PPS, aided on the epoch phase, captures once a
// second on that phase and is never re-phased, and the clock model's time stays on the count.
TEST_F(Running, EpochsAndPpsOnBothSidesOfTheWrap)
{
    const struct
    {
        const char* name;
        u32 startMs; // the count at power-on; the wrap comes 8 s later for "just before"
    } cases[] = {
        {"just before", 0xFFFFFFFFu - 8000u}, {"at", 0xFFFFFFFFu - 2500u},        {"just after", 0},
        {"a heartbeat after", 1000},          {"24 days after", 24u * 86400000u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.clearLog();
        start(MeasEngHarness::ChipFor(2, c.startMs));
        h->runForMs(1500);
        ASSERT_FALSE(h->pe.epochs.empty());
        const u32 aided = h->pe.epochs.back(); // as a fix of the last epoch aids it
        h->me->SetPps(1, aided, 1000.0);
        const size_t firstEpoch = h->pe.epochs.size();
        h->runForMs(12000);
        ASSERT_GE(h->pe.epochs.size(), firstEpoch + 11);
        for (size_t i = firstEpoch; i < h->pe.epochs.size(); ++i)
        {
            EXPECT_EQ(h->pe.epochs[i] - h->pe.epochs[i - 1], 1000u) << h->pe.epochs[i];
        }
        ASSERT_GE(h->pe.pps.size(), 8u);
        for (size_t i = 0; i < h->pe.pps.size(); ++i)
        {
            // On the aided phase, a second after the last. A capture a tick before the phase's
            // millisecond reads as the one before it: -1 ms from the phase, not 999.
            const i32 sinceAided = static_cast<i32>(h->pe.pps[i] - aided);
            EXPECT_NEAR((sinceAided % 1000 + 1500) % 1000 - 500, 0, 1) << h->pe.pps[i];
            if (i > 0)
            {
                EXPECT_NEAR(static_cast<i32>(h->pe.pps[i] - h->pe.pps[i - 1]), 1000, 1);
            }
        }
        // Re-phased once, when the PPS was turned on.
        EXPECT_EQ(h->framesOf(kReg, kIdPpsSetup).size(), 2u);
        EXPECT_EQ(static_cast<u32>(h->me->MsmtMgr().CurrentTimeMs()) - h->pe.epochs.back(), 100u);
        EXPECT_EQ(h->pe.dead, 0u);
    }
}

// ---- PPS -------------------------------------------------------------------------------------

class Pps : public Running
{
protected:
    // PPS on, aided at the heartbeat phase with a 1000-ms period.
    void startPps(i32 lateMs)
    {
        start();
        h->chip.knobs().ppsLateMs = lateMs;
        h->runForMs(1500);
        h->me->SetPps(1, 2000.0, 1000.0);
        h->flush();
    }
    std::vector<VnChipSim::Received> periodCmds(size_t words) const
    {
        std::vector<VnChipSim::Received> out;
        for (const auto& r : h->framesOf(kChan0, kIdPpsPeriod))
        {
            if (r.words.size() == words)
            {
                out.push_back(r);
            }
        }
        return out;
    }
};

TEST_F(Pps, RephaseStopsSetsThePeriodAndStartsThreePeriodsOn)
{
    startPps(0);
    const auto setups = h->framesOf(kReg, kIdPpsSetup);
    ASSERT_EQ(setups.size(), 2u);
    EXPECT_EQ(setups[0].words, (std::vector<u32>{0, 0xFF00}));
    EXPECT_EQ(setups[1].words[1], 0xFF01u);
    const auto period = periodCmds(1);
    ASSERT_EQ(period.size(), 1u);
    EXPECT_EQ(period[0].words[0], static_cast<u32>(std::floor(1000.0 * ticksPerMs() + 0.5)));
    // Three periods after the aided edge nearest to now (the heartbeat at 2 s).
    EXPECT_DOUBLE_EQ(h->me->AcqMgr().GetLastPpsMs(), 5000.0);

    h->runForMs(6000);
    ASSERT_GE(h->pe.pps.size(), 3u);
    for (const u32 t : h->pe.pps)
    {
        EXPECT_NEAR(std::remainder(t, 1000.0), 0.0, 1.0) << t; // on the aided phase
    }
    for (const auto& adj : periodCmds(2))
    {
        // Only the tick rounding of the start is left to correct.
        EXPECT_LE(std::abs(static_cast<i32>(adj.words[0])), 2) << static_cast<i32>(adj.words[0]);
    }
}

struct LateCase
{
    i32 lateMs;
    f64 stepMs; // the correction applied at the first capture
};

class PpsLate : public Pps, public ::testing::WithParamInterface<LateCase>
{
};

TEST_P(PpsLate, ClampedCorrectionThenThreeCapturesWithout)
{
    startPps(GetParam().lateMs);
    h->runForMs(3000); // the first capture, at 5 s
    ASSERT_EQ(h->pe.pps.size(), 1u);
    auto adj = periodCmds(2);
    ASSERT_EQ(adj.size(), 1u);
    const i32 expected = static_cast<i32>(std::floor(0.5 - ticksPerMs() * GetParam().stepMs));
    EXPECT_EQ(static_cast<i32>(adj[0].words[0]), expected);
    h->runForMs(3000); // three more captures
    EXPECT_EQ(h->pe.pps.size(), 4u);
    EXPECT_EQ(periodCmds(2).size(), 1u);
    h->runForMs(1000); // the fifth corrects again
    EXPECT_EQ(periodCmds(2).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Late, PpsLate,
                         ::testing::Values(LateCase{250, 100.0}, LateCase{-250, -100.0}));

TEST_F(Pps, AidingOnTheRunningEdgeLocksOnce)
{
    startPps(0);
    EXPECT_TRUE(host.logged("<VnMeAcqMgr::SetPpsAiding><GPS NOT LOCKED><dRes =2000.000000>\n"));
    const f64 edge = h->me->AcqMgr().GetLastPpsMs();
    h->me->SetPps(1, edge + 0.5, 1000.0);
    EXPECT_TRUE(h->me->AcqMgr().IsPpsLocked());
    EXPECT_EQ(host.loggedCount("<GPS LOCKED>"), 1u);
    h->me->SetPps(1, edge + 0.5, 1000.0);
    EXPECT_EQ(host.loggedCount("<GPS LOCKED>"), 1u);
    EXPECT_EQ(host.loggedCount("<GPS NOT LOCKED>"), 2u);
}

TEST_F(Pps, ShortPeriodSendsNothingAndDisableStops)
{
    start();
    h->me->SetPps(1, 2000.0, 50.0);
    h->flush();
    EXPECT_TRUE(h->framesOf(kReg, kIdPpsSetup).empty());
    EXPECT_EQ(h->me->AcqMgr().GetPpsPeriodMs(), 0.0);

    h->me->SetPps(1, 2000.0, 1000.0);
    h->me->SetPps(0, 0.0, 0.0);
    h->flush();
    EXPECT_TRUE(host.logged("VnMeasEng::Disabling Pps\n"));
    const auto setups = h->framesOf(kReg, kIdPpsSetup);
    ASSERT_EQ(setups.size(), 3u);
    EXPECT_EQ(setups.back().words, (std::vector<u32>{0, 0xFF00}));
    EXPECT_EQ(h->me->AcqMgr().GetPpsPeriodMs(), 0.0);
    const size_t captures = h->pe.pps.size();
    h->runForMs(5000);
    EXPECT_EQ(h->pe.pps.size(), captures);
}

// Edges before the last PPS time count whole periods back: a capture of an edge already on its way
// when the PPS was re-phased three periods on, and aiding ahead of the running PPS. The PPS runs
// on once a second, re-phased at most once (a count taken as 16 bits put the last PPS time some
// 65,000 periods ahead, and the PPS was re-phased at every heartbeat from then on).
TEST_F(Pps, EdgesBeforeTheLastPpsTimeCountPeriodsBack)
{
    const struct
    {
        const char* name;
        bool capture;  // a capture 10 ms before the heartbeat; else aiding 10 s ahead
        f64 lastPpsMs; // the last PPS time right after it
    } cases[] = {
        {"capture in flight", true, 2000.0},
        {"aiding ahead", false, 12000.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startPps(0);
        ASSERT_DOUBLE_EQ(h->me->AcqMgr().GetLastPpsMs(), 5000.0);
        VnMeTimeRef ref;
        h->me->MsmtMgr().GetTimeRef(&ref);
        if (c.capture)
        {
            const u32 back = static_cast<u32>(10.0 * ticksPerMs());
            h->inject(kReg, kIdPpsSetup, {ref.tick - back - 1u, 1});
        }
        else
        {
            h->me->SetPps(1, 12000.0, 1000.0);
        }
        EXPECT_NEAR(h->me->AcqMgr().GetLastPpsMs(), c.lastPpsMs, 1.0);
        const size_t setups = h->framesOf(kReg, kIdPpsSetup).size();
        const size_t captures = h->pe.pps.size();
        h->runForMs(8000);
        EXPECT_LE(h->framesOf(kReg, kIdPpsSetup).size(), setups + 2);
        EXPECT_LT(std::fabs(h->me->AcqMgr().GetLastPpsMs() - 1000.0 * ref.heartbeatS), 12000.0);
        ASSERT_GE(h->pe.pps.size(), captures + 4);
        // A second apart, give or take the correction of the capture's 10 ms.
        for (size_t i = captures + 1; i < h->pe.pps.size(); ++i)
        {
            EXPECT_NEAR(static_cast<i32>(h->pe.pps[i] - h->pe.pps[i - 1]), 1000, 15);
        }
    }
}

TEST_F(Pps, CaptureAcrossTheTickWrapLandsNearTheReference)
{
    start();
    h->runForMs(1500);
    VnMeTimeRef ref;
    h->me->MsmtMgr().GetTimeRef(&ref);
    // A capture 100 ms after the heartbeat whose tick count wrapped in between.
    const u32 tick = ref.tick + static_cast<u32>(100.0 * ticksPerMs()) - 1;
    h->me->SetPps(1, 2000.0, 1000.0);
    h->inject(kReg, kIdPpsSetup, {tick, 1});
    ASSERT_FALSE(h->pe.pps.empty());
    EXPECT_NEAR(static_cast<f64>(h->pe.pps.back()), ref.heartbeatS * 1000.0 + 100.0, 1.0);

    h->me->SetPps(0, 0.0, 0.0);
    h->inject(kGlobal, kRptHeartbeat,
              {0xFFFFFF00u, static_cast<u32>(ref.heartbeatS * 1000) + 1000, 0, 0, 0});
    h->inject(kReg, kIdPpsSetup, {0x00001000u, 2});
    ASSERT_GE(h->pe.pps.size(), 2u);
    const f64 expected = (ref.heartbeatS + 1.0) * 1000.0 + (0x1000 + 0x100 + 1) / ticksPerMs();
    EXPECT_NEAR(static_cast<f64>(h->pe.pps.back()), expected, 1.0);
}

// ---- Reference time and CNTIN ---------------------------------------------------------------

TEST_F(Running, ReferenceTimeCaptureAndItsTimeout)
{
    start();
    ASSERT_TRUE(h->me->MeasureRefTime());
    h->runForMs(1);
    ASSERT_EQ(h->pe.refTimes.size(), 1u);
    EXPECT_EQ(h->pe.refTimes[0].valid, 1);
    EXPECT_NEAR(h->pe.refTimes[0].time, host.timeMs(), 2.0);
    EXPECT_NEAR(h->pe.refTimes[0].rate, host.timeMs() / 1000.0, 0.01);

    h->chip.line().silent = true;
    h->chip.knobs().silentHeartbeats = false;
    h->me->MeasureRefTime();
    h->runForMs(4000);
    EXPECT_EQ(h->pe.refTimes.size(), 1u);
    h->runForMs(2);
    ASSERT_EQ(h->pe.refTimes.size(), 2u);
    EXPECT_EQ(h->pe.refTimes[1].time, 0u);
    EXPECT_EQ(h->pe.refTimes[1].valid, 0);
}

TEST_F(Running, RejectedCaptureLeavesTheTimeoutArmed)
{
    start();
    h->chip.line().silent = true;
    h->me->MeasureRefTime();
    h->runForMs(1);
    h->inject(kReg, kRptCapture, {1u << 3, 0, 1000, 1u << 31, 100}); // a reserved bit
    EXPECT_TRUE(h->pe.refTimes.empty());
    h->inject(kReg, kRptCapture, {0, 0}); // short
    EXPECT_TRUE(h->pe.refTimes.empty());
    h->runForMs(4001);
    ASSERT_EQ(h->pe.refTimes.size(), 1u);
    EXPECT_EQ(h->pe.refTimes[0].valid, 0);
}

TEST_F(Running, SyncInCaptureIsNotAReferenceTime)
{
    start();
    h->inject(kReg, kRptCapture, {0, 0, 5000, 0, 100});
    EXPECT_TRUE(host.logged("Got SyncinCapture @ "));
    EXPECT_TRUE(h->pe.refTimes.empty());
}

TEST_F(Running, CntinMeasuresTheOscillatorAgainstTheInput)
{
    VnChipSim::ChipConfig c = MeasEngHarness::ChipFor(2);
    c.clock.oscillatorPpb = 2000;
    start(c);
    ASSERT_TRUE(h->me->MeasureCNTIN(1));
    h->runForMs(1500);
    ASSERT_EQ(h->pe.cntins.size(), 1u);
    EXPECT_EQ(h->pe.cntins[0].status, 1u);
    EXPECT_NEAR(h->pe.cntins[0].offset, 2e-6, 2e-7);
    EXPECT_EQ(h->pe.cntins[0].uncertainty, 100.0); // the calibration, ppb

    h->chip.line().silent = true;
    h->me->MeasureCNTIN(1);
    h->runForMs(100);
    h->inject(kReg, kRptCntin, {0, 0, 12345}); // a zero count: dropped
    h->runForMs(4000);
    ASSERT_EQ(h->pe.cntins.size(), 2u);
    EXPECT_EQ(h->pe.cntins[1].status, 3u);
    EXPECT_EQ(h->pe.cntins[1].offset, 0.0);
}

} // namespace
