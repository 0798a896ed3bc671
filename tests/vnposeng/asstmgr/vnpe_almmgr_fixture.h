#pragma once

// An almanac manager with its time manager, fed with encoded pages of almanacs made from the
// real broadcast ephemerides of the RINEX test file.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"

namespace VnPeTest
{

// The almanac of a broadcast ephemeris at the last 4096-s boundary before its toe: the mean
// anomaly, node and inclination carried to that epoch, harmonic terms dropped.
inline VnAsstAlm AlmanacFromEph(const RinexEph& r)
{
    const double pi = 3.1415926535898;
    const double mu = 3.986005e14;
    double toa = std::floor(r.toe / 4096.0) * 4096.0;
    double dt = toa - r.toe;
    double a = r.sqrtA * r.sqrtA;
    double n = std::sqrt(mu / (a * a * a)) + r.deltaN;
    auto semi = [&](double rad, int exp)
    { return static_cast<i32>(std::lround(std::ldexp(std::remainder(rad, 2 * pi) / pi, -exp))); };
    VnAsstAlm alm = {};
    alm.svIndex = static_cast<u8>(r.prn - 1);
    alm.e = static_cast<u16>(std::lround(std::ldexp(r.e, 21)));
    alm.toa = static_cast<u8>(toa / 4096.0);
    alm.deltaI = static_cast<i16>(std::lround(std::ldexp((r.i0 + r.idot * dt) / pi - 0.3, 19)));
    alm.omegaDot = static_cast<i16>(std::lround(std::ldexp(r.omegaDot / pi, 38)));
    alm.sqrtA = static_cast<u32>(std::lround(std::ldexp(r.sqrtA, 11)));
    alm.omega0 = semi(r.omega0 + r.omegaDot * dt, -23);
    alm.omega = semi(r.omega, -23);
    alm.m0 = semi(r.m0 + n * dt, -23);
    double tc = toa - r.tocSow;
    alm.af0 = static_cast<i16>(std::lround(std::ldexp(r.af0 + r.af1 * tc, 20)));
    alm.af1 = static_cast<i16>(std::lround(std::ldexp(r.af1, 38)));
    alm.week = static_cast<i16>(static_cast<int>(r.week) & 0xFF);
    alm.health = 0;
    return alm;
}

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

    std::vector<RinexEph> all;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnPeAlmMgr mgr{&time};
};

} // namespace VnPeTest
