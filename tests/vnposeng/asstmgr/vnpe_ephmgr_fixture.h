#pragma once

// A manager with its time manager and settings, fed with encoded subframes of a real broadcast
// ephemeris (PRN 1 of the RINEX test file).

#include <gtest/gtest.h>

#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_navmsgparser.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace VnPeTest
{

class FakeDropper : public VnPeSatDropper
{
public:
    void DropSat(u16 sat) override { dropped.push_back(sat); }
    std::vector<u16> dropped;
};

class EphMgrTest : public VnTest::EngineTest
{
protected:
    static const u32 kWeek = 1316;
    static const u32 kLms0 = 1000000;

    void SetUp() override
    {
        std::vector<VnChipSim::NavRecord> all = ReadRinexNav(TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(all.empty());
        eph = RinexToAsst(all.front());
        prn = static_cast<u16>(eph.svIndex + 1);
        time.SetCurentAsicLms(kLms0);
    }

    // GPS time known at lms kLms0: the given second of week kWeek.
    void SetTimeAt(u32 sow)
    {
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, kWeek, sow * 1000u, 1000000);
    }
    void AdvanceMs(u32 ms) { time.SetCurentAsicLms(time.GetCurrentLms() + ms); }

    // One frame of subframes 1-3; frame n starts 30 n s after the toe (HOW counts), its
    // subframe 1 naming the week given.
    void Frame(const VnAsstEph& e, u32 n, std::vector<VnNavSubFrame>* out = nullptr,
               u32 week = kWeek)
    {
        VnNavSubFrame sf[3];
        EncodeEph(e, week % 1024, (e.toe * 16 + 30 * n) / 6 + 1, sf);
        for (VnNavSubFrame& s : sf)
        {
            if (out)
            {
                out->push_back(s);
            }
            parser.Parse(&s);
        }
    }

    // The record with the given toe (16-s units) to a manager, in subframes that say week
    // kWeek + 1, while GPS time is unknown.
    void SendWithoutTime(VnPeEphMgr* m, u32 toe)
    {
        VnPeNavMsgParser p(m, nullptr, nullptr, nullptr);
        time.Reset();
        VnAsstEph e = eph;
        e.fitInterval = 0;
        e.toe = toe;
        e.toc = toe;
        VnNavSubFrame sf[3];
        EncodeEph(e, (kWeek + 1) % 1024, 1, sf);
        for (VnNavSubFrame& s : sf)
        {
            p.Parse(&s);
        }
    }

    VnAsstEph eph{};
    u16 prn = 0;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    FakeDropper dropper;
    VnPeEphMgr mgr{&time, &settings, nullptr, &dropper};
    VnPeNavMsgParser parser{&mgr, nullptr, nullptr, nullptr};
};

} // namespace VnPeTest
