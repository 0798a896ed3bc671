// The measurement engine's switchboard: one slot per machine that receives chip packets or
// engine events. Dispatch runs an event through a registered machine at once; posting queues it
// for the event pump. Registering the acquisition manager, a channel machine or a search object
// also adds it to the event pump; the acquisition manager's sub-machines are not in the pump and
// run only when dispatched.
#ifndef VNME_EVTRTR_H
#define VNME_EVTRTR_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_event.h"

class QHsm;
class VnActive;
class VnEventPump;

class VnMeEventRouter
{
public:
    enum
    {
        kChannels = 12,
        kSrchObjs = 12,
    };

    explicit VnMeEventRouter(VnEventPump* framework);
    virtual ~VnMeEventRouter() {}

    // Registration asserts an empty slot, unregistration the registered machine.
    void RegisterAcqMgr(VnActive* machine);
    void UnRegisterAcqMgr(VnActive* machine);
    void RegisterChannel(VnActive* machine, u8 channel);
    void UnRegisterChannel(VnActive* machine, u8 channel);
    void RegisterSrchObj(u8 slot, VnActive* object);
    void UnRegisterSrchObj(u8 slot, VnActive* object);
    void RegisterAsicInit(QHsm* machine) { RegisterSub(kAsicInit, machine); }
    void UnRegisterAsicInit(QHsm* machine) { UnRegisterSub(kAsicInit, machine); }
    void RegisterBlnd(QHsm* machine) { RegisterSub(kBlnd, machine); }
    void UnRegisterBlnd(QHsm* machine) { UnRegisterSub(kBlnd, machine); }
    void RegisterAsst(QHsm* machine) { RegisterSub(kAsst, machine); }
    void UnRegisterAsst(QHsm* machine) { UnRegisterSub(kAsst, machine); }
    void RegisterUserDynamic(QHsm* machine) { RegisterSub(kUserDynamic, machine); }
    void UnRegisterUserDynamic(QHsm* machine) { UnRegisterSub(kUserDynamic, machine); }
    void RegisterSyncIn(QHsm* machine) { RegisterSub(kSyncIn, machine); }
    void UnRegisterSyncIn(QHsm* machine) { UnRegisterSub(kSyncIn, machine); }

    // Synchronous dispatch. A packet for a channel without a machine is dropped; an empty
    // single slot or search-object slot is an assertion.
    void DispatchChanPkt(u8 channel, const VnEvent* e);
    void DispatchPkt(const VnEvent* e);
    void DispatchToAsicInit(const VnEvent* e) { DispatchToSub(kAsicInit, e); }
    void DispatchToBlnd(const VnEvent* e) { DispatchToSub(kBlnd, e); }
    void DispatchToAsst(const VnEvent* e) { DispatchToSub(kAsst, e); }
    void DispatchToUserDynamic(const VnEvent* e) { DispatchToSub(kUserDynamic, e); }
    void DispatchToSyncIn(const VnEvent* e) { DispatchToSub(kSyncIn, e); }
    void DispatchToSo(u8 slot, const VnEvent* e);

    // Posting into the target's queue; false when the queue is full and the event is lost.
    // An unregistered target is an assertion.
    bool PostSo2Am(const VnEvent* e) { return PostToAcqMgr(e); }
    bool PostDsp2Am(const VnEvent* e) { return PostToAcqMgr(e); }
    bool PostAi2Am(const VnEvent* e) { return PostToAcqMgr(e); }
    bool PostMe2Am(const VnEvent* e) { return PostToAcqMgr(e); }
    bool PostDsp2So(u8 slot, const VnEvent* e) { return PostToSo(slot, e); }
    bool PostToSo(u8 slot, const VnEvent* e);

private:
    // The acquisition manager's sub-machines, in slot order.
    enum Sub
    {
        kAsicInit,
        kBlnd,
        kAsst,
        kUserDynamic,
        kSyncIn,
        kSubCount
    };

    void RegisterSub(Sub which, QHsm* machine);
    void UnRegisterSub(Sub which, QHsm* machine);
    void DispatchToSub(Sub which, const VnEvent* e);
    bool PostToAcqMgr(const VnEvent* e);

    void RegisterActive(VnActive** slot, VnActive* machine);
    void UnRegisterActive(VnActive** slot, VnActive* machine);

    VnEventPump* m_framework;
    VnActive* m_acqMgr;
    QHsm* m_sub[kSubCount];
    VnActive* m_channels[kChannels];
    VnActive* m_srchObjs[kSrchObjs];
};

#endif // VNME_EVTRTR_H
