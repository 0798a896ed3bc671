// Requests: factory defaults, parameter rules, the dump line and allocation failure.
#include "support/engine/FakeHost.h"

#include <cstdio>

#include "vnposeng/req_mgr/vnpe_request.h"

using namespace VnTest;

namespace
{
// Records each status call. On allocation failure the request pointer is null.
std::vector<std::pair<VnRequest*, u32>> g_status;
void status(VnRequest* r, u32 s)
{
    g_status.emplace_back(r, s);
}
// Stub callbacks. Only their addresses matter, compared against the stored pointers.
void release(VnRequest*) {}
void timer(VnRequest*, u32) {}
void meas(VnRequest*, const VnMeasReport*) {}
void syncTime(VnRequest*, u32, const VnGpsTime*) {}
void syncStatus(VnRequest*, u32) {}
void syncPulse(VnRequest*, u32, f64) {}
void gpsData(VnRequest*, u32, const void*) {}

class VnRequestTest : public EngineTest
{
protected:
    VnRequestTest() { g_status.clear(); }
    // Frees every request the test kept, so the allocator's blocks come back after each test.
    ~VnRequestTest() override
    {
        for (VnRequest* r : made)
        {
            VnRequestImpl::From(r)->Free();
        }
    }
    VnRequestImpl* keep(VnRequest* r)
    {
        EXPECT_NE(r, nullptr);
        made.push_back(r);
        return VnRequestImpl::From(r);
    }
    std::string dump(VnRequestImpl* r)
    {
        logger.enableAll();
        host.clearLog();
        r->Dump(LOG_VNLAPI + LOG_INFO);
        std::string all;
        for (const auto& t : host.logTexts())
        {
            // Drops the first nine characters of each log line, the prefix that the expected dump
            // strings leave out.
            all += t.substr(9);
        }
        return all;
    }
    std::string addr(VnRequestImpl* r)
    {
        char text[16];
        // Prints the low 32 bits as eight upper-case hex digits, the form the dump uses. Sixteen
        // bytes hold those digits and the terminator.
        std::snprintf(text, sizeof text, "%08X",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(r) & 0xFFFFFFFFu));
        return text;
    }
    std::vector<VnRequest*> made;
    VnMemAllocFunc a = &FakeHost::memAlloc;
    VnMemFreeFunc f = &FakeHost::memFree;
};

// The expected kind number and default timeout, accuracy and maximum age of one factory.
struct Defaults
{
    u32 kind;
    i16 timeout;
    u32 accuracy;
    u16 maxAge;
};

// Kinds are numbered 0 to 10 in this order. Kinds without a timeout parameter default to -1, and
// accuracy defaults to 50, 400 or 100 m by kind.
TEST_F(VnRequestTest, FactoriesSetKindAndDefaults)
{
    struct Row
    {
        VnRequest* r;
        Defaults d;
    };
    const Row rows[] = {
        {VnRequest::CreatePeriodic(1000, status, a, f), {0, -1, 50, 0}},
        {VnRequest::CreateSingleShot(30, 75, 120, status, a, f), {1, 30, 75, 120}},
        {VnRequest::CreateMeasSingleShot(20, 150, status, meas, a, f), {2, 20, 150, 0}},
        {VnRequest::CreateMeasPeriodic(2000, status, meas, a, f), {3, -1, 50, 0}},
        {VnRequest::CreateCollectEph(status, a, f), {4, -1, 400, 0}},
        {VnRequest::CreateQueryCntin(status, a, f), {5, -1, 100, 0}},
        {VnRequest::CreateQuerySyncin(9, syncTime, syncStatus, syncPulse, status, a, f),
         {6, 9, 100, 0}},
        {VnRequest::CreateTimer(3, 500, timer, status, a, f), {7, -1, 100, 0}},
        {VnRequest::CreateFactoryTest(5, 2, 1, 90, 4, status, a, f), {8, 90, 100, 0}},
        {VnRequest::CreateQueryRqdAsstData(status, a, f, nullptr), {9, -1, 100, 0}},
        {VnRequest::CreateQueryGpsData(0x30, status, gpsData, a, f), {10, -1, 100, 0}},
    };
    for (const Row& row : rows)
    {
        VnRequestImpl* r = keep(row.r);
        SCOPED_TRACE(VnRequest::KindName(row.d.kind));
        EXPECT_EQ(r->m_kind, row.d.kind);
        EXPECT_EQ(r->m_timeoutS, row.d.timeout);
        EXPECT_EQ(r->m_accuracyM, row.d.accuracy);
        EXPECT_EQ(r->m_maxAgeS, row.d.maxAge);
        // Both fix limits start at all ones, the stop flag at 1 and the NMEA rate at 1.
        EXPECT_EQ(r->m_validFixLimit, 0xFFFFFFFFu);
        EXPECT_EQ(r->m_fixLimit, 0xFFFFFFFFu);
        EXPECT_EQ(r->m_stopFlag, 1);
        EXPECT_EQ(r->m_nmeaRate, 1);
        EXPECT_EQ(r->m_status, &status);
        EXPECT_EQ(r->m_release, nullptr);
        EXPECT_EQ(r->GetUserData(), nullptr);
    }
    EXPECT_TRUE(g_status.empty()); // no status before the engine sees them
    EXPECT_EQ(VnRequestImpl::From(rows[2].r)->m_meas, &meas);
    EXPECT_EQ(VnRequestImpl::From(rows[7].r)->m_timer, &timer);
    EXPECT_EQ(VnRequestImpl::From(rows[7].r)->m_periodMs, 500u);
    EXPECT_EQ(VnRequestImpl::From(rows[7].r)->m_timerId, 3u);
    EXPECT_EQ(VnRequestImpl::From(rows[8].r)->m_ftParam, 4);
    EXPECT_EQ(VnRequestImpl::From(rows[10].r)->m_gpsDataMask, 0x30u);
    EXPECT_EQ(VnRequestImpl::From(rows[10].r)->m_gpsData, &gpsData);
}

TEST_F(VnRequestTest, DumpOfPeriodicWithStatusAndRelease)
{
    VnRequestImpl* r = keep(VnRequest::CreatePeriodic(1000, status, a, f));
    r->SetReleaseCallBack(release);
    // Comparing the dump lines, S, P, N and T turn upper case once the status, release, NMEA and
    // timer callbacks are set. Here status and release are set.
    EXPECT_EQ(dump(r), "VN_REQ_PERIODIC(" + addr(r) + ") cb=(SnrctP ydlt)  per=1000\n");
}

TEST_F(VnRequestTest, DumpTextsByKind)
{
    VnRequestImpl* single = keep(VnRequest::CreateSingleShot(30, 75, 120, status, a, f));
    EXPECT_EQ(dump(single), "VN_REQ_SINGLE_SHOT(" + addr(single) +
                                ") cb=(Snrctp ydlt)  acc=75 tout=30 age=120\n");
    VnRequestImpl* ms = keep(VnRequest::CreateMeasSingleShot(20, 150, status, meas, a, f));
    EXPECT_EQ(dump(ms),
              "VN_REQ_MEAS_SINGLE_SHOT(" + addr(ms) + ") cb=(Snrctp ydlt)  acc=150 tout=20\n");
    VnRequestImpl* sync =
        keep(VnRequest::CreateQuerySyncin(9, syncTime, syncStatus, syncPulse, nullptr, a, f));
    EXPECT_EQ(dump(sync), "VN_REQ_QUERY_SYNCIN(" + addr(sync) + ") cb=(snrctp YDLt) \n");
    VnRequestImpl* t = keep(VnRequest::CreateTimer(1, 250, timer, status, a, f));
    t->SetNmeaCallBack([](VnRequest*, const char*, i16) {});
    EXPECT_EQ(dump(t), "VN_REQ_TIMER(" + addr(t) + ") cb=(SNrctp ydlT)  per=250\n");
}

// Accuracy is printed as a signed 32-bit value: 0xFFFFFFFF shows as -1 and 0x80000000 as
// -2147483648.
TEST_F(VnRequestTest, DumpOfAccuracyIsTheSameWhateverTheWidthOfLong)
{
    VnRequestImpl* single = keep(VnRequest::CreateSingleShot(5, 0xFFFFFFFFu, 0, status, a, f));
    EXPECT_NE(dump(single).find(" acc=-1 tout=5 age=0\n"), std::string::npos);
    VnRequestImpl* ms = keep(VnRequest::CreateMeasSingleShot(5, 0x80000000u, status, meas, a, f));
    EXPECT_NE(dump(ms).find(" acc=-2147483648 tout=5\n"), std::string::npos);
}

// PRN 7 is printed as given, 35 as 122 and 60 as 255.
TEST_F(VnRequestTest, FactoryTestDumpPrintsSbasAndUnknownPrns)
{
    VnRequestImpl* gps = keep(VnRequest::CreateFactoryTest(7, 2, 1, 90, 4, status, a, f));
    VnRequestImpl* sbas = keep(VnRequest::CreateFactoryTest(35, 2, 1, 90, 4, status, a, f));
    VnRequestImpl* bad = keep(VnRequest::CreateFactoryTest(60, 2, 1, 90, 4, status, a, f));
    EXPECT_NE(dump(gps).find(") PRN=7 items=2 mode=1 max_duration=90\n"), std::string::npos);
    EXPECT_NE(dump(sbas).find("PRN=122 "), std::string::npos);
    EXPECT_NE(dump(bad).find("PRN=255 "), std::string::npos);
}

// A single shot keeps its accuracy of 75 and timeout of 30 but takes the fix limits and stop flag.
// A periodic takes both accuracy 10 and timeout 99. Collect-eph keeps 400.
TEST_F(VnRequestTest, ParameterRulesByKind)
{
    VnRequestImpl* single = keep(VnRequest::CreateSingleShot(30, 75, 0, status, a, f));
    single->SetAccuracy(10);
    single->SetStopCriteria(1, 2, 99, 0);
    EXPECT_EQ(single->m_accuracyM, 75u);
    EXPECT_EQ(single->m_timeoutS, 30);
    EXPECT_EQ(single->m_validFixLimit, 1u);
    EXPECT_EQ(single->m_fixLimit, 2u);
    EXPECT_EQ(single->m_stopFlag, 0);

    VnRequestImpl* periodic = keep(VnRequest::CreatePeriodic(1000, status, a, f));
    periodic->SetAccuracy(10);
    periodic->SetStopCriteria(5, 6, 99, 1);
    EXPECT_EQ(periodic->m_accuracyM, 10u);
    EXPECT_EQ(periodic->m_timeoutS, 99);

    VnRequestImpl* eph = keep(VnRequest::CreateCollectEph(status, a, f));
    eph->SetAccuracy(10);
    EXPECT_EQ(eph->m_accuracyM, 400u);
}

TEST_F(VnRequestTest, AllocationFailureReportsStatusThreeOnceAndReturnsNull)
{
    logger.enableAll();
    // Fails the next allocation only. The factory returns null, reports status 3 with a null
    // request once, and logs the OOM line.
    host.failAllocation(1);
    EXPECT_EQ(VnRequest::CreatePeriodic(1000, status, a, f), nullptr);
    ASSERT_EQ(g_status.size(), 1u);
    EXPECT_EQ(g_status[0].first, nullptr);
    EXPECT_EQ(g_status[0].second, 3u);
    EXPECT_NE(host.logText().find("OOM(6)"), std::string::npos);

    host.failAllocation(1);
    // The same failure with no status function must not call anything.
    EXPECT_EQ(VnRequest::CreateCollectEph(nullptr, a, f), nullptr); // no status function: no call
    EXPECT_EQ(g_status.size(), 1u);
}

TEST_F(VnRequestTest, ReleaseAndFreeCallsReleaseThenGivesMemoryBack)
{
    // Static so that the capture-less lambda can count without capturing. It is reset because
    // statics outlive the test.
    static int releases;
    releases = 0;
    VnRequest* r = VnRequest::CreateQueryCntin(status, a, f);
    r->SetReleaseCallBack([](VnRequest*) { ++releases; });
    // The request is the only live block. ReleaseAndFree must call the release callback once and
    // then return that block.
    EXPECT_EQ(host.liveBlocks(), 1u);
    VnRequestImpl::From(r)->ReleaseAndFree();
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST_F(VnRequestTest, UnknownKindNameAsserts)
{
    EXPECT_STREQ(VnRequest::KindName(VN_REQ_QUERY_GPS_DATA), "VN_REQ_QUERY_GPS_DATA");
    // 10 is the last named kind, and 11 trips the engine's assertion.
    EXPECT_VN_ASSERT(VnRequest::KindName(11));
}
} // namespace
