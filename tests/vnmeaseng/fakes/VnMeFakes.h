#pragma once

// Stand-ins for the machines the measurement engine routes to, as the engine expects them:
//  - FakeSrchObj: a search object, single or dual (state-machine id 288 + slot, pump priority
//    24 + slot, queue of 4), with the facts the container reads (kind, scan flag, phase, "Hacq").
//    It registers in its router slot when built and leaves it when destroyed; it takes the
//    acquisition manager's events (53, 54, 56, 79, 80, 81) and, stopped, posts SO2AM_STOPPED (its
//    slot) and then SO2AM_CHAVAIL (its channel), giving the channel back to the channel manager
//    when it has one. On command it reports energy, exhaustion, a stop or its discrete tracking.
//    makeFakeSrchObj / makeFakeDualSrchObj are the container's placement makers for it.
//  - FakeDspChannel: a channel's signal-processing machine (id and priority = its machine
//    number, queue of 4). start() registers it on its chip channel, release() removes it. It
//    reads each packet event (36, 37, 38) through the response view.
//  - FakeAcqMgr: the acquisition manager (id 336, priority 48, queue of 32), registered while
//    it lives; it reads the packets dispatched to it.
// Each records what reached it, in order.

#include <vector>

#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vnmeaseng/acqmgr/vnme_soview.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"

namespace VnMeTest
{

// One event as a machine saw it, with the packet view when it carried a packet.
struct Seen
{
    u8 sig;
    u8 param;
    u32 code;      // packet code, 0 without a packet
    u16 wordCount; // packet word count
    u8 channel;    // the packet's channel nibble
    u32 word0;
};

class FakeSrchObj : public VnActive, public VnMeSrchObjView
{
public:
    FakeSrchObj(VnMeEventRouter* router, u8 slot, u8 channel, u8 svId);
    explicit FakeSrchObj(const VnMeSoArgs& args);
    explicit FakeSrchObj(const VnMeDualSoArgs& args);
    ~FakeSrchObj() override;

    u8 slot() const { return slot_; }
    u8 svId() const { return svId_; }
    u8 channel() const { return channel_; }
    u32 phase() const { return phase_; }
    bool bitsWanted() const { return bitsWanted_; }
    i32 level() const { return level_; }
    u8 bitFlag() const { return bitFlag_; }
    const std::vector<u32>& firstModes() const { return firstModes_; }
    const std::vector<Seen>& seen() const { return seen_; }
    int bitAidings() const { return bitAidings_; }
    bool ended() const { return ended_; }

    void setPhase(u32 phase) { phase_ = phase; }
    void setScan(u8 scan) { scan_ = scan; }
    // A kill is only noted; the object ends when told (stop, exhaust), as one that first winds
    // down its channel does.
    void setSlowKill(bool slow) { slowKill_ = slow; }
    bool killed() const { return killed_; }
    // Moves into (or out of) the "Hacq" search state.
    void setHacq(bool on);
    // Posts DSP2AM_EGYFOUND; the object lives on.
    void reportEnergy();
    // Ends as after an exhausted search or a stop: the end report, then the channel.
    void exhaust() { end(SO2AM_EXHAUSTED); }
    void stop() { end(SO2AM_STOPPED); }
    // Posts SO2AM_SINGLEPMM: discrete tracking started.
    void startPmm();

    // VnMeSrchObjView
    u8 GetSvId(u8 which) const override { return which ? svIdB_ : svId_; }
    u8 GetKind() const override { return kind_; }
    u8 GetScanFlag() const override { return scan_; }
    u32 GetPhase() const override { return phase_; }
    bool IsInHacq() override { return IsIn(&Hacq); }
    void SetBitAiding(const VnMeBitAid&) override { ++bitAidings_; }

    // Test-only signal that moves the object between its search states.
    static const u8 kToggleHacq = Q_USER_SIG;

private:
    void begin();
    void end(u8 sig);

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Searching(QHsm* me, const VnEvent* e);
    static VnState Hacq(QHsm* me, const VnEvent* e);
    static VnState Stopped(QHsm* me, const VnEvent* e);

    VnMeEventRouter* router_;
    VnMeChanMgr* chanMgr_ = nullptr;
    u8 slot_;
    u8 channel_;
    u8 svId_;
    u8 svIdB_ = 0;
    u8 kind_ = 1;
    u8 scan_ = 0;
    u8 bitFlag_ = 0;
    i32 level_ = 0;
    u32 phase_ = 0;
    bool bitsWanted_ = false;
    bool ended_ = false;
    bool slowKill_ = false;
    bool killed_ = false;
    int bitAidings_ = 0;
    std::vector<u32> firstModes_;
    std::vector<Seen> seen_;
    VnEvent storage_[4];
};

VnMeSrchObjView* makeFakeSrchObj(const VnMeSoArgs& args);
VnMeSrchObjView* makeFakeDualSrchObj(const VnMeDualSoArgs& args);
const VnMeSoMakers kFakeMakers = {&makeFakeSrchObj, &makeFakeDualSrchObj, nullptr, 0};

// A machine that records every user event, with the packet view for packet events.
class FakePacketReader : public VnActive
{
public:
    const std::vector<Seen>& seen() const { return seen_; }

protected:
    FakePacketReader(VnSmId smId, VnMeEventRouter* router, VnMeAsicIf* asicIf);

    VnMeEventRouter* router_;

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Running(QHsm* me, const VnEvent* e);

    VnMeAsicIf* asicIf_;
    std::vector<Seen> seen_;
};

class FakeDspChannel : public FakePacketReader
{
public:
    FakeDspChannel(VnMeEventRouter* router, VnMeAsicIf* asicIf, u8 machine, u8 channel);
    ~FakeDspChannel() override;

    void start();
    void release();

private:
    u8 machine_;
    u8 channel_;
    bool registered_ = false;
    VnEvent storage_[4];
};

class FakeAcqMgr : public FakePacketReader
{
public:
    FakeAcqMgr(VnMeEventRouter* router, VnMeAsicIf* asicIf);
    ~FakeAcqMgr() override;

private:
    VnEvent storage_[32];
};

} // namespace VnMeTest
