#include "vnmeaseng/fakes/VnMeFakes.h"

#include "vnmeaseng/asic/vnme_rsppacket.h"

namespace VnMeTest
{

namespace
{
const VnLogLevel kTraceLevel = LOG_DEV07 + LOG_DEBUG; // 111

Seen seenPacket(const VnEvent* e, VnMeAsicIf* asicIf)
{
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
    return (sig >= AI2DSP_GOT_PACKET_SEQ_OK && sig <= AI2AM_GROUP) || sig == AI2AM_GLOBAL_DUMP;
}
} // namespace

// ---- search object

FakeSrchObj::FakeSrchObj(VnMeEventRouter* router, u8 slot, u8 channel, u8 svId)
    : VnActive(VN_SMID_SO_FIRST + slot, kTraceLevel), router_(router), slot_(slot),
      channel_(channel), svId_(svId)
{
    SetInitial(&Initial);
    Start(static_cast<u8>(24 + slot), storage_, 4, nullptr);
    router_->RegisterSrchObj(slot_, this);
}

FakeSrchObj::~FakeSrchObj()
{
    router_->UnRegisterSrchObj(slot_, this);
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
        self->phase_ = 1;
        return 0;
    case AM2SO_KILL_IMMD:
    case AM2SO_KILL_DEFF:
    {
        self->seen_.push_back(seenEvent(e));
        // The acquisition manager frees the slot on the first event, then hands the channel on.
        const VnEvent stopped = {SO2AM_STOPPED, self->slot_};
        const VnEvent chavail = {SO2AM_CHAVAIL, self->channel_};
        self->router_->PostSo2Am(&stopped);
        self->router_->PostSo2Am(&chavail);
        me->Tran(&Stopped);
        return 0;
    }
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
    return &QHsm::Top;
}

VnState FakeSrchObj::Stopped(QHsm* me, const VnEvent* e)
{
    FakeSrchObj* self = static_cast<FakeSrchObj*>(me);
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
    release();
}

void FakeDspChannel::start()
{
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
    Start(48, storage_, 32, nullptr);
    router_->RegisterAcqMgr(this);
}

FakeAcqMgr::~FakeAcqMgr()
{
    router_->UnRegisterAcqMgr(this);
}

} // namespace VnMeTest
