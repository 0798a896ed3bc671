// Request bag: refusals, the leading request, release and free once, active kinds, the plain
// periodic request an engine rebuild carries, and the handlers' time-out test.
#include "support/engine/FakeHost.h"

#include <map>

#include "vn_frame/vnutils/vnutl_slog_codec.h"

#include "vnposeng/req_mgr/vnpe_cntinmgr.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"
#include "vnposeng/req_mgr/vnpe_request.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_pos.h"

using namespace VnTest;

namespace
{
// The callbacks are plain function pointers, so their records live in globals. g_status keeps
// every status call in order, g_released counts release calls per request, and the fixture clears
// both.
std::vector<std::pair<VnRequest*, u32>> g_status;
std::map<VnRequest*, int> g_released;
void onStatus(VnRequest* r, u32 s)
{
    g_status.emplace_back(r, s);
}
void onRelease(VnRequest* r)
{
    ++g_released[r];
}

class VnPeReqBagTest : public EngineTest
{
protected:
    VnPeReqBagTest()
    {
        g_status.clear();
        g_released.clear();
    }
    // Requests carry the engine time at which they were taken, as the machine stamps them.
    VnRequest* stamp(VnRequest* r)
    {
        // Elapsed and remaining times are measured from this stamp, so they follow host.advanceMs.
        // Every request gets onRelease, so each release is counted.
        EXPECT_NE(r, nullptr);
        VnRequestImpl::From(r)->m_startTimeMs = host.timeMs();
        r->SetReleaseCallBack(&onRelease);
        return r;
    }
    VnRequest* periodic(u32 periodMs = 1000)
    {
        return stamp(VnRequest::CreatePeriodic(periodMs, &onStatus, &FakeHost::memAlloc,
                                               &FakeHost::memFree));
    }
    VnRequest* singleShot(u16 timeoutS, u32 accuracyM = 30)
    {
        return stamp(VnRequest::CreateSingleShot(timeoutS, accuracyM, 0, &onStatus,
                                                 &FakeHost::memAlloc, &FakeHost::memFree));
    }
    VnRequest* syncin()
    {
        return stamp(VnRequest::CreateQuerySyncin(10, 0, 0, 0, &onStatus, &FakeHost::memAlloc,
                                                  &FakeHost::memFree));
    }
    VnRequest* cntin()
    {
        return stamp(
            VnRequest::CreateQueryCntin(&onStatus, &FakeHost::memAlloc, &FakeHost::memFree));
    }
    bool add(VnRequest* r) { return bag.AddRequest(r, host.timeMs()); }

    VnPeReqBag bag;
};

// The bag holds five requests and one syncin query at a time. Each refused request gets a status
// call with its reason, is not released and stays the caller's to free. A periodic request leads,
// with no time limit.
TEST_F(VnPeReqBagTest, SixthRequestAndSecondSyncinAreRefusedWithNothingChanged)
{
    VnRequest* first = syncin();
    ASSERT_TRUE(add(first));
    VnRequest* second = syncin();
    EXPECT_FALSE(add(second));
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(add(periodic()));
    }
    VnRequest* sixth = singleShot(30);
    EXPECT_FALSE(add(sixth));
    const std::vector<std::pair<VnRequest*, u32>> expected = {{second, VN_REQ_STATUS_SYNCIN_BUSY},
                                                              {sixth, VN_REQ_STATUS_NO_ROOM}};
    EXPECT_EQ(g_status, expected);
    EXPECT_FALSE(bag.IsKindActive(VN_REQ_SINGLE_SHOT));
    EXPECT_TRUE(bag.IsKindActive(VN_REQ_QUERY_SYNCIN));
    EXPECT_EQ(VnRequestImpl::From(bag.LeadingRequest())->m_kind, (u32)VN_REQ_PERIODIC);
    VnRequestImpl::From(second)->Free();
    VnRequestImpl::From(sixth)->Free();
    EXPECT_TRUE(g_released.empty());
}

TEST_F(VnPeReqBagTest, LeadingRequestHasTheLeastTimeLeftAmongTheSteeringKinds)
{
    host.setTimeMs(5000);
    VnRequest* query = cntin();
    ASSERT_TRUE(add(query));
    // Only a non-steering kind: it leads, without any limit.
    EXPECT_EQ(bag.LeadingRequest(), query);
    EXPECT_EQ(bag.GetRemainingMs(), 0xFFFFFFFFu);
    EXPECT_EQ(bag.LeadingRemainingMs(), -1);

    VnRequest* shot = singleShot(30, 25);
    ASSERT_TRUE(add(shot));
    EXPECT_EQ(bag.LeadingRequest(), shot);
    host.advanceMs(4000);
    EXPECT_EQ(bag.GetRespTimeSec(), 30);
    EXPECT_EQ(bag.GetElapsedMs(), 4000u);
    // The remaining time is the leader's limit less the elapsed time: 30000 - 4000 = 26000.
    EXPECT_EQ(bag.GetRemainingMs(), 26000u);
    EXPECT_EQ(bag.GetAccuracy(), 25u);
    EXPECT_TRUE(bag.IsLeadingSingleShot());

    // A periodic request without time-out counts as nothing left: it leads.
    VnRequest* per = periodic();
    ASSERT_TRUE(add(per));
    EXPECT_EQ(bag.LeadingRequest(), per);
    EXPECT_FALSE(bag.IsLeadingSingleShot());
    EXPECT_EQ(bag.GetRespTimeSec(), -1);

    // Terminate takes effect at Update, after which the single shot leads again.
    bag.Terminate(per);
    bag.Update();
    EXPECT_EQ(bag.LeadingRequest(), shot);
    host.advanceMs(40000);
    // 44000 ms elapsed against a 30000 ms limit clamps to 0.
    EXPECT_EQ(bag.GetRemainingMs(), 0u); // past the limit: nothing left, not a wrap
    // With no leader the figures fall back to kNoLeader, an accuracy of 0xFFFFFFFF, no response
    // time and no elapsed time.
    bag.CancelAll();
    bag.Update();
    EXPECT_EQ(bag.LeadingRequest(), nullptr);
    EXPECT_EQ(bag.LeadingIndex(), (i32)VnPeReqBag::kNoLeader);
    EXPECT_EQ(bag.GetAccuracy(), 0xFFFFFFFFu);
    EXPECT_EQ(bag.GetRespTimeSec(), -1);
    EXPECT_EQ(bag.GetElapsedMs(), 0u);
}

// After Update a terminated request is released once and its block freed once. The periodic kind
// stays active because b is still a periodic request.
TEST_F(VnPeReqBagTest, DoneRequestIsReleasedOnceAndFreedOnceAndItsKindStaysWhileAnotherServes)
{
    VnRequest* a = periodic();
    VnRequest* b = periodic(2000);
    ASSERT_TRUE(add(a));
    ASSERT_TRUE(add(b));
    const std::size_t live = host.liveBlocks();
    bag.Terminate(a);
    bag.Update();
    EXPECT_EQ(g_released[a], 1);
    EXPECT_EQ(g_released.count(b), 0u);
    EXPECT_EQ(host.liveBlocks(), live - 1);
    EXPECT_EQ(host.unknownFrees(), 0u);
    EXPECT_TRUE(bag.IsKindActive(VN_REQ_PERIODIC));
    EXPECT_TRUE(bag.HasActivity());

    bag.Update(); // nothing more happens to a freed request
    bag.Terminate(a);
    EXPECT_EQ(g_released[a], 1);
    EXPECT_EQ(host.liveBlocks(), live - 1);

    bag.Terminate(b);
    bag.Update();
    EXPECT_EQ(g_released[b], 1);
    EXPECT_FALSE(bag.IsKindActive(VN_REQ_PERIODIC));
    EXPECT_FALSE(bag.HasActivity());
    EXPECT_EQ(host.liveBlocks(), live - 2);
}

// Five requests fill the bag. Four carry onRelease, so there are four releases, and all five
// blocks are freed.
TEST_F(VnPeReqBagTest, CancelAllWithFiveHandlersLeavesNoAllocation)
{
    const std::size_t before = host.liveBlocks();
    VnRequest* bare =
        stamp(VnRequest::CreateQueryCntin(0, &FakeHost::memAlloc, &FakeHost::memFree));
    bare->SetReleaseCallBack(0); // a request with no callbacks at all
    ASSERT_TRUE(add(bare));
    ASSERT_TRUE(add(singleShot(10)));
    ASSERT_TRUE(add(syncin()));
    ASSERT_TRUE(add(cntin()));
    ASSERT_TRUE(add(periodic()));
    bag.CancelAll();
    bag.Update();
    EXPECT_FALSE(bag.HasActivity());
    EXPECT_TRUE(bag.GetActiveKinds().IsEmpty());
    EXPECT_EQ(g_released.size(), 4u);
    EXPECT_EQ(host.liveBlocks(), before);
    EXPECT_EQ(host.unknownFrees(), 0u);
    // Freed slots take new requests.
    ASSERT_TRUE(add(periodic()));
    EXPECT_TRUE(bag.HasActivity());
}

// Only a periodic request with a 1000 ms period and no stop criteria is taken. The single shot,
// the 500 ms one and the one with a 5 s limit stay. A second call finds none, and the kind stays
// active for the two periodic requests left.
TEST_F(VnPeReqBagTest, TakePlainPeriodicTakesOnlyALimitlessOneSecondPeriodic)
{
    VnRequest* fast = periodic(500);
    VnRequest* limited = periodic();
    limited->SetStopCriteria(5, 0xFFFFFFFFu, 0xFFFF, 0);
    VnRequest* plain = periodic();
    ASSERT_TRUE(add(singleShot(20)));
    ASSERT_TRUE(add(fast));
    ASSERT_TRUE(add(limited));
    ASSERT_TRUE(add(plain));
    EXPECT_EQ(bag.TakePlainPeriodic(), plain);
    EXPECT_EQ(bag.TakePlainPeriodic(), nullptr);
    EXPECT_TRUE(bag.IsKindActive(VN_REQ_PERIODIC));
    bag.CancelAll();
    bag.Update();
    // The taken request was neither released nor freed: it is the caller's.
    EXPECT_EQ(g_released.count(plain), 0u);
    EXPECT_EQ(VnRequestImpl::From(plain)->m_periodMs, 1000u);
    VnRequestImpl::From(plain)->Free();
}

// 0xFFFFF000 is 4096 ms below 2^32, so the 9001 ms mark falls after the wrap. A 10 s request times
// out once more than 10000 - 1000 = 9000 ms have passed: 9000 is not enough, and 9001 is.
TEST_F(VnPeReqBagTest, TimeOutIsSetAtTheFirstTickPastTheLimitLessOneSecond)
{
    host.setTimeMs(0xFFFFF000u); // the engine's ms count wraps during the request
    ASSERT_TRUE(add(singleShot(10)));
    VnPeRqHdlrPosSigleShot probe(bag.LeadingRequest(), 0, VnPeRqHdlrLinks());
    host.advanceMs(9000);
    probe.SetTime(1);
    EXPECT_FALSE(probe.IsTimedOut());
    host.advanceMs(1);
    probe.SetTime(2);
    EXPECT_TRUE(probe.IsTimedOut());
    // A timed-out handler releases its request and ends in the bag's next update.
    bag.SetTime(3);
    bag.Update();
    EXPECT_FALSE(bag.HasActivity());
    EXPECT_EQ(g_released.size(), 1u);
}

TEST_F(VnPeReqBagTest, CntinResultIsLoggedWithItsStatusName)
{
    logger.enableAll();
    // 2e-7 is logged in ppb, as 200. Status 9 has no name and is logged as UNKNOWN.
    bag.HandCntin(VN_CNTIN_OK, 2e-7, 15.0);
    bag.HandCntin(9, 0.0, 0.0);
    EXPECT_NE(host.logText().find("CNTIN:SetCntinMeas(VN_CNTIN_OK, 200.000000, 15.000000)[PPB]\n"),
              std::string::npos);
    EXPECT_NE(host.logText().find("CNTIN:SetCntinMeas(UNKNOWN, "), std::string::npos);
}

// The leading request's record as the sink receives it.
VnSlogRecord* leadingRecord(FakeHost& host, VnPeReqBag& bag, VnSlogDecoder& decoder)
{
    // Only records written by this call are fed, counted from the number of writes before it. The
    // last decoded record is returned, or nullptr when none decodes.
    const std::size_t first = host.nvWrites().size();
    bag.LogLeading(&host);
    VnSlogRecord* record = nullptr;
    for (std::size_t i = first; i < host.nvWrites().size(); ++i)
    {
        record = decoder.FeedLine(host.nvWrites()[i].bytes.c_str());
    }
    return record;
}

// The fields are read in order: leading index byte, response time, remaining ms, elapsed ms,
// accuracy and single-shot flag. With no leader the index byte is 0xFF. With the 30 s single shot
// 4000 ms old, the fields hold 30, 26000, 4000, 25 and 1, the values the bag's getters give.
TEST_F(VnPeReqBagTest, LeadingRecordTellsTheLeadingRequestsLimits)
{
    VnSlogDecoder decoder;
    VnSlogRecord* none = leadingRecord(host, bag, decoder);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Type(), (u32)VN_SLOG_RB);
    EXPECT_EQ(none->Version(), 3);
    none->SkipVersion();
    EXPECT_EQ(none->GetU8(), 0xFF); // -1: no leading request
    EXPECT_EQ(none->GetI16(), -1);
    EXPECT_EQ(none->GetU32(), 0u);
    EXPECT_EQ(none->GetU32(), 0u);
    EXPECT_EQ(none->GetU32(), 0xFFFFFFFFu);
    EXPECT_EQ(none->GetU8(), 0);

    host.setTimeMs(1000);
    ASSERT_TRUE(add(singleShot(30, 25)));
    host.advanceMs(4000);
    VnSlogDecoder again;
    VnSlogRecord* shot = leadingRecord(host, bag, again);
    ASSERT_NE(shot, nullptr);
    shot->SkipVersion();
    EXPECT_EQ(shot->GetU8(), 0xFE);
    EXPECT_EQ(shot->GetI16(), 30);
    EXPECT_EQ(shot->GetU32(), 26000u);
    EXPECT_EQ(shot->GetU32(), 4000u);
    EXPECT_EQ(shot->GetU32(), 25u);
    EXPECT_EQ(shot->GetU8(), 1);
    EXPECT_FALSE(shot->HasReadError());
}

} // namespace
