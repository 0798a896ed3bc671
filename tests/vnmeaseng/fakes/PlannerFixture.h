#pragma once

// The two real search planners on the acquisition manager's bookkeeping, with fake search
// objects, a real clock model and a window manager whose windows the test sets:
//  - PlannerWinMgr: the window manager's offset lists as they are, and one window per satellite
//    that has one (a satellite without one has no aiding).
//  - PlannerTest: AcqSetsWorld with the planners and a SetsDriver in the manager's place; the
//    assisted planner enters its first state in the constructor, from the clock as it is then.

#include <cfloat>
#include <cmath>
#include <map>
#include <vector>

#include "vnmeaseng/acqmgr/vnme_acqmgr_asst.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr_blnd.h"
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/fakes/AcqSetsFixture.h"

namespace VnMeTest
{

class PlannerWinMgr : public VnMeWinMgr
{
public:
    PlannerWinMgr() : VnMeWinMgr(nullptr, nullptr, nullptr, nullptr, nullptr) {}

    std::map<u16, VnMeAcqWindow> windows;

    bool GetAcqWindowNow(u16 svId, VnMeAcqWindow* window, u32 request) override
    {
        return GetMeAcqWindow(svId, window, 0, request);
    }
    bool GetMeAcqWindow(u16 svId, VnMeAcqWindow* window, u32, u32 request) override
    {
        const f32 offset = NextOffset(request);
        const auto it = windows.find(svId);
        if (it == windows.end())
        {
            return false;
        }
        *window = it->second;
        window->offset = offset;
        return true;
    }
    // A window whose Doppler uncertainty is the given ppb.
    void setDopplerUncPpb(u16 svId, f64 ppb)
    {
        VnMeAcqWindow w{};
        w.dopplerUnc = ppb * 1e-9;
        windows[svId] = w;
    }
    // A list as loaded, in ppb (rounded).
    std::vector<int> offsetsPpb(u32 which) const
    {
        std::vector<int> out;
        const f32* list = OffsetList(which);
        for (int i = 0; i < VnMeWinMgr::kOffsets && list[i] != FLT_MAX; ++i)
        {
            out.push_back(static_cast<int>(std::lround(list[i] * 1e9)));
        }
        return out;
    }
};

class PlannerTest : public AcqSetsWorld
{
protected:
    PlannerTest()
    {
        sets.SetPlanners(&asst, &blnd);
        asst.Init();
    }

    // The clock model's oscillator offset known with the uncertainty (ppb) at time 0.
    void setClockPpb(f64 ppb)
    {
        clk.SetRefClockParams(65535, 65535); // any uncertainty is taken
        VnMeClkInput in = VnMeClkInput::Empty(0);
        in.flags = OSCOFFSET_VALID;
        in.offsetUnc = ppb * 1e-9;
        ASSERT_TRUE(clk.Update(&in, true));
        pump.Run();
    }
    // The clock changed: the assisted planner chooses its state again.
    void clockChanged()
    {
        const VnEvent e = {AM2AS_CLKUNC_CHG, 0};
        router.DispatchToAsst(&e);
        pump.Run();
    }
    // Every object ends its search as told, then the pump runs.
    void endAll(bool exhausted)
    {
        for (u16 slot = 0; slot < VnMeSoCont::kSlots; ++slot)
        {
            if (FakeSrchObj* o = so(slot))
            {
                exhausted ? o->exhaust() : o->stop();
            }
        }
        pump.Run();
    }

    PlannerWinMgr win;
    VnMeClkModMgr clk{&router};
    VnMeAcqMgrAsst asst{
        VN_SMID_ASSISTED_MGR, VN_SM_TRACE_LEVEL, &router, &sets, &cont, &msmt, &chans, &clk, &win};
    VnMeAcqMgrBlnd blnd{VN_SMID_BLIND_MGR, VN_SM_TRACE_LEVEL, &router, &sets, &chans, &cont, &msmt};
    SetsDriver driver{&router, &sets};
};

} // namespace VnMeTest
