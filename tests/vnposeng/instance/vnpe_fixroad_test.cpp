// A host that gives the engine time, ephemerides and a rough position, its sensor samples, and
// measurement sets of a receiver at the test station gets fixes through the real instance: the
// assistance reaches the filter, the filter's quality reaches the measurement reports and dead
// reckoning runs with the filter's epochs.
#include "EngineHost.h"

#include <cmath>
#include <deque>

#include "support/navdata/vnpe_exactset.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/instance/vnpe_relays.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/poscomp/vnpe_kf_fixture.h"
#include "vnposeng/req_mgr/vnpe_measrep.h"

using namespace VnTest;

namespace
{
std::vector<VN_FIX_STATUS> g_fixes;
std::vector<VnMeasReport> g_reports;

void OnFix(VnRequest*, const VN_FIX_STATUS* fix)
{
    g_fixes.push_back(*fix);
}
void OnMeas(VnRequest*, const VnMeasReport* report)
{
    g_reports.push_back(*report);
}

class VnPeFixRoadTest : public EngineHostTest
{
protected:
    static constexpr u32 kWeek = 1316;
    static constexpr u32 kLms0 = 1000000;              // chip ms at kSow0
    static constexpr double kSow0 = 518400.0 + 1800.0; // 2005-04-02 00:30 GPS time
    static constexpr size_t kSats = 8;

    void SetUp() override
    {
        g_fixes.clear();
        g_reports.clear();
        std::vector<VnChipSim::NavRecord> ephs =
            VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(ephs.empty());
        gen.reset(new VnPeTest::ExactMeasGen(ephs));

        VnRequest* fixes = makePeriodic(1000, 1);
        fixes->SetFixCallBack(&OnFix);
        ASSERT_TRUE(engine->StartRequest(fixes));
        VnRequest* meas =
            ReqLog::tag(VnRequest::CreateMeasPeriodic(1000, &ReqLog::status, &OnMeas,
                                                      &FakeHost::memAlloc, &FakeHost::memFree),
                        2);
        ASSERT_TRUE(engine->StartRequest(meas));

        pe()->AsicStarted(kLms0 - 1000, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
        // Fine time, as the chip's subframes would give it.
        VnPeTimeManager* time = dynamic_cast<VnPeTimeManager*>(pe()->Members().time);
        ASSERT_NE(time, nullptr);
        time->SetCurentAsicLms(kLms0, kWeek, static_cast<u32>(kSow0 * 1000.0), 1000);
        for (int prn = 1; prn <= 32; ++prn)
        {
            if (const VnChipSim::NavRecord* e = gen->EphFor(prn, kSow0))
            {
                ASSERT_TRUE(engine->SetAsstEph(VnPeTest::RinexToAsst(*e)));
            }
        }
    }

    VnPosEng* pe() { return static_cast<VnEngineImplStd*>(engine)->GetPosEng(); }
    VnPeKf* filter()
    {
        VnPeAsstMgr* asst = dynamic_cast<VnPeAsstMgr*>(pe()->Members().asst);
        VnPeInitPosRelay* relay = dynamic_cast<VnPeInitPosRelay*>(asst->m_filter);
        return dynamic_cast<VnPeKf*>(relay->Target());
    }

    // One 1-s epoch at kSow0 + s.
    void Epoch(u32 s)
    {
        const double sow = kSow0 + s;
        std::vector<VnPeTest::ExactSv> svs = gen->At(sow, truth, 10.0, &VnPeTest::EngineTropo);
        std::sort(svs.begin(), svs.end(),
                  [](const VnPeTest::ExactSv& a, const VnPeTest::ExactSv& b)
                  { return a.elevationDeg > b.elevationDeg; });
        sets.emplace_back(kLms0 + s * 1000);
        VnPeTest::AddExactSats(sets.back(), svs, sow, 20000 + s * 1000, kSats);
        host.advanceMs(1000);
        pe()->SetSIGMeasuement(sets.back().Get());
    }

    const VN_FIX_STATUS* FirstValidFix() const
    {
        for (const VN_FIX_STATUS& f : g_fixes)
        {
            if (f.posValid)
            {
                return &f;
            }
        }
        return nullptr;
    }

    VnPeTest::ExactTruth truth{{35.160875, 139.613837, 70.15}, 12345.678, 0.0};
    std::unique_ptr<VnPeTest::ExactMeasGen> gen;
    std::deque<MeasSetBuilder> sets;
};

TEST_F(VnPeFixRoadTest, AssistedPositionLeadsToFixesAtTheStation)
{
    // A position 2 km north of the station, as a host would know it.
    const VnAsstPos rough = {truth.lla[0] + 0.018, truth.lla[1], truth.lla[2], 3000.0, 100.0};
    ASSERT_TRUE(engine->SetAsstPos(rough));
    EXPECT_EQ(filter()->m_stSKF.initLla[0], rough.latitudeDeg);
    for (u32 s = 0; s < 10; ++s)
    {
        Epoch(s);
    }
    ASSERT_EQ(g_fixes.size(), 10u);
    const VN_FIX_STATUS* fix = FirstValidFix();
    ASSERT_NE(fix, nullptr);
    const f64 at[3] = {fix->latitude, fix->longitude, fix->altitude};
    EXPECT_LT(HorizDist(at, truth.lla), 50.0);
    EXPECT_TRUE(g_fixes.back().posValid);
}

// The measurement reports of a request that has fixes take the filter's quality: one pseudorange
// RMS code for every satellite, the filter's position error over its geometry.
TEST_F(VnPeFixRoadTest, MeasurementReportsCarryTheFiltersPositionQuality)
{
    ASSERT_TRUE(engine->SetAsstPos({truth.lla[0], truth.lla[1], truth.lla[2], 3000.0, 100.0}));
    for (u32 s = 0; s < 10; ++s)
    {
        Epoch(s);
    }
    ASSERT_NE(FirstValidFix(), nullptr);
    ASSERT_FALSE(g_reports.empty());
    const VnMeasReport& last = g_reports.back();
    ASSERT_GE(last.count, 4u);
    VnPeKf* kf = filter();
    EXPECT_GT(kf->GetPosScale(), 0.8); // the geometry of the last update (HDOP about 1)
    EXPECT_LT(kf->GetPosScale(), 5.0);
    const u32 code = VnPeRmsCode(static_cast<f32>(kf->GetPosRms() / kf->GetPosScale()));
    EXPECT_GT(code, 0u);
    for (u32 i = 0; i < last.count; ++i)
    {
        EXPECT_EQ(last.sv[i].rmsCode, code) << i;
        EXPECT_EQ(last.sv[i].multipath, 0u) << i;
    }
    // The filter converges: the code of the first report is larger.
    EXPECT_GT(g_reports.front().sv[0].rmsCode, code);
}

// A level unit at rest: the filter's epochs run dead reckoning's calibration window.
TEST_F(VnPeFixRoadTest, FilterEpochsRunDeadReckoningOnTheHostsSamples)
{
    VnPeDr* dr = dynamic_cast<VnPeDr*>(pe()->Members().dr);
    ASSERT_NE(dr, nullptr);
    ASSERT_TRUE(engine->SetAsstPos({truth.lla[0], truth.lla[1], truth.lla[2], 3000.0, 100.0}));
    VnSensorData still[4] = {};
    const u32 types[4] = {VNPE_DR_ACCEL_0, VNPE_DR_ACCEL_1, VNPE_DR_ACCEL_2, VNPE_DR_GYRO};
    const f32 counts[4] = {1.0f, -2.0f, 837.0f, 5.0f}; // 837 counts: 1 g on the vertical axis
    for (int i = 0; i < 4; ++i)
    {
        still[i].type = types[i];
        still[i].count = 2;
        still[i].samples[0] = {500, counts[i]};
        still[i].samples[1] = {1000, counts[i]};
    }
    ASSERT_TRUE(engine->SetSensorData(4, still));
    EXPECT_TRUE(dr->dataReceived);
    // Samples alone decide nothing: the window runs with the filter's epochs.
    EXPECT_EQ(dr->window[0].n, 0);
    EXPECT_EQ(dr->stationary, 0);
    for (u32 s = 0; s < 10; ++s)
    {
        ASSERT_TRUE(engine->SetSensorData(4, still));
        Epoch(s);
    }
    EXPECT_EQ(dr->stationary, 1);
    EXPECT_EQ(dr->accelCalibrated, 1);
    EXPECT_EQ(dr->axis[0].bias, 2.0); // type 1 counts negated onto axis 0
}
} // namespace
