// The position manager's epoch: whether the filter starts again, from which position, whether
// an update may run, and when its solution becomes an output fix.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_dr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kfupdatestep.h"

static const char kModule[] = "vnpe_kfposmgr";

namespace
{

typedef VnPeMsmtEntry E;

// The RAIM state that IsFixReady, MaybeSaveSolution and AfterUpdate treat as an alarm;
// CheckSolutionGate lifts a state by setting it to 0.
const u32 kRaimAlarm = 1;
// Initialisation sources of the filter's initial block (none yet: kSrcNone).
const u32 kSrcNone = 0;
// Set by InitFromConfig for SKF_EST; kSrcStored for SKF_NAVRAM. SkfUpdate refuses a first update
// while the source is still kSrcNone.
const u32 kSrcRecent = 1;
const u32 kSrcStored = 3;
// The second automatic initial-position mode.
const u32 kModeAuto2 = 4;
// A failed QA within this many ms of the last update waits for the next epoch.
const u32 kQaRetryMs = 999;
// Variance added to position and bias when the fourth ephemeris first arrives, m^2.
const f64 kFourthEphBump = 40000.0;
// Pseudoranges of a full fix: it arms the fourth-ephemeris bump, the NAVRAM bit-sync restriction,
// the full-fix time and the altitude aid's HDOP test.
const u32 kMinPr = 4;
// Covariance re-initialisation: after this long without an output fix, ms; this many large
// residuals force it.
const i32 kReinitAfterMs = 20000;
// With two or more large residuals SkfUpdate re-initialises every time; the timed
// re-initialisation happens at most once per fix count.
const u32 kLargeResidReinit = 2;
// Gates: horizontal variance that calls for a position (m^2); gate A's window after an output
// (ms) and its sum; gate C's time sigma (s) and altitude sigmas (m).
const f64 kNeedPosVar = 900.0;
// Inside this window after the last fix (and with no need for a position) gate A's sum is not
// required.
const i32 kGateAWindowMs = 10000;
const u32 kGateASum = 5;
const f64 kGateCDtSigma = 121.0;
// Gate C counts an altitude as usable below this sigma; kGateCNoAlt is what it assumes without
// one, so no altitude never counts.
const f64 kGateCAltOk = 201.0;
const f64 kGateCNoAlt = 202.0;
// PackSkfMeasAll's room: 1 time offset + 12 pseudoranges + 1 altitude + 8 range rates = 22.
const u32 kUpdateRoom = 22;
// Clock bias outside [0, one ms of range) has whole ms moved out.
const f64 kBiasMaxM = 299792.458;
// RAIM alarms that force the QA; QA failures that blame predicted orbits, and where they restart.
const u16 kRaimAlarmsForQa = 10;
// After 10 QA failures the predicted-orbit satellites in use are alerted and the count drops to 5,
// so 5 more failures alert again.
const u16 kQaFailuresXeo = 10;
const u16 kQaFailuresAfterXeo = 5;
// Altitude-aided first fix: altitude sigma it replaces (m), the HDOP it needs, the search
// radius (m).
const f64 kAltAidSigma = 200.0;
const f64 kAltAidHdop = 4.0;
const f64 kCitySearchM = 40000.0;
// HDOP check limits, and the mask below which the strict one applies.
const f64 kHdopStrict = 15.0;
const f64 kHdopLoose = 45.0;
// The strict HDOP limit needs both more than kHdopStrictSvs satellites and a mask below this.
const i16 kHdopStrictMask = 400;
const u32 kHdopStrictSvs = 3;
// Altitudes a fix may have, m.
const f64 kMaxAltM = 18288.0;
const f64 kMinAltM = -1000.0;
// Accuracy mask: the relaxed floor (m); the single shot's early window and strong window (ms);
// the pseudoranges of an early fix; detail-2 satellites and strong satellites of a strong fix;
// its level (dBm); the default response time.
const i16 kRelaxedMask = 400;
// Before the first fix of a single shot: an early epoch (under 9 s with at most 5 pseudoranges
// used) gets threshold 0; a strong one gets a 1 s earlier relaxation.
const u32 kEarlyMs = 9000;
const u32 kStrongMs = 14000;
const u32 kEarlyMaxPr = 5;
const u32 kStrongDetailSvs = 2;
const u32 kStrongMaxPr = 8;
const u32 kStrongSvs = 4;
const f64 kStrongDbm = -140.0;
const u32 kDetailHigh = 2;
const i32 kStrongMarginMs = 1000;
const i32 kLastSecondMs = 1000;
const i32 kDefaultRespMs = 30000;
const i32 kDefaultRespS = 30;
// A fix is ready with at most this much response time left, ms.
const i32 kReadyMs = 1000;
// Altitude assistance from a fix: horizontal distance^2 limit (m^2), growth per m^2 (a
// single-precision constant), variance limit (m^2), the NV write's limit and the QA members.
const f64 kAltAsstDist2 = 1e6;
// The altitude's variance grows by 0.0009 m^2 per m^2 of squared horizontal distance: 1 km away
// adds 900 m^2.
const f64 kAltAsstGrowth = static_cast<f64>(0.0009f);
const f64 kAltAsstVar = 10000.0;
const f64 kAltAsstNvVar = 2500.0;
const u32 kAltAsstSvs = 5;
// Speed above which the user is moving, m/s (a single-precision constant).
const f64 kMovingMps = static_cast<f64>(8.4f);
// Oscillator hand-off: m/s of drift to a fraction.
const f64 kFracPerMps = 3.33564095198152e-9;
// Good positions: error limit (m), the altitude uncertainty handed with them (m).
const f64 kGoodPosErr = 1000.0;
// Vertical uncertainty handed to the reference-position store with each good own fix.
const f64 kOwnAltUnc = 100.0;
// Initial positions: floors (m), the uncertainty that counts as stored (m), the age that counts
// as recent (s).
const f64 kInitHorizFloor = 3000.0;
// SetInitPos floors the uncertainties; a horizontal one under kInitStoredMax picks EST (younger
// than an hour) or NAVRAM.
const f64 kInitAltFloor = 100.0;
const f64 kInitStoredMax = 100000.0;
const u32 kInitRecentS = 3600;
const u32 kWeekS = 604800;

// Compares chip-ms times through their signed difference, so the u32 wrap is crossed: a = 5, b =
// 4294967291 gives a - b = 10, later by 10 ms.
bool Later(u32 a, u32 b, i32 ms)
{
    return static_cast<i32>(a - b) > ms;
}

} // namespace

// Nothing is done in an epoch the measurement table calls unusable; otherwise the start-time
// check, the epoch's update and output, then the solution into record.
void VnPeKf::SkfNavFix(VnPeFixRecord* record)
{
    VN_ASSERT(kModule, record != nullptr && m_pMsmt != nullptr);
    if (!m_pMsmt->IsEpochUsable())
    {
        return;
    }
    CheckStartTime();
    SkfNavEpoch();
    GetRtSolution(record);
}

// Runs once per setting of kFlagStartTimeCheck: the flag is cleared before the comparison.
void VnPeKf::CheckStartTime()
{
    if (!(m_ulFlags & kFlagStartTimeCheck))
    {
        return;
    }
    m_ulFlags &= ~static_cast<u32>(kFlagStartTimeCheck);
    VnGpsTime t = VnGpsTime();
    if (m_links.time)
    {
        m_links.time->GetGpsTime(m_ulEpochTime, &t);
    }
    // GPS time in whole seconds: week 2, ms 1500 gives 2*604800 + round(1.5) = 1209602. A start
    // time later than this marks the time stale, which blocks the altitude-aided first fix.
    const f64 now = t.week * static_cast<f64>(kWeekS) + std::round(t.ms * 0.001);
    m_pack.m_stPrep.in.timeStale = m_stPm.startTimeS > now ? 1 : 0;
}

// Order matters: a changed ephemeris resets the filter first, initialisation may run the update
// itself (then UpdateWithMeas is skipped), and only a timed filter sets the mask, checks HDOP and
// snapshots. Returns whether the epoch's fix is ready.
bool VnPeKf::SkfNavEpoch()
{
    VnPeSkf& s = m_stSKF;
    s.rt.trackGood = 0;
    s.rt.speedGood = 0;
    VnPeEphMgr* eph = m_pMsmt->EphMgr();
    if (eph && eph->TakeEphChanged())
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> bad eph. initialize KF\n");
        InitializeKf();
        SyncFirstUpdate();
    }
    const bool ran = InitByMode();
    if (s.updateTimeValid)
    {
        if (!ran)
        {
            UpdateWithMeas();
        }
        SetAccuracyMask();
        if (m_stPm.hdopCheckPending)
        {
            CheckHdop();
        }
        ran ? SaveSolution() : MaybeSaveSolution();
    }
    const bool ready = IsFixReady();
    // Runs after readiness is decided: an altitude out of limits clears m_stSaved.valid, so a
    // ready epoch still skips the output steps below.
    CheckAltitudeLimits();
    if (!ready)
    {
        return false;
    }
    const bool hasSoln = (m_ulFlags & kFlagHasSolution) != 0;
    if (hasSoln && m_stSaved.valid)
    {
        SmoothOutputPosition();
    }
    // Marks the snapshot as used: IsFixReady will not validate it again until SaveSolution re-arms
    // outputDone.
    m_stPm.outputDone = 1;
    m_stPm.lastDtsVar = P(7, 7);
    if (!hasSoln || !m_stSaved.valid)
    {
        return ready;
    }
    RecordOutput();
    AltAsstFromFix();
    CheckIndoorToOutdoor();
    // The output copy is taken after RecordOutput and AltAsstFromFix, which read m_stSaved.
    m_stOut = m_stSaved;
    HandOscCalibration();
    TellUserDynamics();
    return ready;
}

// Limit 15 with more than 3 satellites and a mask under 400, else 45: e.g. 5 satellites, mask 50
// and HDOP 20 re-initialise position and speed covariance. The pending flag stays set until an
// HDOP passes, so the check repeats each timed epoch.
void VnPeKf::CheckHdop()
{
    f64 hdop = 0.0;
    VnSet used;
    const u32 n = cmptHDop(&hdop, &used);
    const f64 limit =
        n > kHdopStrictSvs && m_stSKF.accThreshold < kHdopStrictMask ? kHdopStrict : kHdopLoose;
    if (hdop > limit)
    {
        ReinitPosSpdCov();
    }
    else
    {
        m_stPm.hdopCheckPending = 0;
    }
}

// Only a solution outside [-1000, 18288] m acts: it invalidates the snapshot and restarts the
// filter; returns true then.
bool VnPeKf::CheckAltitudeLimits()
{
    const f64 alt = m_stSKF.rt.lla[2];
    if (!(m_ulFlags & kFlagHasSolution) || (alt <= kMaxAltM && alt >= kMinAltM))
    {
        return false;
    }
    m_stSaved.valid = 0;
    VNPE_LOG(kSkfErr, "<SKFNAV> COCOM limit exceeded. Alt=%em No output & KF reset!\n", alt);
    InitializeKf();
    SyncFirstUpdate();
    return true;
}

void VnPeKf::RecordOutput()
{
    VnPeSkf& s = m_stSKF;
    if (s.fixCount == 0)
    {
        m_stFix.firstFixTime = m_ulEpochTime;
    }
    s.lastFixTime = m_ulEpochTime;
    ++s.fixCount;
    if (s.rt.speedValid)
    {
        // Truncated to cm/s: 3.4567 m/s is kept as 3.45.
        s.lastSpeed = std::trunc(s.rt.speed * 100.0) / 100.0;
    }
    UpdateFlyingFlags();
    MaybeCalibrateOscillator();
    StoreInitPosFromFix();
    // A fix ends the bit-sync restriction set by InitByMode.
    m_pack.m_stPrep.in.bitSyncRestriction = 0;
}

// Close to the initial position (within 1 km and variance under 10000 m^2) the fix replaces the
// assistance only when the initial altitude's grown variance exceeds P(6, 6); farther or vaguer,
// whenever the snapshot's down variance is under 10000. Both need 5 QA satellites. E.g. initial
// sigma 50 m, 1 km away: 2500 + 900 = 3400 m^2.
void VnPeKf::AltAsstFromFix()
{
    const VnPePosMgr& pm = m_stPm;
    const u32 qaSvs = pm.snapQaSvs.Count();
    const f32 downVar = static_cast<f32>(pm.snapDownVar);
    const f64 initUnc = m_pack.m_stPrep.in.initAltUnc;
    const f64 d2 = HorizDist2(m_stSaved.lla, m_stSKF.initLla);
    const f64 v = initUnc * initUnc + d2 * kAltAsstGrowth;
    if (d2 <= kAltAsstDist2 && v <= kAltAsstVar)
    {
        if (qaSvs >= kAltAsstSvs && v > P(6, 6))
        {
            SetAltAsst(m_stSaved.lla, downVar);
        }
    }
    else if (pm.snapDownVar < kAltAsstVar && qaSvs >= kAltAsstSvs)
    {
        SetAltAsst(m_stSaved.lla, downVar);
    }
    if (m_stFix.flying)
    {
        return;
    }
    // Not when flying. The NV copy is rewritten only when it no longer covers this position (too
    // far or too uncertain) and the fix's down variance is under 2500 m^2.
    const VnPeAltAsst& nv = m_pack.m_stPrep.altAsstNv;
    const f64 dn2 = HorizDist2(m_stSaved.lla, nv.lla);
    const f64 vn = static_cast<f64>(nv.sigma) * nv.sigma + dn2 * kAltAsstGrowth;
    if ((dn2 > kAltAsstDist2 || vn > kAltAsstVar) && pm.snapDownVar < kAltAsstNvVar &&
        qaSvs >= kAltAsstSvs)
    {
        WriteAltAsstToNv();
    }
}

// Hands the calibration once: valid is cleared even with no oscillator store. ppb become a
// fraction by 1e-9, the variance's square root likewise.
void VnPeKf::HandOscCalibration()
{
    VnPeOscCal& cal = m_stFix.cal;
    if (!cal.valid)
    {
        return;
    }
    if (m_links.osc)
    {
        m_links.osc->SetOscOff(cal.ppb * 1e-9, std::sqrt(static_cast<f64>(cal.var)) * 1e-9);
    }
    cal.valid = 0;
}

// Priority flying, high speed, moving (above 8.4 m/s), else static.
void VnPeKf::TellUserDynamics()
{
    if (!m_links.refPos)
    {
        return;
    }
    u32 dyn = VNPE_USR_STATIC;
    if (m_stFix.flying)
    {
        dyn = VNPE_USR_FLYING;
    }
    else if (m_stFix.highSpeed)
    {
        dyn = VNPE_USR_HIGH_SPEED;
    }
    else if (m_stSaved.speedValid && m_stSaved.speed > kMovingMps)
    {
        dyn = VNPE_USR_MOVING;
    }
    m_links.refPos->SetUserDyn(dyn);
}

// Only while the filter's update time is not valid. Returns true only when it ran an update here,
// which the caller then does not repeat.
bool VnPeKf::InitByMode()
{
    VnPeSkf& s = m_stSKF;
    VnPePrepInputs& in = m_pack.m_stPrep.in;
    if (s.updateTimeValid)
    {
        return false;
    }
    // A QA failure within 999 ms of the last update waits for the next epoch.
    if (static_cast<u32>(std::abs(static_cast<i32>(m_ulEpochTime - s.updateTime))) <= kQaRetryMs &&
        m_qa.m_stQa.qaFailures != 0)
    {
        return false;
    }
    VnPeMeasCounts counts;
    // Counted without the strength requirement; epochHasMeas gates the update below.
    m_pack.CountMeas(PackInputs(), m_pMsmt->PackedSet(), &counts, false);
    m_stPm.epochHasMeas = counts.pr + counts.rr > 0 ? 1 : 0;
    const u32 mode = config.initPos.mode;
    in.initMode = mode;
    if (mode == SKF_AUTO || mode == kModeAuto2)
    {
        in.bitSyncRestriction = 1;
        VNPE_LOG(kSkfDebug, "<SKFNAV> SKF_AUTO!!!\n");
        InitFromDnav(false);
    }
    else if (mode == SKF_EST || mode == SKF_NAVRAM)
    {
        in.initRejected = 0;
        InitFromConfig();
        // NAVRAM with fewer than 4 pseudoranges keeps the bit-sync restriction.
        in.bitSyncRestriction = mode == SKF_NAVRAM && counts.pr < kMinPr ? 1 : 0;
        VNPE_LOG(kSkfDebug, mode == SKF_EST ? "<SKFNAV> SKF_EST!!!\n" : "<SKFNAV> SKF_NAVRAM!!!\n");
    }
    if (s.updateTimeValid || !m_stPm.epochHasMeas)
    {
        return false;
    }
    UpdateWithMeas();
    // A rejected configured position falls back to Doppler navigation: every packed flag is
    // cleared so the measurements can be packed again, and the update reruns only when that
    // initialisation succeeds.
    if ((mode == SKF_EST || mode == SKF_NAVRAM) && !s.updateTimeValid && in.initRejected)
    {
        for (u16 id = VnPeMsmtMgr::kFirstId; id <= VnPeMsmtMgr::kLastId; ++id)
        {
            m_pMsmt->GetEntry(id).Clear(E::kPrPacked | E::kRrPacked);
        }
        in.bitSyncRestriction = 1;
        if (InitFromDnav(true))
        {
            UpdateWithMeas();
        }
    }
    SaveSolution();
    return true;
}

void VnPeKf::InitFromConfig()
{
    VnPeSkf& s = m_stSKF;
    const VnPeInitPos& p = config.initPos;
    std::memcpy(s.initLla, p.lla, sizeof(s.initLla));
    s.initHorizUnc = p.horizUnc;
    s.initPosTime = p.time;
    // SKF_EST counts as recent; any other mode reaching here (NAVRAM) as stored.
    s.initSource = p.mode == SKF_EST ? kSrcRecent : kSrcStored;
    m_pack.m_stPrep.in.initAltUnc = p.altUnc;
}

// False leaves the filter as it was. With restoreTime the time uncertainty and offset saved by the
// position manager replace those left by the re-initialisation.
bool VnPeKf::InitFromDnav(bool restoreTime)
{
    if (!posManagerDN())
    {
        return false;
    }
    InitializeKf();
    SyncFirstUpdate();
    if (restoreTime)
    {
        m_stSKF.timeUncUs = m_stPm.savedTimeUncUs;
        m_stSKF.dtsBaseMs = m_stPm.savedDtsMs;
    }
    return true;
}

// n is the usable pseudorange count from DecideAltMeas. The altitude-aided first fix runs only
// after a successful update with no fixes yet, and AfterUpdate follows whichever update ran.
void VnPeKf::UpdateWithMeas()
{
    VnPeSkf& s = m_stSKF;
    u32 n = 0;
    m_pack.DecideAltMeas(PackInputs(), &n);
    // The first epoch reaching 4 usable satellites records the count, so the bump to the position
    // and bias variances happens once.
    if (m_stPm.ephSvCount < kMinPr && n >= kMinPr)
    {
        m_stPm.ephSvCount = n;
        if (m_ulFlags & kFlagHasSolution)
        {
            for (u16 i : {0, 2, 4, 6})
            {
                P(i, i) += kFourthEphBump;
            }
            VNPE_LOG(kSkfDebug, "<SKFNAV> Bumped kF.P x,y,x,bc because we've ");
            VNPE_LOG(kSkfDebug, "used the 4th eph 1st time.\n");
        }
    }
    StepDeadReckoning();
    bool ran = SkfUpdate();
    const u32 fixesBefore = s.fixCount;
    if (fixesBefore == 0 && s.updateOk)
    {
        AltAidedFirstFix(n);
        // AltAidedFirstFix reruns SkfUpdate, whose result shows in m_ucUpdateDone.
        ran = ran || m_ucUpdateDone;
    }
    if (ran)
    {
        AfterUpdate();
    }
    if (s.updateTimeValid)
    {
        SetTimeAndOsc();
    }
}

// Only with DR data: heading is propagated when active, then the DR state is updated and copied
// into m_stDr.
void VnPeKf::StepDeadReckoning()
{
    VnPeDr* dr = m_links.dr;
    if (!dr || !dr->dataReceived)
    {
        return;
    }
    if (dr->active)
    {
        dr->DrPropagateHeading();
    }
    dr->DrUpdate(m_stSKF.rt, m_stSaved);
    VnPeDrState& d = m_stDr;
    d.active = dr->active;
    d.headingInit = dr->gyro.headingInit;
    d.headingDeg = dr->headingDeg;
    d.headingVar = dr->P11;
    d.horizAccel = dr->DrHorizAccel();
    d.stationary = dr->stationary;
}

void VnPeKf::AfterUpdate()
{
    VnPeSkf& s = m_stSKF;
    VnPeKfQa& q = m_qa.m_stQa;
    // Whole milliseconds of range are moved out of a bias outside [0, 299792.458) m, one ms of
    // light travel.
    if (s.biasBase < 0.0 || s.biasBase >= kBiasMaxM)
    {
        NormalizeClockBiasMs();
    }
    m_qa.KfRaim(QaInputs(), true, &s.P, &s.rt);
    m_qa.CheckUpdateConsistency(m_ulEpochTime);
    // The integrity QA runs while the filter is untimed or after 10 consecutive RAIM alarms.
    if (!s.updateTimeValid || q.raimAlarms >= kRaimAlarmsForQa)
    {
        if (q.raimAlarms < kRaimAlarmsForQa)
        {
            const f64 speed = std::hypot(s.x.v[1], s.x.v[3]);
            VNPE_LOG(kSkfDebug, "<SKFNAV> Calling intQA after fixing ints with ");
            VNPE_LOG(kSkfDebug, "fixed pos=[%9.5f, %10.5f, %3.0f], speed %1.0fkm/h\n", s.lla[0],
                     s.lla[1], s.lla[2], speed * 3.6);
        }
        else
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> Calling m_qa.intQA (%d Consecutive RAIM Alarms)\n",
                     static_cast<int>(q.raimAlarms));
        }
        const u32 passed = m_qa.intQAAnalysis(QaInputs());
        m_qa.intQA(QaInputs(), passed, &s.P);
        SyncFirstUpdate();
    }
    if (q.qaFailures >= kQaFailuresXeo)
    {
        const VnSet blamed = s.usedPr.And(s.xeoSvs);
        for (VnSetIter it(blamed); !it.AtEnd(); it.Next())
        {
            m_qa.XeoQaAlert(static_cast<u16>(it.Index()));
        }
        q.qaFailures = kQaFailuresAfterXeo;
    }
    s.solnTime = s.updateTime;
    TrackEpoch();
    UpdateTrackFilter();
    UpdateNavOutput();
    // Doppler aiding only without a RAIM alarm and with good track and speed.
    if (q.raimState != kRaimAlarm && s.rt.trackGood && s.rt.speedGood)
    {
        kfDopplerAiding(s.rt);
    }
    UpdateDynamicsAndMultipath();
    VNPE_LOG(kSkfDebug,
             "<SKFNAV> m_stSKF.rt [%9.6f, %10.6f, %3.0f],[%3.1fm/s, %1.0fdeg] dts:%dms %f\n",
             s.rt.lla[0], s.rt.lla[1], s.rt.lla[2], s.rt.speed, s.rt.heading * 180.0 / VN_PE_PI,
             static_cast<int>(s.dtsBaseMs), s.rt.estPosErr);
    VNPE_LOG(kSkfDebug, "<SKFNAV> m_stSKF.lla [%9.6f, %10.6f, %3.0f]\n", s.lla[0], s.lla[1],
             s.lla[2]);
}

void VnPeKf::SetTimeAndOsc()
{
    const VnPeSkf& s = m_stSKF;
    if (m_links.time)
    {
        // Bias as ms (149896.229 m gives 0.5 ms) plus the whole-ms offset; the uncertainty is
        // sqrt(P(7, 7)) scaled by 1e6 and truncated.
        const f64 ms = s.biasBase / VN_PE_SPEED_OF_LIGHT * 1000.0 + s.dtsBaseMs;
        m_links.time->SetTimeCorrection(ms, VnTruncU32(std::sqrt(P(7, 7)) * 1e6));
    }
    const f64 sigma = GetOscUpdateSigma();
    // The drift goes to the oscillator store as a fraction (m/s times 1/c) only when the offered
    // sigma is at least the filter's own drift sigma in the same units.
    if (m_links.osc && sigma >= std::sqrt(P(5, 5)) / VN_PE_SPEED_OF_LIGHT)
    {
        m_links.osc->SetOscOff(s.x.v[5] * kFracPerMps, sigma);
    }
}

bool VnPeKf::SkfUpdate()
{
    VnPeSkf& s = m_stSKF;
    s.usedPr.Clear();
    s.usedRr.Clear();
    m_cNbSKFMeas = 0;
    m_ucUpdateDone = 0;
    const u32 large = s.largeResid.Count();
    // Timed re-initialisation: not single shot, some fixes, not yet done for this fix count, over
    // 20 s since the last fix.
    const bool timed = !s.singleShot && s.fixCount > 0 && m_stPm.lastReinitFix != s.fixCount &&
                       Later(m_ulEpochTime, m_stSKF.lastFixTime, kReinitAfterMs);
    if (timed || large >= kLargeResidReinit)
    {
        if (large < kLargeResidReinit)
        {
            m_stPm.lastReinitFix = s.fixCount;
        }
        ReinitPosSpdCov();
    }
    if (m_pMsmt->PackedSet().IsEmpty())
    {
        return false;
    }
    // Taken before SyncFirstUpdate, from the first-update flag and a horizontal variance above 900
    // m^2.
    const bool needPos =
        s.firstUpdate || ((m_ulFlags & kFlagHasSolution) && P(0, 0) + P(2, 2) > kNeedPosVar);
    SyncFirstUpdate();
    u32 goodBits = 0;
    u32 usable = 0;
    m_pack.ApplyBitSyncRestriction(&goodBits, &usable);
    if (goodBits)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> numGoodBits:%d\n", static_cast<int>(goodBits));
    }
    if (usable)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> numPr:%d\n", static_cast<int>(usable));
    }
    VnPeMeasCounts c;
    m_pack.CountMeas(PackInputs(), m_pMsmt->PackedSet(), &c, true);
    if (!GatesPass(needPos, c))
    {
        return false;
    }
    // Range rates go when fewer than 2, or fewer than 3 without a good previous update or on the
    // first update: 2 rates without updateOk are removed, 2 with it (not first) kept.
    if (c.rr > 0 && (c.rr < 2 || ((s.firstUpdate || c.rr < 3) && !s.updateOk)))
    {
        m_pack.RemoveRangeRates();
        VNPE_LOG(kSkfDebug, "<SKFNAV> Rr meas rmv! %d %d %d\n", static_cast<int>(s.firstUpdate),
                 static_cast<int>(s.updateOk), 0);
    }
    if (s.firstUpdate && s.initSource == kSrcNone)
    {
        // Nothing consistent to start from (Doppler navigation failed): no update this epoch
        // rather than one from the Earth's centre.
        VNPE_LOG(kSkfDebug, "<SKFNAV> No initial position: update skipped.\n");
        return false;
    }
    if (s.firstUpdate)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Calling SKF 1st time w/ PR meas.\n");
        InitializeKf();
        SyncFirstUpdate();
        // The restriction is applied again on the re-initialised filter before packing.
        m_pack.ApplyBitSyncRestriction(&goodBits, &usable);
    }
    m_cNbSKFMeas = static_cast<u8>(m_pack.PackSkfMeasAll(PackInputs(), m_astSkfMeas, kUpdateRoom));
    m_stPm.strongPrCount = VnPeSeqStep::StrongPrs(m_astSkfMeas, m_cNbSKFMeas);
    if (m_cNbSKFMeas == 0)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> m_cNbSKFMeas=0!\n");
        return false;
    }
    RunUpdate();
    return true;
}

// Gate A: pr + alt + timeOk of at least 5 unless a fix is recent. Gate B: 2 pseudoranges or 2
// range rates. Gate C, before the first fix with a time sigma of 121 s or more (always when the
// epoch is unusable): 4 pseudoranges plus an altitude with sigma 150 give 5 and pass.
bool VnPeKf::GatesPass(bool needPos, const VnPeMeasCounts& c)
{
    const VnPeSkf& s = m_stSKF;
    const bool recentFix =
        !needPos && s.fixCount > 0 && !Later(m_ulEpochTime, m_stSKF.lastFixTime, kGateAWindowMs);
    if (!recentFix && c.pr + c.alt + c.timeOk < kGateASum)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> %d+%d+%d < 5 return!\n", static_cast<int>(c.pr),
                 static_cast<int>(c.alt), static_cast<int>(c.timeOk));
        VNPE_LOG(kSkfErr, "<SKFNAV> %d %f %f\n", static_cast<int>(s.firstUpdate), P(0, 0) + P(2, 2),
                 kNeedPosVar);
        return false;
    }
    if (c.pr < 2 && c.rr < 2)
    {
        m_ucUpdateDone = 0;
        VNPE_LOG(kSkfErr, "<SKFNAV> pr(%d)<2 & rr(%d)<2 return!\n", static_cast<int>(c.pr),
                 static_cast<int>(c.rr));
        return false;
    }
    const f64 dtSigma = m_pMsmt->IsEpochUsable() ? s.timeUncUs * 1e-6 : kGateCDtSigma;
    const f64 altSigma = m_ucAltMeasPresent ? m_pack.m_stPrep.altMeas.sigma : kGateCNoAlt;
    const u32 altOk = altSigma < kGateCAltOk ? 1 : 0;
    if (c.pr + altOk < 5 && s.fixCount == 0 && dtSigma >= kGateCDtSigma)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> dtSigma>=%f, PrMeas=%d, return!\n", kGateCDtSigma,
                 static_cast<int>(c.pr));
        return false;
    }
    return true;
}

void VnPeKf::RunUpdate()
{
    VnPeSkf& s = m_stSKF;
    const u32 updateTime = m_astSkfMeas[0].time;
    // Seconds from the signed ms difference, clamped at 0; 0 on the filter's first timed update.
    const f64 dt = s.updateTimeValid ? static_cast<i32>(updateTime - s.updateTime) * 0.001 : 0.0;
    s.dt = dt > 0.0 ? dt : 0.0;
    s.updateTime = updateTime;
    SequentialSKF(m_astSkfMeas, m_cNbSKFMeas);
    m_ucUpdateDone = 1;
    const u32 u = s.usedPr.Count();
    const u32 v = s.usedRr.Count();
    if (u + v > 1)
    {
        UpdateAccelNoise();
    }
    // An update with fewer than 2 pseudoranges and fewer than 2 range rates used does not count as
    // done.
    if (u < 2 && v < 2)
    {
        m_ucUpdateDone = 0;
    }
    if (m_ucUpdateDone)
    {
        m_qa.ComputeQaResiduals(m_stSKF.usedPr);
    }
    if (u >= kMinPr)
    {
        m_stPm.last4SvTime = m_ulEpochTime;
        s.lastFullFixTime = m_ulEpochTime;
    }
}

// Before the first fix only: a packed altitude with sigma above 200 m and a fresh time, and with 4
// or more pseudoranges an HDOP above 4, let the nearest city within 40 km replace the altitude;
// the used pseudoranges are unpacked and the update reruns with it.
bool VnPeKf::AltAidedFirstFix(u32 prCount)
{
    VnPeSkf& s = m_stSKF;
    if (s.fixCount != 0 || !s.updateOk)
    {
        return false;
    }
    m_pack.PackAltMeas(PackInputs(), s.lla[0], s.lla[1], false);
    if (!m_ucAltMeasPresent || m_pack.m_stPrep.altMeas.sigma <= kAltAidSigma ||
        m_pack.m_stPrep.in.timeStale)
    {
        return false;
    }
    if (prCount >= kMinPr)
    {
        f64 hdop = 0.0;
        VnSet used;
        cmptHDop(&hdop, &used);
        if (hdop <= kAltAidHdop)
        {
            return false;
        }
    }
    VnPeCityAlt city;
    if (!GetNearestCityAltitude(&city, s.lla[0], s.lla[1], kCitySearchM))
    {
        return false;
    }
    m_pack.m_stPrep.altMeas.value = city.altitude;
    m_pack.m_stPrep.altMeas.sigma = city.sigma;
    VNPE_LOG(kSkfDebug, "<SKFNAV> AL Meas  %1.0fm, sigma %1.0fm\n", city.altitude,
             static_cast<f64>(city.sigma));
    s.firstUpdate = 0;
    SyncFirstUpdate();
    for (VnSetIter it(s.usedPr); !it.AtEnd(); it.Next())
    {
        if (it.Index() >= VnPeMsmtMgr::kFirstId && it.Index() <= VnPeMsmtMgr::kLastId)
        {
            m_pMsmt->GetEntry(static_cast<u16>(it.Index())).Clear(E::kPrPacked);
        }
    }
    NormalizeClockBiasMs();
    return SkfUpdate();
}

// After the first fix the threshold is the mask. Before it, once relaxed to max(mask, 400) it
// stays; otherwise it restarts from the mask each epoch.
void VnPeKf::SetAccuracyMask()
{
    VnPeSkf& s = m_stSKF;
    if (s.fixCount > 0)
    {
        s.accThreshold = s.accMask;
        return;
    }
    const i16 relaxed = std::max(s.accMask, kRelaxedMask);
    if (s.accThreshold == relaxed)
    {
        return;
    }
    const u32 elapsed = m_stReq.elapsedMs;
    s.accThreshold = s.accMask;
    m_stPm.strongFix = 0;
    i32 margin = 0;
    const bool nvSingle = m_links.nv && (m_links.nv->GetNvFlags() & VnPeNvFlagsIf::kSingleShotLike);
    if (s.singleShot || nvSingle)
    {
        const u32 prUsed = s.usedPr.Count();
        if (prUsed <= kEarlyMaxPr && elapsed < kEarlyMs)
        {
            // A threshold of 0 holds the output back in IsFixReady.
            s.accThreshold = 0;
        }
        u32 detail = 0;
        u32 strong = 0;
        const VnSet present = m_pMsmt ? m_pMsmt->PresentSet() : VnSet();
        for (VnSetIter it(present); !it.AtEnd(); it.Next())
        {
            const u16 id = static_cast<u16>(it.Index());
            detail += m_pack.SvDetail(id) >= kDetailHigh ? 1 : 0;
            strong += m_pMsmt->GetSvMeas(id).strength > kStrongDbm ? 1 : 0;
        }
        if (detail >= kStrongDetailSvs && prUsed < kStrongMaxPr && strong >= kStrongSvs)
        {
            if (s.singleShot)
            {
                s.accThreshold = 0;
            }
            margin = kStrongMarginMs;
            m_stPm.strongFix = elapsed < kStrongMs ? 1 : 0;
        }
    }
    i32 remaining = m_stReq.remainingMs;
    i32 resp = m_stReq.respTimeS;
    // Without a response time 30 s is assumed: elapsed 28500 ms leaves 1500, which relaxes the
    // mask with a 1000 ms strong margin (1500 <= 2000) but not without (1500 > 1000).
    if (resp < 0)
    {
        remaining = kDefaultRespMs - static_cast<i32>(elapsed);
        resp = kDefaultRespS;
    }
    if (remaining <= margin + kLastSecondMs)
    {
        s.accThreshold = relaxed;
    }
    VNPE_LOG(LOG_DEV05 + LOG_INFO, "SetAccuracyMask %ld = [%ld, %ld]s, ",
             static_cast<long>(s.accThreshold), static_cast<long>(elapsed / 1000),
             static_cast<long>(resp));
    VNPE_LOG(LOG_DEV05 + LOG_INFO, "[%ld %ld %ld]m\n", static_cast<long>(s.accMask),
             static_cast<long>(relaxed), static_cast<long>(remaining));
}

// With a solution the snapshot is valid only when within the threshold, not RAIM-alarmed, using
// satellites, not yet output and made after an update. At the deadline (1 s left) it returns true
// with the snapshot invalid, so the epoch closes without an output fix.
bool VnPeKf::IsFixReady()
{
    const bool ready = m_stReq.remainingMs <= kReadyMs;
    if (!(m_ulFlags & kFlagHasSolution))
    {
        return ready;
    }
    if (m_stSKF.accThreshold >= m_stSaved.estPosErr && m_stPm.snapRaim.state != kRaimAlarm &&
        m_stSaved.usedSvs.IsNonEmpty() && !m_stPm.outputDone && m_stSnap.hadUpdate)
    {
        m_stSaved.valid = 1;
        return true;
    }
    m_stSaved.valid = 0;
    return ready;
}

VnPeRaimCopy VnPeKf::RaimNow() const
{
    const VnPeKfQa& q = m_qa.m_stQa;
    VnPeRaimCopy r;
    r.state = q.raimState;
    r.ave = q.raimAve;
    r.max = q.raimMax;
    r.count = q.raimCount;
    r.alarms = q.raimAlarms;
    return r;
}

// Snapshots the track solution with its variances and RAIM copy, and re-arms the output by
// clearing outputDone.
void VnPeKf::SaveSolution()
{
    if (!(m_ulFlags & kFlagHasSolution))
    {
        return;
    }
    const VnPeSkf& s = m_stSKF;
    VnPePosMgr& pm = m_stPm;
    m_stSaved = s.rt;
    pm.outputDone = 0;
    m_stSnap.time = s.updateTime;
    pm.snapHorizVar = static_cast<f32>(P(0, 0) + P(2, 2));
    pm.snapDownVar = static_cast<f32>(P(6, 6));
    m_stSnap.dtsVar = static_cast<f32>(P(7, 7));
    m_stSnap.biasVar = static_cast<f32>(P(4, 4));
    m_stSnap.driftVar = static_cast<f32>(P(5, 5));
    m_stSnap.bias = static_cast<f32>(s.biasBase);
    pm.snapDrift = static_cast<f32>(s.x.v[5]);
    pm.snapRaim = RaimNow();
    m_stSnap.hadUpdate = m_ucUpdateDone;
    pm.snapQaSvs = m_qa.m_stQa.qaSvs;
}

// In a single shot keeps the best snapshot: the first good position always replaces it; otherwise
// the current one replaces it when its error is smaller or when only the snapshot is RAIM-alarmed,
// after CheckSolutionGate may lift either alarm.
void VnPeKf::MaybeSaveSolution()
{
    if (!(m_ulFlags & kFlagHasSolution))
    {
        return;
    }
    const VnPeSkf& s = m_stSKF;
    VnPePosMgr& pm = m_stPm;
    if (!m_stSaved.goodPos && s.rt.goodPos)
    {
        SaveSolution();
        return;
    }
    if (!m_ucUpdateDone)
    {
        return;
    }
    if (pm.outputDone || m_stSaved.usedSvs.IsEmpty() || !m_stSnap.hadUpdate || !s.singleShot ||
        pm.strongFix)
    {
        SaveSolution();
        return;
    }
    VnPeRaimCopy now = RaimNow();
    CheckSolutionGate(&now);
    CheckSolutionGate(&pm.snapRaim);
    const bool currentBad = now.state == kRaimAlarm;
    const bool savedBad = pm.snapRaim.state == kRaimAlarm;
    if ((currentBad && !savedBad) || s.rt.usedSvs.IsEmpty())
    {
        return;
    }
    if (m_stSaved.estPosErr > s.rt.estPosErr || (savedBad && !currentBad))
    {
        SaveSolution();
    }
}

// Only with a mask of 400 or more and 4 RAIM counts: an alarm is lifted when the average is under
// half the mask (integer halving: 401 gives 200) and the maximum under the mask.
void VnPeKf::CheckSolutionGate(VnPeRaimCopy* raim) const
{
    VN_ASSERT(kModule, raim != nullptr);
    const i16 mask = m_stSKF.accThreshold;
    if (mask < kRelaxedMask || raim->state == 0 || raim->count < 4)
    {
        return;
    }
    const f32 half = static_cast<f32>(mask / 2);
    if (half > raim->ave && mask > raim->max)
    {
        raim->state = 0;
    }
}

void VnPeKf::UpdateNavOutput()
{
    VnPeSkf& s = m_stSKF;
    VnPePosMgr& pm = m_stPm;
    VnPeNavSoln& rt = s.rt;
    // The reseed runs once: the configured initial position becomes the fallback, not yet marked
    // valid.
    if (m_ulFlags & kFlagReseedGoodPos)
    {
        std::memcpy(pm.lastGoodLla, config.initPos.lla, sizeof(pm.lastGoodLla));
        pm.lastGoodErr = config.initPos.horizUnc;
        pm.lastGoodValid = 0;
        m_ulFlags &= ~static_cast<u32>(kFlagReseedGoodPos);
    }
    rt.drift = s.x.v[5];
    rt.driftSigma = std::sqrt(P(5, 5));
    rt.usedSvs = s.usedPr.Or(s.usedRr);
    rt.usedPrSvs = s.usedPr;
    rt.usedRrSvs = s.usedRr;
    rt.timeOffsetMs = s.dtsBaseMs;
    rt.elapsedS = m_stReq.elapsedMs * 0.001;
    m_qa.SetSolutionSigmas(QaInputs(), &rt);
    // The error estimate is the filter's, the reported position the track solution's blend with
    // it: how far the blend holds the position off the filter's is error the estimate must carry.
    rt.estPosErr += HorizDist(rt.lla, s.lla);
    // Errors under 1000 m become the last good position; in SKF_AUTO mode with a timed filter also
    // the reference store's own fix.
    if (rt.estPosErr < kGoodPosErr)
    {
        std::memcpy(pm.lastGoodLla, rt.lla, sizeof(pm.lastGoodLla));
        pm.lastGoodErr = rt.estPosErr;
        pm.lastGoodValid = 1;
        rt.goodPos = 1;
        if (s.updateTimeValid && config.initPos.mode == SKF_AUTO && m_links.refPos)
        {
            VnAsstPos own;
            own.latitudeDeg = rt.lla[0];
            own.longitudeDeg = rt.lla[1];
            own.altitudeM = rt.lla[2];
            own.horizontalUncM = rt.estPosErr;
            own.verticalUncM = kOwnAltUnc;
            m_links.refPos->SetRefPos(own, VNPE_REFPOS_OWN_FIX, nullptr);
        }
    }
    else if (pm.lastGoodErr > 0.0)
    {
        // A poor solution is replaced by the last good position and its error, and the update is
        // treated as not done.
        m_ucUpdateDone = 0;
        std::memcpy(rt.lla, pm.lastGoodLla, sizeof(rt.lla));
        rt.estPosErr = pm.lastGoodErr;
    }
}

void VnPeKf::SetInitPos(const VnAsstPos& pos, u32 ageS)
{
    VnPeInitPos& p = config.initPos;
    p.lla[0] = pos.latitudeDeg;
    p.lla[1] = pos.longitudeDeg;
    p.lla[2] = pos.altitudeM;
    const f64 horiz = std::max(kInitHorizFloor, pos.horizontalUncM);
    p.horizUnc = static_cast<f32>(horiz);
    // The mode changes only for a horizontal uncertainty under 100000 m: age under an hour gives
    // SKF_EST, else SKF_NAVRAM.
    if (horiz < kInitStoredMax)
    {
        p.mode = ageS < kInitRecentS ? SKF_EST : SKF_NAVRAM;
    }
    std::memcpy(m_stSKF.initLla, p.lla, sizeof(m_stSKF.initLla));
    p.altUnc = static_cast<f32>(std::max(kInitAltFloor, pos.verticalUncM));
    // With no reference-position store the user is taken as static.
    const u32 dyn = m_links.refPos ? m_links.refPos->GetUserDyn() : u32(VNPE_USR_STATIC);
    m_stFix.highSpeed = dyn == VNPE_USR_HIGH_SPEED ? 1 : 0;
    m_stFix.flying = dyn == VNPE_USR_FLYING ? 1 : 0;
}
