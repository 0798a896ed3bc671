// The sync-in machine: arms the chip's capture of an external pulse on its sync-in pin when the
// position engine asks, reports the arming and the captured pulse, and disarms on cancel. One
// request gives one pulse report. A plain state machine run by the acquisition manager, which
// leaves PPS and reference-time work alone while the capture is armed (the armed flag it is given).
#ifndef VNME_ACQMGR_SYNCIN_H
#define VNME_ACQMGR_SYNCIN_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_qhsm.h"

class VnMeEventRouter;
class VnMeAsicIf;
class VnPeIf;

class VnMeAcqMgrSyncIn : public QHsm
{
public:
    enum
    {
        kPulseKind = 1, // the only capture kind handed over
    };

    // Starts waiting for a request and registers in the router; armed is the acquisition
    // manager's flag, kept while the capture is armed.
    VnMeAcqMgrSyncIn(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router, VnPeIf* pe,
                     VnMeAsicIf* asicIf, u8* armed);
    ~VnMeAcqMgrSyncIn() override;

    // A sync-in capture at the chip time (ms): reported, then the machine waits for a request.
    void GotPulse(u8 kind, f64 timeMs);

    bool IsArmed() { return IsIn(&Wait4SyncinPulse); }

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Wait4SyncinReq(QHsm* me, const VnEvent* e);
    static VnState Wait4SyncinPulse(QHsm* me, const VnEvent* e);

    VnMeEventRouter* m_router;
    VnPeIf* m_pe;
    VnMeAsicIf* m_asicIf;
    u8* m_armed;
};

#endif // VNME_ACQMGR_SYNCIN_H
