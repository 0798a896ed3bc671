// The measurement manager: where every satellite report ends up and where each measurement epoch
// is closed. It holds the chip time reference of the last heartbeat, the user-dynamics limits and
// the link statistics, and hands each epoch's measurement set and performance record to the
// position engine.
//
// Built so far: the time reference, the current time, user dynamics, the chip status and the
// close of an epoch. Reports are not merged yet: no satellite has a state, so every epoch closes
// empty and GetSigMeas answers with the reset entry.
#ifndef VNME_MSMTMGR_H
#define VNME_MSMTMGR_H

#include "vntypes.h"
#include "vnmeas.h"
#include "vnset.h"
#include "vnmeaseng/clkmod/vnme_sigmeassrc.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"

class VnPeIf;
class VnMeMiniKf;
class VnMeClkModMgr;
class VnMeAidTm;
class VnMeAcqMgr;

// The chip time of the last heartbeat.
struct VnMeTimeRef
{
    u32 tick;       // chip tick count
    f64 heartbeatS; // heartbeat time, local scale
    f64 referenceS; // the chip's real-time clock at that heartbeat
};

// Time reference and latest measurement times.
struct VnMeClkMeas
{
    VnMeTimeRef ref;
    f64 latestS;      // largest time tag of a report that was not an alternate scan
    f64 latestGroupS; // the same over the group set
};

class VnMeMsmtMgr : public VnMeSigMeasSource
{
public:
    enum
    {
        kHbRecordVersion = 2,
        kMeRecordVersion = 1,
        kDynamicsAnyVelocity = 70, // the velocity code that never sets the limits
    };

    // The link statistics are built before the packet router and sender that count into them.
    VnMeMsmtMgr(VnPeIf* pe, VnMeMiniKf* miniKf, VnMeClkModMgr* clkMod, VnMeAidTm* aidTm,
                VnMeAcqMgr* acqMgr, VnMeLinkStats* linkStats);
    ~VnMeMsmtMgr();

    // Every heartbeat: stores the reference, writes record "hb" and updates the drift estimate.
    void SetTimeRef(const VnMeTimeRef& ref);
    const VnMeTimeRef* GetTimeRef(VnMeTimeRef* out) const;
    // The later of heartbeat time and latest measurement time, in whole ms.
    i64 CurrentTimeMs() const;

    // Closes an epoch at the target time and, when report is set, hands the set and the
    // performance record to the position engine.
    void MsmtsComplete(u32 targetMs, u16 intervalMs, u8 report);

    // VnMeSigMeasSource
    const VnMeasSv* GetSigMeas(u16 svId, u32 targetMs, u8 needNav, u8 alternate) override;

    // Stored only for a velocity other than 70 with an acceleration of exactly 0; any other
    // pair only sets the high-acceleration flag.
    void SetUserDynamics(u16 maxVelocity, f32 maxAcceleration);
    u16 GetMaxVelocity() const { return m_maxVelocity; }
    f32 GetMaxAcceleration() const { return m_maxAcceleration; }
    bool IsHighAcceleration() const { return m_highAccel != 0; }

    // The low 6 bits of the chip's status byte.
    void SetChipStatus(u8 status) { m_linkStats->SetChipStatus(status); }
    bool IsFirstFix() const;

    VnMeLinkStats& LinkStats() { return *m_linkStats; }
    const VnMeas& Meas() const { return m_otMeMeas; }

private:
    void WriteMeRecord() const;

    // Filled once reports are merged.
    [[maybe_unused]] VnSet m_groupSet;
    [[maybe_unused]] VnSet m_pendingSet;
    VnPeIf* m_pe;
    VnMeMiniKf* m_miniKf;
    VnMeClkModMgr* m_clkMod;
    [[maybe_unused]] VnMeAidTm* m_aidTm; // alternate scans read it
    VnMeAcqMgr* m_acqMgr;
    VnMeas m_otMeMeas;
    VnMeClkMeas m_otMeClkMeas;
    VnMeasSv m_otMeSigMeas;
    VnMeLinkStats* m_linkStats;
    u16 m_maxVelocity;
    f32 m_maxAcceleration;
    u8 m_highAccel;
    u8 m_epochClosed; // an epoch was closed: m_lastTarget holds its target
    u32 m_lastTarget;
};

#endif // VNME_MSMTMGR_H
