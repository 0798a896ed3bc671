// A request's whole road through the request machine with the real stores and bag, a scripted
// filter and a recording measurement engine: start, chip on, epochs without and with a fix,
// stop, release, standby, chip off, idle; and the road of assistance alone.
#include "ReqSmFixture.h"

#include <algorithm>
#include <iterator>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/api/vnpe_host_records.h"

using namespace VnTest;

namespace
{
// The request's NMEA and fix callbacks, as journal lines "nmea $GPGGA" and "fix 1".
void OnNmea(VnRequest*, const char* text, i16 length)
{
    // Up to the sentence's name: "$GPGGA," or "$PVNOR,STA".
    const std::string t(text, static_cast<std::size_t>(length));
    TheJournal().push_back("nmea " + t.substr(0, t.compare(0, 6, "$PVNOR") == 0 ? 10 : 7));
}
void OnFix(VnRequest*, const VN_FIX_STATUS* fix)
{
    TheJournal().push_back("fix " + std::to_string(fix->posValid));
}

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
    // The leading request's records (binary record 28, version 3) logged since log text `first`.
    std::size_t leadingRecords(std::size_t first)
    {
        VnSlogDecoder decoder;
        std::size_t n = 0;
        for (std::size_t i = first; i < host.logTexts().size(); ++i)
        {
            // Past the log line's stamp, from the record's marker on.
            const std::string& text = host.logTexts()[i];
            const std::size_t marker = text.find("@^@");
            if (marker == std::string::npos)
            {
                continue;
            }
            const VnSlogRecord* r = decoder.FeedLine(text.c_str() + marker);
            n += r != nullptr && r->Type() == (u32)VN_SLOG_RB && r->Version() == 3 ? 1 : 0;
        }
        return n;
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
    p->SetNmeaCallBack(&OnNmea);
    p->SetFixCallBack(&OnFix);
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
    // Every sentence of the epoch reaches the request in order (RID first, once; FIX after the
    // GSA of the first valid fix), then its fix.
    const Journal sentences = {"nmea $GPGGA,",    "nmea $PVNOR,STA", "nmea $PVNOR,SAT",
                               "nmea $PVNOR,SIO", "nmea $GPGSA,",    "nmea $GPRMC,"};
    for (u32 lms = 10000; lms <= 12000; lms += 1000)
    {
        SCOPED_TRACE(lms);
        const std::size_t logged = host.logTexts().size();
        epoch(lms);
        EXPECT_EQ(leadingRecords(logged), 1u);
        Journal want = sentences;
        if (lms == 10000)
        {
            want.insert(want.begin(), "nmea $PVNOR,RID");
        }
        if (lms == 12000)
        {
            want.insert(want.end() - 1, "nmea $PVNOR,FIX");
        }
        want.push_back(lms == 12000 ? "fix 1" : "fix 0");
        j = take();
        EXPECT_EQ(count(j, "filter ComputeFix"), 1u);
        EXPECT_EQ(count(j, "me SetSatAiding"), 1u);
        Journal got;
        std::copy_if(j.begin(), j.end(), std::back_inserter(got),
                     [](const std::string& l)
                     { return l.compare(0, 5, "nmea ") == 0 || l.compare(0, 4, "fix ") == 0; });
        EXPECT_EQ(got, want);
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
    EXPECT_FALSE(logHas("VN_NMEA["));
    runAt(17001);
    EXPECT_TRUE(inState(&VnReqSm::Standby));
    EXPECT_EQ(nv.writes, 1);
}

} // namespace
