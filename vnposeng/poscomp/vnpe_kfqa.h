// The integrity checks of the navigation filter: the residual alarm, the integrity QA of a
// solution and the first fix's judgement, the residual test with its exclusion, and the checks
// inside an update (the hold check and the predicted-orbit check), with their state.
#ifndef VNPE_KFQA_H
#define VNPE_KFQA_H

#include "vntypes.h"
#include "vnset.h"

class VnPeKf;
struct SkfMeas;

// The post-update residual of one used pseudorange.
struct VnPeQaRecord
{
    f64 resid; // m; kQaNoResid when it could not be computed
    f64 row[8];
    f64 sigma; // m, of the pseudorange
    u8 svId;
};
const f64 kQaNoResid = 999.0;

// The predicted-orbit manager as the checks reach it.
class VnPeXeoLink
{
public:
    // The predicted-orbit file in use; false when none can be read.
    virtual bool GetFileId(u32* id) = 0;
    virtual void MarkBadSat(u16 svId) = 0;

protected:
    ~VnPeXeoLink() {}
};

// The integrity checks' state.
struct VnPeKfQa
{
    enum
    {
        kRecords = 10,
        kIds = 52,    // satellite ids 1..51
        kXeoIds = 51, // counters of ids 1..51
        kXeoGps = 32, // positions of GPS ids 1..32
    };
    u32 raimState; // 0 consistent, 1 alarm, 2 no residuals yet
    f64 raimAve;
    f64 raimMax;
    u8 raimCount;
    u16 raimAlarms;
    u16 qaFailures; // consecutive
    i8 recordCount;
    VnPeQaRecord records[kRecords];
    VnSet qaSvs; // the used pseudoranges when the records were made
    f64 lastGoodLla[3];
    u8 strongDopplersOnly; // the last intQA passed
    u8 dopCheckArmed;
    // Satellites left out by the consistency check, and when (chip ms): no pseudorange of
    // theirs is packed until the exclusion ends.
    VnSet inconsistentSvs;
    u32 inconsistentTime;
    u32 consistOutcome; // VnPeConsistOutcome of the last update
    // The hold check.
    u8 tintypeEnabled;
    u8 tintypeRemoved;      // the epoch's multipath flag, taken by the multipath counter
    u32 lastMeasTime[kIds]; // chip ms of each id's latest pseudorange
    u32 fixCountAtReset;
    // The predicted-orbit check: per id, consecutive residuals above 500 m and epochs above
    // 150 m; positions in 1/32768 degree relative to the base.
    u32 xeoFileId;
    u8 xeoBigCount[kXeoIds];
    u8 xeoLongCount[kXeoIds];
    i32 xeoBase[2];
    i16 xeoPos[2][kXeoGps];
};

class VnPeIntegrity
{
public:
    explicit VnPeIntegrity(VnPeKf& kf);

    // Integrity checks after an update, in the position manager's order.
    void ComputeQaResiduals();
    void KfRaim(bool countAlarms);
    void InflatePosCovariance();
    u32 intQAAnalysis();
    // The residual test of the last update's pseudoranges, with leave-one-out and leave-two-out
    // exclusion (VnPeConsistOutcome). A repaired set leaves its satellites out of the next
    // updates; an inconsistent or repaired update raises the RAIM alarm, so its fix is invalid.
    u32 CheckUpdateConsistency();
    // The same test of the first update's pseudoranges at the initial state, their whole
    // milliseconds fixed, before the update takes them in; a satellite found at fault is dropped
    // from the update and left out.
    void CheckFirstUpdateRanges(SkfMeas* list, u32 count);
    // A pseudorange's sigma in the residual test: its own noise, not the update's weight.
    f64 ResidTestSigma(const SkfMeas& m) const;
    // A pseudorange's residual at the filter's state and its row of the measurement matrix;
    // false when the model has no range for it.
    bool PrResidualRow(SkfMeas m, f64* resid, f64 row[8]);
    // Leaves satellites out of the pseudoranges packed from now on.
    void ExcludeInconsistent(const VnSet& svs);
    bool IsExcludedInconsistent(u16 id);
    void intQA(u32 passed);
    bool CheckDistFromInit(const f64* initLla);
    bool DopResidChk();
    void ToggleStrongDopplersOnly();
    void SetSolutionSigmas();
    // Checks inside the update: no satellite is excluded before it; the hold check (1 when it
    // dropped the measurement); the predicted-orbit check.
    void GetExcludedSvs(VnSet* out);
    u32 TintypeCheck(f64 innovation, SkfMeas* meas, u32 prUsed);
    void XeoQaCheck(f64 innovation, SkfMeas* meas);
    void XeoQaAlert(u16 svId);
    VnPeKfQa m_stQa;

private:
    // Steps of the integrity checks.
    void LogRaimAlarm(f64 estErr, i32 minimum);
    bool QaBasicsOk();
    bool RecordsAboveHorizon();
    void RequestDnavIfStuck(bool passed);
    f64 PosBiasVariance();
    void DropMeas(SkfMeas* meas);
    bool CityAltitudeDisagrees();
    // Notes the measurement's time; the number of satellites measured near the epoch.
    u32 RecentSatellites(const SkfMeas& meas);
    void ResetHoldIfStale();
    void XeoLongCheck(f64 innovation, SkfMeas* meas, const i32* now);
    void ResetXeoPositions();

    VnPeKf& m_kf;
};

#endif // VNPE_KFQA_H
