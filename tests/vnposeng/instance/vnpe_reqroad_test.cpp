// The instance's request road: a host driving the engine runs its requests through the real
// request machine, CNTIN manager and stores, with the real measurement engine behind it.
#include "EngineHost.h"

#include <algorithm>
#include <cmath>

#include "support/engine/MeasSetBuilder.h"
#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/req_mgr/vnpe_reqsm.h"

using namespace VnTest;

namespace
{
std::vector<std::string> g_road; // "nmea $GPGGA," and "fix <posValid>" lines

void OnNmea(VnRequest*, const char* text, i16 length)
{
    g_road.push_back("nmea " + std::string(text, static_cast<std::size_t>(length)).substr(0, 7));
}
void OnFix(VnRequest*, const VN_FIX_STATUS* fix)
{
    g_road.push_back("fix " + std::to_string(fix->posValid));
}

class VnPeReqRoadTest : public EngineHostTest
{
protected:
    static constexpr u32 kLms = 1000000;

    void SetUp() override { g_road.clear(); }
    VnPosEng* pe() { return static_cast<VnEngineImplStd*>(engine)->GetPosEng(); }
    VnReqSm* sm() { return dynamic_cast<VnReqSm*>(pe()->Members().reqSm); }
    void epoch(u32 lms) { pe()->SetSIGMeasuement(MeasSetBuilder(lms).Get()); }
    int count(const std::string& line) const
    {
        return static_cast<int>(std::count(g_road.begin(), g_road.end(), line));
    }
};

TEST_F(VnPeReqRoadTest, PeriodicRequestRunsFromStartToStandbyOnTheRealMachine)
{
    VnRequest* p = makePeriodic(1000, 7);
    p->SetNmeaCallBack(&OnNmea);
    p->SetFixCallBack(&OnFix);
    ASSERT_TRUE(engine->StartRequest(p));
    ASSERT_NE(sm(), nullptr);
    ASSERT_NE(dynamic_cast<VnPeCntinMgr*>(pe()->Members().cntin), nullptr);
    EXPECT_TRUE(sm()->IsIn(&VnReqSm::Wait4Me));
    EXPECT_EQ(ReqLog::events, std::vector<std::string>({"status:7:0"}));

    pe()->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
    EXPECT_TRUE(sm()->IsIn(&VnReqSm::Processing));
    for (u32 lms = kLms + 1000; lms <= kLms + 3000; lms += 1000)
    {
        epoch(lms);
    }
    // Every epoch reaches the request: its sentences, then its (not yet valid) fix.
    EXPECT_EQ(count("nmea $GPGGA,"), 3);
    EXPECT_EQ(count("nmea $GPRMC,"), 3);
    EXPECT_EQ(count("fix 0"), 3);
    EXPECT_TRUE(host.logged("VN_NMEA["));

    ASSERT_TRUE(engine->StopRequest(p));
    EXPECT_EQ(ReqLog::events.back(), "release:7");
    epoch(kLms + 4000); // nothing left: the chip goes to standby
    EXPECT_TRUE(sm()->IsIn(&VnReqSm::Standby));
    EXPECT_EQ(count("fix 0"), 3);

    // The chip stops: the machine goes idle and asks for the restart, which unloads the instance
    // (nothing is waiting); the next request loads a fresh one on the same road.
    pe()->AsicStopped();
    engine->TimerExpired();
    EXPECT_EQ(static_cast<VnEngineImplStd*>(engine)->GetPosEng(), nullptr);
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 8)));
    ASSERT_NE(pe(), nullptr);
    EXPECT_TRUE(sm()->IsIn(&VnReqSm::Wait4Me));
    destroy();
    EXPECT_EQ(ReqLog::events.back(), "release:8");
    EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST_F(VnPeReqRoadTest, DestroyReleasesTheRequestsTheMachineHolds)
{
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    pe()->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
    ASSERT_TRUE(sm()->IsIn(&VnReqSm::Processing));
    ASSERT_TRUE(engine->StartRequest(makePeriodic(2000, 2))); // still pending: chip is on
    destroy();
    EXPECT_EQ(std::count(ReqLog::events.begin(), ReqLog::events.end(), "release:1"), 1);
    EXPECT_EQ(std::count(ReqLog::events.begin(), ReqLog::events.end(), "release:2"), 1);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// The host's quit stops every request and waits for the engine-stopped callback: it must come,
// normal once the chip has gone to standby and off, abnormal when no epoch ever comes.
TEST_F(VnPeReqRoadTest, StopAllRequestsEndsInTheEngineStoppedCallback)
{
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    pe()->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
    epoch(kLms + 1000);
    ASSERT_TRUE(engine->StopAllRequests());
    EXPECT_EQ(ReqLog::events.back(), "release:1");
    epoch(kLms + 2000);
    EXPECT_TRUE(sm()->IsIn(&VnReqSm::Standby));
    pe()->AsicStopped();
    engine->TimerExpired();
    EXPECT_EQ(calls.events.back(), "stopped:0");
    EXPECT_EQ(static_cast<VnEngineImplStd*>(engine)->GetPosEng(), nullptr);
}

TEST_F(VnPeReqRoadTest, StopAllRequestsWithoutEpochsStillStopsTheEngine)
{
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    pe()->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
    ASSERT_TRUE(engine->StopAllRequests());
    // No measurement set arrives: the epoch watchdog ends it.
    for (int s = 0; s < 30 && calls.events.back() == "configure"; ++s)
    {
        host.advanceMs(1000);
        engine->TimerExpired();
    }
    EXPECT_EQ(calls.events.back(), "stopped:1");
    EXPECT_EQ(static_cast<VnEngineImplStd*>(engine)->GetPosEng(), nullptr);
}
} // namespace

namespace
{
// What the real request machine refuses reaches the host as false, and nothing of it is kept.
TEST_F(VnPeReqRoadTest, RecordsTheMachineRefusesAreTheHostsFalse)
{
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 1)));
    VnAsstEph eph = {};
    eph.svIndex = 40;
    EXPECT_FALSE(engine->SetAsstEph(eph));
    VnAsstAlm alm = {};
    alm.svIndex = 40;
    EXPECT_FALSE(engine->SetAsstAlm(alm));
    VN_FIX_STATUS fix = {};
    fix.svCount = 20;
    EXPECT_FALSE(engine->SetFixStatus(fix));
    eph.svIndex = 4;
    EXPECT_TRUE(engine->SetAsstEph(eph));
    VnAsstPos pos = {NAN, 10.0, 40.0, 50.0, 80.0};
    EXPECT_FALSE(engine->SetAsstPos(pos));
}

// An id the position engine has no entry for, from the measurement engine: the entry is dropped
// and the epoch goes on to the request.
TEST_F(VnPeReqRoadTest, AMeasurementOfAnUnknownSatelliteIdIsDropped)
{
    VnRequest* p = makePeriodic(1000, 7);
    p->SetFixCallBack(&OnFix);
    ASSERT_TRUE(engine->StartRequest(p));
    pe()->AsicStarted(kLms, 7, 0, 0x5A, 1, 0.0, 0.0, 0);
    for (u32 id : {52u, 63u})
    {
        MeasSetBuilder set(kLms + 1000 * id);
        set.Sat(5);
        set.Sat(id);
        pe()->SetSIGMeasuement(set.Get());
    }
    EXPECT_EQ(count("fix 0"), 2);
    EXPECT_TRUE(host.logged("satellite id 52 dropped"));
}
} // namespace
