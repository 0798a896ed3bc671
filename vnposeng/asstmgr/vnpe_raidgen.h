// Range-aiding generator: for up to 16 satellites, where their signals will be found (code delay,
// range rate and acceleration with uncertainties, azimuth and elevation) at one reference time,
// from the engine's ephemerides or almanac with the reference position, from the host's
// acquisition assistance, and for SBAS satellites from the SBAS satellite table.
#ifndef VNPE_RAIDGEN_H
#define VNPE_RAIDGEN_H

#include "vntypes.h"
#include "vnset.h"
#include "vninc_array.h"
#include "vnposeng/asstmgr/vnpe_eph.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_raidentry.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"

struct VnAsstAcq;
struct VnAsstAcqEntry;
struct VnAsstPos;
class VnSettingsImpl;
class VnPeTimeManager;
class VnPeAlmMgr;
class VnPeOscMgr;
class VnPeAsstPosMgr;
class VnPeWaasMgr;
class VnPeSatPos;

// What the aiding refers to.
struct VnPeRangeAidHeader
{
    f64 timeOfWeek; // s
    f64 timeUnc;    // s
    u32 refLms;
};

// One satellite of the filter's Doppler aiding.
struct VnPeDopplerAidItem
{
    f64 rangeRate; // fraction of c, the filter's sign
    f64 sigma;     // fraction of c
    u8 satellite;
};

class VnPeRangeAidGen : public VnPeTransitSource, public VnPeSatDropper, public VnPeRangeAidView
{
public:
    enum
    {
        kSlots = 16,
        kFirstSat = 1,
        kSatRange = 51, // ids 1..51
        kMaxGps = 32,
        kFirstSbas = 33,
        kMaxAcqEntries = 14,
        kLogVersion = 1,
    };

    VnPeRangeAidGen(VnPeTimeManager* time, VnPeSatPos* satPos, VnPeAsstPosMgr* refPos,
                    VnPeEphMgr* eph, VnPeAlmMgr* alm, VnPeOscMgr* osc, VnPeWaasMgr* waas,
                    const VnSettingsImpl* settings);

    // freeHost 1 also frees the host's entries (source 1); 0 keeps them.
    void Reset(u32 freeHost);
    void ClearAiding(u32 freeHost);
    bool Recompute(u32 lms, const VnSet& measured);
    // full 0 clears the masks and the computed entries, 1 resets; then recomputes.
    bool RecomputeNow(u32 lms, u32 full);
    bool HasAiding() const { return m_entries.Count() != 0; }
    bool ComputeEntry(u32 sat, u32 lms, u32 options);
    bool SetAsstAcq(const VnAsstAcq& acq);
    bool AddFixedEntry(u32 sat);
    void DropSat(u16 sat) override;
    void UpdateDopplerAiding(const VnPeDopplerAidItem* items, u32 count, f64 oscOffset, f64 oscUnc,
                             bool moving);

    // Null when the satellite has no entry.
    const VnPeRangeAidEntry* GetEntry(u32 sat) const override;
    // The satellites with entries.
    VnSet HeldSet() const override;
    // The satellites with entries, walked with VnArrayIter.
    const VnArray& Iterate() const { return m_entries; }
    const VnPeRangeAidHeader& GetHeader() const { return m_header; }
    void WriteLog() const;

    // VnPeTransitSource: the entry's code delay.
    bool GetCodeDelay(u16 prn, u32 lms, f64* codeDelay) override;

private:
    VnPeRangeAidEntry* Find(u32 sat);
    VnPeRangeAidEntry* FindOrAdd(u32 sat);
    void Free(u32 sat);

    // ComputeEntry's steps.
    bool AlmanacStampAllows(u32 sat, u32 lms);
    bool Measure(u32 sat, u32 lms, u32 options, const f64 user[3], const f64 lla[3],
                 VnPeRangeAidEntry* e, f64* elRad);
    void SetUncertainties(const VnAsstPos& pos, u32 posSource, f64 elRad,
                          VnPeRangeAidEntry* e) const;
    // The rate uncertainty raised to the user dynamics' floor.
    static f64 DynamicsFloor(f64 rateUnc, u32 dyn);

    // Recompute's steps.
    bool TakeTime(u32 lms, u32* chipTime);
    void CheckUncertainty(u32 unc);
    void Propagate(i32 dtMs, u32 lms, const VnSet& measured);
    void AddNewSatellites(u32 chipTime);
    bool TrySatellite(u32 prn, u32 chipTime, const f64 user[3]);
    bool ElevationGuess(u32 prn, u32 chipTime, const f64 user[3], i32* elevation);
    void TakeSbasStates();
    u32 LowestElevation() const;

    // SetAsstAcq's entry.
    void TakeAcqEntry(const VnAsstAcqEntry& in);

    VnPeTimeManager* m_time;
    VnPeSatPos* m_satPos;
    VnPeAsstPosMgr* m_refPos;
    VnPeEphMgr* m_eph;
    VnPeAlmMgr* m_alm;
    VnPeOscMgr* m_osc;
    VnPeWaasMgr* m_waas;
    const VnSettingsImpl* m_settings;

    VnPeRangeAidHeader m_header;
    VnPeRangeAidEntry m_store[kSlots];
    u8 m_keys[kSatRange];
    u8 m_free[kSlots];
    VnArray m_entries;

    u32 m_ephSeen; // PRNs whose ephemeris was present at the last pass
    u32 m_almStamp[kMaxGps];
    u32 m_lastUnc;
    u32 m_roundRobin;
    // Satellites whose range rate the filter's Doppler aiding gave since the last propagation:
    // it holds the receiver's own velocity, so the user dynamics' floor is not for it.
    VnSet m_filterRates;
};

#endif // VNPE_RAIDGEN_H
