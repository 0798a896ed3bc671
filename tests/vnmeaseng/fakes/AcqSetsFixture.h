#pragma once

// The acquisition manager's search bookkeeping with fake search objects and recording planners:
//  - RecordingPlanner: the blind or the assisted planner in its router slot; it records every
//    event and answers the assisted planner's questions as the test sets them.
//  - SetsDriver: stands where the acquisition manager stands in the router and pump, and hands
//    each event to the bookkeeping as "AcqReady" does.
//  - AcqSetsTest: the bookkeeping over a container of fake objects, with helpers that give the
//    aiding and play a planner starting searches.

#include <utility>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_acqsets.h"
#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/acqmgr/vnme_plannerview.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_userdyn.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/fakes/VnMeFakes.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnme_if.h"

namespace VnMeTest
{

typedef std::pair<u8, u8> SigParam;

class RecordingPlanner : public QHsm, public VnMeAsstView, public VnMeBlndView
{
public:
    RecordingPlanner(VnSmId id, VnMeEventRouter* router, bool assisted)
        : QHsm(id, VN_SM_TRACE_LEVEL), router_(router), assisted_(assisted)
    {
        SetInitial(&Initial);
        Init(nullptr);
        assisted_ ? router_->RegisterAsst(this) : router_->RegisterBlnd(this);
    }
    ~RecordingPlanner() override
    {
        assisted_ ? router_->UnRegisterAsst(this) : router_->UnRegisterBlnd(this);
    }

    std::vector<SigParam> seen;
    bool wants = false;
    u8 limit = 0;
    VnSet scans;
    VnIdList scanQueue;
    const VnMeSigAid* aidList = nullptr;

    std::vector<u8> sigs() const
    {
        std::vector<u8> out;
        for (const SigParam& s : seen)
        {
            out.push_back(s.first);
        }
        return out;
    }

    bool WantsChannel() override { return wants; }
    u8 GetAltScanLimit() const override { return limit; }
    void SetAltScanLimit(u8 l) override { limit = l; }
    const VnSet& GetAltScanSet() const override { return scans; }
    const VnIdList& GetAltScanQueue() const override { return scanQueue; }
    void SetAidList(const VnMeSigAid* list) override { aidList = list; }

private:
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Running);
        return 0;
    }
    static VnState Running(QHsm* me, const VnEvent* e)
    {
        if (e->sig >= Q_USER_SIG)
        {
            static_cast<RecordingPlanner*>(me)->seen.push_back({e->sig, e->param});
            return 0;
        }
        return &QHsm::Top;
    }

    VnMeEventRouter* router_;
    bool assisted_;
};

class SetsDriver : public VnActive
{
public:
    SetsDriver(VnMeEventRouter* router, VnMeAcqSets* sets)
        : VnActive(VN_SMID_ACQ_MGR, VN_SM_TRACE_LEVEL), router_(router), sets_(sets)
    {
        SetInitial(&Initial);
        Start(48, storage_, 32, nullptr);
        router_->RegisterAcqMgr(this);
    }
    ~SetsDriver() override { router_->UnRegisterAcqMgr(this); }

    std::vector<u8> unhandled;

private:
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&Ready);
        return 0;
    }
    static VnState Ready(QHsm* me, const VnEvent* e)
    {
        SetsDriver* self = static_cast<SetsDriver*>(me);
        if (e->sig < Q_USER_SIG)
        {
            return &QHsm::Top;
        }
        if (!self->sets_->OnEvent(e))
        {
            self->unhandled.push_back(e->sig);
        }
        return 0;
    }

    VnMeEventRouter* router_;
    VnMeAcqSets* sets_;
    VnEvent storage_[32];
};

struct AidedSv
{
    u8 sv;
    u16 flags;
};

// The bookkeeping's world without planners: what both the recording planners below and the real
// planners' tests stand on. A derived fixture adds the planners and a SetsDriver after it.
class AcqSetsWorld : public VnTest::EngineTest
{
protected:
    AcqSetsWorld()
    {
        userDyn.Init();
        sets.SetSignalAidList(nullptr);
    }

    // A new signal-aiding list, taken at the next pump pass.
    void giveSigAid(const std::vector<AidedSv>& svs)
    {
        sigAid.count = static_cast<u16>(svs.size());
        for (size_t i = 0; i < svs.size(); ++i)
        {
            sigAid.sv[i] = VnMeSigAidEntry{svs[i].sv, svs[i].flags};
        }
        sets.SetSignalAidList(&sigAid);
        post(ME2AM_NEW_SIG_AID);
    }
    // A new acquisition-aiding record with entries for the satellites (elevation 45 unless low).
    void giveSatAid(const std::vector<u8>& svs, const std::vector<u8>& low = {})
    {
        satAid = VnMeSatAiding{};
        for (VnMeAidSv& e : satAid.sv)
        {
            e.svId = VnMeAidSv::kUnused;
        }
        size_t i = 0;
        for (u8 sv : svs)
        {
            satAid.sv[i++].svId = sv;
        }
        for (u8 sv : low)
        {
            satAid.sv[i].svId = sv;
            satAid.sv[i++].elevation = -31;
        }
        for (VnMeAidSv& e : satAid.sv)
        {
            e.elevation = e.elevation ? e.elevation : 45;
        }
        aidTm.SetAiding(&satAid);
        post(ME2AM_NEW_SAT_AID);
    }
    void post(u8 sig, u8 param = 0)
    {
        const VnEvent e = {sig, param};
        router.PostMe2Am(&e);
        pump.Run();
    }
    // Plays a planner: a search object for the satellite on a reserved channel, in the set.
    FakeSrchObj* start(u8 sv, VnSet& set, u8 scan = 0)
    {
        const u16 ch = chans.Reserve(kAnyChannel);
        const i16 slot =
            cont.CreateNormalSrchObj(static_cast<u8>(ch), sv, 1, kModes, kModes, 0, 0, scan, 0);
        EXPECT_GE(slot, 0);
        set.Add(static_cast<u32>(slot));
        return so(static_cast<u16>(slot));
    }
    FakeSrchObj* startDual(u8 a, u8 b)
    {
        VnSet pair;
        pair.Add(a);
        pair.Add(b);
        const u16 ch = chans.Reserve(kAnyChannel);
        const i16 slot = cont.CreateDualSvIdSrchObj(static_cast<u8>(ch), 1, pair, 0, 0);
        EXPECT_GE(slot, 0);
        book().aso.Add(static_cast<u32>(slot));
        return so(static_cast<u16>(slot));
    }
    FakeSrchObj* so(u16 slot) { return static_cast<FakeSrchObj*>(cont.Get(slot)); }
    VnMeAcqBook& book() { return sets.Book(); }
    static std::vector<u8> ids(const VnIdList& list)
    {
        std::vector<u8> out;
        for (i16 i = 0; i < list.Count(); ++i)
        {
            out.push_back(list.At(i));
        }
        return out;
    }
    static std::vector<u32> members(const VnSet& set)
    {
        std::vector<u32> out;
        for (VnSetIter it(set); !it.AtEnd(); it.Next())
        {
            out.push_back(it.Index());
        }
        return out;
    }

    static constexpr u32 kModes[] = {5, 0};
    static const u32 kAnyChannel =
        VnMeChanMgr::kClassSbas | VnMeChanMgr::kClassSearch | VnMeChanMgr::kClassTrack;

    VnEventPump pump;
    VnMeEventRouter router{&pump};
    VnMeChanMgr chans;
    VnMeSoCont cont{kFakeMakers, VnMeSoLinks{&router, nullptr, nullptr, &chans, nullptr}};
    VnMeAidTm aidTm;
    VnMeLinkStats stats;
    VnMeMsmtMgr msmt{nullptr, nullptr, nullptr, nullptr, nullptr, &stats};
    VnMeUserDynamic userDyn{VN_SMID_ME_UD, VN_SM_TRACE_LEVEL, &msmt, &router};
    VnMeAcqSets sets{&router, &cont, &aidTm, &msmt, &userDyn};
    VnMeSigAid sigAid{};
    VnMeSatAiding satAid{};
};

class AcqSetsTest : public AcqSetsWorld
{
protected:
    AcqSetsTest() { sets.SetPlanners(&asst, &blnd); }

    RecordingPlanner blnd{VN_SMID_BLIND_MGR, &router, false};
    RecordingPlanner asst{VN_SMID_ASSISTED_MGR, &router, true};
    SetsDriver driver{&router, &sets};
};

} // namespace VnMeTest
