// The acquisition manager's end: its search objects are destroyed with it, their router slots
// and channels freed, whether the chip sleeps (RF types 3, 4) or its controller is reset.
#include <memory>

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "vnmeaseng/fakes/VnMeFakes.h"
#include "vnmeaseng/msmtmmgr/RecordingPeIf.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

namespace
{

const u32 kModes[] = {5, 0};
const u8 kIdStandby = 27;

class AcqMgrTeardown : public VnTest::ChipCmdTest
{
protected:
    VnEventPump pump;
    VnMeEventRouter events{&pump};
    VnMeTest::RecordingPeIf pe;
    VnMeGroupMgr group{1000};
    VnMeClkModMgr clk{&events};
    VnMeAidTm aidTm;
    VnMeLinkStats msmtStats;
    VnMeMsmtMgr msmt{&pe, nullptr, &clk, &aidTm, nullptr, &msmtStats};
    VnMeWinMgr win{&aidTm, &clk, &msmt, &group, nullptr};
};

TEST_F(AcqMgrTeardown, SearchObjectsAreDestroyedWithTheManager)
{
    for (u32 rfType : {1u, 3u})
    {
        SCOPED_TRACE(rfType);
        cfg.SetRfType(rfType, false);
        sender.Enable(); // a controller reset leaves it off
        std::unique_ptr<VnMeAcqMgr> acq(new VnMeAcqMgr(VN_SMID_ACQ_MGR, VN_SM_TRACE_LEVEL, &events,
                                                       &asicIf, &pe, &win, &msmt, &group, &clk,
                                                       &aidTm, VnMeTest::kFakeMakers));
        for (u8 sv = 1; sv <= 3; ++sv)
        {
            const u16 ch = acq->ChanMgr().Reserve(VnMeChanMgr::kClassSearch);
            ASSERT_GE(acq->SoCont().CreateNormalSrchObj(static_cast<u8>(ch), sv, 1, kModes, kModes,
                                                        0, 0, 0, 0),
                      0);
        }
        const size_t before = host.chipWrites().size();
        acq.reset();
        bool standby = false;
        for (size_t i = before; i < host.chipWrites().size(); ++i)
        {
            standby = standby || VnTest::DecodeFrame(host.chipWrites()[i]).id == kIdStandby;
        }
        EXPECT_EQ(standby, rfType == 3);
        // Every object left its router slot: the router asserts on an occupied one.
        for (u8 slot = 0; slot < 3; ++slot)
        {
            VnMeTest::FakeSrchObj probe(&events, slot, 0, 1);
        }
    }
}

} // namespace
