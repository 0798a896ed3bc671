// The Kalman filter's initialisation, covariance reset, process noise, time update and the
// adaptation of its acceleration noise.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

const char kSkfBanner[] = "@(#) SKF ver.0001";
const u16 kStates = 8;

// Initial variances: position m^2, the track's heading (rad^2) after a covariance reset, clock
// bias m^2 (150 km).
const f64 kInitPosVar = 9e6;
const f64 kInitHeadingVar = 1.0;
// Velocity variance of a start and of a covariance reset, (m/s)^2 (10 m/s): nothing has measured
// the velocity yet and the receiver may be driving. At 1 a car found at 12 m/s in a street,
// where two strong range rates see one horizontal direction, kept its speed near 0 along the
// other, fell 100 m behind its weak pseudoranges and still claimed 30 m; after a tunnel's 30 s
// the reset's 0 +- 1 m/s was reported as the speed of a car at 15 m/s.
const f64 kStartVelVar = 100.0;
const f64 kInitBiasVar = 2.25e10;
// Altitude variance after a recent position, and after any other, m^2.
const f64 kInitAltVarRecent = 10000.0;
const f64 kInitAltVar = 4000000.0;
// Time-offset variance without a known time, s^2 (an hour).
const f64 kInitDtsVar = 3600.0;
// Altitude variance of a covariance reset, m^2.
const f64 kReinitAltVar = 10000.0;

// Noise defaults.
const f64 kAccelNoise = 0.1;            // m/s^2
const f64 kAccelNoiseSingleShot = 0.01; // m/s^2
const f64 kVertSlope = 0.067;
const f64 kDriftRate = 2.5;       // ppb/s
const f32 kDriftRateYoung = 5.0f; // ppb/s in the first 30 s after initialisation
const f64 kYoungS = 30.0;
const f32 kSingleShotNoise = 0.01f; // drift rate and vertical slope of a single-shot request
const f32 kCitySlope = 0.01f;       // vertical slope inside a city box
const f64 kCityDtMaxS = 10.0;
const f64 kFastRxSpeed = 5.0;  // m/s: receiver mode 2 keeps a drift change of at least
const f64 kFastRxDrift = 50.0; // ppb
// The clock bias's own wander, m^2 per second of step (0.55 m in a second, 3 m in 30 s). The
// drift's noise moves the bias only along with the drift (the bias, bias-drift and drift terms
// are one noise seen three ways), so once the range rates hold the drift, whatever the bias does
// beyond the drift's prediction has nowhere to go but the height: a real receiver's clock, whose
// drift wanders by tens of metres of bias an hour, took the height 9 m off in an hour while every
// fix stayed valid.
const f64 kBiasWanderM2PerS = 0.3;
// Down-offset variance floor by dynamics model (walking, city: 1; driving: 25), m^2.
const f64 kDownVarFloorSlow = 1.0;
const f64 kDownVarFloorFast = 25.0;
// Horizontal variance above which the solution counts as uncertain, m^2.
const f64 kLargeHorizVar = 40000.0;
// Covariance floor of the position and bias states, m^2.
const f64 kCovFloor = 100.0;

// Acceleration-noise adaptation.
const f32 kDynAccel[3] = {static_cast<f32>(VN_WALKING_ACCEL), 0.75f,
                          static_cast<f32>(VN_DRIVING_ACCEL)}; // m/s^2 by dynamics model
const u32 kWalkingModel = 0;
const u32 kDrivingModel = 2;
// The filter coasts on its velocity through an update with fewer strong pseudoranges
// (VNPE_STRONG_DBM) than fix position and clock, and through a missed epoch (a step longer than
// kCoastStepS) of a receiver faster than walking: not in the walking model, and seen at
// VNPE_SLOW_SPEED_MPS or more since the start. A weak range (an urban canyon's low satellites,
// tens of metres off) does not hold the position the velocity carries.
const u32 kFixingPrs = 4;
const f64 kCoastStepS = 1.5;
const f64 kAccelCap = 0.3;
const f64 kAccelCapCityMultipath = 0.5;
const f64 kAccelCapBraking = 3.0;
const f64 kAccelFloor = 0.1;
const f64 kAccelFloorFast = 0.5;
const f64 kAccelFloorStill = 0.01;
const f64 kFastSpeed = 10.0;     // m/s
const f64 kStillSpeed = 0.278;   // m/s (1 km/h)
const f64 kMinAdaptDt = 0.1;     // s
const f64 kMaxAdaptDt = 60.0;    // s: longer steps forget the old noise
const f64 kAdaptDecay = 0.7;     // 1/s
const f64 kSteadyVelVar = 25.0;  // (m/s)^2: velocity known well enough to adapt
const f32 kBrakingAccel = -2.0f; // m/s^2
const u32 kBrakingMs = 5000;

// Largest drift sigma, as a fraction of c, at which the oscillator store takes the drift.
const f32 kOscUpdateSigma = 1e-8f;

// Defaults of the position manager: the initial position's uncertainties (m), the accuracy
// mask (m) and a calibration variance that no new calibration may be compared with (ppb^2).
const f32 kDefaultInitHorizUnc = 3000.0f;
const f32 kDefaultInitAltUnc = 100.0f;
const i16 kDefaultAccMaskM = 100;
const f32 kUnknownCalVar = 10000.0f;

// Navigation-solution initialisation.
const f64 kMinInitVar = 1000.0; // m^2
const f64 kHoldPerUnc = 6.0;
const f64 kUnknownVar = 1e6;
const f64 kFullCircle = 2.0 * VN_PE_PI;

u32 SaturatedSquare(u32 x)
{
    const u64 sq = static_cast<u64>(x) * x;
    return sq > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(sq);
}

} // namespace

VnPeKf::VnPeKf(const VnPeKfLinks& links)
    : m_dnav(*this), m_qa(*this), m_pack(*this, PackStores(links)), m_links(links),
      m_pMsmt(nullptr), m_pMeIf(nullptr), m_ulBrakeTime(0), m_savedBias(0.0), m_savedDts(0),
      m_dSigma(0.0), m_lastDxy2(0.0), m_lastDv2(0.0)
{
    // Plain data throughout: zero bytes are every record's cleared form.
    std::memset(static_cast<void*>(&m_stSKF), 0, sizeof(m_stSKF));
    std::memset(static_cast<void*>(&m_stSatCache), 0, sizeof(m_stSatCache));
    std::memset(static_cast<void*>(&m_stDopAid), 0, sizeof(m_stDopAid));
    std::memset(static_cast<void*>(&m_stDr), 0, sizeof(m_stDr));
    std::memset(static_cast<void*>(&config), 0, sizeof(config));
    std::memset(static_cast<void*>(&m_stFix), 0, sizeof(m_stFix));
    std::memset(static_cast<void*>(&m_stSnap), 0, sizeof(m_stSnap));
    config.initPos.horizUnc = kDefaultInitHorizUnc;
    config.initPos.altUnc = kDefaultInitAltUnc;
    m_stFix.cal.var = kUnknownCalVar;
    std::memset(m_savedLla, 0, sizeof(m_savedLla));
    std::memset(&m_savedX, 0, sizeof(m_savedX));
    m_stSaved.Clear();
    m_stOut.Clear();
    m_pack.m_stPrep.Reset();
    m_pack.m_stPrep.cityTable = &VnPeBuiltInCityTable();
    m_stSKF.P.SetSizeZero(kStates, kStates);
    m_stSKF.P0.SetSizeZero(kStates, kStates);
    m_stSKF.x.Zero(kStates);
    m_ulFlags = 0;
    m_ulEpochTime = 0;
    m_ulReqElapsedMs = 0;
    m_ucUpdateDone = 0;
    m_ucAltMeasPresent = 0;
    m_ucPmStatus[0] = 0;
    m_ucPmStatus[1] = 0;
    m_cNbSKFMeas = 0;
    m_ucPrPacked = 0;
    m_stSKF.accMask = kDefaultAccMaskM;
    m_stSKF.accThreshold = kDefaultAccMaskM;
    m_stSKF.firstUpdate = 1;
    for (u32 id = 1; id < 52; ++id)
    {
        m_stSKF.signal[id] = VNPE_NO_SIGNAL_DBM;
    }
    static const f64 kDefaultAlpha[4] = {4.6566129e-9, 1.4901161e-8, -5.96046e-8, -5.96046e-8};
    static const i32 kDefaultBeta[4] = {79872, 65536, -65536, -393216};
    for (u32 k = 0; k < 4; ++k)
    {
        m_adIonoAlpha[k] = kDefaultAlpha[k];
        m_alIonoBeta[k] = kDefaultBeta[k];
    }
    TakeOscillatorInputs();
    ResetRunState();
}

void VnPeKf::TakeOscillatorInputs()
{
    if (!m_links.osc)
    {
        return;
    }
    m_stSKF.driftChangeCap = m_links.osc->GetUncPpb();
    m_stSKF.initDriftPpb = m_links.osc->GetOffsetPpb();
    m_stSKF.initDriftVarPpb2 = static_cast<i32>(SaturatedSquare(m_links.osc->GetUncPpb()));
}

f32 VnPeKf::GetOscUpdateSigma()
{
    return kOscUpdateSigma;
}

static const char* InitSourceName(u32 source)
{
    switch (source)
    {
    case 1:
        return "recent pos ";
    case 3:
        return "NVRAM pos ";
    case 4:
        return "doppler-nav pos ";
    default:
        return "pos ";
    }
}

void VnPeKf::InitializeKf()
{
    VnPeSkf& s = m_stSKF;
    VNPE_LOG(kSkfDebug, "<SKFNAV> ... INITIALIZE KF (%s) with ", kSkfBanner);
    VNPE_LOG(kSkfDebug, "%s", InitSourceName(s.initSource));
    VNPE_LOG(kSkfDebug, "[%10.5f, %11.5f, %1.0fm]\n", s.initLla[0], s.initLla[1], s.initLla[2]);

    m_ucPmStatus[0] = 0;
    m_ucPmStatus[1] = 0;
    s.x.Zero(kStates);
    s.P.SetSizeZero(kStates, kStates);
    s.biasBase = 0.0;
    std::memcpy(s.lla, s.initLla, sizeof(s.lla));

    const f64 dtsVar = s.timeKnown ? std::pow(s.timeUncUs * 1e-6, 2) : kInitDtsVar;
    s.x.v[5] = s.initDriftPpb * VNPE_MPS_PER_PPB;
    const f64 driftVar = s.initDriftVarPpb2 * VNPE_MPS_PER_PPB * VNPE_MPS_PER_PPB;
    VNPE_LOG(kSkfDebug, "<SKFNAV> ... bcDot: %1.0fppb, sigma: %1.0fppb\n",
             s.x.v[5] * VNPE_PPB_PER_MPS, std::sqrt(driftVar) * VNPE_PPB_PER_MPS);
    const f64 diag[kStates] = {kInitPosVar,
                               kStartVelVar,
                               kInitPosVar,
                               kStartVelVar,
                               kInitBiasVar,
                               driftVar,
                               s.initSource == 1 ? kInitAltVarRecent : kInitAltVar,
                               dtsVar};
    for (u16 i = 0; i < kStates; ++i)
    {
        P(i, i) = diag[i];
    }

    std::memcpy(m_qa.m_stQa.lastGoodLla, s.lla, sizeof(s.lla));
    s.vertSlope = kVertSlope;
    s.accelNoise = s.singleShot ? kAccelNoiseSingleShot : kAccelNoise;
    s.accelNoiseF = static_cast<f32>(s.accelNoise);
    s.driftRate = kDriftRate;
    s.dt = 0.0;
    s.firstUpdate = 1;
    s.updateTime = m_ulEpochTime;
    s.initTime = m_ulEpochTime;
    m_ucUpdateDone = 0;
    s.updateOk = 0;
    s.updateTimeValid = 0;
    s.usedPr.Clear();
    s.usedRr.Clear();
    m_qa.m_stQa.recordCount = 0;
    m_ucPrPacked = 0;
    m_cNbSKFMeas = 0;
    m_qa.m_stQa.fixCountAtReset = s.fixCount;
    s.signal[0] = 0;
    for (u32 id = 1; id < 52; ++id)
    {
        s.signal[id] = VNPE_NO_SIGNAL_DBM;
    }

    InitNavSolution();
    InvalidateMsmtForInit();
    m_ulFlags |= kFlagHasSolution;
}

void VnPeKf::InitNavSolution()
{
    VnPeSkf& s = m_stSKF;
    VnPeNavSoln& rt = s.rt;
    rt.Clear();
    const f64 u = s.initHorizUnc;
    const f64 var = u * u / 2.0 > kMinInitVar ? u * u / 2.0 : kMinInitVar;
    rt.northVar = var;
    rt.eastVar = var;
    rt.estPosErr = u;
    rt.holdTerm = kHoldPerUnc * u;
    std::memcpy(rt.lla, s.initLla, sizeof(rt.lla));
    std::memcpy(rt.lastGoodLla, m_qa.m_stQa.lastGoodLla, sizeof(rt.lastGoodLla));
    rt.posTime = s.updateTime;
    rt.trackTime = s.updateTime;
    rt.horizCov[0] = P(0, 0);
    rt.horizCov[1] = P(2, 2);
    rt.horizCov[2] = P(0, 2);
    rt.headingCos = 1.0;
    rt.headingVar = kUnknownVar;
    rt.speedVar = kUnknownVar;
    rt.drift = s.x.v[5];
    rt.driftSigma = std::sqrt(P(5, 5));
    rt.headingChange = kFullCircle;
    rt.recentInitPos = (s.initSource == 1 || s.initSource == 3) ? 1 : 0;
    s.refDrift = s.x.v[5];

    m_qa.m_stQa.raimAve = 0.0;
    m_qa.m_stQa.raimMax = 0.0;
    m_qa.m_stQa.raimCount = 0;
    m_qa.m_stQa.raimAlarms = 0;
    m_qa.m_stQa.raimState = 1;

    m_stSaved = rt;
    if ((m_ulFlags & kFlagHasSolution) == 0)
    {
        m_stOut = rt;
    }
}

void VnPeKf::ReinitPosSpdCov()
{
    VnPeSkf& s = m_stSKF;
    VNPE_LOG(kSkfDebug, "<SKFNAV> ... Re-initialize KF pos&spd covariance.\n");
    s.x.v[1] = 0.0;
    s.x.v[3] = 0.0;
    const f64 biasVar = P(4, 4);
    const f64 driftVar = P(5, 5);
    const f64 dtsVar = P(7, 7);
    s.P.SetSizeZero(kStates, kStates);
    const f64 diag[kStates] = {kInitPosVar,           kStartVelVar, kInitPosVar,   kStartVelVar,
                               biasVar + kInitPosVar, driftVar,     kReinitAltVar, dtsVar};
    for (u16 i = 0; i < kStates; ++i)
    {
        P(i, i) = diag[i];
    }
    s.accelNoise = kAccelNoise;
    s.accelNoiseF = static_cast<f32>(kAccelNoise);
    s.vertSlope = kVertSlope;

    VnPeNavSoln& rt = s.rt;
    rt.northVar = kInitPosVar;
    rt.eastVar = kInitPosVar;
    rt.horizCov[0] = kInitPosVar;
    rt.horizCov[1] = kInitPosVar;
    rt.horizCov[2] = 0.0;
    rt.estPosErr = std::sqrt(2.0 * kInitPosVar);
    rt.speed = 0.0;
    rt.vertRate = 0.0;
    rt.headingVar = kInitHeadingVar;
    rt.speedVar = kStartVelVar;
    rt.headingValid = 0;
    rt.speedValid = 0;
    rt.trackGood = 0;
    rt.speedGood = 0;
    s.updateOk = 0;
}

void VnPeKf::ComputeProcessNoise(f64 q[8])
{
    VnPeSkf& s = m_stSKF;
    const f64 dt = s.dt;
    const f64 adt = std::fabs(dt);

    f32 r = static_cast<f32>(s.driftRate);
    if ((s.updateTime - s.initTime) * 0.001 < kYoungS)
    {
        r = kDriftRateYoung;
    }
    f32 k = static_cast<f32>(s.vertSlope);
    f64 cityAlt = 0.0;
    f64 citySigma = 0.0;
    if (adt < kCityDtMaxS && s.dynModel <= 1 && GetCityAltitude(&cityAlt, &citySigma))
    {
        k = kCitySlope;
    }
    if (s.singleShot)
    {
        r = kSingleShotNoise;
        k = kSingleShotNoise;
    }

    f64 d = r * adt;
    if (s.driftChangeCap < d)
    {
        d = s.driftChangeCap;
    }
    if (s.rxMode && s.rt.speed > kFastRxSpeed && d < kFastRxDrift)
    {
        d = kFastRxDrift;
    }
    const f64 qd = std::pow(d * VNPE_MPS_PER_PPB, 2);

    // The adapted noise follows the speed changes the filter saw; coasting, it sees none, and
    // the receiver may do what its dynamics model allows. The model starts in town before any
    // speed is seen: a receiver never seen moving keeps its adapted noise through a long step (a
    // still one at 30-s epochs took 3 m/s^2 and lost every other fix), one that stopped does not.
    const bool fast = s.dynModel != kWalkingModel && m_stPm.seenMoving;
    const bool coasting = m_stPm.strongPrCount < kFixingPrs || (adt > kCoastStepS && fast);
    const f64 a = coasting ? std::max(std::fabs(s.accelNoise), CoastAccel()) : s.accelNoise;
    const f64 a2 = static_cast<f32>(a * a);
    const f64 sh2 = s.x.v[1] * s.x.v[1] + s.x.v[3] * s.x.v[3];
    const f64 k2 = static_cast<f64>(k) * k;

    q[0] = std::pow(a * 0.5 * dt * dt, 2);
    q[1] = 0.5 * a2 * adt * adt * adt;
    q[2] = a2 * dt * dt;
    q[3] = qd * dt * dt + kBiasWanderM2PerS * adt;
    q[4] = qd * adt;
    q[5] = qd;
    q[6] = dt * dt * sh2 * k2 + k2 * q[0];
    q[7] = std::pow(adt * s.refDrift / VN_PE_SPEED_OF_LIGHT, 2);

    s.vertSlope = k;
}

f64 VnPeKf::CoastAccel() const
{
    // Faster than walking the receiver is a road vehicle, in town as on the open road: it brakes
    // and turns as hard as the driving model allows.
    return static_cast<f64>(
        kDynAccel[m_stSKF.dynModel == kWalkingModel ? kWalkingModel : kDrivingModel]);
}

void VnPeKf::SkfTimeUpdate()
{
    VnPeSkf& s = m_stSKF;
    const f64 dt = s.dt;
    if (dt != 0.0 || dt != dt)
    {
        f64 q[8];
        ComputeProcessNoise(q);
        VnPeMatrix12x8 phi(kStates, kStates);
        for (u16 i = 1; i <= kStates; ++i)
        {
            *phi.At(i, i) = 1.0;
        }
        // Position from velocity, bias from drift.
        *phi.At(1, 2) = dt;
        *phi.At(3, 4) = dt;
        *phi.At(5, 6) = dt;

        s.x.v[0] += s.x.v[1] * dt;
        s.x.v[2] += s.x.v[3] * dt;
        s.x.v[4] += s.x.v[5] * dt;
        // The down offset follows the navigation solution's vertical rate and speed variance.
        s.x.v[6] += s.rt.vertRate * dt;
        P(6, 6) += 4.0 * s.rt.speedVar * dt * dt;

        VnPeMatrix12x8 phiT;
        phi.Transpose(phiT);
        VnPeMatrix12x8 tmp;
        phi.Mul(tmp, s.P);
        tmp.Mul(s.P, phiT);

        // Each horizontal axis: position, position-velocity, velocity.
        for (u16 axis = 0; axis <= 2; axis += 2)
        {
            P(axis, axis) += q[0];
            P(axis, axis + 1) += q[1];
            P(axis + 1, axis) += q[1];
            P(axis + 1, axis + 1) += q[2];
        }
        P(4, 4) += q[3];
        P(4, 5) += q[4];
        P(5, 4) += q[4];
        P(5, 5) += q[5];
        P(6, 6) += q[6];
        P(7, 7) += q[7];
    }

    const f64 downFloor = s.dynModel <= 1 ? kDownVarFloorSlow : kDownVarFloorFast;
    if (P(6, 6) < downFloor)
    {
        P(6, 6) = downFloor;
    }
    if (P(0, 0) + P(2, 2) > kLargeHorizVar)
    {
        s.largeUnc = 1;
    }
    if (s.covFloor)
    {
        const u16 floored[4] = {0, 2, 4, 6};
        for (u16 i : floored)
        {
            if (P(i, i) < kCovFloor)
            {
                P(i, i) = kCovFloor;
            }
        }
    }
}

void VnPeKf::UpdateAccelNoise()
{
    VnPeSkf& s = m_stSKF;
    const f64 speed = std::sqrt(s.x.v[1] * s.x.v[1] + s.x.v[3] * s.x.v[3]);
    if (s.firstUpdate)
    {
        m_ulFlags |= kFlagSpeedRefReset;
        s.lastSpeed = 0.0;
        s.decelTime = 0;
        return;
    }
    if (m_ulFlags & kFlagSpeedRefReset)
    {
        s.lastSpeed = speed;
        s.decelTime = 0;
        m_ulFlags &= ~static_cast<u32>(kFlagSpeedRefReset);
        return;
    }
    if (s.singleShot)
    {
        s.accelNoise = kAccelNoiseSingleShot;
        return;
    }

    f64 cap = (s.dynTable && s.dynModel < 3) ? kDynAccel[s.dynModel] : kAccelCap;
    if (s.dynModel == 1 && s.multipath)
    {
        cap = kAccelCapCityMultipath;
    }
    f64 floor = kAccelFloor;
    if (s.dt > kMinAdaptDt)
    {
        const f64 accel = (speed - s.lastSpeed) / s.dt;
        if (P(1, 1) + P(3, 3) < kSteadyVelVar)
        {
            const f64 w = s.dt > kMaxAdaptDt ? 0.0 : std::exp(-kAdaptDecay * s.dt);
            s.accelNoiseF = static_cast<f32>((1.0 - w) * accel + w * s.accelNoise);
            s.accelNoise = s.accelNoiseF;
            if (speed > kFastSpeed)
            {
                floor = kAccelFloorFast;
            }
        }
    }
    s.lastSpeed = speed;
    if (s.rt.speed < kStillSpeed || s.dynModel == 0)
    {
        floor = kAccelFloorStill;
    }
    if (s.accelNoiseF < kBrakingAccel)
    {
        s.decelTime = static_cast<i32>(s.updateTime);
    }
    if (s.updateTime - static_cast<u32>(s.decelTime) < kBrakingMs && s.accelNoiseF < 0.0f)
    {
        cap = kAccelCapBraking;
    }
    s.accelCap = static_cast<f32>(cap);

    // The sign survives the clamp (0 counts as negative); only the double is clamped.
    const f64 sign = s.accelNoise > 0.0 ? 1.0 : -1.0;
    const f64 mag = std::fabs(s.accelNoise);
    if (mag < floor)
    {
        s.accelNoise = sign * floor;
    }
    else if (mag > cap)
    {
        s.accelNoise = sign * cap;
    }
}

void VnPeKf::MarkMeasUsed(const SkfMeas& meas)
{
    VnPeSkf& s = m_stSKF;
    if (meas.kind == SKF_MEAS_PR)
    {
        if (!s.usedPr.IsMember(meas.svId))
        {
            s.usedPr.Add(meas.svId);
        }
        if (meas.svId < 52)
        {
            s.signal[meas.svId] = static_cast<i16>(VnRoundToI32(meas.signal));
        }
    }
    else if (meas.kind == SKF_MEAS_RR)
    {
        s.usedRr.Add(meas.svId);
    }
}
