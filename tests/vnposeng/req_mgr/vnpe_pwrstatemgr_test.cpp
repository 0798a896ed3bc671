// Power-state manager: the qualifying test and its disqualifiers, the 7/6 and 5/4 thresholds,
// the 6, 3, 300 and 60 s timers, disabling inside power save and the subset it keeps.
#include "ReqSmFixture.h"

#include <map>
#include <memory>

#include "support/engine/MeasSetBuilder.h"
#include "vnposeng/asstmgr/vnpe_raidentry.h"
#include "vnposeng/req_mgr/vnpe_pwrstatemgr.h"

using namespace VnTest;

namespace
{
// Range-aid sources: an entry with kEphSource lets a satellite qualify, and one with
// kAlmanacSource keeps it out.
const i32 kEphSource = 0;
const i32 kAlmanacSource = 3;
// 0x1FE is 1 << 1 through 1 << 8 added together, with bit 0 clear.
const u32 kIds1To8 = 0x1FE; // set bits of ids 1..8

// Aid store over a map. GetEntry returns nullptr for a satellite with no entry, which keeps it
// from qualifying, and Set replaces any entry the satellite had.
class FakeAid : public VnPeAidLookupIf
{
public:
    const VnPeRangeAidEntry* GetEntry(u32 sat) const override
    {
        auto it = entries.find(sat);
        return it == entries.end() ? nullptr : &it->second;
    }
    void Set(u32 sat, i32 source)
    {
        VnPeRangeAidEntry e = {};
        e.source = source;
        entries[sat] = e;
    }
    std::map<u32, VnPeRangeAidEntry> entries;
};

struct Sv
{
    u16 id;
    f32 dbm;
    u32 detail;
};

// The constructor clears the journal and runs the pump at 1000 ms, so each test starts with an
// empty journal at a known time.
class VnPePwrStateMgrTest : public EngineTest
{
public:
    VnPePwrStateMgrTest()
    {
        logger.enableAll();
        TheJournal().clear();
        host.setTimeMs(1000);
        pump.Run();
    }
    // One epoch: the satellites measured, each with ephemeris aiding and wanted by the filter.
    void epoch(const std::vector<Sv>& svs)
    {
        // A fresh set on each call, so satellites from earlier epochs are gone from the table.
        set.reset(new MeasSetBuilder(host.timeMs()));
        for (const Sv& s : svs)
        {
            set->Sat(s.id).Level(s.dbm).Detail(s.detail);
            // A satellite that already has an entry keeps it, so an entry a test set, such as
            // almanac aiding, is not overwritten.
            if (!aid.entries.count(s.id))
            {
                aid.Set(s.id, kEphSource);
            }
            // Need bits are only added here, never removed, so they build up over a test's epochs.
            filter.needBits.Add(s.id);
        }
        msmt.SetMeas(set->Get(), 32);
        // Update runs the qualifying test on the table just stored; the timers move only in runAt.
        mgr.Update(nullptr, &msmt);
    }
    static std::vector<Sv> strong(u16 count, u16 first = 1)
    {
        std::vector<Sv> svs;
        for (u16 i = 0; i < count; ++i)
        {
            svs.push_back({static_cast<u16>(first + i), -130.0f, 0});
        }
        return svs;
    }
    void runAt(u32 ms)
    {
        // The clock moves before the pump runs, so any timer due by ms fires in this call.
        host.setTimeMs(ms);
        pump.Run();
    }
    bool in(VnStateHandler s) { return mgr.IsIn(s); }
    // Enabled, 7 strong satellites, confirmed after 6 s: in power save at 7001 + 1000.
    void toPowerSave()
    {
        mgr.EnablePowerSave(1);
        epoch(strong(8));
        runAt(7001);
        ASSERT_TRUE(in(&VnPePwrStateMgr::SteadyPowerSave));
    }

    VnEventPump pump;
    RecordingFilter filter;
    FakeAid aid;
    VnPeMsmtMgr msmt{nullptr};
    std::unique_ptr<MeasSetBuilder> set;
    VnPePwrStateMgr mgr{&pump, &filter, &aid, 0};
};

// Twelve strong satellites every second for 29 s never move the manager without
// EnablePowerSave(1), and its power-save set stays empty.
TEST_F(VnPePwrStateMgrTest, NeverLeavesFullPowerWithoutTheHostsEnable)
{
    for (u32 t = 1000; t < 30000; t += 1000)
    {
        runAt(t);
        epoch(strong(12));
    }
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
    EXPECT_TRUE(mgr.PowerSaveSet().IsEmpty());
}

// Six is one short of the seven needed. The confirmation started at 1000 ms, so 7000, exactly 6 s
// later, still waits. 7001 enters power save, and the filter is told once.
TEST_F(VnPePwrStateMgrTest, SevenQualifyingStartTheConfirmationSixDoNot)
{
    mgr.EnablePowerSave(1);
    epoch(strong(6));
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
    epoch(strong(7));
    EXPECT_TRUE(in(&VnPePwrStateMgr::Wait2confirm));
    EXPECT_EQ(mgr.CandidateSet().Count(), 7u);
    runAt(7000);
    EXPECT_TRUE(in(&VnPePwrStateMgr::Wait2confirm));
    runAt(7001);
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyPowerSave));
    EXPECT_EQ(mgr.PowerSaveSet().Count(), 7u);
    EXPECT_EQ(TheJournal(), Journal({"filter EnterPowerSave 1"}));
}

// Six strong satellites plus the case's satellite 7: the state reaches Wait2confirm only if
// satellite 7 qualifies as the seventh. Exactly -142 dBm and detail word 2 keep it out. -141.9 dBm
// with detail 1 lets it in, and so does a detail of 0xFFFFFFFF, which is -1 when read as signed.
TEST_F(VnPePwrStateMgrTest, EachDisqualifierKeepsASatelliteOut)
{
    struct Case
    {
        const char* what;
        Sv sv;
        i32 source; // -1: no range-aid entry
        bool needed;
    };
    const Case cases[] = {
        {"strength exactly -142 dBm", {7, -142.0f, 0}, kEphSource, true},
        {"detail word 2", {7, -130.0f, 2}, kEphSource, true},
        {"detail word read as negative qualifies", {7, -130.0f, 0xFFFFFFFFu}, kEphSource, true},
        {"almanac aiding", {7, -130.0f, 0}, kAlmanacSource, true},
        {"no range-aid entry", {7, -130.0f, 0}, -1, true},
        {"not in the need-bit set", {7, -130.0f, 0}, kEphSource, false},
        {"just above -142 dBm qualifies", {7, -141.9f, 1}, kEphSource, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        aid.entries.clear();
        filter.needBits.Clear();
        mgr.EnablePowerSave(1);
        std::vector<Sv> svs = strong(6);
        // A source of -1 gives satellite 7 no entry at all.
        if (c.source >= 0)
        {
            aid.Set(c.sv.id, c.source);
        }
        set.reset(new MeasSetBuilder(host.timeMs()));
        for (const Sv& s : svs)
        {
            set->Sat(s.id).Level(s.dbm).Detail(s.detail);
            aid.Set(s.id, kEphSource);
            filter.needBits.Add(s.id);
        }
        set->Sat(c.sv.id).Level(c.sv.dbm).Detail(c.sv.detail);
        if (c.source < 0)
        {
            aid.entries.erase(c.sv.id);
        }
        if (c.needed)
        {
            filter.needBits.Add(c.sv.id);
        }
        msmt.SetMeas(set->Get(), 32);
        mgr.Update(nullptr, &msmt);
        // Whether a case should qualify is read from its name. Each row's name must therefore
        // contain "qualifies" exactly when satellite 7 is meant to count.
        const bool qualifies = std::string(c.what).find("qualifies") != std::string::npos;
        EXPECT_EQ(in(&VnPePwrStateMgr::Wait2confirm), qualifies);
        // Disabling and then an empty epoch bring the manager back to normal mode before the next
        // case.
        mgr.EnablePowerSave(0);
        epoch({});
        EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
    }
}

// Five satellites keep power save, and four start the 3 s cancel window; seven within the window
// return to power save. With four again at 9000 ms, 12000 (exactly 3 s later) still waits. At
// 12001 the manager returns to full power, empties the set and tells the filter 0.
TEST_F(VnPePwrStateMgrTest, FiveHoldPowerSaveFourStartTheCancelWindow)
{
    toPowerSave();
    epoch(strong(5));
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyPowerSave));
    epoch(strong(4));
    EXPECT_TRUE(in(&VnPePwrStateMgr::Wait2CancelMode));
    epoch(strong(7)); // back before the window ends
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyPowerSave));
    runAt(9000);
    epoch(strong(4));
    runAt(12000);
    EXPECT_TRUE(in(&VnPePwrStateMgr::Wait2CancelMode));
    runAt(12001);
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
    EXPECT_TRUE(mgr.PowerSaveSet().IsEmpty());
    EXPECT_EQ(TheJournal(), Journal({"filter EnterPowerSave 1", "filter EnterPowerSave 0"}));
}

// Falling to five in Wait2confirm does not end the confirmation; an epoch with no qualifier does.
TEST_F(VnPePwrStateMgrTest, ConfirmationFailsOnAPoorEpoch)
{
    mgr.EnablePowerSave(1);
    epoch(strong(7));
    epoch(strong(5));
    EXPECT_TRUE(in(&VnPePwrStateMgr::Wait2confirm));
    filter.needBits.Clear();
    mgr.Update(nullptr, &msmt); // an empty need-bit set leaves
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
    runAt(20000);
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode)); // the exit timer went with the state
}

// Power save entered at 7001 ms lasts 300 s: 307001 still saves, and 307002 moves to Wait4Refresh.
// The full-power refresh lasts 60 s whatever the epochs show: 367002 still waits, and 367003 is
// normal mode.
TEST_F(VnPePwrStateMgrTest, RefreshEndsPowerSaveAfterFiveMinutesThenAMinuteOfFullPower)
{
    toPowerSave();
    for (u32 t = 8000; t <= 307001; t += 1000)
    {
        runAt(t);
        epoch(strong(8));
    }
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyPowerSave));
    runAt(307002);
    EXPECT_TRUE(in(&VnPePwrStateMgr::Wait4Refresh));
    for (u32 t = 308000; t <= 367002; t += 1000)
    {
        runAt(t);
        epoch(strong(8));
        ASSERT_TRUE(in(&VnPePwrStateMgr::Wait4Refresh));
    }
    runAt(367003);
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
    epoch(strong(8));
    EXPECT_TRUE(in(&VnPePwrStateMgr::Wait2confirm)); // the cycle begins again
}

// Enabling again while in power save changes nothing. Disabling leaves at once with exactly one
// log line, FULL power, and cancels the refresh timer, so nothing happens at 400000 ms.
TEST_F(VnPePwrStateMgrTest, DisablingInsidePowerSaveLeavesAtOnce)
{
    toPowerSave();
    logger.enableAll();
    host.clearLog();
    mgr.EnablePowerSave(1); // stays
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyPowerSave));
    mgr.EnablePowerSave(0);
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
    EXPECT_TRUE(mgr.PowerSaveSet().IsEmpty());
    ASSERT_EQ(host.logTexts().size(), 1u);
    EXPECT_NE(host.logTexts()[0].find("\tFULL power\n"), std::string::npos);
    runAt(400000); // no refresh timer left
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyNormalMode));
}

TEST_F(VnPePwrStateMgrTest, EnteringLogsSave)
{
    mgr.EnablePowerSave(1);
    epoch(strong(8));
    // The log is cleared after the epoch, so only lines from the transition at 7001 ms are
    // searched.
    host.clearLog();
    runAt(7001);
    bool found = false;
    for (const std::string& line : host.logTexts())
    {
        found |= line.find("\tSAVE power\n") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST_F(VnPePwrStateMgrTest, SubsetKeepsTheEightStrongest)
{
    // Twelve candidates: ids 1..12 at -130 - id dBm; 9..12 are the weakest.
    mgr.EnablePowerSave(1);
    // Ids 1 to 8 have the strongest levels, -131 to -138 dBm, so the kept mask is kIds1To8.
    std::vector<Sv> svs;
    for (u16 id = 1; id <= 12; ++id)
    {
        svs.push_back({id, -130.0f - id, 0});
    }
    epoch(svs);
    EXPECT_EQ(mgr.SelectSvSubset(mgr.CandidateSet()).LowWord(), kIds1To8);

    // Equal whole dBm: the lower id goes first. -130.2 and -130.9 both truncate to -130.
    svs = strong(9);
    // Levels compare as whole dBm. All nine sit at -130, so eight are kept and id 1 is the one
    // left out.
    svs[2].dbm = -130.2f;
    svs[5].dbm = -130.9f;
    epoch(svs);
    VnSet kept = mgr.SelectSvSubset(mgr.CandidateSet());
    EXPECT_EQ(kept.Count(), 8u);
    EXPECT_FALSE(kept.IsMember(1));

    // A candidate missing from the current table is dropped.
    VnSet candidates = mgr.CandidateSet();
    // Id 40 is a candidate but is not in the table.
    candidates.Add(40);
    EXPECT_FALSE(mgr.SelectSvSubset(candidates).IsMember(40));

    // Nine at 0 dBm: one still goes.
    svs = strong(9);
    // With nine at 0 dBm the limit of eight still holds, and again id 1 is left out.
    for (Sv& s : svs)
    {
        s.dbm = 0.0f;
    }
    epoch(svs);
    kept = mgr.SelectSvSubset(mgr.CandidateSet());
    EXPECT_EQ(kept.Count(), 8u);
    EXPECT_FALSE(kept.IsMember(1));
}

// The power-save set is picked once, at the confirmation. The candidates 20 to 26 recorded in the
// cancel window do not replace it when power save resumes.
TEST_F(VnPePwrStateMgrTest, PowerSaveSetIsChosenOnceFromTheConfirmedCandidates)
{
    mgr.EnablePowerSave(1);
    std::vector<Sv> svs;
    for (u16 id = 1; id <= 12; ++id)
    {
        svs.push_back({id, -130.0f - id, 0});
    }
    epoch(svs);
    runAt(7001);
    EXPECT_EQ(mgr.PowerSaveSet().LowWord(), kIds1To8);
    epoch(strong(4, 20)); // cancel window: the test there records new candidates
    epoch(strong(7, 20));
    EXPECT_TRUE(in(&VnPePwrStateMgr::SteadyPowerSave));
    EXPECT_EQ(mgr.PowerSaveSet().LowWord(), kIds1To8);
}
} // namespace

namespace
{
// With no filter, twelve strong satellites leave this manager in normal mode, and
// ShouldLeavePowerSave answers true. The fixture's epoch only fills the shared table and aiding;
// lone is updated separately.
TEST_F(VnPePwrStateMgrTest, WithoutAFilterPowerSaveNeverStarts)
{
    VnPePwrStateMgr lone(&pump, nullptr, &aid, 1);
    epoch(strong(12)); // fills the table and the aiding
    lone.Update(nullptr, &msmt);
    EXPECT_TRUE(lone.IsIn(&VnPePwrStateMgr::SteadyNormalMode));
    EXPECT_TRUE(lone.ShouldLeavePowerSave());
}
} // namespace
