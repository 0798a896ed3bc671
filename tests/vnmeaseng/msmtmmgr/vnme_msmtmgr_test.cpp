// The measurement manager inside a measurement engine: reports merged into satellite states,
// entries propagated to a target time, epochs closed into the position engine's set, navigation
// bits to the frame managers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <string>

#include "support/engine/MeasEngHarness.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/fakes/LoggedRecord.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace
{

// Lets the unique_ptr destroy the engine through DestroyMeasEng with the same host callbacks it
// was created with, so a reset() tears the whole engine down.
struct EngineDeleter
{
    VnCallBacks* host;
    void operator()(VnMeasEng* me) const { DestroyMeasEng(me, host); }
};

// Each test gets a fresh measurement engine over an event pump, a recording position engine and
// the fake host, and reaches the measurement manager through mgr(). Members are initialised in
// declaration order, so pump and pe exist before me is built from their addresses; moving me above
// them would hand the engine pointers to unconstructed objects.
class MsmtMgr : public VnTest::EngineTest
{
protected:
    MsmtMgr() : me(AsMeasEng(CreateMeasEng(&pump, &pe, &host)), EngineDeleter{&host}) {}
    // The log is cleared after creation, so whatever the engine logged while starting up cannot
    // satisfy a later host.logged check.
    void SetUp() override
    {
        logger.enableAll();
        ASSERT_NE(me, nullptr);
        host.clearLog();
    }

    // Each call reads the manager from the engine me currently holds, so after me.reset(...) it
    // reaches the new engine's manager.
    VnMeMsmtMgr& mgr() { return me->MsmtMgr(); }

    // A tracking report with a code peak at the time tag.
    static VnMeSigMeas Peak(u8 id, f64 timeS, u32 extra = 0)
    {
        VnMeSigMeas r;
        VnMeMsmtMgr::InitSigMeas(&r, id);
        r.channel = 3;
        r.flags = VNME_SIG_TMT | VNME_SIG_PK | VNME_SIG_DOP | VNME_SIG_SS | extra;
        r.timeTag = timeS;
        r.strength = -140.0f;
        r.doppler = 1e-6;
        r.dopplerUnc = 2e-9;
        r.peakOffset = 1e-4f;
        r.peakOffsetUnc = 1e-7f;
        r.epochCount = 1000;
        return r;
    }

    VnEventPump pump;
    VnTest::RecordingPe pe;
    std::unique_ptr<VnMeasEng, EngineDeleter> me;
};

// InitSigMeas clears flags, group, kind and the time tag, and sets every uncertainty to the
// largest value of its type; the channel written beforehand (7) must survive.
TEST_F(MsmtMgr, InitSigMeasLeavesOnlyTheChannelAlone)
{
    VnMeSigMeas r;
    r.channel = 7;
    r.flags = 0xFFFF;
    VnMeMsmtMgr::InitSigMeas(&r, 12);
    EXPECT_EQ(r.svId, 12);
    EXPECT_EQ(r.channel, 7);
    EXPECT_EQ(r.group, 0);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(r.dopplerUnc, DBL_MAX);
    EXPECT_EQ(r.carrierPhaseUnc, FLT_MAX);
    EXPECT_EQ(r.peakOffsetUnc, FLT_MAX);
    EXPECT_EQ(r.timeTag, 0.0);
    EXPECT_EQ(r.kind, 0u);
}

// One report merged over a state built by a first report with every field.
struct MergeCase
{
    const char* name;
    u32 secondFlags; // flags of the second report (TMT always)
    u32 wantSet;     // flags the state must carry
    u32 wantClear;   // flags it must not carry
    f64 wantDopplerUnc;
    f32 wantStrength;
};

// Each row merges a second report at 11 s over a first one at 10 s that carried every field, with
// carrier phase 42. Without PK the state keeps the first report's flags, uncertainty 2e-9 and
// strength -140. With PK but no SS the strength stays -140 while the Doppler uncertainty becomes
// 3e-9 and EP and CP drop. With PK but no DOP the old uncertainty grows by 5 percent (2e-9 to
// 2.1e-9). Detail, kind and group membership are taken in every row.
TEST_F(MsmtMgr, MergeRulesKeepOrDropEachField)
{
    const u32 all = VNME_SIG_SS | VNME_SIG_DOP | VNME_SIG_CP | VNME_SIG_EP;
    const MergeCase cases[] = {
        {"no peak: only id, group, detail, kind", VNME_SIG_SS, all | VNME_SIG_PK, 0, 2e-9, -140.0f},
        {"peak without SS keeps the strength", VNME_SIG_PK | VNME_SIG_DOP,
         VNME_SIG_SS | VNME_SIG_DOP, VNME_SIG_EP | VNME_SIG_CP, 3e-9, -140.0f},
        {"no Doppler grows its uncertainty", VNME_SIG_PK | VNME_SIG_SS, VNME_SIG_DOP | VNME_SIG_SS,
         VNME_SIG_CP, 2e-9 * 1.05, -130.0f},
        {"everything again", VNME_SIG_PK | all, all, 0, 3e-9, -130.0f},
    };
    for (const MergeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnMeSigMeas first = Peak(5, 10.0, VNME_SIG_CP | VNME_SIG_EP);
        first.carrierPhase = 42.0;
        mgr().AddSigMeas(first);
        VnMeSigMeas second = Peak(5, 11.0);
        second.flags = VNME_SIG_TMT | c.secondFlags;
        second.dopplerUnc = 3e-9;
        second.strength = -130.0f;
        second.detail = 9;
        second.group = 2;
        second.kind = 4;
        mgr().AddSigMeas(second);
        const VnMeSvState* s = mgr().GetSvState(5, 1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->meas.flags & c.wantSet, c.wantSet);
        EXPECT_EQ(s->meas.flags & c.wantClear, 0u);
        EXPECT_DOUBLE_EQ(s->meas.dopplerUnc, c.wantDopplerUnc);
        EXPECT_EQ(s->meas.strength, c.wantStrength);
        EXPECT_EQ(s->meas.detail, 9u);
        EXPECT_EQ(s->meas.kind, 4u);
        EXPECT_TRUE(mgr().GroupSet().IsMember(5));
        // A peak report without CP resets the carrier phase rather than keeping the first report's
        // 42.
        if (!(c.secondFlags & VNME_SIG_CP) && (c.secondFlags & VNME_SIG_PK))
        {
            EXPECT_EQ(s->meas.carrierPhase, 0.0);
            EXPECT_EQ(s->meas.carrierPhaseUnc, FLT_MAX);
        }
        // Closing an epoch between rows empties the pending and group sets before the next row's
        // reports.
        me->MsmtMgr().MsmtsComplete(20000, 1000, 0);
    }
}

// The first report's time tag 100.2 s records bit-lock second 100. At 280.0 s the report claims BL
// and NAV but not BM, yet all three stay set because 280 − 100 is still 180 s. A report claiming
// no BL clears them. After a new bit-lock second 281, a BL claim at 461.5 s is 180.5 s later, so
// everything is cleared.
TEST_F(MsmtMgr, BitLockIsKeptUpTo180SecondsWhileTheReportClaimsIt)
{
    const u32 bm = VNME_SIG_BM | VNME_SIG_BL | VNME_SIG_NAV;
    mgr().AddSigMeas(Peak(7, 100.2, bm));
    const VnMeSvState* s = mgr().GetSvState(7, 1);
    EXPECT_EQ(s->lastBitLockS, 100u);
    mgr().AddSigMeas(Peak(7, 280.0, VNME_SIG_BL | VNME_SIG_NAV));
    EXPECT_EQ(s->meas.flags & bm, bm) << "180 s after the bit-lock second";
    mgr().AddSigMeas(Peak(7, 280.5)); // no BL claimed
    EXPECT_EQ(s->meas.flags & bm, 0u);
    mgr().AddSigMeas(Peak(7, 281.0, bm));
    mgr().AddSigMeas(Peak(7, 461.5, VNME_SIG_BL));
    EXPECT_EQ(s->meas.flags & bm, 0u) << "more than 180 s";
}

// AddAltScanMeas marks the caller's report with ALT and stores it in the one alternate-scan state.
// It creates no satellite state, adds nothing to the pending set and leaves the clock measurements
// untouched. GetSigMeas reads that state only when its last argument is 1.
TEST_F(MsmtMgr, AlternateScanGoesToItsOwnStateNotThePendingSet)
{
    VnMeSigMeas r = Peak(9, 50.0);
    mgr().AddAltScanMeas(&r);
    EXPECT_TRUE(r.flags & VNME_SIG_ALT);
    EXPECT_EQ(mgr().AltScanState().svId, 9);
    EXPECT_EQ(mgr().GetSvState(9, 1), nullptr);
    EXPECT_TRUE(mgr().PendingSet().IsEmpty());
    EXPECT_EQ(mgr().ClkMeas().latestS, 0.0);
    EXPECT_TRUE(mgr().GetSigMeas(9, 50000, 0, 1)->flags & VN_MEAS_CL);
    EXPECT_FALSE(mgr().GetSigMeas(9, 50000, 0, 0)->flags & VN_MEAS_CL);
}

// Fifteen states is the limit. Id 4's time tag of 1 s is the oldest, so id 20 evicts it. The
// search count stays at 15 because one searching state left and another entered. Id 4 returning
// needs a slot again and comes back with a fresh frame search and no bit-lock second.
TEST_F(MsmtMgr, SixteenthSatelliteEvictsTheOldestAndItsFrameStateStartsOver)
{
    for (u8 id = 1; id <= 15; ++id)
    {
        mgr().AddSigMeas(Peak(id, id == 4 ? 1.0 : 10.0 + id));
    }
    EXPECT_EQ(mgr().StateCount(), 15);
    EXPECT_EQ(mgr().FrameMgr().SatellitesInSearch(), 15);
    mgr().AddSigMeas(Peak(20, 30.0));
    EXPECT_EQ(mgr().StateCount(), 15);
    EXPECT_EQ(mgr().GetSvState(4, 1), nullptr);
    EXPECT_TRUE(mgr().PendingSet().IsMember(4)) << "pending until the epoch closes";
    EXPECT_EQ(mgr().FrameMgr().SatellitesInSearch(), 15);
    mgr().AddSigMeas(Peak(4, 40.0));
    const VnMeSvState* back = mgr().GetSvState(4, 1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->frame.svId, 4);
    EXPECT_EQ(back->frame.state, VnMeFrameMgr::kSearch);
    EXPECT_EQ(back->lastBitLockS, VnMeSvState::kNoBitLock);
    EXPECT_EQ(mgr().FrameMgr().SatellitesInSearch(), 15);
}

// ---- GetSigMeas ------------------------------------------------------------------------------

TEST_F(MsmtMgr, NoStateOrNoTimeTagGivesTheResetEntry)
{
    // Without PK the report merges no time tag, so state 3 exists but has nothing to propagate. Id
    // 4 has no state at all. Both give the reset entry, which carries only the id.
    VnMeSigMeas r = Peak(3, 1.0);
    r.flags = VNME_SIG_SS; // no peak: no time tag merged
    mgr().AddSigMeas(r);
    for (u16 id : {u16(3), u16(4)})
    {
        const VnMeasSv& e = *mgr().GetSigMeas(id, 2000, 1, 0);
        EXPECT_EQ(e.svId, id);
        EXPECT_EQ(e.flags, 0u);
        EXPECT_EQ(e.rxTimeUnc, DBL_MAX);
        EXPECT_EQ(e.dopplerUnc, DBL_MAX);
    }
}

// Time tag 10 s plus zero peak offset, target 10600 ms: 0.6 s forward. The Doppler uncertainty
// grows by 6e-10 per second. The receive time gains 0.6 × 2e-9 from the Doppler uncertainty plus a
// motion term, and the epoch count moves 1000 to 1600. The receive time is the interval divided by
// (1 − Doppler).
TEST_F(MsmtMgr, PropagationFlagsCarrierPhaseAndEpochCount)
{
    VnMeSigMeas r = Peak(6, 10.0, VNME_SIG_EP);
    r.peakOffset = 0.0f;
    mgr().AddSigMeas(r);
    const VnMeasSv& e = *mgr().GetSigMeas(6, 10600, 1, 0);
    EXPECT_TRUE(e.flags & VN_MEAS_DLY);
    EXPECT_TRUE(e.flags & VN_MEAS_CSP);
    EXPECT_EQ(e.propagation, 599) << "0.6 s counted towards zero from a binary fraction";
    EXPECT_NEAR(e.carrierPhase, -1e-6 * 299792448.0 * 0.6, 1e-6);
    // Held that long, it also covers what a walking receiver can do meanwhile (0.3 m/s^2).
    const f64 c = 299792458.0;
    EXPECT_NEAR(e.dopplerUnc, 2e-9 + 0.6 * static_cast<f64>(6e-10f) + 0.6 * 0.3 / c, 1e-18);
    EXPECT_NEAR(e.rxTimeUnc, static_cast<f64>(1e-7f) + 0.6 * 2e-9 + 0.5 * 0.3 * 0.36 / c, 1e-18);
    EXPECT_EQ(e.epochCount, 1000u + 600u);
    EXPECT_NEAR(e.rxTime, 0.6 / (1 - 1e-6), 1e-12);

    // 400 ms forward is short enough for no DLY flag and no motion term in the Doppler
    // uncertainty.
    const VnMeasSv& f = *mgr().GetSigMeas(6, 10400, 1, 0);
    EXPECT_FALSE(f.flags & VN_MEAS_DLY);
    EXPECT_EQ(f.propagation, 400);
    EXPECT_NEAR(f.dopplerUnc, 2e-9 + 0.4 * static_cast<f64>(6e-10f), 1e-18) << "fresh: no motion";

    // Propagating 250 ms backwards makes the receive time negative, so it is wrapped into [0, 20
    // ms) by taking the positive remainder; the epoch count moves 1000 to 750.
    const VnMeasSv& back = *mgr().GetSigMeas(6, 9750, 1, 0);
    EXPECT_EQ(back.propagation, -250);
    const f64 rx = -0.25 / (1 - 1e-6);
    EXPECT_NEAR(back.rxTime, std::fmod(rx, 0.02) + 0.02, 1e-12) << "positive remainder of 20 ms";
    EXPECT_GE(back.rxTime, 0.0);
    EXPECT_EQ(back.epochCount, 750u);
}

// The peak lies peakOffset after 10000 ms, and the epoch count moves by the rounded difference to
// the target. Example: 10001 − 10000.4996 = +0.5004 ms rounds to +1, giving 1001. At target 10000
// it is −0.4996 ms, which rounds to 0. A 0.5004 ms offset gives −0.5004 ms, which rounds to −1,
// giving 999. The Doppler is zero so no scaling interferes.
TEST_F(MsmtMgr, EpochCountRoundsHalfAwayFromZero)
{
    struct
    {
        f32 peakOffset; // s after the 10 s time tag
        u32 targetMs;
        u32 want;
    } cases[] = {
        {0.0004996f, 10001, 1001}, // +0.5004 ms
        {0.0004996f, 10000, 1000}, // -0.4996 ms
        {0.0005004f, 10000, 999},  // -0.5004 ms: away from zero
    };
    for (const auto& c : cases)
    {
        VnMeSigMeas r = Peak(6, 10.0, VNME_SIG_EP);
        r.peakOffset = c.peakOffset;
        r.doppler = 0.0;
        mgr().AddSigMeas(r);
        EXPECT_EQ(mgr().GetSigMeas(6, c.targetMs, 0, 0)->epochCount, c.want) << c.peakOffset;
    }
}

// A chip-decoded edge (BM and BL, no NAV) gives VN_MEAS_BL only when the third argument is 0. It
// lasts until 180 s after bit-lock second 100: 280999 ms still has it, 281000 ms does not.
// IsNavBitLocked needs a report with NAV as well.
TEST_F(MsmtMgr, BitLockNeedsNavigationBitsAndExpires)
{
    mgr().AddSigMeas(Peak(8, 100.0, VNME_SIG_BM | VNME_SIG_BL)); // chip-decoded
    EXPECT_FALSE(mgr().GetSigMeas(8, 100000, 1, 0)->flags & VN_MEAS_BL);
    EXPECT_TRUE(mgr().GetSigMeas(8, 100000, 0, 0)->flags & VN_MEAS_BL);
    EXPECT_TRUE(mgr().GetSigMeas(8, 280999, 0, 0)->flags & VN_MEAS_BL);
    EXPECT_FALSE(mgr().GetSigMeas(8, 281000, 0, 0)->flags & VN_MEAS_BL);
    EXPECT_FALSE(mgr().IsNavBitLocked(8));
    mgr().AddSigMeas(Peak(8, 101.0, VNME_SIG_BM | VNME_SIG_BL | VNME_SIG_NAV));
    EXPECT_TRUE(mgr().IsNavBitLocked(8));
}

// The frame is forced to lock with its subframe boundary at 400 ms and count 100, that is 100 × 6
// s = 600 s. With bit lock the receive time is the count's seconds plus the entry's epoch count
// past the boundary: 600 + (1250 − 400)/1000 = 600.85 s.
TEST_F(MsmtMgr, FrameLockGivesTheTimeOfWeekAndSubframeTimeLockNearAVerifiedSubframe)
{
    VnMeSigMeas r = Peak(5, 10.0, VNME_SIG_EP);
    r.peakOffset = 0.0f;
    r.doppler = 0.0;
    mgr().AddSigMeas(r);
    VnMeSvState* s = mgr().GetSvState(5, 1);
    mgr().FrameMgr().SetState(&s->frame, VnMeFrameMgr::kLock);
    s->frame.boundaryMs = 400;
    s->frame.towCount = 100; // 600 s
    s->frame.verifiedMs = 400;
    s->frame.verified = 1;
    // Without bit lock the frame's grid is not the signal's: no frame lock, only the time within
    // the bit.
    const VnMeasSv& loose = *mgr().GetSigMeas(5, 10250, 1, 0);
    EXPECT_EQ(loose.flags & (VN_MEAS_BL | VN_MEAS_FL | VN_MEAS_STL), 0u);
    EXPECT_NEAR(loose.rxTime, 0.25, 1e-9);
    r.flags |= VNME_SIG_BM | VNME_SIG_BL | VNME_SIG_NAV;
    mgr().AddSigMeas(r);
    // STL appears only in the row with verified set and verifiedMs equal to the boundary, 400.
    struct
    {
        u8 verified;
        u32 verifiedMs;
        u32 want;
    } cases[] = {
        {0, 400, VN_MEAS_FL},
        {1, 400, VN_MEAS_FL | VN_MEAS_STL},
        {1, 1000, VN_MEAS_FL}, // the verified subframe is the entry's own epoch count
        {1, 7000, VN_MEAS_FL}, // 6 s away
    };
    for (const auto& c : cases)
    {
        s->frame.verified = c.verified;
        s->frame.verifiedMs = c.verifiedMs;
        const VnMeasSv& e = *mgr().GetSigMeas(5, 10250, 1, 0);
        EXPECT_EQ(e.flags & (VN_MEAS_BL | VN_MEAS_FL | VN_MEAS_STL), VN_MEAS_BL | c.want)
            << c.verifiedMs;
        EXPECT_EQ(e.epochCount, 1250u);
        EXPECT_NEAR(e.rxTime, 600.0 + 0.6 + 0.25, 1e-9);
    }
    // With last argument 1 the entry comes from the alternate-scan state, which carries no frame
    // lock.
    EXPECT_FALSE(mgr().GetSigMeas(5, 10250, 1, 1)->flags & VN_MEAS_FL) << "not for a scan";
    // Undoes the forced lock through the frame manager, which the search count follows.
    mgr().FrameMgr().SetState(&s->frame, VnMeFrameMgr::kSearch);
}

// ---- AddAltScanMeas --------------------------------------------------------------------------

TEST_F(MsmtMgr, AlternateScanFarStrongerThanALongTrackedSignalAsksForReacquisition)
{
    // Every aiding slot is marked unused except the first, which gives satellite 9 a Doppler at
    // 50000 ms.
    VnMeSatAiding aiding{};
    aiding.timeStamp = 50000;
    for (VnMeAidSv& e : aiding.sv)
    {
        e.svId = VnMeAidSv::kUnused;
    }
    aiding.sv[0].svId = 9;
    aiding.sv[0].doppler = 1.2e-6;
    aiding.sv[0].dopplerUnc = 1e-8;
    me->AidTm().SetAiding(&aiding);

    VnMeSigMeas tracked = Peak(9, 49.9, VNME_SIG_EP);
    tracked.strength = -150.0f;
    tracked.epochCount = 1950; // more than 2000 ms at the scan's time
    mgr().AddSigMeas(tracked);

    // The scan at −139.5 is 10.5 dB above the −150 tracked signal and asks for reacquisition; the
    // next scan, 9.5 dB above, does not.
    VnMeSigMeas scan = Peak(9, 50.0);
    scan.strength = -139.5f;
    mgr().AddAltScanMeas(&scan);
    EXPECT_TRUE(mgr().ReacqSet().IsMember(9));
    EXPECT_TRUE(host.logged("<AltScan><SV9,TM50000><SS:alt=-139,sig=-150><REACQ SIGNAL>"));

    mgr().ReacqSet().Clear();
    scan = Peak(9, 50.5);
    scan.strength = -140.5f; // 9.5 dB
    mgr().AddAltScanMeas(&scan);
    EXPECT_FALSE(mgr().ReacqSet().IsMember(9));
}

// The reference clock gets a confident offset of 0.3 ppm. Aiding gives satellite 9 a Doppler of
// 2.3e-6 against the scan's 1e-6, which implies 1.3 ppm, 1 ppm from the model. Only a scan with a
// Doppler reaches the model, and the log shows INPUTrst.
TEST_F(MsmtMgr, AlternateScanOffsetReachesTheClockModelOnlyWithADoppler)
{
    me->SetRefClockParams(16367667, 2000, 500);
    me->SetOscOffsAiding(50000, 300e-9, 5e-9); // a confident model at 0.3 ppm
    VnMeSatAiding aiding{};
    aiding.timeStamp = 50000;
    for (VnMeAidSv& e : aiding.sv)
    {
        e.svId = VnMeAidSv::kUnused;
    }
    aiding.sv[0].svId = 9;
    aiding.sv[0].doppler = 2.3e-6; // the scan's 1 ppm says 1.3 ppm: 1 ppm off the model
    me->AidTm().SetAiding(&aiding);

    VnMeSigMeas scan = Peak(9, 50.0);
    scan.flags = VNME_SIG_SS; // no peak: no Doppler for the model
    mgr().AddAltScanMeas(&scan);
    EXPECT_FALSE(host.logged("INPUTrst"));
    scan = Peak(9, 50.0);
    mgr().AddAltScanMeas(&scan);
    EXPECT_TRUE(host.logged("INPUTrst"));
}

// ---- MsmtsComplete ---------------------------------------------------------------------------

TEST_F(MsmtMgr, EmptyEpochHandsAnEmptySetAndThePerformanceRecord)
{
    // An epoch with nothing reported still hands the position engine a set, holding only the end
    // marker, and one performance record stamped with the target time.
    mgr().MsmtsComplete(5000, 1000, 1);
    ASSERT_EQ(pe.sets.size(), 1u);
    EXPECT_EQ(pe.sets[0].time, 5000u);
    EXPECT_EQ(pe.sets[0].sv[0].svId, VnMeasSv::kEndId);
    ASSERT_EQ(pe.pfm.size(), 1u);
    EXPECT_EQ(pe.pfm[0].reportTime, 5000u);
    EXPECT_TRUE(host.logged("<MsmtsComplete><ENTRY<dT=-1,TargetTm:5000,ReportInt:1000>"));
}

// Target 12000 ms with a 1000 ms report interval. Ids 1 and 2, time-tagged at 10.0001 s, would
// propagate 12000 − 10000.1 = 1999.9 ms, truncated to the logged 1999. That is beyond the
// interval, so the group member and the report with an epoch count are dropped. Id 3 has neither
// and stays, and id 40 is within 500 ms.
TEST_F(MsmtMgr, LateMeasurementsAreDroppedByGroupAndEpochCount)
{
    VnMeSigMeas grp = Peak(1, 10.0);
    grp.group = 1;
    mgr().AddSigMeas(grp);
    VnMeSigMeas withEp = Peak(2, 10.0, VNME_SIG_EP);
    mgr().AddSigMeas(withEp);
    mgr().AddSigMeas(Peak(3, 10.0));  // no epoch count: kept however late
    mgr().AddSigMeas(Peak(40, 11.5)); // in time
    mgr().MsmtsComplete(12000, 1000, 1);
    ASSERT_EQ(pe.sets.size(), 1u);
    const VnMeas& m = pe.sets[0];
    EXPECT_EQ(m.sv[0].svId, 3);
    EXPECT_EQ(m.sv[1].svId, 40);
    EXPECT_EQ(m.sv[2].svId, VnMeasSv::kEndId);
    EXPECT_TRUE(host.logged("<MsmtsComplete><DROPPED GRP MSMT 4 PRN1 - PROP TM = 1999/1000>"));
    EXPECT_TRUE(host.logged("<MsmtsComplete><DROPPED ~GRP MSMT 4 PRN2 - PROP TM = 1999/1000>"));
    EXPECT_TRUE(mgr().PendingSet().IsEmpty());
    EXPECT_TRUE(mgr().GroupSet().IsEmpty());
}

// The set's bit lock is a found bit edge, chip-decoded or aligned by the navigation bits; bit
// timing without a found edge (aided, or a weak decision) is none.
TEST_F(MsmtMgr, TheSetsBitLockIsAFoundEdgeInEitherMode)
{
    struct
    {
        u8 id;
        u32 flags;
        bool bitLock;
    } cases[] = {
        {1, VNME_SIG_BM | VNME_SIG_BL, true},                // chip-decoded edge
        {2, VNME_SIG_BM | VNME_SIG_BL | VNME_SIG_NAV, true}, // navigation-aligned edge
        {3, VNME_SIG_BL, false},                             // bit timing, no edge found
        {4, 0, false},
    };
    for (const auto& c : cases)
    {
        mgr().AddSigMeas(Peak(c.id, 10.0, c.flags));
    }
    // Each case's entry appears in the set in reported order, ids 1 to 4.
    mgr().MsmtsComplete(10500, 1000, 1);
    ASSERT_EQ(pe.sets.size(), 1u);
    for (u32 i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        const VnMeasSv& e = pe.sets[0].sv[i];
        EXPECT_EQ(e.svId, cases[i].id);
        EXPECT_EQ((e.flags & VN_MEAS_BL) != 0, cases[i].bitLock) << int(cases[i].id);
    }
}

// A late heartbeat: ids 1..30 reported in one epoch, 15 of them with a code peak. States are 15 at
// most and a search report merges no time tag, so the live ones evict every empty state; each
// evicted id stays pending and closes as an entry with its id alone, which the position engine
// passes over (no code peak). A set holds 23: the empty entries must be the ones left out.
struct FullSetCase
{
    const char* name;
    u8 reported;         // ids 1..reported, the empty ones first
    bool (*live)(u8 id); // reported with a code peak
};

// Search reports for the empty ids come first and live ones after, so live states evict the empty
// ones. Every reported id stays pending and the set holds min(reported, kMaxEntries) entries in
// ascending id order. Every live one must be there and no SET FULL may be logged.
TEST_F(MsmtMgr, AFullSetLeavesOutEmptyEntriesBeforeLiveOnes)
{
    const FullSetCase cases[] = {
        {"live ids above the empty ones", 30, [](u8 id) { return id > 15; }},
        {"live ids below the empty ones", 30, [](u8 id) { return id <= 15; }},
        {"live ids between the empty ones", 30, [](u8 id) { return id % 2 == 1; }},
        {"room for all", 20, [](u8 id) { return id > 10 && id <= 15; }},
    };
    for (const FullSetCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Destroying the old engine first means the two engines never exist at once; a lone
        // reset(new) would create the new one before deleting the old.
        me.reset(); // a fresh manager: no state of an earlier row
        me.reset(AsMeasEng(CreateMeasEng(&pump, &pe, &host)));
        ASSERT_NE(me, nullptr);
        pe.sets.clear();
        host.clearLog();
        u32 liveReported = 0;
        for (bool liveRound : {false, true})
        {
            for (u8 id = 1; id <= c.reported; ++id)
            {
                if (c.live(id) != liveRound)
                {
                    continue;
                }
                VnMeSigMeas r = Peak(id, 10.0 + id * 0.01);
                if (!liveRound)
                {
                    r.flags = VNME_SIG_SS; // a search report: no peak, no time tag
                }
                liveReported += liveRound ? 1 : 0;
                mgr().AddSigMeas(r);
            }
        }
        ASSERT_EQ(mgr().PendingSet().Count(), c.reported);
        mgr().MsmtsComplete(10600, 1000, 1);
        ASSERT_EQ(pe.sets.size(), 1u);
        const VnMeas& m = pe.sets[0];
        u32 n = 0;
        u32 live = 0;
        for (; n < VnMeas::kEntries && m.sv[n].svId != VnMeasSv::kEndId; ++n)
        {
            // VN_MEAS_CL marks an entry built from a code peak, so it tells live entries from
            // empty ones.
            const bool cl = (m.sv[n].flags & VN_MEAS_CL) != 0;
            EXPECT_EQ(cl, c.live(static_cast<u8>(m.sv[n].svId))) << "id " << m.sv[n].svId;
            live += cl ? 1 : 0;
            if (n > 0)
            {
                EXPECT_LT(m.sv[n - 1].svId, m.sv[n].svId) << "ascending ids";
            }
        }
        EXPECT_EQ(live, liveReported) << "live satellites written";
        EXPECT_EQ(n, std::min<u32>(c.reported, VnMeMsmtMgr::kMaxEntries));
        EXPECT_FALSE(host.logged("SET FULL")) << "no live satellite was dropped";
        EXPECT_TRUE(mgr().PendingSet().IsEmpty());
    }
}

// Entries put into a set of three: an entry without a code peak gives way to a live one; once only
// live ones are left, each further live one is dropped and logged, an empty one only left out.
// (The manager's own set never holds only live ones: 15 states, 23 entries.)
TEST_F(MsmtMgr, PutEntryGivesEmptyEntriesUpFirstAndLogsEachDroppedLiveOne)
{
    struct
    {
        const char* name;
        const char* put; // one letter per id from 1: L live, E empty
        const char* kept;
        const char* logged; // live ids dropped
    } cases[] = {
        {"room for all", "LEL", "1 2 3", ""},
        {"live ones push empty ones out", "EELLL", "3 4 5", ""},
        {"an empty one is left out of a full set", "LLLE", "1 2 3", ""},
        {"live ones alone exceed the set", "LELLLEL", "1 3 4", "5 7"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        host.clearLog();
        VnMeasSv set[4];
        set[3].Reset(VnMeasSv::kEndId);
        u32 count = 0;
        for (u16 id = 1; c.put[id - 1] != 0; ++id)
        {
            VnMeasSv e;
            e.Reset(id);
            e.flags = c.put[id - 1] == 'L' ? VN_MEAS_CL : 0;
            VnMeMsmtMgr::PutEntry(set, 3, &count, e);
        }
        std::string kept;
        for (u32 i = 0; i < count; ++i)
        {
            kept += (i ? " " : "") + std::to_string(set[i].svId);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(set[3].svId, VnMeasSv::kEndId);
        std::string logged;
        for (u16 id = 1; c.put[id - 1] != 0; ++id)
        {
            if (host.logged("<MsmtsComplete><SET FULL, DROPPED PRN" + std::to_string(id) + ">"))
            {
                logged += (logged.empty() ? "" : " ") + std::to_string(id);
            }
        }
        EXPECT_EQ(logged, c.logged);
    }
}

// The DM record is read back field by field in version 3 order. Detail 0x1234 comes back as its
// low byte 0x34. The DB record follows for the navigation bits. In the ME record the propagation
// is 12300 − 12250.1 = 49.9 ms, truncated to 49, and the epoch count is 1000 + 50 = 1050 after
// rounding. The entries end with id 0xFFFF.
TEST_F(MsmtMgr, RecordsDecodeBack)
{
    VnMeSigMeas r = Peak(11, 12.25, VNME_SIG_EP);
    r.kind = 5;
    r.detail = 0x1234;
    mgr().AddSigMeas(r);
    auto dm = VnMeTest::lastLoggedRecord(host);
    ASSERT_TRUE(dm);
    EXPECT_EQ(dm->Type(), static_cast<u32>(VN_SLOG_DM));
    EXPECT_EQ(dm->Version(), 3);
    dm->SkipVersion();
    EXPECT_EQ(dm->GetU16(), 11);
    EXPECT_EQ(dm->GetU32(), r.flags);
    EXPECT_EQ(dm->GetU32(), 0u);
    EXPECT_EQ(dm->GetU8(), 0x34);
    EXPECT_EQ(dm->GetF32(), -140.0f);
    EXPECT_EQ(dm->GetI32(), 1000);
    EXPECT_EQ(dm->GetF64(), 1e-6);
    EXPECT_EQ(dm->GetF64(), 2e-9);
    EXPECT_EQ(dm->GetF64(), 0.0);
    EXPECT_EQ(dm->GetF32(), FLT_MAX);
    EXPECT_EQ(dm->GetF32(), 1e-4f);
    EXPECT_EQ(dm->GetF32(), 1e-7f);
    EXPECT_EQ(dm->GetF64(), 0.0);
    EXPECT_EQ(dm->GetF64(), 12.25);
    EXPECT_EQ(dm->GetU8(), 3);
    EXPECT_EQ(dm->GetU8(), 2) << "kind 5 is written as 2";
    EXPECT_FALSE(dm->HasReadError());
    EXPECT_EQ(dm->ReadPosition(), dm->Length());

    VnMeNavBits bits{};
    bits.svId = 11;
    bits.count = 40;
    bits.timeMs = 12260;
    bits.timeS = 12.26;
    bits.flags = VnMeNavBits::kStreamA;
    bits.data[0] = 0xDEADBEEF;
    bits.data[1] = 0xAB;
    bits.quality[1] = 0x5;
    host.clearLog();
    mgr().AddNavBits(bits);
    auto db = VnMeTest::lastLoggedRecord(host);
    ASSERT_TRUE(db);
    EXPECT_EQ(db->Type(), static_cast<u32>(VN_SLOG_DB));
    db->SkipVersion();
    EXPECT_EQ(db->GetU16(), 11);
    EXPECT_EQ(db->GetU8(), 40);
    EXPECT_EQ(db->GetU32(), 12260u);
    EXPECT_EQ(db->GetF64(), 12.26);
    EXPECT_EQ(db->GetU32(), VnMeNavBits::kStreamA);
    EXPECT_EQ(db->GetU32(), 0u);
    const u32 want[] = {0, 0, 0xDEADBEEF, 0xAB, 0, 5};
    for (u32 w : want)
    {
        EXPECT_EQ(db->GetU32(), w);
    }
    EXPECT_EQ(db->ReadPosition(), db->Length());

    host.clearLog();
    mgr().MsmtsComplete(12300, 1000, 0);
    auto rec = VnMeTest::lastLoggedRecord(host);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->Type(), static_cast<u32>(VN_SLOG_ME));
    rec->SkipVersion();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(rec->GetI16(), 0);
    }
    EXPECT_EQ(rec->GetI32(), 12300);
    rec->GetI16();
    rec->GetF32();
    EXPECT_EQ(rec->GetU16(), 11);
    EXPECT_EQ(rec->GetU32() & VN_MEAS_CL, static_cast<u32>(VN_MEAS_CL));
    rec->GetU32();
    EXPECT_EQ(rec->GetU8(), 0x34);
    EXPECT_EQ(rec->GetU32(), 49u); // 12.3 - 12.2501 s
    EXPECT_EQ(rec->GetF32(), -140.0f);
    EXPECT_EQ(rec->GetI32(), 1050);
    for (int i = 0; i < 5; ++i)
    {
        rec->GetF64();
    }
    rec->GetU32();
    rec->GetU32();
    EXPECT_EQ(rec->GetU16(), 0xFFFF);
    EXPECT_FALSE(rec->HasReadError());
}

// Ids 0, 52, 200 and 255 create no state. GPS id 12 gets a state but is never SBAS-ready. Ids 33,
// 35 and 40 take the three SBAS managers, though 250 zero bits hold no message. Id 41 finds none
// free.
TEST_F(MsmtMgr, NavBitsOfUnknownIdsAreIgnoredAndAFourthSbasSatelliteGetsNoManager)
{
    VnMeNavBits bits{};
    bits.count = 10;
    for (u16 id : {u16(0), u16(52), u16(200), u16(255)})
    {
        bits.svId = id;
        mgr().AddNavBits(bits);
    }
    EXPECT_EQ(mgr().StateCount(), 0);
    bits.svId = 12;
    mgr().AddNavBits(bits);
    ASSERT_NE(mgr().GetSvState(12, 1), nullptr) << "GPS bits create the state";
    EXPECT_FALSE(mgr().IsWaasSvReady(12));
    for (u8 id : {u8(33), u8(35), u8(40)})
    {
        bits.svId = id;
        bits.count = 250;
        mgr().AddNavBits(bits);
        EXPECT_FALSE(mgr().IsWaasSvReady(id)) << "no message found in zeros";
    }
    EXPECT_FALSE(mgr().IsWaasSvReady(41)) << "all three SBAS managers taken";
}

// Hostile sequences: reports of every id, bits, alternate scans and epochs in random order.
TEST_F(MsmtMgr, RandomSequencesKeepTheSetBoundAndTheSearchCountExact)
{
    // Logging is switched off so the 20000 steps write no log text.
    logger.enable(0, 0);
    std::mt19937 rng(27);
    f64 t = 100.0;
    for (int step = 0; step < 20000; ++step)
    {
        const u8 id = static_cast<u8>(1 + rng() % 51);
        t += (rng() % 100) * 0.001;
        switch (rng() % 6)
        {
        case 0:
        case 1:
        case 2:
        {
            u32 extra = rng() & (VNME_SIG_CP | VNME_SIG_EP | VNME_SIG_NAV);
            if (rng() % 2)
            {
                extra |= VNME_SIG_BL | (rng() % 2 ? VNME_SIG_BM : 0);
            }
            VnMeSigMeas r = Peak(id, t - (rng() % 3000) * 0.001, extra);
            r.group = static_cast<u8>(rng() % 2);
            mgr().AddSigMeas(r);
            break;
        }
        case 3:
        {
            VnMeSigMeas r = Peak(id, t);
            mgr().AddAltScanMeas(&r);
            break;
        }
        case 4:
        {
            VnMeNavBits bits{};
            bits.svId = id;
            // Ids above 32 get 250 bits, as in the SBAS reports of the test above; others get 50.
            bits.count = id <= 32 ? 50 : 250;
            bits.timeMs = static_cast<u32>(t * 1000);
            bits.timeS = t;
            bits.flags = static_cast<u32>(rng() % 32);
            for (u32& w : bits.data)
            {
                w = static_cast<u32>(rng());
            }
            mgr().AddNavBits(bits);
            break;
        }
        default:
            mgr().MsmtsComplete(static_cast<u32>(t * 1000), 1000, 1);
            break;
        }
        u32 inSearch = 0;
        for (u8 k = 1; k <= 51; ++k)
        {
            const VnMeSvState* s = mgr().GetSvState(k, 1);
            inSearch += s && s->frame.state == VnMeFrameMgr::kSearch;
        }
        ASSERT_EQ(mgr().FrameMgr().SatellitesInSearch(), inSearch) << "step " << step;
    }
    for (const VnMeas& m : pe.sets)
    {
        int n = 0;
        while (n < VnMeas::kEntries && m.sv[n].svId != VnMeasSv::kEndId)
        {
            ++n;
        }
        EXPECT_LE(n, 23);
    }
}

} // namespace
