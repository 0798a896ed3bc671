// The measurement packer: the epoch's preparation of the measurement table (usable flags, whole
// milliseconds and bit edges, smoothing, the multipath table) and the packing of one update's
// filter measurements, with the preparation's state.
#ifndef VNPE_KFPACK_H
#define VNPE_KFPACK_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/poscomp/vnpe_kfprep.h"

class VnPeMsmtMgr;
class VnPeTimeManager;
class VnPeOscMgr;
class VnPeEphMgr;
class VnPeWaasMgr;
struct SkfMeas;
struct VnMeasSv;
struct VnPeMsmtEntry;

// What the packer reads of the navigation filter at a call.
struct VnPePackInputs
{
    f64 lla[2];      // the filter's reference latitude and longitude, deg
    f64 initLla[3];  // the initial position
    f64 trackLla[2]; // the track solution's latitude and longitude, deg
    f64 trackSpeed;  // m/s
    u8 trackSpeedValid;
    f64 drift;    // the filter's clock drift, m/s
    f64 driftVar; // its variance, (m/s)^2
    f64 timeVar;  // the time offset's variance, s^2
    u32 measTime; // chip ms of the measurement set
    u32 fixCount;
    u32 timeUncUs;
    i32 dtsBaseMs;
    u8 updateTimeValid;
    u8 hasSolution;
    u8 altPresent; // the epoch's altitude measurement is packed
};

// The stores the preparation reads: the time, the oscillator, the ephemerides and the SBAS
// records (each may be null).
struct VnPePackStores
{
    VnPeTimeManager* time;
    VnPeOscMgr* osc;
    VnPeEphMgr* eph;
    VnPeWaasMgr* waas;
};

// What the packer asks of the navigation filter: its time offset, the satellites the integrity
// checks leave out, its altitude assistance, and the flag of the epoch's altitude measurement.
class VnPePackHost
{
public:
    // The time store's uncertainty when it is the better one: the filter takes it, its time
    // offset then 0. Returns the filter's time uncertainty, us.
    virtual u32 PackTimeFromStore() = 0;
    // The filter's time offset from the received times of the frame-locked satellites tow;
    // returns its time uncertainty after, us.
    virtual u32 PackTimeFromTow(const VnSet& tow) = 0;
    // Whether the integrity checks leave the satellite's pseudorange out.
    virtual bool PackLeftOut(u16 svId) = 0;
    // The city box's altitude at the reference position; false when none.
    virtual bool PackCityAltitude(VnPeCityAlt* out) = 0;
    // The altitude assistance's altitude (m) and sigma; false when none holds.
    virtual bool PackAltAsst(f64* altitude, f32* sigma) = 0;
    // The epoch's altitude measurement is packed (or cleared).
    virtual void PackAltPresent(bool present) = 0;

protected:
    ~VnPePackHost() {}
};

class VnPeMeasPacker
{
public:
    VnPeMeasPacker(VnPePackHost& host, const VnPePackStores& stores);

    // The epoch's measurement table (null: none); set with the filter's.
    void SetMsmtMgr(VnPeMsmtMgr* msmt) { m_msmt = msmt; }

    // Measurement preparation (every epoch, on the table set by SetMsmtMgr) and packing.
    void PrepareSkfMeas(const VnPePackInputs& in);
    // One update's records: the time offset, at most 12 pseudoranges, the altitude and at most 8
    // range rates (fewer when room is below 14); returns how many.
    u32 PackSkfMeasAll(const VnPePackInputs& in, SkfMeas* list, u32 room);
    u32 PackPrMeas(const VnPePackInputs& in, SkfMeas* list, u32 room,
                   const VnPeMpProbation* probation, u32 count, VnSet* removed);
    u32 PackRrMeas(SkfMeas* list, u32 room, bool skipPacked, bool inflate, bool needStrong,
                   const VnPeMpProbation* probation, u32 count, const VnSet& removed);
    // fixCount: the filter's fixes (a first fix caps a clean range's sigma).
    bool PackOnePr(SkfMeas* meas, u16 svId, u32 fixCount);
    bool PackOneRr(SkfMeas* meas, u16 svId);
    bool PackTimeMeas(const VnPePackInputs& in, SkfMeas* meas);
    // Full pseudoranges of the frame-locked, bit-locked GPS satellites (Doppler navigation),
    // their whole milliseconds set in the table from a nominal travel time, ranked by received-
    // time uncertainty; returns how many.
    u32 PackSkfMeas_FPR(const VnPePackInputs& in, SkfMeas* list, u32 room);
    void PackAltMeas(const VnPePackInputs& in, f64 lat, f64 lon, bool log);
    void DecideAltMeas(const VnPePackInputs& in, u32* usable);
    void ApplyBitSyncRestriction(u32* bitSynced, u32* usable);
    void CountMeas(const VnPePackInputs& in, const VnSet& set, VnPeMeasCounts* out,
                   bool needStrong);
    void RemoveRangeRates();
    void RestoreExcluded(VnSet* out, const VnSet& set);
    // Satellites on multipath probation near the track position, newest first; returns how many
    // (out has room for VnPeKfPrep::kMpEntries).
    u32 GetMpProbation(const VnPePackInputs& in, VnPeMpProbation* out);
    // Ranking values, lower is better (measTime: chip ms of the measurement set).
    f64 PrScore(const VnMeasSv& m, const VnPeMpProbation* probation, u32 count, u32 measTime) const;
    f64 RrScore(const VnMeasSv& m) const;
    // The epoch's detail word (3 once smoothing marked multipath) and received-time uncertainty
    // (raised for a weak Doppler) of a present satellite.
    u32 SvDetail(u16 svId) const;
    f64 SvRxUnc(const VnMeasSv& m) const;
    // Prepared in this epoch and present in its set.
    bool IsPrepared(u16 id) const;
    // Prepared, and its current measurement has bit lock: only such a satellite's received time
    // has its whole milliseconds on the bit grid (frame lock alone may sit on a misaligned one).
    bool BitLockedNow(u16 id) const;
    static void LogSet(const VnSet& set);
    // Carrier smoothing of a pseudorange with its multipath test, from the satellite's entry in
    // the table into e (its new entry); false when the satellite has no entry.
    bool SmoothPr(const VnPePackInputs& in, const VnMeasSv& m, u32 time, VnPeMsmtEntry* e,
                  bool* multipath);

    VnPeKfPrep m_stPrep;

private:
    // Steps of the measurement preparation.
    void PrepareSv(const VnPePackInputs& in, u16 id, u32 epoch, u32 maxAgeMs, VnSet* tow);
    bool SvOrbitUsable(u16 id, u32 epoch) const;
    u32 InitialStatus(const VnMeasSv& m, u32 fixCount);
    bool PrContinuity(const VnMeasSv& m, u32 epoch);
    bool WantsBits() const;
    void RecordMultipath(const VnPePackInputs& in, u16 id, u32 epoch, const VnPeMsmtEntry& e);
    // Steps of the smoothing.
    bool ResetSmoothing(const VnMeasSv& m, VnPeMsmtEntry* e, f64 sigmaRaw, bool noteGap);

    VnPePackHost& m_host;
    VnPePackStores m_stores;
    VnPeMsmtMgr* m_msmt;
};

#endif // VNPE_KFPACK_H
