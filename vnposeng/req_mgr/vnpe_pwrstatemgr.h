// Power-state manager: decides when the measurement engine may track only a few strong
// satellites (power save) and when it must track everything again. Its product is the power-save
// set: empty in full power, the chosen satellites in power save.
#ifndef VNPE_PWRSTATEMGR_H
#define VNPE_PWRSTATEMGR_H

#include "vntypes.h"
#include "vnset.h"
#include "vn_frame/vnhsm/vnhsm_active.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"

class VnEventPump;
class VnPeMsmtMgr;
class VnPeFixStatus;
class VnPeRangeAidGen;
class VnPeReqFilterIf;
struct VnPeRangeAidEntry;

// Where the manager reads a satellite's range aiding (the range-aid generator).
class VnPeAidLookupIf
{
public:
    virtual ~VnPeAidLookupIf() {}
    // Null when the satellite has no entry.
    virtual const VnPeRangeAidEntry* GetEntry(u32 sat) const = 0;
};

// The range-aid generator as the lookup.
class VnPeRangeAidLookup : public VnPeAidLookupIf
{
public:
    explicit VnPeRangeAidLookup(const VnPeRangeAidGen* gen) : m_gen(gen) {}
    const VnPeRangeAidEntry* GetEntry(u32 sat) const override;

private:
    const VnPeRangeAidGen* m_gen;
};

class VnPePwrStateMgr : public VnActive
{
public:
    enum
    {
        kPriority = 50,
        kRingLength = 8,
        kConfirmMs = 6000,   // full power -> power save confirmation
        kCancelMs = 3000,    // power save -> full power confirmation
        kRefreshMs = 300000, // longest power save
        kCollectMs = 60000,  // full power after a refresh, for the navigation bits
        kEnterCount = 7,     // qualifying satellites that start power save
        kLeaveCount = 5,     // fewer than this ends it
        kMaxSubset = 8,      // satellites kept in power save
        kAlmanacSource = 3,  // range aiding from the almanac: too coarse to rely on
        kMaxDetail = 2,      // detail word below this: a clean track
    };

    // filter may be null until the filter exists: power save then never starts.
    VnPePwrStateMgr(VnEventPump* pump, VnPeReqFilterIf* filter, const VnPeAidLookupIf* aid,
                    u8 enable);
    ~VnPePwrStateMgr() override;

    void Update(const VnPeFixStatus* fix, const VnPeMsmtMgr* msmt);
    void EnablePowerSave(u8 on);

    bool CanEnterPowerSave();
    bool ShouldLeavePowerSave();
    VnSet SelectSvSubset(const VnSet& candidates) const;

    const VnSet& PowerSaveSet() const { return m_saveSet; }
    const VnSet& CandidateSet() const { return m_candidates; }
    u8 IsEnabled() const { return m_enable; }

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState NormalMode(QHsm* me, const VnEvent* e);
    static VnState SteadyNormalMode(QHsm* me, const VnEvent* e);
    static VnState Wait2confirm(QHsm* me, const VnEvent* e);
    static VnState Wait4Refresh(QHsm* me, const VnEvent* e);
    static VnState PowerSaveMode(QHsm* me, const VnEvent* e);
    static VnState SteadyPowerSave(QHsm* me, const VnEvent* e);
    static VnState Wait2CancelMode(QHsm* me, const VnEvent* e);

private:
    VnSet NeedBits() const;
    bool Qualifies(u32 sat) const;
    // Counts the qualifying satellites; records them in candidates when given.
    u32 CountQualifying(VnSet* candidates) const;
    void Send(u8 sig, u8 param);

    VnEventPump* m_pump;
    VnEvent m_storage[kRingLength];
    VnPeReqFilterIf* m_filter;
    const VnPeMsmtMgr* m_msmt;
    const VnPeAidLookupIf* m_aid;
    VnTimer m_exitTimer;
    VnTimer m_refreshTimer;
    VnTimer m_collectTimer;
    const VnPeFixStatus* m_fix;
    VnSet m_saveSet;
    VnSet m_candidates;
    VnSet m_needBits; // the filter's set of the epoch being tested
    u8 m_enable;
};

#endif // VNPE_PWRSTATEMGR_H
