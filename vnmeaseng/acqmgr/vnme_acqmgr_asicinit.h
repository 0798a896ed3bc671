// The chip bring-up: from reset to the running chip. It resets the chip's controller, waits for
// the link-ready packet, checks the chip's identification against the configured RF type, loads
// the core and controller registers, reads the controller's ROM checksum to learn the revision,
// downloads and verifies the controller patch, starts the heartbeat, captures the real-time clock
// and the reference time, and reports the complete start to the acquisition manager
// (AI2AM_ASIC_INIT_COMPLETE) and the chip start to the position engine (AsicStarted).
//
// A plain state machine owned by the acquisition manager, which dispatches to it the start
// event, the timer events (its timers post to the acquisition manager) and the chip's packets.
// Nothing the chip sends or the host configures stops the engine: a wrong identification, an
// unknown RF type, an obsolete or unknown controller ROM or a wrong patch checksum ends the
// bring-up in "failed" with AI2AM_ASIC_DEAD, as silence does.
#ifndef VNME_ACQMGR_ASICINIT_H
#define VNME_ACQMGR_ASICINIT_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_qhsm.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"

class VnActive;
class VnMeEventRouter;
class VnMeAsicIf;
class VnMeAcqMgr;
class VnPeIf;

// The bring-up's own timer signal: the wait for the link-ready packet (it has no trace name).
enum
{
    VN_ME_SIG_LINK_WAIT = 46,
};

class VnMeAcqMgrAsicInit : public QHsm
{
public:
    // Chip revisions, learnt from the controller's ROM checksum.
    enum Revision
    {
        kFerry = 0,
        kA0 = 1,
        kA1 = 2,
        kFpga = 3,
    };

    VnMeAcqMgrAsicInit(VnSmId id, VnLogLevel traceLevel, VnMeEventRouter* router,
                       VnMeAsicIf* asicIf, VnPeIf* pe, VnMeAcqMgr* acqMgr);
    ~VnMeAcqMgrAsicInit() override;

    // Disables the packet router, resets the chip's controller (the memory image for RF types 1
    // and 2, nothing more for 5 and 6, the reset command otherwise) and disables the sender.
    static void ResetEcpu(VnMeAsicIf* asicIf);
    // The link synchronisation sequence, for the RF types whose controller takes a patch.
    static void SendSync(VnMeAsicIf* asicIf);
    static bool NeedsPatch(u32 rfType);
    const char* ChipName() const;

    u32 GetRevision() const { return m_revision; }
    bool IsComplete() const { return m_complete != 0; }
    bool HasFailed() { return IsIn(&Failed); }

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Off(QHsm* me, const VnEvent* e);
    static VnState On(QHsm* me, const VnEvent* e);
    static VnState Failed(QHsm* me, const VnEvent* e);

    // Stages (vnme_acqmgr_asicinit_stages.cpp).
    void OnIdentification();
    void ContinueStartupPackets();
    void SendCoreRegisters(u32 rfType);
    void SendEcpuParameters(u32 rfType);
    void ClearChannels();
    void OnChecksum();
    void OnRomChecksum(u32 sum);
    void OnPatchChecksum(u32 sum);
    bool LoadPatch();
    void DownloadPatch(const u8* image, u16 n);
    void OnRegister12();
    void OnRefTimeCapture();
    void OnHeartbeat();
    void ReportStart(f64 rate, u8 rateValid);

    // Logs nothing itself: the caller logged why. Ends the bring-up as a dead chip.
    void Fail();
    void Arm(VnTimer* timer, u8 sig, u32 ms);
    void SendShortFrame(u8 id);

    VnTimer m_stageTimer;
    VnTimer m_patchTimer;
    VnMeEventRouter* m_router;
    VnMeAsicIf* m_asicIf;
    VnPeIf* m_pe;
    VnMeAcqMgr* m_acqMgr;
    u32 m_revision;
    u8 m_romStageDone;
    u8 m_idVerified;
    u8 m_patchSumReceived;
    u8 m_startupSent;
    u8 m_capturePending;
    u8 m_heartbeatStarted;
    u8 m_patchSumRequested; // a patch checksum was asked for and not yet answered
    u8 m_complete;          // the start was reported once
    u32 m_expectedPatchSum;
    u16 m_patchSize;
    f64 m_refTimeRate;
    f64 m_captureMs;
};

#endif // VNME_ACQMGR_ASICINIT_H
