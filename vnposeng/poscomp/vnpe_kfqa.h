// The integrity checks of the navigation filter: the residual alarm, the integrity QA of a
// solution and the first fix's judgement, the residual test with its exclusion, and the checks
// inside an update (the hold check and the predicted-orbit check), with their state.
#ifndef VNPE_KFQA_H
#define VNPE_KFQA_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/poscomp/vnpe_kfvec.h"
#include "vnposeng/vnpe_inc/vnpe_matrix.h"

struct SkfMeas;
struct VnPeNavSoln;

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

// What the integrity checks read of the navigation filter at a call.
struct VnPeQaInputs
{
    f64 lla[3];      // the filter's reference position
    f64 initLla[3];  // the initial position
    f64 trackLla[2]; // the track solution's latitude and longitude, deg
    f64 drift;       // the filter's clock drift, m/s
    // The filter's variances: north and east offset, clock bias, down offset (m^2), time offset
    // (s^2).
    f64 northVar;
    f64 eastVar;
    f64 biasVar;
    f64 downVar;
    f64 timeVar;
    u32 epochTime; // the position manager's, chip ms
    u32 fixCount;
    u32 initSource;      // 1 recent, 3 stored, 4 Doppler navigation
    u32 dynModel;        // 0 walking, 1 city, 2 driving
    u32 lastFixTime;     // chip ms of the last output fix
    u32 lastFullFixTime; // chip ms of the last update with 4 or more pseudoranges
    i32 dtsBaseMs;
    VnSet usedPr;   // the pseudoranges the last update used
    VnSet xeoSvs;   // of them, positioned from predicted orbits
    i16 signal[52]; // dBm of each used pseudorange
    u8 updateOk;
    u8 updateTimeValid;
    u8 align20;
    u8 dtsCheckBypass;
    u8 rxMode;     // receiver mode 2: no hold check
    u8 rxModeHold; // its companion flag
    u8 drActive;
    u8 prPacked;   // pseudoranges packed this epoch
    u8 orbitCheck; // the orbit checks are on: Doppler navigation when the QA is stuck
    u8 xeoReset;   // the predicted-orbit check starts again
};

// What the integrity checks ask of the navigation filter: its models' residuals at its state,
// the epoch's measurements, a city's altitude, and the filter's side of their verdicts.
class VnPeQaHost
{
public:
    // A packed pseudorange of the satellite; false when it has none this epoch (or is no
    // satellite of the measurement table).
    virtual bool QaPackPr(SkfMeas* meas, u16 svId) = 0;
    // The epoch's usable range rates, best first; how many were packed.
    virtual u32 QaPackRangeRates(SkfMeas* list, u32 room) = 0;
    // A pseudorange's residual (measured minus modelled) at the filter's state and its row of
    // the measurement matrix; atMeasTime models it at the measurement set's time instead of the
    // update's. False when the model has no range for it.
    virtual bool QaPrResidualRow(const SkfMeas& meas, bool atMeasTime, f64* resid, f64 row[8]) = 0;
    // Measured and modelled range rates of the list at the filter's state; false when the model
    // failed.
    virtual bool QaRangeRates(SkfMeas* list, u32 count, VnPeVec8* z, VnPeVec8* zHat) = 0;
    // Whether the satellite's pseudorange is usable this epoch, with its elevation (deg).
    virtual bool QaUsablePr(u16 svId, i32* elevation) = 0;
    // The receiver's own range sigma of a satellite present this epoch (m); false when absent.
    virtual bool QaRxSigma(u16 svId, f64* sigma) = 0;
    // The city box's altitude at the reference position; false when none.
    virtual bool QaCityAltitude(f64* altitude, f64* sigma) = 0;
    // A measurement dropped from the update; a pseudorange's residual beyond a kilometre.
    virtual void QaDropMeas(const SkfMeas& meas) = 0;
    virtual void QaLargeResid(u16 svId) = 0;
    // The first fix judged: passed, the filter's time is valid and its first update done;
    // failed, it starts over with the epoch's measurements invalid.
    virtual void QaJudged(bool passed) = 0;
    // The initial position is rejected: Doppler navigation is to find another.
    virtual void QaRejectInitPos() = 0;
    // The update took faulty ranges in: position and speed start again.
    virtual void QaRestartPosition() = 0;
    // The predicted-orbit check's restart is taken.
    virtual void QaXeoResetTaken() = 0;

protected:
    ~VnPeQaHost() {}
};

class VnPeIntegrity
{
public:
    explicit VnPeIntegrity(VnPeQaHost& host);

    // The predicted-orbit manager; null until one is built.
    void SetXeoLink(VnPeXeoLink* xeo) { m_xeo = xeo; }

    // Integrity checks after an update, in the position manager's order; they widen the
    // filter's covariance P where they distrust it. KfRaim keeps the last good position in the
    // track solution rt.
    void ComputeQaResiduals(const VnSet& usedPr);
    void KfRaim(const VnPeQaInputs& in, bool countAlarms, VnPeMatrix12x8* P, VnPeNavSoln* rt);
    void InflatePosCovariance(VnPeMatrix12x8* P);
    u32 intQAAnalysis(const VnPeQaInputs& in);
    // The residual test of the last update's pseudoranges, with leave-one-out and leave-two-out
    // exclusion (VnPeConsistOutcome). A repaired set leaves its satellites out of the next
    // updates; an inconsistent or repaired update raises the RAIM alarm, so its fix is invalid.
    u32 CheckUpdateConsistency(u32 now);
    // The same test of the first update's pseudoranges at the initial state, their whole
    // milliseconds fixed, before the update takes them in; a satellite found at fault is dropped
    // from the update and left out.
    void CheckFirstUpdateRanges(const VnPeQaInputs& in, SkfMeas* list, u32 count);
    // A pseudorange's sigma in the residual test: its own noise, not the update's weight.
    f64 ResidTestSigma(const SkfMeas& m);
    // Leaves satellites out of the pseudoranges packed from now on (now: chip ms).
    void ExcludeInconsistent(const VnSet& svs, u32 now);
    bool IsExcludedInconsistent(u16 id, u32 now);
    void intQA(const VnPeQaInputs& in, u32 passed, VnPeMatrix12x8* P);
    bool CheckDistFromInit(const VnPeQaInputs& in);
    bool DopResidChk();
    void ToggleStrongDopplersOnly();
    // The error estimate and hold term of the track solution rt.
    void SetSolutionSigmas(const VnPeQaInputs& in, VnPeNavSoln* rt);
    // Checks inside the update: no satellite is excluded before it; the hold check (1 when it
    // dropped the measurement); the predicted-orbit check.
    void GetExcludedSvs(VnSet* out, u32 now);
    u32 TintypeCheck(const VnPeQaInputs& in, f64 innovation, SkfMeas* meas, u32 prUsed);
    void XeoQaCheck(const VnPeQaInputs& in, f64 innovation, SkfMeas* meas);
    void XeoQaAlert(u16 svId);
    VnPeKfQa m_stQa;

private:
    // Steps of the integrity checks.
    void LogRaimAlarm(const VnPeQaInputs& in, f64 estErr, i32 minimum);
    bool QaBasicsOk(const VnPeQaInputs& in);
    bool RecordsAboveHorizon();
    void RequestDnavIfStuck(const VnPeQaInputs& in, bool passed);
    static f64 PosBiasVariance(const VnPeQaInputs& in);
    void DropMeas(SkfMeas* meas);
    bool CityAltitudeDisagrees(const VnPeQaInputs& in);
    // Notes the measurement's time; the number of satellites measured near the epoch.
    u32 RecentSatellites(const SkfMeas& meas, u32 now);
    void ResetHoldIfStale(const VnPeQaInputs& in);
    void XeoLongCheck(f64 innovation, SkfMeas* meas, const i32* now);
    void ResetXeoPositions(const VnPeQaInputs& in);
    // P(i, j) with the states counted from 0.
    static f64& Cov(VnPeMatrix12x8* P, u16 i, u16 j) { return *P->At(i + 1, j + 1); }

    VnPeQaHost& m_host;
    VnPeXeoLink* m_xeo;
};

#endif // VNPE_KFQA_H
