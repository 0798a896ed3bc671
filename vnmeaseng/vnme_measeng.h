// The measurement engine: the one object that owns everything of the measurement engine and
// implements VnMeIf for the position engine. Created and destroyed through CreateMeasEng and
// DestroyMeasEng with the host's memory functions (pool 3).
//
// Member order matters: each member takes pointers to the ones before it (the clock filter and
// the measurement manager also take later members, whose addresses they only store).
// Destruction runs backwards, so the acquisition manager can still reset the chip through the
// sender as it goes. The link statistics, which the measurement manager reports, come first:
// the packet router and sender count into them from their construction on.
#ifndef VNME_MEASENG_H
#define VNME_MEASENG_H

#include "vntypes.h"
#include "vnmeaseng/acqmgr/vnme_acqmgr.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_asicpcktrouter.h"
#include "vnmeaseng/asic/vnme_pcktsender.h"
#include "vnmeaseng/clkmod/vnme_aidtm.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"
#include "vnmeaseng/clkmod/vnme_minikf.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnme_if.h"

class VnCallBacks;
class VnEventPump;
class VnPeIf;
class VnSlogRecord;

class VnMeasEng : public VnMeIf
{
public:
    enum
    {
        kHeartbeatPeriodMs = 1000, // the group manager's period
        kSigAidVersion = 2,        // record 15 as written
        kSigAidOldVersion = 1,     // record 15 as still read
        kRxRecordVersion = 1,      // record 37
    };

    VnMeasEng(VnEventPump* framework, VnPeIf* pe, VnCallBacks* callbacks);
    ~VnMeasEng() override;

    // VnMeIf
    void SetRfDb(u32 db) override;
    void SetPadNum(u8 pad) override;
    void SetHlvnRFSettings(u32 synthMult, u8 sampleDiv, u32 refClockHz) override;
    void SetEcpuRefClockParams(u32 hz) override;
    void SetCntInClockParams(u32 hz, u16 ppb, u16 measureMs) override;
    void SetRefClockParams(u32 hz, u16 rangePpb, u16 calPpb) override;
    void SetRfType(u32 type) override;
    void ProcessAsicData(const u8* bytes, i16 count) override;
    bool TurnAsicOn() override;
    void AsicToStandby() override;
    bool SetSignalAiding(const VnMeSigAid& list) override;
    bool SetSatAiding(const VnMeSatAiding* aiding) override;
    void SetBitAiding(const VnMeBitAid& aid) override;
    void SetPpsAiding(u8 on, f64 timeMs, f64 delay, f64 period) override;
    void SetPps(u8 on, f64 timeMs, f64 periodMs) override;
    void DataBurstCtrl(u8 on) override;
    void Set1HzPhaseMs(f64 ms) override;
    void SetUserDynamics(u16 maxVelocity, f32 maxAcceleration) override;
    void SetOscOffsAiding(u32 timeMs, f64 offset, f64 uncertainty) override;
    void SetCorrOffsAiding(u32 timeMs, const VnMeStartTime& start,
                           const VnMeCorrTime& corr) override;
    void SetRtc(u32 ms, u32 a, u16 b, u8 c, u8 invalid) override;
    bool MeasureCNTIN(u8 on) override;
    bool armSYNCIN(u8 on) override;
    bool MeasureRefTime() override;
    bool SetPowerState(u32 state) override;
    void EnableQuarnMode(u8 on) override;

    // Members, for the engine's own tests and tools.
    VnMeAsicCfg& AsicCfg() { return m_otAsicCfg; }
    VnMeAsicPcktRouter& PcktRouter() { return m_otAsicPcktRouter; }
    VnMePcktSender& PcktSender() { return m_otPcktSender; }
    VnMeGroupMgr& GroupMgr() { return m_otGroupMgr; }
    VnMeAidTm& AidTm() { return m_otAidTm; }
    VnMeMiniKf& MiniKf() { return m_otMiniKF; }
    VnMeClkModMgr& ClkModMgr() { return m_oteClkModMgr; }
    VnMeMsmtMgr& MsmtMgr() { return m_otMsmtMgr; }
    VnMeAcqMgr& AcqMgr() { return m_otAcqMgr; }
    VnMeWinMgr& WinMgr() { return m_otWinMgr; }
    VnMeEventRouter& Router() { return m_otVnEventRouter; }
    const VnMeSigAid& SigAid() const { return m_sigAid; }
    u8 GetDataBurst() const { return m_dataBurst; }

private:
    bool Post(u8 sig, u8 param);
    // An interval scaled by (1 + oscillator offset) when the clock model knows the offset.
    f64 OscScaled(f64 interval, f64 timeMs);
    void LogSignalAiding() const;
    void LogSatAiding(const VnMeSatAiding& aiding) const;

    VnEventPump* m_framework;
    VnPeIf* m_pe;
    VnCallBacks* m_callbacks;
    VnMeLinkStats m_otLinkStats;
    VnMeEventRouter m_otVnEventRouter;
    VnMeAsicCfg m_otAsicCfg;
    VnMeAsicPcktRouter m_otAsicPcktRouter;
    VnMePcktSender m_otPcktSender;
    VnMeAsicIf m_otAsicIf;
    VnMeGroupMgr m_otGroupMgr;
    VnMeAidTm m_otAidTm;
    VnMeMiniKf m_otMiniKF;
    VnMeClkModMgr m_oteClkModMgr;
    VnMeWinMgr m_otWinMgr;
    VnMeMsmtMgr m_otMsmtMgr;
    VnMeAcqMgr m_otAcqMgr;
    u8 m_dataBurst;
    VnMeSigAid m_sigAid; // the copy the acquisition manager reads
};

// The engine behind a VnMeIf that CreateMeasEng made.
inline VnMeasEng* AsMeasEng(VnMeIf* me)
{
    return static_cast<VnMeasEng*>(me);
}

// Hands a signal-aiding record (type 15, layout 2 or the older 1) to the engine; false for a
// record it cannot read.
bool VnMeReadSigAidRecord(VnSlogRecord* record, VnMeIf* me);

#endif // VNME_MEASENG_H
