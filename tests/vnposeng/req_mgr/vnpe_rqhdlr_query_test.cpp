// Reference-frequency, required-assistance and GPS-data queries and the timer, across epochs.
#include "RqHdlrFixture.h"

#include "support/navdata/vnpe_almfromeph.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/req_mgr/vnpe_cntinmgr.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_query.h"

using namespace VnTest;

namespace
{
// Fixture with factory helpers for each query kind, plus a driver that advances the host clock in
// 100 ms steps so timer-based requests can fire between epochs.
class QueryHandlerTest : public RqHdlrTest
{
protected:
    VnRequest* cntin()
    {
        return VnRequest::CreateQueryCntin(0, &FakeHost::memAlloc, &FakeHost::memFree);
    }
    // The id sets how many times the timer fires before it releases: 3 gives three fires, while
    // both 1 and 0 give one.
    VnRequest* timer(u32 id, u32 periodMs)
    {
        return VnRequest::CreateTimer(id, periodMs, 0, 0, &FakeHost::memAlloc, &FakeHost::memFree);
    }
    VnRequest* rqdAsst()
    {
        return VnRequest::CreateQueryRqdAsstData(0, &FakeHost::memAlloc, &FakeHost::memFree, 0);
    }
    VnRequest* gpsData(u32 mask)
    {
        // Each set bit of mask picks one data kind; 0x3F covers kinds 1 to 32 and 0x0C covers only
        // kinds 4 and 8.
        return VnRequest::CreateQueryGpsData(mask, 0, 0, &FakeHost::memAlloc, &FakeHost::memFree);
    }
    // Runs the timer machinery every 100 ms up to `ms` engine ms later, as the machine's timer
    // would; the ms it asked for at each call.
    void runTimersFor(u32 ms)
    {
        // For 5000 ms this makes 50 steps. Each step calls GetNextTimerMs, ignoring its result,
        // then Update, so due timers run after every 100 ms.
        for (u32 t = 0; t < ms; t += 100)
        {
            host.advanceMs(100);
            bag.GetNextTimerMs();
            bag.Update();
        }
    }
};

TEST_F(QueryHandlerTest, CntinResultGoesToTheCallbackOnceAndEndsTheQuery)
{
    start(cntin(), 'C');
    epoch(fixAt(false));
    EXPECT_TRUE(take("C cntin").empty());
    bag.HandCntin(VN_CNTIN_OK, 2e-7, 15.0);
    bag.Update();
    // The offset 2e-7 is printed as 200, that is, scaled by 1e9.
    EXPECT_EQ(take(), Journal({"C cntin 1 200.000000 15.000000", "C release"}));
    EXPECT_FALSE(bag.HasActivity());
}

TEST_F(QueryHandlerTest, CntinQueryEndsWithoutAnswerWhenStoppedOrTimedOut)
{
    VnRequest* stopped = start(cntin(), 'S');
    VnRequest* timed = start(cntin(), 'T');
    // Set on the implementation directly, since the factory takes no time-out.
    VnRequestImpl::From(timed)->m_timeoutS = 3;
    bag.Terminate(stopped);
    bag.Update();
    EXPECT_EQ(take(), Journal({"S release"}));
    bag.HandCntin(VN_CNTIN_OK, 0.0, 1.0); // a stopped query is not answered
    EXPECT_EQ(take(), Journal({"T cntin 1 0.000000 1.000000"}));
    VnRequest* late = start(cntin(), 'L');
    VnRequestImpl::From(late)->m_timeoutS = 3;
    // T started before L, and after two epochs only T has timed out; one more releases L. Each
    // query therefore counts from its own start.
    epochs(2, fixAt(false));
    EXPECT_EQ(take("T release"), Journal({"T release"}));
    EXPECT_TRUE(take("L release").empty());
    epoch(fixAt(false));
    EXPECT_EQ(take("L release"), Journal({"L release"}));
    EXPECT_FALSE(bag.HasActivity());
}

TEST_F(QueryHandlerTest, TimerFiresAsOftenAsItsIdSays)
{
    const struct
    {
        u32 id;
        u32 fires;
    } cases[] = {{3, 3}, {1, 1}, {0, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // Timer lines carry the host ms, so the k-th fire is logged as t0 + k × 1000.
        const u32 t0 = host.timeMs();
        start(timer(c.id, 1000), 'T');
        EXPECT_EQ(bag.GetNextTimerMs(), 1000u);
        runTimersFor(5000);
        Journal expected;
        for (u32 k = 1; k <= c.fires; ++k)
        {
            expected.push_back("T timer " + std::to_string(t0 + k * 1000));
        }
        expected.push_back("T release");
        EXPECT_EQ(take(), expected);
        EXPECT_FALSE(bag.HasActivity());
        // 0xFFFFFFFF means no timer is pending.
        EXPECT_EQ(bag.GetNextTimerMs(), 0xFFFFFFFFu);
    }
}

TEST_F(QueryHandlerTest, TimerNeitherFiresEarlyNorStallsAcrossTheMsWrap)
{
    // The clock starts 256 ms before the 32-bit wrap.
    host.setTimeMs(0xFFFFFF00u);
    start(timer(2, 1000), 'T');
    host.advanceMs(0x100); // the count wrapped: 256 ms elapsed
    // Elapsed time is taken across the wrap, 0x100 = 256 ms, leaving 744 ms.
    EXPECT_EQ(bag.GetNextTimerMs(), 1000u - 0x100u);
    EXPECT_TRUE(take().empty());
    // Late by more than a period: it fires, then asks to be called again at once.
    host.advanceMs(2500);
    EXPECT_EQ(bag.GetNextTimerMs(), 1u);
    EXPECT_EQ(bag.GetNextTimerMs(), 0xFFFFFFFFu);
    bag.Update();
    // Both fires are stamped 2500: 0xFFFFFF00 + 256 + 2500 wraps to 2500. Id 2 allows two fires,
    // so the request is then released.
    EXPECT_EQ(take(), Journal({"T timer 2500", "T timer 2500", "T release"}));
}

TEST_F(QueryHandlerTest, RequiredAssistanceIsLoggedAndHandedOnOnce)
{
    logger.enableAll();
    start(rqdAsst(), 'A');
    VnPeRqdAsstData rec{};
    rec.flags = 0x05; // any, ephemerides wanted (bit 2): 'A' and 'N' upper case
    rec.ephCount = 2;
    rec.prn[0] = 5;
    rec.prn[1] = 12;
    bag.HandRqdAsst(rec);
    // A second identical record is handed in, yet only one "asst" line follows.
    bag.HandRqdAsst(rec);
    bag.Update();
    EXPECT_EQ(take(), Journal({"A asst n=2", "A release"}));
    EXPECT_NE(host.logText().find("ASST_STAT {ApNt} n=2 05 12\n"), std::string::npos);
}

// The ephemeris, almanac and iono entries are loaded first. With mask 0x3F, kinds 1 and 2 close
// their record with a null, kinds 4 and 16 send one record, and kinds 8 and 32 send only a null.
TEST_F(QueryHandlerTest, GpsDataSendsEachKindOfTheMaskInOrderWithItsNulls)
{
    setTime();
    const std::vector<VnChipSim::NavRecord> eph =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    ASSERT_GE(eph.size(), 2u);
    VnAsstEph e = VnPeTest::RinexToAsst(eph[0]);
    e.toe = kSow / 16; // current at the test's time
    e.toc = kSow / 16;
    ASSERT_TRUE(asst.m_eph.SetAsstEph(e, 1));
    ASSERT_TRUE(asst.m_alm.SetAsstAlm(VnPeTest::AlmanacFromEph(eph[0])));
    const VnAsstIono iono = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    ASSERT_TRUE(asst.m_iono.SetAsstIono(iono));

    start(gpsData(0x3F), 'G');
    bag.Update();
    EXPECT_EQ(take(),
              Journal({"G gps 1 rec", "G gps 1 null", "G gps 2 rec", "G gps 2 null", "G gps 4 rec",
                       "G gps 8 null", "G gps 16 rec", "G gps 32 null", "G release"}));
    EXPECT_FALSE(bag.HasActivity());
}

TEST_F(QueryHandlerTest, GpsDataTimeIsNeverClaimedBetterThanASecondAndMaskPicksKinds)
{
    setTime(20);
    start(gpsData(0x0C), 'G');
    static VnGpsTime sent;
    // The lambda captures nothing so that it converts to a plain function pointer; that is why the
    // time is kept in a function-level static.
    VnRequestImpl::From(bag.LeadingRequest())->m_gpsData =
        [](VnRequest*, u32 kind, const void* data)
    {
        if (kind == VnPeRqHdlrGpsData::kTime && data)
        {
            sent = *static_cast<const VnGpsTime*>(data);
        }
        RqHdlrTest::journal().push_back("gps " + std::to_string(kind));
    };
    asst.m_refPos.SetRefPos(home(), VNPE_REFPOS_HOST, nullptr);
    bag.Update();
    EXPECT_EQ(take("gps"), Journal({"gps 4", "gps 8"}));
    // The test's name reads this uncertainty as one second.
    EXPECT_EQ(sent.unc, 1000000u);
    EXPECT_EQ(sent.week, kWeek);
}

// Eleven request kinds, each with only status and release callbacks, receive every event source in
// turn and must log nothing but their release. The block count then shows that every request's
// memory was returned.
TEST_F(QueryHandlerTest, RequestsWithOnlyStatusAndReleaseCallbacksPassEveryKind)
{
    const std::size_t before = host.liveBlocks();
    VnRequest* requests[] = {
        VnRequest::CreatePeriodic(1000, 0, &FakeHost::memAlloc, &FakeHost::memFree),
        VnRequest::CreateSingleShot(2, 50, 0, 0, &FakeHost::memAlloc, &FakeHost::memFree),
        cntin(),
        timer(1, 1000),
        rqdAsst(),
        gpsData(0x3F),
        VnRequest::CreateFactoryTest(7, 1, 0, 3, 1, 0, &FakeHost::memAlloc, &FakeHost::memFree),
        VnRequest::CreateMeasSingleShot(2, 50, 0, 0, &FakeHost::memAlloc, &FakeHost::memFree),
        VnRequest::CreateMeasPeriodic(1000, 0, 0, &FakeHost::memAlloc, &FakeHost::memFree),
        VnRequest::CreateCollectEph(0, &FakeHost::memAlloc, &FakeHost::memFree),
        VnRequest::CreateQuerySyncin(2, 0, 0, 0, 0, &FakeHost::memAlloc, &FakeHost::memFree),
    };
    VnMeas meas;
    meas.Clear();
    meas.sv[0].Reset(7);
    meas.sv[0].flags = VN_MEAS_CL | VN_MEAS_EP | VN_MEAS_FL;
    meas.sv[0].strength = -130.0f;
    VnPeMsmtMgr msmt(&asst.m_eph);
    for (VnRequest* r : requests)
    {
        SCOPED_TRACE(VnRequestImpl::From(r)->m_kind);
        start(r, 'B', true);
        for (u32 i = 0; i < 3; ++i)
        {
            meas.time = chip + kEpochMs;
            msmt.SetMeas(meas, 32);
            epoch(fixAt(true), &msmt);
        }
        bag.SetSyncinEvent(VN_SYNCIN_STAT_RCVD_PULSE, chip);
        bag.SetGpsTime(VnGpsTime{static_cast<u16>(kWeek), 1000, 0, 0, 10}, 0);
        bag.HandCntin(VN_CNTIN_OK, 0.0, 1.0);
        bag.HandRqdAsst(VnPeRqdAsstData{});
        runTimersFor(2000);
        // CancelAll followed by Update ends whichever request is still running.
        bag.CancelAll();
        bag.Update();
        EXPECT_EQ(take(), Journal({"B release"}));
        EXPECT_FALSE(bag.HasActivity());
    }
    EXPECT_EQ(host.liveBlocks(), before);
}

} // namespace
