#pragma once

// A range-aid generator over real stores: the broadcast ephemerides of the RINEX test file that
// share one toe, almanacs made from them, and the station's position as the reference position.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnpe_almmgr_fixture.h"

namespace VnPeTest
{

class RangeAidTest : public VnTest::EngineTest
{
protected:
    static constexpr u32 kWeek = 1316;
    static constexpr u32 kToe = 597600; // Saturday 22:00: the file's largest set
    static constexpr u32 kLms0 = 5000000;

    void SetUp() override
    {
        all = ReadRinexNav(TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(all.empty());
        // Per PRN the ephemeris nearest to kToe, within an hour.
        for (const VnChipSim::NavRecord& r : all)
        {
            double d = std::fabs(r.toe - kToe);
            if (d > 3600.0)
            {
                continue;
            }
            auto same = [&](const VnChipSim::NavRecord& e) { return e.prn == r.prn; };
            auto it = std::find_if(epoch.begin(), epoch.end(), same);
            if (it == epoch.end())
            {
                epoch.push_back(r);
            }
            else if (d < std::fabs(it->toe - kToe))
            {
                *it = r;
            }
        }
        ASSERT_GE(epoch.size(), 12u);
        time.SetCurentAsicLms(kLms0);
    }

    // GPS time known at kLms0: second sow of the week.
    void SetTimeAt(u32 sow)
    {
        time.Reset();
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, kWeek, sow * 1000u, 1000000);
    }
    // The current chip ms moves on; the time's uncertainty becomes unc (us) there.
    void MoveTo(u32 lms, u32 unc)
    {
        time.SetCurentAsicLms(lms);
        time.SetTimeCorrection(0.0, unc);
    }
    void LoadEphemerides()
    {
        for (const VnChipSim::NavRecord& r : epoch)
        {
            ASSERT_TRUE(eph.SetAsstEph(RinexToAsst(r), 1));
        }
    }
    void LoadAlmanacs()
    {
        for (const VnChipSim::NavRecord& r : epoch)
        {
            ASSERT_TRUE(alm.SetAsstAlm(AlmanacFromEph(r)));
        }
    }
    void SetStation(u32 source = VNPE_REFPOS_HOST, f64 h = 30.0, f64 v = 50.0)
    {
        VnAsstPos pos = {35.160875, 139.613837, 70.15, h, v};
        refPos.SetRefPos(pos, source, nullptr);
    }
    std::vector<u32> Held() const
    {
        std::vector<u32> sats;
        for (VnArrayIter it(gen.Iterate()); it.HasMore();)
        {
            sats.push_back(it.Next());
        }
        return sats;
    }

    // The lowest GPS satellite held; 0 when none.
    u32 FirstGps() const
    {
        for (u32 sat = 1; sat <= 32; ++sat)
        {
            if (gen.GetEntry(sat))
            {
                return sat;
            }
        }
        return 0;
    }

    std::vector<VnChipSim::NavRecord> all;
    std::vector<VnChipSim::NavRecord> epoch;
    VnSettingsImpl settings;
    VnPeSatPos satPos{&time, &eph, &alm, &waas};
    VnPeRangeAidGen gen{&time, &satPos, &refPos, &eph, &alm, &osc, &waas, &settings};
    VnPeTimeManager time{nullptr, &gen, &osc};
    VnPeOscMgr osc{1e-6, &time};
    VnPeAsstPosMgr refPos{nullptr, &time};
    VnPeEphMgr eph{&time, &settings, &refPos, &gen};
    VnPeAlmMgr alm{&time};
    VnPeWaasMgr waas;
};

} // namespace VnPeTest
