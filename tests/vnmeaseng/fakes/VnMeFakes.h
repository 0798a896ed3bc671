#pragma once

// Stand-ins for the machines the measurement engine routes to, as the engine expects them:
//  - FakeSrchObj: a search object (state-machine id 288 + slot, pump priority 24 + slot, queue
//    of 4). It registers in its router slot when built and leaves it when destroyed; it takes
//    the acquisition manager's events (53, 54, 56, 79, 80, 81) and, stopped, posts
//    SO2AM_STOPPED (its slot) and then SO2AM_CHAVAIL (its channel).
//  - FakeDspChannel: a channel's signal-processing machine (id and priority = its machine
//    number, queue of 4). start() registers it on its chip channel, release() removes it. It
//    reads each packet event (36, 37, 38) through the response view.
//  - FakeAcqMgr: the acquisition manager (id 336, priority 48, queue of 32), registered while
//    it lives; it reads the packets dispatched to it.
// Each records what reached it, in order.

#include <vector>

#include "vn_frame/vnhsm/vnhsm_active.h"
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

class FakeSrchObj : public VnActive
{
public:
    FakeSrchObj(VnMeEventRouter* router, u8 slot, u8 channel, u8 svId);
    ~FakeSrchObj() override;

    u8 slot() const { return slot_; }
    u8 svId() const { return svId_; }
    u32 phase() const { return phase_; }
    bool bitsWanted() const { return bitsWanted_; }
    const std::vector<Seen>& seen() const { return seen_; }

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Searching(QHsm* me, const VnEvent* e);
    static VnState Stopped(QHsm* me, const VnEvent* e);

    VnMeEventRouter* router_;
    u8 slot_;
    u8 channel_;
    u8 svId_;
    u32 phase_ = 0;
    bool bitsWanted_ = false;
    std::vector<Seen> seen_;
    VnEvent storage_[4];
};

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
