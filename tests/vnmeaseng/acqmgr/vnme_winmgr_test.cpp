// The window manager inside a measurement engine: offset lists, and windows from aiding, clock
// state and measurements.
#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

#include "support/engine/MeasEngHarness.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"

namespace
{

struct EngineDeleter
{
    VnCallBacks* host;
    void operator()(VnMeasEng* me) const { DestroyMeasEng(me, host); }
};

class WinMgr : public VnTest::EngineTest
{
protected:
    WinMgr() : me(CreateMeasEng(&pump, &pe, &host), EngineDeleter{&host}) {}
    void SetUp() override
    {
        logger.enableAll();
        ASSERT_NE(me, nullptr);
    }

    VnMeWinMgr& win() { return me->WinMgr(); }

    VnEventPump pump;
    VnTest::RecordingPe pe;
    std::unique_ptr<VnMeasEng, EngineDeleter> me;
};

TEST_F(WinMgr, EmptyListsGiveZero)
{
    for (u32 request : {0u, 1u, 2u, 3u})
    {
        EXPECT_EQ(win().NextOffset(request), 0.0f);
    }
}

TEST_F(WinMgr, OffsetsComeRoundRobinPerList)
{
    const f32 first[] = {1, 2, 3, 4, 5, 6, 7, 8, FLT_MAX};
    const f32 second[] = {-1, -2, FLT_MAX};
    win().SetOffsetList(first, VNME_WINREQ_OFFSET1);
    win().SetOffsetList(second, VNME_WINREQ_OFFSET2);
    for (int round = 0; round < 2; ++round)
    {
        for (f32 want = 1; want <= 8; ++want)
        {
            EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET1), want);
        }
    }
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), -1.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET1 | VNME_WINREQ_OFFSET2), 1.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), -2.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), -1.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_PLAIN), 0.0f);
}

TEST_F(WinMgr, AFullListWrapsAfterSixteenAndReloadingRestarts)
{
    f32 values[VnMeWinMgr::kOffsets + 2];
    for (int i = 0; i < VnMeWinMgr::kOffsets + 2; ++i)
    {
        values[i] = static_cast<f32>(i);
    }
    win().SetOffsetList(values, VNME_WINREQ_OFFSET2);
    for (int i = 0; i < VnMeWinMgr::kOffsets; ++i)
    {
        EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), static_cast<f32>(i));
    }
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 0.0f); // the 17th value was not taken
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 1.0f);
    const f32 shorter[] = {9, FLT_MAX};
    win().SetOffsetList(shorter, VNME_WINREQ_OFFSET2);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 9.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 9.0f);
}

TEST_F(WinMgr, AListMustBeNamed)
{
    const f32 values[] = {1, FLT_MAX};
    EXPECT_VN_ASSERT(win().SetOffsetList(values, VNME_WINREQ_AIDED));
}

TEST_F(WinMgr, WithoutAidingAnAidedRequestFailsAndAPlainOneIsEmpty)
{
    VnMeAcqWindow w;
    w.dopplerRate = 5.0;
    EXPECT_FALSE(win().GetMeAcqWindow(3, &w, 12345, VNME_WINREQ_AIDED));
    EXPECT_EQ(w.dopplerRate, 0.0);

    EXPECT_FALSE(win().GetMeAcqWindow(3, &w, 12345, VNME_WINREQ_PLAIN));
    EXPECT_EQ(w.flags, 0u);
    EXPECT_EQ(w.flagsHigh, 0u);
    EXPECT_EQ(w.strength, VnMeAcqWindow::kNoStrength);
    EXPECT_EQ(w.timeUnc, DBL_MAX);
    EXPECT_EQ(w.dopplerUnc, DBL_MAX);
    EXPECT_DOUBLE_EQ(w.codeEpochS, 12.345);

    f64 t = 0.0;
    f64 u = 0.0;
    EXPECT_FALSE(win().GetFullRxSysTime(3, 12345, &t, &u));
}

TEST_F(WinMgr, ClockFlagIsTheHeartbeatFlag)
{
    u16 phase = 0;
    me->GroupMgr().rcvdHeartbeat(5000, &phase);
    EXPECT_EQ(win().GetClkFlag(), me->GroupMgr().GetHeartbeatFlag());
    EXPECT_NE(win().GetClkFlag(), 0);
    win().ClearClkFlag();
    EXPECT_EQ(me->GroupMgr().GetHeartbeatFlag(), 0);
    EXPECT_FALSE(win().IsHighDynamics());
}

} // namespace
