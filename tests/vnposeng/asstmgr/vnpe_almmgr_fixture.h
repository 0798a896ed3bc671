#pragma once

// An almanac manager with its time manager, fed with encoded pages of almanacs made from the
// real broadcast ephemerides of the RINEX test file.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_almfromeph.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"

namespace VnPeTest
{

class AlmMgrTest : public VnTest::EngineTest
{
protected:
    static const u32 kLms0 = 1000000;

    void SetUp() override
    {
        all = ReadRinexNav(TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(all.empty());
        time.SetCurentAsicLms(kLms0);
    }

    // GPS time known at chip ms kLms0 (replacing any earlier time).
    void SetTimeAt(u32 week, u32 sow)
    {
        time.Reset();
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, static_cast<u16>(week), sow * 1000u, 1000000);
    }

    VnNavSubFrame Page(u32 subframe, const u32 data[10], u16 sender = 5)
    {
        return EncodeSubframe(sender, subframe, 2000 + subframe, data);
    }
    // An almanac page, optionally with an error mark on one word.
    VnNavSubFrame AlmPage(const VnAsstAlm& a, u32 subframe = 5, u32 errorWord = 0)
    {
        u32 data[10];
        AlmPageDataWords(a, a.svIndex + 1u, data);
        VnNavSubFrame sf = Page(subframe, data);
        if (errorWord)
        {
            sf.words[errorWord - 1] |= VN_NAV_WORD_ERROR_MASK;
        }
        return sf;
    }
    VnNavSubFrame Page25(u32 svId, u32 toaRaw, u32 wna, u32 fill = 7)
    {
        u32 data[10];
        Page25DataWords(svId, toaRaw, wna, fill, data);
        return Page(svId == 51 ? 5 : 4, data);
    }
    void Send(const VnNavSubFrame& sf) { mgr.SetSubframe(sf); }

    std::vector<VnChipSim::NavRecord> all;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnPeAlmMgr mgr{&time};
};

} // namespace VnPeTest
