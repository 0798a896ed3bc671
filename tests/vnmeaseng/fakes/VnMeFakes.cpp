#include "vnmeaseng/fakes/VnMeFakes.h"

#include <new>

#include "vnmeaseng/acqmgr/vnme_chanmgr.h"
#include "vnmeaseng/asic/vnme_rsppacket.h"

namespace VnMeTest
{

namespace
{
const VnLogLevel kTraceLevel = LOG_DEV07 + LOG_DEBUG; // 111

Seen seenPacket(const VnEvent* e, VnMeAsicIf* asicIf)
{
    // The packet is read from asicIf when the event is handled, so it reflects whatever response
    // the interface holds at that moment. word0 is 0 when there is no word pointer.
    const VnMeRspPacket* p = asicIf->GetRspPacket();
    const u32* w = p->GetWordPtr();
    return Seen{e->sig, e->param, p->GetCode(), p->GetWordCount(), p->GetChannel(), w ? w[0] : 0};
}

Seen seenEvent(const VnEvent* e)
{
    return Seen{e->sig, e->param, 0, 0, 0, 0};
}

bool isPacketEvent(u8 sig)
{
    // Packet signals are the contiguous range from AI2DSP_GOT_PACKET_SEQ_OK to AI2AM_GROUP, plus
    // AI2AM_GLOBAL_DUMP. Other events are recorded with zeroed packet fields.
    return (sig >= AI2DSP_GOT_PACKET_SEQ_OK && sig <= AI2AM_GROUP) || sig == AI2AM_GLOBAL_DUMP;
}
} // namespace

// ---- search object

FakeSrchObj::FakeSrchObj(VnMeEventRouter* router, u8 slot, u8 channel, u8 svId)
    : VnActive(VN_SMID_SO_FIRST + slot, kTraceLevel), router_(router), slot_(slot),
      channel_(channel), svId_(svId)
{
    begin();
}

FakeSrchObj::FakeSrchObj(const VnMeSoArgs& args)
    : VnActive(args.id, args.traceLevel), router_(args.links.router), chanMgr_(args.links.chanMgr),
      slot_(static_cast<u8>(args.slot)), channel_(args.channel), svId_(args.svId), kind_(args.kind),
      scan_(args.scan), bitFlag_(args.bitFlag), level_(args.level)
{
    // firstModes is a zero-terminated list. A null pointer gives an empty vector, and the
    // terminating zero is not copied.
    for (const u32* m = args.firstModes; m && *m; ++m)
    {
        firstModes_.push_back(*m);
    }
    begin();
}

FakeSrchObj::FakeSrchObj(const VnMeDualSoArgs& args)
    : VnActive(args.id, args.traceLevel), router_(args.links.router), chanMgr_(args.links.chanMgr),
      slot_(static_cast<u8>(args.slot)), channel_(args.channel), svId_(args.svIdA),
      svIdB_(args.svIdB), kind_(args.kind), level_(args.level), phase_(VN_SO_PHASE_TRACKING)
{
    begin();
}

void FakeSrchObj::begin()
{
    SetInitial(&Initial);
    Start(static_cast<u8>(24 + slot_), storage_, 4, nullptr);
    // Registration comes after Start, so the router only ever holds a machine whose queue is set
    // up.
    router_->RegisterSrchObj(slot_, this);
}

FakeSrchObj::~FakeSrchObj()
{
    // end() already released the channel, so this release covers only objects destroyed before
    // they ended. Either way the channel is released once.
    if (chanMgr_ && !ended_)
    {
        chanMgr_->Release(channel_);
    }
    router_->UnRegisterSrchObj(slot_, this);
}

VnMeSrchObjView* makeFakeSrchObj(const VnMeSoArgs& args)
{
    // The object is placement-constructed in args.memory. Nothing is allocated here.
    return new (args.memory) FakeSrchObj(args);
}

VnMeSrchObjView* makeFakeDualSrchObj(const VnMeDualSoArgs& args)
{
    return new (args.memory) FakeSrchObj(args);
}

void FakeSrchObj::setHacq(bool on)
{
    // kToggleHacq flips between Searching and Hacq either way. The check keeps a repeated
    // setHacq(true) from leaving Hacq.
    if (on != IsIn(&Hacq))
    {
        const VnEvent toggle = {kToggleHacq, 0};
        Dispatch(&toggle);
    }
}

void FakeSrchObj::reportEnergy()
{
    const VnEvent e = {DSP2AM_EGYFOUND, slot_};
    router_->PostDsp2Am(&e);
}

void FakeSrchObj::startPmm()
{
    const VnEvent e = {SO2AM_SINGLEPMM, slot_};
    router_->PostSo2Am(&e);
}

void FakeSrchObj::end(u8 sig)
{
    // A second end, such as stop() after exhaust(), posts nothing.
    if (ended_)
    {
        return;
    }
    ended_ = true;
    // The acquisition manager frees the slot on the first event, then hands the channel on.
    if (chanMgr_)
    {
        chanMgr_->Release(channel_);
    }
    const VnEvent report = {sig, slot_};
    const VnEvent chavail = {SO2AM_CHAVAIL, channel_};
    router_->PostSo2Am(&report);
    router_->PostSo2Am(&chavail);
}

VnState FakeSrchObj::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Searching);
    return 0;
}

VnState FakeSrchObj::Searching(QHsm* me, const VnEvent* e)
{
    FakeSrchObj* self = static_cast<FakeSrchObj*>(me);
    switch (e->sig)
    {
    case Q_ENTRY_SIG:
        // Only a newly created object moves to SEARCHING. A dual object, built in TRACKING, keeps
        // its phase.
        if (self->phase_ == VN_SO_PHASE_CREATED)
        {
            self->phase_ = VN_SO_PHASE_SEARCHING;
        }
        return 0;
    case kToggleHacq:
        me->Tran(&Hacq);
        return 0;
    case AM2SO_KILL_IMMD:
    case AM2SO_KILL_DEFF:
        self->seen_.push_back(seenEvent(e));
        self->killed_ = true;
        // With slowKill_ set, the kill is noted and the object stays here until stop() or
        // exhaust().
        if (self->slowKill_)
        {
            return 0;
        }
        self->end(SO2AM_STOPPED);
        me->Tran(&Stopped);
        return 0;
    case AM2SO_BITNEEDED:
        self->bitsWanted_ = e->param != 0;
        self->seen_.push_back(seenEvent(e));
        return 0;
    case AM2SO_CMADJ_EVENT:
    case AM2SO_TRKMODE:
    case AM2SO_CHAVAIL:
        self->seen_.push_back(seenEvent(e));
        return 0;
    }
    // Signals not listed go to the top state unrecorded.
    return &QHsm::Top;
}

VnState FakeSrchObj::Hacq(QHsm* me, const VnEvent* e)
{
    if (e->sig == kToggleHacq)
    {
        me->Tran(&Searching);
        return 0;
    }
    // Hacq nests in Searching, so kills and recorded events behave as in Searching.
    return &Searching;
}

VnState FakeSrchObj::Stopped(QHsm* me, const VnEvent* e)
{
    FakeSrchObj* self = static_cast<FakeSrchObj*>(me);
    // Once stopped, every user signal, the toggle included, is recorded and dropped.
    if (e->sig >= Q_USER_SIG)
    {
        self->seen_.push_back(seenEvent(e)); // seen but ignored
        return 0;
    }
    return &QHsm::Top;
}

// ---- packet reader

FakePacketReader::FakePacketReader(VnSmId smId, VnMeEventRouter* router, VnMeAsicIf* asicIf)
    : VnActive(smId, kTraceLevel), router_(router), asicIf_(asicIf)
{
    SetInitial(&Initial);
}

VnState FakePacketReader::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Running);
    return 0;
}

VnState FakePacketReader::Running(QHsm* me, const VnEvent* e)
{
    FakePacketReader* self = static_cast<FakePacketReader*>(me);
    // Entry, exit and init signals are not recorded.
    if (e->sig < Q_USER_SIG)
    {
        return &QHsm::Top;
    }
    self->seen_.push_back(isPacketEvent(e->sig) ? seenPacket(e, self->asicIf_) : seenEvent(e));
    return 0;
}

// ---- channel machine

FakeDspChannel::FakeDspChannel(VnMeEventRouter* router, VnMeAsicIf* asicIf, u8 machine, u8 channel)
    : FakePacketReader(VN_SMID_DSP_FIRST + machine, router, asicIf), machine_(machine),
      channel_(channel)
{
}

FakeDspChannel::~FakeDspChannel()
{
    // If start() never ran, or release() already did, there is nothing to unregister.
    release();
}

void FakeDspChannel::start()
{
    // The machine number serves as the priority. Until start() the channel receives nothing from
    // the router.
    Start(machine_, storage_, 4, nullptr);
    router_->RegisterChannel(this, channel_);
    registered_ = true;
}

void FakeDspChannel::release()
{
    if (registered_)
    {
        registered_ = false;
        router_->UnRegisterChannel(this, channel_);
    }
}

// ---- acquisition manager

FakeAcqMgr::FakeAcqMgr(VnMeEventRouter* router, VnMeAsicIf* asicIf)
    : FakePacketReader(VN_SMID_ACQ_MGR, router, asicIf)
{
    // Unlike the channel, the manager starts and registers in its constructor, with a queue of all
    // 32 storage events.
    Start(48, storage_, 32, nullptr);
    router_->RegisterAcqMgr(this);
}

FakeAcqMgr::~FakeAcqMgr()
{
    router_->UnRegisterAcqMgr(this);
}

} // namespace VnMeTest
