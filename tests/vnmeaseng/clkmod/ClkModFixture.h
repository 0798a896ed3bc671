#pragma once

// The clock model's world for tests: an event router with a recording acquisition manager in the
// pump, the clock model on it, the aiding-time filter, a scripted measurement source and the
// measurement-clock filter over them.
//
//     class MyTest : public VnMeTest::ClkModTest {};
//     TEST_F(MyTest, Something)
//     {
//         clk.SetCntInPpb(300);
//         clk.Update(&input, false);
//         EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x18}}));
//     }

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnhsm/vnhsm_signals.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_minikf.h"
#include "vnmeaseng/clkmod/vnme_sigmeassrc.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/VnMeFakes.h"

namespace VnMeTest
{

// Entries by satellite id; a satellite without one gets an entry that carries nothing.
class ScriptedSigMeas : public VnMeSigMeasSource
{
public:
    struct Call
    {
        u16 svId;
        u32 targetMs;
        u8 needNav;
        u8 alternate;
    };

    VnMeasSv& entry(u16 svId)
    {
        VnMeasSv& e = entries_[svId];
        if (e.svId != svId)
        {
            e.Reset(svId);
        }
        return e;
    }
    void clear() { entries_.clear(); }
    const std::vector<Call>& calls() const { return calls_; }

    const VnMeasSv* GetSigMeas(u16 svId, u32 targetMs, u8 needNav, u8 alternate) override
    {
        calls_.push_back(Call{svId, targetMs, needNav, alternate});
        auto it = entries_.find(svId);
        if (it == entries_.end())
        {
            out_.Reset(svId);
        }
        else
        {
            out_ = it->second;
        }
        return &out_;
    }

private:
    std::map<u16, VnMeasSv> entries_;
    std::vector<Call> calls_;
    VnMeasSv out_;
};

typedef std::pair<u8, u8> Posted; // signal, parameter

class ClkModTest : public VnTest::EngineTest
{
protected:
    ClkModTest() { logger.enableAll(); }

    // What reached the acquisition manager since the last call.
    std::vector<Posted> posted()
    {
        pump.Run();
        std::vector<Posted> out;
        for (size_t i = taken_; i < acqMgr.seen().size(); ++i)
        {
            out.emplace_back(acqMgr.seen()[i].sig, acqMgr.seen()[i].param);
        }
        taken_ = acqMgr.seen().size();
        return out;
    }
    // The log texts from a position on that contain a piece.
    std::vector<std::string> linesWith(const std::string& piece, size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < host.logTexts().size(); ++i)
        {
            if (host.logTexts()[i].find(piece) != std::string::npos)
            {
                out.push_back(host.logTexts()[i]);
            }
        }
        return out;
    }
    bool logged(const std::string& piece) const { return !linesWith(piece).empty(); }

    static VnMeClkInput osc(u32 t, f64 offset, f64 unc)
    {
        VnMeClkInput r = VnMeClkInput::Empty(t);
        r.flags = OSCOFFSET_VALID;
        r.offset = offset;
        r.offsetUnc = unc;
        return r;
    }
    static VnMeClkInput bias(u32 t, u32 flags, f64 value, f64 unc)
    {
        VnMeClkInput r = VnMeClkInput::Empty(t);
        r.flags = flags;
        r.bias = value;
        r.biasUnc = unc;
        return r;
    }

    VnEventPump pump;
    VnMeEventRouter router{&pump};
    FakeAcqMgr acqMgr{&router, nullptr};
    VnMeClkModMgr clk{&router};
    VnMeAidTm aidTm;
    ScriptedSigMeas sig;
    VnMeMiniKf kf{&sig, &aidTm, &clk};

private:
    size_t taken_ = 0;
};

} // namespace VnMeTest
