// The measurement manager: where every satellite report ends up and where each measurement epoch
// is closed. It holds the chip time reference of the last heartbeat, the user-dynamics limits and
// the link statistics, and hands each epoch's measurement set and performance record to the
// position engine.
// Merging and the satellite states: vnme_msmtmgr_merge.cpp; entries at a target time:
// vnme_sigmeas.cpp; navigation bits: vnme_msmtmgr_navbits.cpp.
#ifndef VNME_MSMTMGR_H
#define VNME_MSMTMGR_H

#include "vntypes.h"
#include "vnmeas.h"
#include "vnnavsubframe.h"
#include "vnset.h"
#include "vninc_array.h"
#include "vnmeaseng/clkmod/vnme_sigmeassrc.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_sigmeas.h"
#include "vnmeaseng/msmtmmgr/vnme_waasframemgr.h"

class VnPeIf;
class VnMeMiniKf;
class VnMeClkModMgr;
class VnMeAidTm;
class VnMeAcqMgr;
class VnMeWinMgr;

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
    f64 latestS;      // latest time tag of a report that was not an alternate scan
    f64 latestGroupS; // the same over the group set
    u8 latestKnown;   // each set by the first such report
    u8 latestGroupKnown;
};

class VnMeMsmtMgr : public VnMeSigMeasSource
{
public:
    enum
    {
        kHbRecordVersion = 2,
        kMeRecordVersion = 1,
        kDmRecordVersion = 3,
        kDbRecordVersion = 2,
        kDynamicsAnyVelocity = 70, // the velocity code that never sets the limits
        kFirstSv = 1,
        kSvRange = 51,   // ids 1..51
        kFirstSbas = 33, // ids 33..51 are SBAS
        kSbasRange = 19,
        kSbasMgrs = 3,    // SBAS satellites decoded at once
        kStates = 15,     // satellite states
        kMaxEntries = 23, // entries of one set before its terminator
        kNoSv = 255,
    };

    // The link statistics are built before the packet router and sender that count into them.
    VnMeMsmtMgr(VnPeIf* pe, VnMeMiniKf* miniKf, VnMeClkModMgr* clkMod, VnMeAidTm* aidTm,
                VnMeAcqMgr* acqMgr, VnMeLinkStats* linkStats);
    ~VnMeMsmtMgr();
    // The window manager every new satellite state's frame state keeps (none until set).
    void SetWinMgr(const VnMeWinMgr* winMgr) { m_winMgr = winMgr; }

    // Every heartbeat: stores the reference, writes record "hb" and updates the drift estimate.
    void SetTimeRef(const VnMeTimeRef& ref);
    const VnMeTimeRef* GetTimeRef(VnMeTimeRef* out) const;
    // The later of heartbeat time and latest measurement time, in whole ms.
    i64 CurrentTimeMs() const;

    // Closes an epoch at the target time and, when report is set, hands the set and the
    // performance record to the position engine.
    void MsmtsComplete(u32 targetMs, u16 intervalMs, u8 report);

    // Reports of the signal-processing machines.
    static void InitSigMeas(VnMeSigMeas* out, u8 svId);
    void AddSigMeas(const VnMeSigMeas& r);
    void AddAltScanMeas(VnMeSigMeas* r);
    void AddNavBits(const VnMeNavBits& bits);
    // The satellite's state; created (evicting the oldest) unless lookupOnly.
    VnMeSvState* GetSvState(u8 svId, u8 lookupOnly);
    // Takes a free SBAS manager for the id; true when its latest message was of type 9.
    bool IsWaasSvReady(u8 svId);
    bool IsNavBitLocked(u16 svId);

    // VnMeSigMeasSource: the entry at a target time, in one buffer every call overwrites.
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
    const VnMeClkMeas& ClkMeas() const { return m_otMeClkMeas; }
    const VnSet& PendingSet() const { return m_pendingSet; }
    const VnSet& GroupSet() const { return m_groupSet; }
    const VnMeSigMeas& AltScanState() const { return m_altScan; }
    const VnMeFrameMgr& FrameMgr() const { return m_frameMgr; }
    VnMeFrameMgr& FrameMgr() { return m_frameMgr; }
    u8 StateCount() const { return m_otMsmtArray.Count(); }
    // Satellites whose alternate scan found them far stronger than tracked: the acquisition
    // manager takes them for re-acquisition.
    VnSet& ReacqSet() { return m_reacqSet; }

    // 255 for ids that are neither GPS nor SBAS.
    static u8 PrnOf(u32 svId);
    // Appends m (ids come in ascending order) to a set holding count of capacity entries. When
    // it is full, an entry without a code peak is given up first: the set's first such entry
    // makes room for a live m, and an empty m is left out. A live m that finds only live entries
    // is dropped and logged.
    static void PutEntry(VnMeasSv* entries, u32 capacity, u32* count, const VnMeasSv& m);
    // Ids the manager keeps state for (GPS and SBAS), and the SBAS part of them.
    static bool IsKnownSv(u32 svId) { return svId >= kFirstSv && svId < kFirstSv + kSvRange; }
    static bool IsSbasSv(u32 svId) { return svId >= kFirstSbas && svId < kFirstSv + kSvRange; }

private:
    void WriteMeRecord() const;
    void WriteDmRecord(const VnMeSigMeas& r) const;
    void WriteDbRecord(const VnMeNavBits& bits) const;
    void LogSigMeas(const VnMeSigMeas& m, const char* tag) const;
    VnMeSigMeas* MergeTarget(const VnMeSigMeas& r, u32** lastBitLockS);
    void MergePeak(VnMeSigMeas* s, const VnMeSigMeas& r);
    void MergeBitLock(VnMeSigMeas* s, u32* lastBitLockS, const VnMeSigMeas& r);
    void EvictOldest();
    VnMeWaasFrameMgr* TakeWaasMgr(u8 svId);
    // One pending satellite of an epoch into the set, unless dropped.
    void CloseSv(u16 svId, u32 targetMs, u16 intervalMs, u32* entries);
    // Bit-lock and frame-lock steps of GetSigMeas.
    void SetBitLock(VnMeasSv* out, const VnMeSigMeas& s, u32 lastBitLockS, u32 targetMs,
                    u8 needNav) const;
    f64 FrameLockTime(VnMeasSv* out, u16 svId);

    VnSet m_groupSet;
    VnSet m_pendingSet;
    VnPeIf* m_pe;
    VnMeMiniKf* m_miniKf;
    VnMeClkModMgr* m_clkMod;
    VnMeAidTm* m_aidTm;
    VnMeAcqMgr* m_acqMgr;
    VnMeas m_otMeMeas;
    VnMeClkMeas m_otMeClkMeas;
    VnMeasSv m_otMeSigMeas;
    // A subframe record's buffer of the manager's own; the frame managers hand theirs on directly.
    VnNavSubFrame m_otDataSubFrameMeas;
    VnMeSigMeas m_altScan;
    VnMeWaasFrameMgr m_waasMgrs[kSbasMgrs];
    u8 m_waasKeys[kSbasRange];
    u8 m_waasSlots[kSbasMgrs];
    VnArray m_waasArray;
    VnMeSvState m_otMeSlots[kStates];
    u8 m_svKeys[kSvRange];
    u8 m_svSlots[kStates];
    VnArray m_otMsmtArray;
    VnMeLinkStats* m_linkStats;
    VnMeFrameMgr m_frameMgr;
    VnSet m_reacqSet;
    u16 m_maxVelocity;
    f32 m_maxAcceleration;
    u8 m_highAccel;
    u8 m_epochClosed; // an epoch was closed: m_lastTarget holds its target
    u32 m_lastTarget;
    const VnMeWinMgr* m_winMgr;
};

#endif // VNME_MSMTMGR_H
