// The measurement packer: the epoch's preparation of the measurement table (usable flags, whole
// milliseconds and bit edges, smoothing, the multipath table) and the packing of one update's
// filter measurements, with the preparation's state.
#ifndef VNPE_KFPACK_H
#define VNPE_KFPACK_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/poscomp/vnpe_kfprep.h"

class VnPeKf;
struct SkfMeas;
struct VnMeasSv;
struct VnPeMsmtEntry;

class VnPeMeasPacker
{
public:
    explicit VnPeMeasPacker(VnPeKf& kf);

    // Measurement preparation (every epoch, on the table set by SetMsmtMgr) and packing.
    void PrepareSkfMeas();
    // One update's records: the time offset, at most 12 pseudoranges, the altitude and at most 8
    // range rates (fewer when room is below 14); returns how many.
    u32 PackSkfMeasAll(SkfMeas* list, u32 room);
    u32 PackPrMeas(SkfMeas* list, u32 room, const VnPeMpProbation* probation, u32 count,
                   VnSet* removed);
    u32 PackRrMeas(SkfMeas* list, u32 room, bool skipPacked, bool inflate, bool needStrong,
                   const VnPeMpProbation* probation, u32 count, const VnSet& removed);
    bool PackOnePr(SkfMeas* meas, u16 svId);
    bool PackOneRr(SkfMeas* meas, u16 svId);
    bool PackTimeMeas(SkfMeas* meas);
    void PackAltMeas(f64 lat, f64 lon, bool log);
    void DecideAltMeas(u32* usable);
    void ApplyBitSyncRestriction(u32* bitSynced, u32* usable);
    void CountMeas(const VnSet& set, VnPeMeasCounts* out, bool needStrong);
    void RemoveRangeRates();
    void RestoreExcluded(VnSet* out, const VnSet& set);
    // Satellites on multipath probation near the track position, newest first; returns how many
    // (out has room for VnPeKfPrep::kMpEntries).
    u32 GetMpProbation(VnPeMpProbation* out);
    // Ranking values, lower is better.
    f64 PrScore(const VnMeasSv& m, const VnPeMpProbation* probation, u32 count) const;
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

    VnPeKfPrep m_stPrep;

private:
    // Steps of the measurement preparation.
    void PrepareSv(u16 id, u32 epoch, u32 maxAgeMs, VnSet* tow);
    bool SvOrbitUsable(u16 id, u32 epoch) const;
    u32 InitialStatus(const VnMeasSv& m);
    bool PrContinuity(const VnMeasSv& m, u32 epoch);
    bool WantsBits() const;
    void RecordMultipath(u16 id, u32 epoch, const VnPeMsmtEntry& e);
    f64 DtsVariance();

    VnPeKf& m_kf;
};

#endif // VNPE_KFPACK_H
