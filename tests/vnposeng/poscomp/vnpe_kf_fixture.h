#pragma once

// A navigation filter over real stores: the time manager knows GPS time, the ephemeris store
// holds the test data's broadcast ephemerides of 2005-04-02 00:30 GPS time, and the exact
// measurement generator gives what a receiver at a known place and clock would measure.
//
//     KfTest: truth = station 0759 with bias kTruthBias and drift kTruthDrift;
//     std::vector<SkfMeas> list = Measurements(true, true); // pseudoranges and range rates
//     Init(offsetNorthM);                                    // initial position that far off
//     kf.SequentialSKF(list.data(), list.size());

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_exactmeas.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_almmgr.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_satpos.h"
#include "vnposeng/settings/vnpe_settings.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace VnPeTest
{

// The engine's troposphere, for measurements that the filter models with it.
inline double EngineTropo(double elDeg, double heightM)
{
    return TropoDelay(static_cast<f32>(elDeg), static_cast<f32>(heightM));
}

class KfTest : public VnTest::EngineTest
{
protected:
    static constexpr u32 kWeek = 1316;
    static constexpr u32 kLms0 = 1000000;              // chip ms at kSow0
    static constexpr double kSow0 = 518400.0 + 1800.0; // 2005-04-02 00:30 GPS time
    static constexpr double kTruthBias = 12345.678;    // m
    static constexpr double kTruthDrift = 45.0;        // m/s (150 ppb)
    static constexpr double kMs = 299792.458;          // m per ms

    void SetUp() override
    {
        std::vector<VnChipSim::NavRecord> ephs = ReadRinexNav(TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(ephs.empty());
        gen = new ExactMeasGen(ephs);
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, kWeek, static_cast<u32>(kSow0 * 1000.0), 1000);
        for (int prn = 1; prn <= 32; ++prn)
        {
            const VnChipSim::NavRecord* e = gen->EphFor(prn, kSow0);
            if (e)
            {
                eph.SetAsstEph(RinexToAsst(*e), 1);
            }
        }
        links.settings = &settings;
        links.satPos = &satPos;
        links.time = &time;
        links.osc = &osc;
        links.eph = &eph;
        links.iono = &iono;
        links.waas = withWaas ? &waas : nullptr;
        links.rangeAid = &rangeAid;
        kf = new VnPeKf(links);
        kf->SetEpoch(kLms0, 0);
    }
    void TearDown() override
    {
        delete kf;
        delete gen;
    }

    // The filter initialised at the truth moved by (north, east) metres, drift known.
    void Init(double northM, double eastM, double altOffsetM = 0.0)
    {
        VnPeSkf& s = kf->m_stSKF;
        const f64 ned[3] = {northM, eastM, -altOffsetM};
        OffsetLla(s.initLla, truth.lla, ned);
        s.initHorizUnc = 30000.0f;
        s.initSource = 0;
        s.initDriftPpb = static_cast<i32>(kTruthDrift / 0.299792458);
        s.initDriftVarPpb2 = 100;
        kf->InitializeKf();
    }

    // The exact measurements at kSow0 + dtS (sorted by descending elevation).
    std::vector<ExactSv> Exact(double dtS = 0.0, double minElev = 10.0)
    {
        std::vector<ExactSv> svs = gen->At(kSow0 + dtS, truth, minElev, &EngineTropo);
        std::sort(svs.begin(), svs.end(),
                  [](const ExactSv& a, const ExactSv& b)
                  { return a.elevationDeg > b.elevationDeg; });
        return svs;
    }

    static SkfMeas Pr(const ExactSv& sv, u32 lms, bool wholeKnown)
    {
        SkfMeas m;
        m.Reset();
        const double whole = std::floor(sv.pseudorange / kMs);
        m.value = sv.pseudorange - whole * kMs;
        m.prIntMs = wholeKnown ? static_cast<i32>(whole) : -1;
        m.sigma = 10.0;
        m.kind = SKF_MEAS_PR;
        m.time = lms;
        m.use = 1;
        m.use2 = 1;
        m.signal = -130.0;
        m.svId = static_cast<u16>(sv.prn);
        return m;
    }

    static SkfMeas Rr(const ExactSv& sv, u32 lms)
    {
        SkfMeas m;
        m.Reset();
        m.value = sv.rangeRate;
        m.sigma = 0.1;
        m.kind = SKF_MEAS_RR;
        m.time = lms;
        m.use = 1;
        m.use2 = 1;
        m.signal = -130.0;
        m.svId = static_cast<u16>(sv.prn);
        return m;
    }

    // At most maxSvs satellites: their pseudoranges, then their range rates.
    std::vector<SkfMeas> Measurements(bool prs, bool rrs, bool wholeKnown = false,
                                      size_t maxSvs = 8, double dtS = 0.0, double minElev = 10.0)
    {
        std::vector<ExactSv> svs = Exact(dtS, minElev);
        if (svs.size() > maxSvs)
        {
            svs.resize(maxSvs);
        }
        const u32 lms = kLms0 + static_cast<u32>(std::lround(dtS * 1000.0));
        std::vector<SkfMeas> list;
        for (const ExactSv& sv : svs)
        {
            if (prs)
            {
                list.push_back(Pr(sv, lms, wholeKnown));
            }
        }
        for (const ExactSv& sv : svs)
        {
            if (rrs)
            {
                list.push_back(Rr(sv, lms));
            }
        }
        return list;
    }

    // The last log line without its level prefix ("#000000D ") is text.
    bool LastLogIs(const std::string& text) const
    {
        if (host.logTexts().empty())
        {
            return false;
        }
        const std::string& last = host.logTexts().back();
        const size_t space = last.find(' ');
        return space != std::string::npos && last.substr(space + 1) == text;
    }

    // Horizontal and vertical distance of the filter's reference position from the truth, m.
    double HorizErr() const { return HorizDist(kf->m_stSKF.lla, truth.lla); }
    double VertErr() const { return kf->m_stSKF.lla[2] - truth.lla[2]; }
    double BiasErr() const { return kf->m_stSKF.biasBase + kf->m_stSKF.x.v[4] - kTruthBias; }

    ExactTruth truth{{35.160875, 139.613837, 70.15}, kTruthBias, kTruthDrift};
    bool withWaas = false; // no SBAS manager: no ionospheric delay is ever modelled
    ExactMeasGen* gen = nullptr;
    VnPeTimeManager time{nullptr, nullptr, nullptr};
    VnSettingsImpl settings;
    VnPeEphMgr eph{&time, &settings, nullptr, nullptr};
    VnPeAlmMgr alm{&time};
    VnPeWaasMgr waas;
    VnPeIonoMgr iono;
    VnPeOscMgr osc{1e-6, &time};
    VnPeSatPos satPos{&time, &eph, &alm, &waas};
    VnPeAsstPosMgr refPos{nullptr, &time};
    VnPeRangeAidGen rangeAid{&time, &satPos, &refPos, &eph, &alm, &osc, &waas, &settings};
    VnPeKfLinks links{};
    VnPeKf* kf = nullptr;
};

} // namespace VnPeTest
