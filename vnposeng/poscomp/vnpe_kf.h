// The navigation filter object: the eight-state Kalman filter with its measurement models and
// atmospheric-delay cache, the navigation solutions, and the links to the stores it reads. One
// lives in each position-engine instance; nothing here allocates.
//
// Error states of the filter (index: meaning): 0 north offset m, 1 north velocity m/s, 2 east
// offset m, 3 east velocity m/s, 4 clock-bias correction m, 5 clock drift m/s, 6 down offset m,
// 7 time-offset correction s.
#ifndef VNPE_KF_H
#define VNPE_KF_H

#include "vntypes.h"
#include "vnset.h"
#include "vnposeng/asstmgr/vnpe_eph.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/poscomp/vnpe_atmocache.h"
#include "vnposeng/poscomp/vnpe_fixrecord.h"
#include "vnposeng/poscomp/vnpe_kfdnav.h"
#include "vnposeng/poscomp/vnpe_kfout.h"
#include "vnposeng/poscomp/vnpe_kfposmgr.h"
#include "vnposeng/poscomp/vnpe_kfprep.h"
#include "vnposeng/poscomp/vnpe_kfpack.h"
#include "vnposeng/poscomp/vnpe_kfqa.h"
#include "vnposeng/poscomp/vnpe_kftsf.h"
#include "vnposeng/poscomp/vnpe_kfvec.h"
#include "vnposeng/poscomp/vnpe_navsoln.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"
#include "vnposeng/vnpe_inc/vnpe_matrix.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"
#include "vnposeng/req_mgr/vnpe_fixstatus.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

class VnSettingsImpl;
class VnPeTimeManager;
class VnPeOscMgr;
class VnPeEphMgr;
class VnPeIonoMgr;
class VnPeWaasMgr;
class VnPeRangeAidGen;
class VnPeSatPos;
class VnPeMsmtMgr;
struct VnPeMsmtEntry;
struct VnMeasSv;
struct SkfRows;
struct VnGpsTime;
class VnMeIf;
class VnPeAsstPosMgr;
class VnPeFixStatus;
class VnPeDr;

// How ComputeZRH is to model a list.
struct SkfZrhOptions
{
    enum
    {
        kHSkf = 0,  // the eight filter states
        kHDnav = 1, // Doppler navigation: ECEF x, y, z, bias, north and east velocity, drift
        kHVel = 2,  // velocity north, east, down and drift
    };
    u8 resolveMs;     // fix whole milliseconds from the predicted range
    u8 predictedOnly; // Z-hat of pseudoranges only
    u8 align20;       // whole milliseconds agree with the bit edge modulo 20
    u32 hMode;
    f64 dSigma; // sigma of the last time pseudo-measurement
};

// The user as the models see it, built from the state before any row.
struct SkfUser
{
    f64 lla[3];  // deg, deg, m
    f64 ecef[3]; // m
    f64 bias;    // m
    f64 dts;     // s
    f64 vel[3];  // north, east, down m/s
    f64 drift;   // m/s
    f64 driftVar;
};

// What a pseudorange and a range-rate row share: the satellite at the measurement time and
// how the user sees it.
struct SkfRowGeometry
{
    u32 time; // measurement time, ms
    VnPeSvState sv;
    f64 los[3];  // ECEF line of sight, user to satellite
    f64 ned[3];  // the same in north, east, down
    f64 az;      // deg
    f64 range;   // m
    f64 satRate; // the satellite's velocity along the line of sight, m/s
};

// Elevations of the modelled pseudoranges and range rates.
struct SkfElevList
{
    enum
    {
        kRoom = 28,
    };
    f64 el[kRoom];
    u32 count;
};

// What ComputeZRH and GetSatPosAtMeas answer.
enum SkfModelResult
{
    SKF_MODEL_OK = 0,
    SKF_MODEL_SKIP = 1, // the satellite's orbit is not usable now
    SKF_MODEL_FAIL = 2, // bad argument or no satellite position
};

// Predicted range rates for the measurement engine's searches, as the range-aiding generator
// takes them.
struct VnPeDopplerAidTable
{
    enum
    {
        kRoom = 16,
    };
    // A satellite that qualified, with its elevation (deg).
    struct Candidate
    {
        VnPeDopplerAidItem entry;
        f64 elevation;
    };

    // Keeps the kRoom highest of the candidates, highest first (reorders them).
    void Fill(Candidate* found, u32 n);

    VnPeDopplerAidItem entries[kRoom];
    u32 time; // chip ms of the solution
    u16 count;
};

// The stores the filter reads, set by whoever builds it.
struct VnPeKfLinks
{
    const VnSettingsImpl* settings;
    VnPeSatPos* satPos;
    VnPeTimeManager* time;
    VnPeOscMgr* osc;
    VnPeEphMgr* eph;
    VnPeIonoMgr* iono;
    VnPeWaasMgr* waas;
    VnPeRangeAidGen* rangeAid; // takes the Doppler aiding; may be null
    VnPeFixStatus* fixStatus;  // takes each epoch's fix record; may be null
    VnPeAsstPosMgr* refPos;    // takes the filter's good positions and user dynamics; may be null
    const VnPeNvFlagsIf* nv;   // the storage's flag word; null reads 0
    VnPeDr* dr;                // dead reckoning; null: inactive
};

// The eight-state filter and what its updates keep.
struct VnPeSkf
{
    // State and covariance.
    f64 lla[3]; // reference position: the estimate after each pass
    VnPeVec8 x;
    VnPeMatrix12x8 P;
    f64 biasBase;      // m; state 4 corrects it
    i32 dtsBaseMs;     // state 7 (s) corrects it
    VnPeMatrix12x8 P0; // P after the time update of the current epoch
    VnPeMatrix12x8 K;  // gain of the last scalar update (one column)
    VnPeMatrix12x8 PHt;
    VnPeMatrix12x8 H;
    VnPeVec8 Z;
    VnPeVec8 Zhat;
    VnPeVec8 R;

    // Noise and timing.
    f64 accelNoise; // m/s^2, signed; adapted after each update
    f32 accelNoiseF;
    f32 accelCap;
    f64 vertSlope;
    f64 driftRate;      // ppb/s
    f32 driftChangeCap; // ppb, from the oscillator store
    f64 refDrift;       // m/s
    f64 dt;             // s since the previous update
    u32 updateTime;     // chip ms
    u32 initTime;       // chip ms
    f64 lastSpeed;      // m/s
    i32 decelTime;      // chip ms

    // Update bookkeeping.
    u8 firstUpdate;
    u8 updateOk;
    VnSet usedPr;
    VnSet usedRr;
    VnSet largeResid;
    VnSet xeoSvs;   // positioned from predicted orbits in the last update
    i16 signal[52]; // dBm of each used pseudorange; -200 unused
    u8 prSvCount;
    u8 largeUnc;
    u32 fixCount;

    // Inputs the position manager sets.
    u32 dynModel; // 0 walking, 1 city, 2 driving
    u8 singleShot;
    u8 dynTable;
    u8 multipath;
    u8 rxMode; // receiver mode 2
    u8 covFloor;
    u8 dopCheckBypass;
    u8 updateTimeValid;
    u8 align20;
    u32 initSource; // 1 recent, 3 stored, 4 Doppler navigation
    f64 initLla[3];
    f32 initHorizUnc; // m
    i32 initDriftPpb;
    i32 initDriftVarPpb2;
    u32 timeUncUs;
    u8 timeKnown;        // the measurement set's time is known
    u8 rxModeHold;       // the receiver mode's companion flag: no hold check
    u8 dtsCheckBypass;   // the time-offset check of a first fix is skipped
    u8 initRecent;       // the initial position is a recent one
    u32 initPosTime;     // chip ms of the initial position
    u32 lastFixTime;     // chip ms of the last output fix
    u32 lastFullFixTime; // chip ms of the last update with 4 or more pseudoranges
    u32 solnTime;        // chip ms of the solution: the last update
    i16 accThreshold;    // m, the effective accuracy mask
    i16 accMask;         // m, the request's accuracy mask
    u32 respTimeS;       // the leading request's response time

    VnPeNavSoln rt; // the track solution
};

// Dead reckoning as the filter reads it: all zero (inactive) while no sensor drives it.
struct VnPeDrState
{
    u8 active;
    u8 headingInit; // the dead-reckoning heading has been initialised
    f64 headingDeg; // heading from north toward east
    f64 headingVar; // rad^2
    f64 horizAccel; // m/s^2
    u8 holdSpeed;   // the output speed is to read 0
    u8 stationary;  // the sensors' last calibration window was quiet
};

// One propagation step of a solution's position along its track.
struct VnPePosStep
{
    f64 north;    // m
    f64 east;     // m
    f64 northVar; // m^2, the solution's grown by the step
    f64 eastVar;
    u32 posTime; // chip ms after the step
};

// A horizontal estimate in along and cross track (m), with its covariance.
struct VnPeHoriz
{
    f64 pos[2]; // along, cross
    f64 cov[3]; // along variance, cross variance, covariance
    u32 time;   // chip ms
};

// The per-update satellite-position cache.
struct SkfSatPosCache
{
    enum
    {
        kSlots = 14,
    };
    struct Slot
    {
        u16 svId;
        u32 time;
        VnPeSvState sv;
    };
    u32 hits;
    u32 fromMeas;
    u32 byLightTime;
    VnSet slotsUsed;
    VnSet svs;
    u8 slotOf[64];
    Slot slots[kSlots];
};

class VnPeKf : public VnPeReqFilterIf,
               public VnPeDynamicsIf,
               public VnPeInitPosSink,
               public VnPeMeasQualityIf,
               private VnPeTrackHost,
               private VnPeDnavHost,
               private VnPeQaHost,
               private VnPePackHost
{
public:
    // Flag word bits.
    enum
    {
        kFlagSpeedRefReset = 0x2,
        kFlagHasSolution = 0x8,
        kFlagTrackReset = 0x20,
        kFlagAltAsst = 0x80,
        kFlagTrackReset2 = 0x800,
        kFlagXeoCheckReset = 0x4000,
        kFlagStartTimeCheck = 0x8000,
        kFlagReseedGoodPos = 0x40000,
        kFlagSpeedNotice = 0x80000,
    };

    explicit VnPeKf(const VnPeKfLinks& links);

    // The request machine's side: one epoch, the leading request's parameters, the satellites
    // whose data bits are wanted, power save (nothing to do).
    bool ComputeFix(VnPeReqBag& bag, VnPeMsmtMgr& msmt) override;
    void SetCommonReqParms(const VnPeCommonReqParms& parms) override;
    VnSet GetNeedBitSvSet() override;
    void EnterPowerSave(u8 on) override;
    i32 GetDynamicsModel() const override { return static_cast<i32>(m_stSKF.dynModel); }
    // An assistance or stored position becomes the next initial position.
    void SetInitPos(const VnAsstPos& pos, u32 ageS) override;
    // The measurement reports' quality: the output's estimated position error (m), and the
    // geometric HDOP of the last update that divides it into a per-range error (0 before any
    // geometry: the reports then take their floor).
    f64 GetPosRms() override { return m_stOut.estPosErr; }
    f64 GetPosScale() override { return m_posScale; }

    // Position manager: the per-fix sequence and its steps.
    void SkfNavFix(VnPeFixRecord* record);
    bool SkfNavEpoch();
    bool InitByMode();
    void UpdateWithMeas();
    bool SkfUpdate();
    bool AltAidedFirstFix(u32 prCount);
    void SetAccuracyMask();
    bool IsFixReady();
    void SaveSolution();
    void MaybeSaveSolution();
    void CheckSolutionGate(VnPeRaimCopy* raim) const;
    void UpdateNavOutput();

    // The epoch's measurement table; set by the epoch's entry and valid during it.
    void SetMsmtMgr(VnPeMsmtMgr* msmt)
    {
        m_pMsmt = msmt;
        m_pack.SetMsmtMgr(msmt);
    }
    // The position manager's epoch time, and the leading request's elapsed time.
    void SetEpoch(u32 epochTime, u32 requestElapsedMs)
    {
        m_ulEpochTime = epochTime;
        m_ulReqElapsedMs = requestElapsedMs;
    }

    // The oscillator store's uncertainty caps the drift change per update; its offset and
    // uncertainty are the initial drift and its variance. Read at construction and by the
    // epoch's preparation.
    void TakeOscillatorInputs();

    // The measurement engine that takes the speed notices; none after construction.
    void SetMeIf(VnMeIf* me) { m_pMeIf = me; }

    // Kalman filter core.
    void InitializeKf();
    void ReinitPosSpdCov();
    void ComputeProcessNoise(f64 q[8]);
    // What an unseen receiver of the current dynamics model may accelerate by, m/s^2.
    f64 CoastAccel() const;
    void SkfTimeUpdate();
    void UpdateAccelNoise();
    void SequentialSKF(SkfMeas* list, u32 count);
    void CheckDopResid(SkfMeas* list, u32 count);
    void ResolvePrMs(SkfMeas* list, u32 count, u32 index, u32 row, const SkfZrhOptions& options,
                     const VnPeVec8& zHat);
    void TakeBiasFromFullPrs(SkfMeas* list, u32 count);
    void MarkMeasUsed(const SkfMeas& meas);
    void ClearMeasFlags(const SkfMeas& meas, bool alsoSecond);
    static f32 GetOscUpdateSigma();

    // Measurement models.
    u32 ComputeZRH(const VnPeVec8& x, SkfMeas* list, u32 count, u32 index, SkfZrhOptions& options,
                   VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z, VnPeVec8& Zhat, SkfElevList* elevs,
                   f64* elevOut);
    u32 GetSatPosAtMeas(u16 svId, u32 time, const SkfUser& user, VnPeSvState* out, bool checkEph);
    u16 GetUraMeters(u16 svId);
    void kfDopplerAiding(const VnPeNavSoln& soln);

    // Atmospheric delays.
    void GetAtmosDelays(u32 time, const SkfUser& user, const f64* azDeg, const f64* elDeg,
                        AtmosDelays* out, const VnPeIonoParams* params);

    // The predicted-orbit manager; null until one is built.
    void SetXeoLink(VnPeXeoLink* xeo) { m_qa.SetXeoLink(xeo); }

    // Propagation of a solution along its track by dt seconds; the speed's uncertainty grows by
    // the acceleration noise, or by leastAccel (m/s^2) when that is larger.
    void PropagateSpeedHeading(VnPeNavSoln* soln, f64 dt, f64 leastAccel);
    void PropPosIncrement(const VnPeNavSoln& soln, f64 dt, VnPePosStep* out) const;
    void PropPosWithTS(VnPeNavSoln* soln, f64 dt);

    // Real-time navigation: the solution reported at the epoch time. ChooseRtSolution takes the
    // filter's output when it is of the epoch, else propagates it; GetRtSolution fills the fix
    // record from that choice.
    void GetRtSolution(VnPeFixRecord* record);
    void ChooseRtSolution(VnPeNavSoln* out);
    void RealTimeNav(VnPeNavSoln* out);
    void ResetRtSolution(const VnPeNavSoln& filterOut, VnPeNavSoln* out);
    void PropAhead(VnPeNavSoln* soln);

    // Altitude assistance. The city table is the built-in one unless one is set (null: none).
    void SetCityTable(const VnPeCityTable* table);
    bool DecodeCityBox(VnPeCityBox* out, u32 entry) const;
    // The box holding the reference position, as the update time allows a search.
    bool GetCityAltitude(VnPeCityAlt* out);
    bool GetCityAltitude(f64* altitude, f64* sigma);
    bool GetNearestCityAltitude(VnPeCityAlt* out, f64 lat, f64 lon, f64 maxDistM) const;
    bool GetAltMeas(f64* altitude, f32* sigma);
    void SetAltAsst(const f64* lla, f32 variance);
    void WriteAltAsstToNv();

    // The time offset from received times and the whole milliseconds kept out of the clock
    // bias.
    void SetDtsFromTow(VnSet set);
    void NormalizeClockBiasMs();

    // Rotates (north var, east var, covariance) by the track's heading into along and cross
    // track (sign +1) or back (-1).
    void RotateHorizCov(i32 sign, const f64 in[3], f64 out[3]) const;
    static void MergeHoriz(const VnPeHoriz& a, const VnPeHoriz& b, f64 cov[3], f64 pos[2]);
    void DrAlongTrackMeas(const VnPeNavSoln& soln, f64 dt, VnPeHoriz* out);
    void AlongCrossTrackDiff(VnPeHoriz* out);
    void MergeNavPosition(const VnPeHoriz& diff, const VnPeHoriz& meas, VnPeNavSoln* soln);
    void SmoothOutputPosition();

    // Doppler navigation when the measurements allow it; a good result becomes the initial
    // position (source 4).
    bool posManagerDN();

    // The track and speed filter's epoch on the track solution, and what it reads of this
    // filter.
    void TrackEpoch();
    VnPeTrackInputs TrackInputs() const;

    // What the integrity checks read of this filter now.
    VnPeQaInputs QaInputs() const;
    // What the measurement packer reads of this filter now.
    VnPePackInputs PackInputs() const;

    // Fix outputs and per-fix bookkeeping.
    void FillFixRecord(VnPeFixRecord* record, const VnPeNavSoln& soln);
    // The geometric HDOP of the last update (99 when not computable) and the pseudorange set it
    // used; returns that set's size.
    u32 cmptHDop(f64* hdop, VnSet* used);
    void UpdateDynamicsAndMultipath();
    void CheckOutdoorToIndoor();
    void CheckIndoorToOutdoor();
    void UpdateFlyingFlags();
    void MaybeCalibrateOscillator();
    void CalibrateOscillator();
    void StoreInitPosFromFix();
    void UpdateTrackFilter();
    void SetDtsFromSyncIn(f64 pulseMs, const VnGpsTime& time);

    VnPeSkf m_stSKF;
    VnPeNavSoln m_stSaved;
    VnPeNavSoln m_stOut;
    VnPeTrackFilter m_track;
    VnPeDopplerNav m_dnav;
    VnPeIntegrity m_qa;
    SkfSatPosCache m_stSatCache;
    CachedAtmosDelays m_cAtmos;
    VnPeDopplerAidTable m_stDopAid;
    VnPeMeasPacker m_pack;
    VnPeDrState m_stDr;
    VnPeKfConfig config;
    VnPeKfOutput m_stFix;
    VnPeSnapshotExtra m_stSnap;
    VnPePosMgr m_stPm;
    VnPeReqTiming m_stReq; // taken from the request bag at each epoch
    u32 m_ulFlags;

    // The position manager's values that the core sets or clears.
    u32 m_ulEpochTime;
    u32 m_ulReqElapsedMs;
    u8 m_ucUpdateDone;
    u8 m_ucAltMeasPresent;
    u8 m_ucPmStatus[2];
    u8 m_cNbSKFMeas;
    u8 m_ucPrPacked;

    // The broadcast ionosphere coefficients the pseudorange model uses: the store's while they
    // are valid, the filter's defaults before.
    f64 m_adIonoAlpha[4];
    i32 m_alIonoBeta[4];

private:
    // Steps of the position manager.
    void ResetRunState();
    void CheckStartTime();
    void CheckHdop();
    bool CheckAltitudeLimits();
    void RecordOutput();
    void AltAsstFromFix();
    void HandOscCalibration();
    void TellUserDynamics();
    void InitFromConfig();
    bool InitFromDnav(bool restoreTime);
    bool GatesPass(bool needPos, const VnPeMeasCounts& c);
    void RunUpdate();
    void AfterUpdate();
    void SetTimeAndOsc();
    void StepDeadReckoning();
    VnPeRaimCopy RaimNow() const;
    void SyncFirstUpdate() { m_pack.m_stPrep.in.firstUpdatePending = m_stSKF.firstUpdate; }
    // Keeps the HDOP of an epoch whose update ran, while the epoch's table is linked.
    void NotePosScale();

    // Doppler navigation's side of this filter.
    u32 DnavEpochTime() const override { return m_ulEpochTime; }
    void DnavInitDrift(i32* ppb, i32* varPpb2) const override;
    f64 DnavDriftVar() const override;
    bool DnavRows(const VnPeVec8& x, SkfMeas* list, u32 count, SkfRows* rows) override;
    bool VelocityRows(const VnPeVec8& x, SkfMeas* list, u32 count, SkfRows* rows) override;
    bool DnavHasMeas() const override { return m_pMsmt != nullptr; }
    u32 DnavPackFullPrs(SkfMeas* list, u32 room) override;
    u32 DnavPackRangeRates(SkfMeas* list, u32 room) override;
    bool DnavCityAltitude(f64 lat, f64 lon, f64 maxDistM, VnPeCityAlt* out) override;
    void DnavStartFirstUpdate(u32* goodBits, u32* usable) override;
    void DnavExclude(const VnSet& svs) override;
    void DNavToInitPos();

    // The integrity checks' side of this filter.
    bool QaPackPr(SkfMeas* meas, u16 svId) override;
    u32 QaPackRangeRates(SkfMeas* list, u32 room) override;
    bool QaPrResidualRow(const SkfMeas& meas, bool atMeasTime, f64* resid, f64 row[8]) override;
    bool QaRangeRates(SkfMeas* list, u32 count, VnPeVec8* z, VnPeVec8* zHat) override;
    bool QaUsablePr(u16 svId, i32* elevation) override;
    bool QaRxSigma(u16 svId, f64* sigma) override;
    bool QaCityAltitude(f64* altitude, f64* sigma) override;
    void QaDropMeas(const SkfMeas& meas) override { ClearMeasFlags(meas, true); }
    void QaLargeResid(u16 svId) override { m_stSKF.largeResid.Add(svId); }
    void QaJudged(bool passed) override;
    void QaRejectInitPos() override { m_pack.m_stPrep.in.initRejected = 1; }
    void QaRestartPosition() override { ReinitPosSpdCov(); }
    void QaXeoResetTaken() override { m_ulFlags &= ~static_cast<u32>(kFlagXeoCheckReset); }

    // The measurement packer's side of this filter.
    u32 PackTimeFromStore() override;
    u32 PackTimeFromTow(const VnSet& tow) override;
    bool PackLeftOut(u16 svId) override { return m_qa.IsExcludedInconsistent(svId, m_ulEpochTime); }
    bool PackCityAltitude(VnPeCityAlt* out) override { return GetCityAltitude(out); }
    bool PackAltAsst(f64* altitude, f32* sigma) override { return GetAltMeas(altitude, sigma); }
    void PackAltPresent(bool present) override { m_ucAltMeasPresent = present ? 1 : 0; }
    static VnPePackStores PackStores(const VnPeKfLinks& links);

    // The track filter's side of this filter.
    bool PackTrackRangeRates(SkfMeas* list, u32 room, u32* count, u32* strong) override;
    bool SolveTrackVelocity(SkfMeas* list, u32 count, u32 keep, VnPeDopVel* vel,
                            u32* used) override;
    void PropagateTrack(VnPeNavSoln* rt, f64 dt) override;
    void CalibrateDrHeading(const VnPeNavSoln& rt) override;
    // Satellites with a usable strong range rate; strong takes how many of them are strong.
    u32 CountStrongRr(u32* strong) const;

    // Steps of the output step.
    f32 SpeedThreshold(const VnPeNavSoln& c) const;
    void FillFixFromSnapshot(VnPeFixRecord* r, const VnPeNavSoln& soln);
    // True when the record's heading is the track's own (not the held or smoothed one).
    bool HoldHeading(VnPeFixRecord* r, VnPeNavSoln* c, f32 thr);
    // True when the record's speed is the track's (or 0 below the threshold), not a held,
    // blended or padded one.
    bool HoldSpeed(VnPeFixRecord* r, VnPeNavSoln* c, f32 thr);
    void HoldPosition(VnPeFixRecord* r, const VnPeNavSoln& c, f32 thr);
    void LogFix(const VnPeFixRecord& r, const VnPeNavSoln& soln, bool withSolution);
    void UpdateMultipathMode();
    void UpdateDynModel();
    void RecordHdopRow(const VnPeMatrix12x8& H);
    u32 OscKind() const;

    // Steps of real-time navigation.
    f64 PropagationLimit(const VnPeNavSoln& soln) const;
    void Propagate(VnPeNavSoln* soln, f64 dt);

    // Steps of the update, each on the current state.
    void SaveForRestore();
    void RestorePrediction();
    // The whole milliseconds and the clock bias of a first update, and the residual test of its
    // ranges, before any pseudorange is used.
    void PrepareFirstUpdate(SkfMeas* list, u32 count);
    bool RunPass(SkfMeas* list, u32 count, bool firstPass, u32* failedSv, bool* modelFailed);
    // One measurement of a pass: modelled, checked and taken in under the per-kind cap; false
    // when its model failed.
    bool PassMeasurement(SkfMeas* list, u32 index, bool firstPass, u32* prUsed, u32* rrUsed,
                         u32* lastSv);
    // The scalar update by the observation row in H and R.
    void ScalarUpdate(f64 innovation);
    // Moves the state's offsets into the reference position, clock bias and time offset.
    void Recentre();
    // A converged update is kept; any other is logged and its prediction restored.
    void FinishUpdate(bool converged, bool modelFailed, u32 lastSv);
    void LogNoConvergence();
    void InitNavSolution();
    void BuildUser(const VnPeVec8& x, u32 hMode, SkfUser* user) const;
    u32 ModelRow(const SkfUser& user, SkfMeas* list, u32 count, u32 index, u32 row,
                 SkfZrhOptions& options, VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z,
                 VnPeVec8& Zhat, SkfElevList* elevs, f64* elevOut);
    // False when the row is out of room or the satellite has no position.
    bool RowGeometry(const SkfUser& user, u16 svId, u32 row, f64* elev, SkfRowGeometry* out);
    u32 PseudorangeRow(const SkfUser& user, SkfMeas* list, u32 count, u32 index, u32 row,
                       SkfZrhOptions& options, VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z,
                       VnPeVec8& Zhat, f64* elev);
    u32 RangeRateRow(const SkfUser& user, const SkfMeas& meas, u32 row, u32 hMode,
                     VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z, VnPeVec8& Zhat, f64* elev);
    f64 PseudorangeVariance(const SkfMeas& meas, const f64* los, f64 elevation);
    void RefreshIonoParams(VnPeIonoParams* params);
    bool SatAtMeasTime(u16 svId, u32 time, const SkfUser& user, VnPeSvState* out);
    bool SatByLightTime(u16 svId, u32 time, const SkfUser& user, VnPeSvState* out);
    bool SatPosAt(u16 svId, u32 time, f64 travel, VnPeSvState* out);
    bool SatCacheLookup(u16 svId, u32 time, VnPeSvState* out);
    void SatCacheStore(u16 svId, u32 time, const VnPeSvState& sv);
    u32 MeasTimeAtDts(f64 dts) const;
    // The measurement table's side of the filter (null table: nothing to do).
    void InvalidateMsmtForInit();
    void SetMsmtWholeMs(u16 svId, i32 wholeMs);
    void SetMsmtElevation(u16 svId, i32 elevationDeg);
    void ClearMsmtStatus(u16 svId, u32 bits);
    u32 MsmtDetail(u16 svId) const;
    u32 MsmtTime() const;
    // Range (m), lines of sight (ECEF and north-east-down, from the user to the satellite),
    // azimuth and elevation (deg) of a satellite seen by the user.
    f64 LookAt(const VnPeSvState& sv, const SkfUser& user, f64* los, f64* losNed, f64* az, f64* el);

    // P(i, j) with the states counted from 0.
    f64& P(u16 i, u16 j) { return *m_stSKF.P.At(i + 1, j + 1); }

    VnPeKfLinks m_links;
    VnPeMsmtMgr* m_pMsmt;
    VnMeIf* m_pMeIf;
    VnPeReqBag* m_pBag;       // the epoch's request bag, valid during ComputeFix
    SkfMeas m_astSkfMeas[22]; // the records of one update
    u32 m_ulBrakeTime;        // track time of the last hard deceleration, chip ms

    // Saved by an update for its restore.
    VnPeVec8 m_savedX;
    f64 m_savedBias;
    f64 m_savedLla[3];
    i32 m_savedDts;
    f64 m_dSigma;
    // Squared steps of the last pass: position m^2, velocity (m/s)^2.
    f64 m_lastDxy2;
    f64 m_lastDv2;
    f64 m_posScale = 0.0; // GetPosScale
};

#endif // VNPE_KF_H
