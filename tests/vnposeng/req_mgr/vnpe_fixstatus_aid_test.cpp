// The fix status over the real range-aid generator: aiding predicted from the RINEX test file's
// broadcast ephemerides at the GEONET station gives the table its look angles and order.
#include "support/engine/MeasSetBuilder.h"
#include "vnposeng/asstmgr/vnpe_raidgen_fixture.h"

#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"

namespace
{
// Dynamics fixed at model 2, which the fix-status tests treat as driving, with levels smoothed.
class Driving : public VnPeDynamicsIf
{
public:
    i32 GetDynamicsModel() const override { return 2; }
};

class FixStatusOverRangeAid : public VnPeTest::RangeAidTest
{
};
} // namespace

TEST_F(FixStatusOverRangeAid, MeasuredAidedSatellitesLeadByElevationWithTheirLookAngles)
{
    LoadEphemerides();
    SetStation();
    SetTimeAt(kToe + 600);
    const u32 lms = kLms0 + 1000;
    time.SetCurentAsicLms(lms);
    // Aiding is predicted 600 s after the ephemerides' reference time; at least six held
    // satellites are needed so that alternate ones can be measured.
    ASSERT_TRUE(gen.Recompute(lms, VnSet()));
    const std::vector<u32> held = Held();
    ASSERT_GE(held.size(), 6u);
    VnSet heldSet;
    for (u32 sat : held)
    {
        heldSet.Add(sat);
    }
    // The generator's held set must match the listed satellites word for word, because the table's
    // unmeasured entries come from that set.
    EXPECT_EQ(gen.HeldSet().LowWord(), heldSet.LowWord());
    EXPECT_EQ(gen.HeldSet().HighWord(), heldSet.HighWord());

    // Every other held satellite measured.
    VnTest::MeasSetBuilder set(lms);
    std::vector<u32> measured;
    for (std::size_t i = 0; i < held.size(); i += 2)
    {
        set.Sat(static_cast<u16>(held[i]));
        measured.push_back(held[i]);
    }
    // The table receives only the measured half; the others reach the fix status only through the
    // generator.
    VnPeMsmtMgr table(nullptr);
    table.SetMeas(set.Get(), 32);
    Driving driving;
    VnPeFixStatus fs(&gen, &time, &osc, &driving);
    fs.SetSvTable(table);
    const VN_FIX_STATUS& s = *fs.Record();

    // The table holds at most 14 entries, so a longer held list is cut to 14.
    ASSERT_EQ(s.svCount, std::min<std::size_t>(held.size(), 14));
    EXPECT_EQ(s.svUsedCount, static_cast<i16>(measured.size()));
    for (int i = 0; i < s.svCount; ++i)
    {
        const VnFixSvEntry& e = s.svTable[i];
        SCOPED_TRACE(testing::Message() << "entry " << i << " PRN " << e.prn);
        const VnPeRangeAidEntry* aid = gen.GetEntry(static_cast<u32>(e.prn));
        ASSERT_NE(aid, nullptr);
        EXPECT_EQ(e.elevationDeg, aid->elevation);
        EXPECT_EQ(e.azimuthDeg, static_cast<i16>(aid->azimuth));
        const bool wasMeasured =
            std::find(measured.begin(), measured.end(), static_cast<u32>(e.prn)) != measured.end();
        EXPECT_EQ(e.present, wasMeasured ? 1 : 0);
        // Measured satellites fill the first entries, and within the measured and unmeasured
        // groups elevation never rises.
        EXPECT_EQ(i < static_cast<int>(measured.size()), wasMeasured); // measured ones first
        if (i > 0 && s.svTable[i - 1].present == e.present)
        {
            EXPECT_GE(s.svTable[i - 1].elevationDeg, e.elevationDeg);
        }
    }
}
