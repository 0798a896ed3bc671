// The instance's links between members built at different times: a host driving the engine sees
// its position reach the filter, its time reach the measurement engine's clock, and its sensor
// samples reach dead reckoning.
#include "EngineHost.h"

#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_asstmgr_fakes.h"
#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/instance/vnpe_relays.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/req_mgr/vnpe_reqsm.h"

using namespace VnTest;

namespace
{
class VnPeLinksTest : public EngineHostTest
{
protected:
    static constexpr u32 kLms = 1000000;

    void SetUp() override
    {
        ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
        ASSERT_NE(pe(), nullptr);
    }
    VnPosEng* pe() { return static_cast<VnEngineImplStd*>(engine)->GetPosEng(); }
    VnPeAsstMgr* asst() { return dynamic_cast<VnPeAsstMgr*>(pe()->Members().asst); }
    // The filter as the assistance store reaches it.
    VnPeKf* filterOfStore()
    {
        VnPeInitPosRelay* relay = dynamic_cast<VnPeInitPosRelay*>(asst()->m_filter);
        return relay ? dynamic_cast<VnPeKf*>(relay->Target()) : nullptr;
    }
    void chipOn()
    {
        pe()->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
        ASSERT_TRUE(dynamic_cast<VnReqSm*>(pe()->Members().reqSm)->IsIn(&VnReqSm::Processing));
    }
};

TEST_F(VnPeLinksTest, HostPositionBecomesTheFiltersInitialPosition)
{
    VnPeKf* kf = filterOfStore();
    ASSERT_NE(kf, nullptr);
    chipOn();
    const VnAsstPos pos = {35.160875, 139.613837, 70.15, 50.0, 20.0};
    ASSERT_TRUE(engine->SetAsstPos(pos));
    EXPECT_EQ(kf->config.initPos.lla[0], pos.latitudeDeg);
    EXPECT_EQ(kf->config.initPos.lla[1], pos.longitudeDeg);
    EXPECT_EQ(kf->config.initPos.lla[2], pos.altitudeM);
    EXPECT_EQ(kf->m_stSKF.initLla[0], pos.latitudeDeg);
}

// The request machine writes the leading request's parameters in the filter's own layout.
TEST_F(VnPeLinksTest, RequestParametersRecordReadsBackWithTheFiltersReader)
{
    chipOn(); // the request becomes active and leading
    std::unique_ptr<VnSlogRecord> record = VnPeTest::LastLoggedRecord(host, "rp");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Version(), 2);
    VnPeCommonReqParms parms = {};
    ASSERT_TRUE(parms.Deserialize(*record));
    const VnPeCommonReqParms& sent =
        dynamic_cast<VnReqSm*>(pe()->Members().reqSm)->CommonReqParms();
    EXPECT_EQ(parms.m_sAccuracyMaskM, sent.m_sAccuracyMaskM);
    EXPECT_EQ(parms.m_sRespTimeSec, sent.m_sRespTimeSec);
    EXPECT_EQ(parms.m_singleShot, sent.m_singleShot);
    EXPECT_FALSE(record->HasReadError());
    EXPECT_EQ(record->ReadPosition(), record->Length()); // nothing left over
}

TEST_F(VnPeLinksTest, HostTimeReachesTheMeasurementEnginesClock)
{
    chipOn();
    host.clearLog(); // the chip start's own clock updates
    VnAsstTime time = {};
    time.week = 1316;
    time.msOfWeek = 520200000;
    ASSERT_TRUE(engine->SetAsstTime(time));
    EXPECT_TRUE(pe()->Members().time->IsTimeValid());
    // The chip's start time and counter go back with the time manager's RTC byte.
    const size_t at = logPos("VnMeasEng::SetRtc(1000000 7 0 ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(host.logText().find(", Valid)\n", at), host.logText().find('\n', at) - 8);
}

// The filter's predicted-orbit check reads the file in use and marks what it finds bad in the
// predicted-orbit manager, which then drops that satellite's predicted orbit.
TEST_F(VnPeLinksTest, FiltersOrbitCheckReadsAndMarksThePredictedOrbitManager)
{
    VnPeKf* kf = filterOfStore();
    ASSERT_NE(kf, nullptr);
    const u8 id[VnPeXeoMgr::kIdSize] = {0x78, 0x56, 0x34, 0x12, 9, 9};
    asst()->m_xeo.SetFileId(id);
    kf->m_stSKF.updateTimeValid = 1;
    kf->m_stSKF.xeoSvs.Add(5);
    SkfMeas pr;
    pr.Reset();
    pr.kind = SKF_MEAS_PR;
    pr.svId = 5;
    kf->m_qa.XeoQaCheck(kf->QaInputs(), 10.0, &pr);
    EXPECT_EQ(kf->m_qa.m_stQa.xeoFileId, 0x12345678u);

    EXPECT_FALSE(asst()->m_xeo.IsBad(5));
    kf->m_qa.XeoQaAlert(5);
    EXPECT_TRUE(asst()->m_xeo.IsBad(5));
    EXPECT_TRUE(host.logged("<SKFNAV> XEO QA alert! Bad XEO for prn 5. XEO id=305419896\n"));
}

TEST_F(VnPeLinksTest, SensorSamplesReachDeadReckoningAndBadOnesAreRefused)
{
    VnPeDr* dr = dynamic_cast<VnPeDr*>(pe()->Members().dr);
    ASSERT_NE(dr, nullptr);
    VnSensorData records[2] = {};
    records[0].type = VNPE_DR_ACCEL_0;
    records[0].count = 2;
    records[0].samples[0] = {100, 10.0f};
    records[0].samples[1] = {200, 20.0f};
    records[1].type = VNPE_DR_GYRO;
    records[1].count = 0; // no samples: refused
    EXPECT_TRUE(engine->SetSensorData(2, records));
    EXPECT_EQ(dr->dataReceived, 1);
    EXPECT_EQ(dr->axis[1].value, 15.0); // type 0 feeds axis 1
    EXPECT_EQ(dr->gyro.rawMean, 0.0);
    EXPECT_EQ(calls.events.back(), "configure"); // the engine runs on
}
} // namespace
