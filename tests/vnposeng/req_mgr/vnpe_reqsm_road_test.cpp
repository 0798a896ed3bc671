// A request's whole road through the request machine with the real stores and bag, a scripted
// filter and a recording measurement engine: start, chip on, epochs without and with a fix,
// stop, release, standby, chip off, idle; and the road of assistance alone.
#include "ReqSmFixture.h"

#include <algorithm>

#include "vnposeng/api/vnpe_host_records.h"

using namespace VnTest;

namespace
{
class VnReqSmRoadTest : public ReqSmTest
{
public:
    VnReqSmRoadTest()
    {
        logger.enableAll();
        settings.m_features.Clear();
        settings.m_sbasMode = 0;
        settings.m_rfType = 1;
    }
    void epoch(u32 lms)
    {
        measSet.Raw().time = lms;
        stores.m_msmt.SetMeas(measSet.Get(), VnPeMsmtMgr::kLastId);
        stores.m_time.SetCurentAsicLms(lms);
        runAt(host.timeMs() + 1000);
        sm().NewMeas(1);
    }
    // The NMEA sentences logged since the last call, as their heads.
    std::vector<std::string> sentences()
    {
        std::vector<std::string> out;
        for (const std::string& line : host.logTexts())
        {
            const std::size_t at = line.find("VN_NMEA[$");
            if (at != std::string::npos)
            {
                out.push_back(line.substr(at + 9, 5));
            }
        }
        host.clearLog();
        return out;
    }
    static std::size_t count(const Journal& j, const std::string& line)
    {
        return static_cast<std::size_t>(std::count(j.begin(), j.end(), line));
    }
    static VnPeFixRecord validFix()
    {
        VnPeFixRecord r;
        r.fixKind = 2;
        r.valid = 1;
        r.latitude = 35.5;
        r.longitude = 139.25;
        r.altitude = 44.0;
        r.estAccuracy = 25.0;
        r.hdop = 1.2;
        return r;
    }
};

TEST_F(VnReqSmRoadTest, PeriodicRequestFromStartToIdle)
{
    const std::size_t before = host.liveBlocks();
    filter.script = {VnPeFixRecord(), VnPeFixRecord(), validFix()};
    runAt(1000);
    VnRequest* p = periodic('P');
    sm().StartRequest(p);
    Journal j = take();
    ASSERT_GE(j.size(), 3u);
    EXPECT_EQ(j.front(), "status P 0");
    EXPECT_EQ(j[1].compare(0, 20, "me SetRefClockParams"), 0);
    EXPECT_EQ(j.back(), "me TurnAsicOn");
    EXPECT_TRUE(inState(&VnReqSm::Wait4Me));

    runAt(2000);
    sm().MeIsOn();
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    take();
    host.clearLog();
    const std::vector<std::string> order = {"GPGGA", "PVNOR", "PVNOR", "PVNOR", "GPGSA", "GPRMC"};
    for (u32 lms = 10000; lms <= 12000; lms += 1000)
    {
        epoch(lms);
        SCOPED_TRACE(lms);
        EXPECT_EQ(sentences(), order);
        j = take();
        EXPECT_EQ(count(j, "filter ComputeFix"), 1u);
        EXPECT_EQ(count(j, "me SetSatAiding"), 1u);
    }
    // The third epoch's fix is the reference position now.
    VnAsstPos pos;
    EXPECT_EQ(stores.m_asst.m_refPos.GetRefPos(&pos), static_cast<u32>(VNPE_REFPOS_OWN_FIX));
    EXPECT_EQ(me.refTimes, 3);
    EXPECT_EQ(me.oscAids.size(), 3u);

    sm().StopRequest(p);
    EXPECT_EQ(take(), Journal({"release P", "free P"}));
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    epoch(13000); // nothing active: standby
    EXPECT_TRUE(inState(&VnReqSm::Standby));
    EXPECT_EQ(take(), Journal({"me AsicToStandby"}));
    EXPECT_EQ(nv.writes, 1);
    sm().MeIsOff();
    runAt(host.timeMs() + 10);
    EXPECT_TRUE(inState(&VnReqSm::Idle));
    EXPECT_TRUE(sm().IsRestartRequested());
    EXPECT_EQ(host.liveBlocks(), before);
}

TEST_F(VnReqSmRoadTest, AssistanceAloneKeepsTheChipOnForTheUserWaitThenStandby)
{
    runAt(1000);
    VnAsstIono iono = VnAsstIono();
    EXPECT_TRUE(sm().SetAsstIono(iono));
    EXPECT_EQ(take().back(), "me TurnAsicOn");
    sm().MeIsOn();
    EXPECT_TRUE(inState(&VnReqSm::Processing));
    take();
    for (u32 lms = 10000; lms < 24000; lms += 1000)
    {
        epoch(lms);
        EXPECT_TRUE(inState(&VnReqSm::Processing)) << lms;
    }
    // Without a request no filter runs and no sentence is sent.
    EXPECT_EQ(filter.fixes, 0);
    EXPECT_TRUE(sentences().empty());
    runAt(17001);
    EXPECT_TRUE(inState(&VnReqSm::Standby));
    EXPECT_EQ(nv.writes, 1);
}

} // namespace
