// The fix record of an epoch: rounded accuracy, satellite masks, and the speed, heading and
// position holds that keep a standing user's output still.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

const VnLogLevel kFixInfo = LOG_DEV05 + LOG_INFO;

// The accuracy is reported in these steps (m); beyond the last one as kFarAccuracy.
const f64 kAccuracySteps[] = {5.0, 10.0, 30.0, 50.0, 100.0, 400.0, 3000.0};
const i32 kLastStep = 3000;
const f64 kFarAccuracy = 10000.0;
// The HDOP-like value is the accuracy over this.
const f64 kAccPerHdop = 10.0;
// A solution this much newer than the snapshot (ms) no longer matches its satellite sets.
const i32 kSnapshotAgeMs = 500;
const u16 kFirstSbasId = 33;
const u16 kLastGpsId = 32;

// Speed thresholds (m/s, single precision as the comparisons use them) by dynamics model.
const f32 kThrStill = 0.277f;
const f32 kThrWalkOutdoor = 0.8f;
const f32 kThrWeak = 2.0f;
const f32 kThrCity = 1.0f;
const f32 kThrNoisy = 2.5f;
const f32 kDrHoldMargin = 1.0f; // above the speed: it reads 0
const f32 kDrMovingSpeed = 4.2f;
const u8 kWalkStrong = 4;
const u8 kOutdoorStrong = 3;
const u8 kTwoStrong = 2;
// Fewer range rates than these: the heading needs a bigger margin, or the speed comes from the
// smoothed velocity.
const u8 kHeadingRr = 3;
const f64 kHeadingMargin = 4.0;
const u8 kMinRr = 2;

// Speed output: acceleration term (x noise, capped, m/s) while the request is young (s), up to
// a total (m/s); the first fixes blend with the held speed when the error is large (m).
const f64 kAccelShare = 0.7;
const f64 kAccelCap = 4.0;
const f64 kYoungRequestS = 2.0;
const f64 kAccelSpeedCap = 15.0;
const f64 kAccelTrustCap = 1.0;
const u32 kBlendFixes = 3;
const f64 kBlendErr = 10.0;
const f64 kBlendHeld = 0.7;

// What the record reports as known: a speed whose variance is at most kKnownSpeedVar (m/s)^2
// and, with it, a course the track measured to within kKnownHeadingVar rad^2 (10 degrees). A
// speed merely valid may be the filter's start (sigma 14 m/s) or a covariance reset's 0, and
// a held or smoothed-velocity heading may be from before a tunnel: those the record says are
// not known, as the blends and padding of young requests, which are no measured speed.
const f64 kKnownSpeedVar = 1.0;
const f64 kKnownHeadingVar = 0.0305;

// Position hold: released in walking by more range rates than this or by all-weak signals (at or
// below kWeakLevel dBm); otherwise moved only beyond min(accuracy, kHoldLimit) m, or re-taken
// when the solution's accuracy has become kHoldBetter times better than the held one's. Only
// latitude and longitude are held: a first fix's altitude error would otherwise stay reported.
const u8 kHoldReleaseRr = 4;
const i16 kWeakLevel = -148;
const f64 kHoldLimit = 10.0;
const f64 kHoldBetter = 2.0;

f64 RoundedAccuracy(f64 err)
{
    if (!(err >= 0.0) || std::trunc(err) > kLastStep)
    {
        return kFarAccuracy;
    }
    for (f64 step : kAccuracySteps)
    {
        if (step >= err)
        {
            return step;
        }
    }
    return err; // between the last step and the next metre
}

void FillMasks(const VnSet& set, u32* gps, u32* sbas)
{
    for (u16 id = 1; id < VnSet::kMaxIds; ++id)
    {
        if (!set.IsMember(id))
        {
            continue;
        }
        if (id <= kLastGpsId)
        {
            *gps |= 1u << (id - 1);
        }
        else if (id >= kFirstSbasId)
        {
            *sbas |= 1u << (id - kFirstSbasId);
        }
    }
}

} // namespace

void VnPeKf::FillFixRecord(VnPeFixRecord* r, const VnPeNavSoln& soln)
{
    r->solutionTime = soln.posTime;
    r->elapsedReqS = soln.elapsedS;
    const bool withSolution = (m_ulFlags & kFlagHasSolution) != 0;
    if (!withSolution)
    {
        r->valid = 0;
        r->hdop = soln.estPosErr / kAccPerHdop;
        r->spare[0] = 0.0;
        r->spare[1] = 0.0;
        r->headingValid = soln.headingValid;
        r->heading = soln.heading;
        r->headingVar = soln.headingVar;
        r->speedValid = soln.speedValid;
        r->speed = soln.speed;
        r->speedVar = soln.speedVar;
        r->timeUncUs = 0;
        r->svUsed = 0;
        r->gpsPrMask = r->gpsRrMask = r->sbasPrMask = r->sbasRrMask = 0;
        r->estAccuracy = soln.estPosErr;
        LogFix(*r, soln, false);
        return;
    }
    FillFixFromSnapshot(r, soln);
    LogFix(*r, soln, true);

    VnPeNavSoln c = soln;
    const f32 thr = SpeedThreshold(c);
    bool smoothedSpeed = false;
    if (c.rrUsed < kMinRr)
    {
        // The smoothed velocity is a blend of earlier epochs': a speed it lowers by more than
        // the speed's own sigma is no longer the one measured (after a tunnel, 24.8 m/s came
        // out as 20.0, known, for a car at 24.8).
        const f64 smoothed = std::hypot(c.smoothedVel[0], c.smoothedVel[1]);
        smoothedSpeed = c.speed - smoothed > std::sqrt(std::fmax(c.speedVar, 0.0));
        c.speed = std::fmin(c.speed, smoothed);
        c.speedGood = 0;
    }
    const bool speedKnown = c.speedValid && c.speedVar <= kKnownSpeedVar && !smoothedSpeed;
    const bool trackHeading = HoldHeading(r, &c, thr);
    const bool speedMeasured = HoldSpeed(r, &c, thr);
    HoldPosition(r, c, speedKnown ? thr : 0.0f);
    // Standing, the held heading is the course; moving, only the track's own or the sensors'.
    const bool standing = r->speed == 0.0;
    const bool headingKnown =
        m_stDr.headingInit || (trackHeading && c.headingVar <= kKnownHeadingVar) || standing;
    r->speedValid = speedKnown && speedMeasured ? 1 : 0;
    r->headingValid = r->speedValid && headingKnown ? 1 : 0;
    c.speedGood = r->speedValid ? c.speedGood : 0;
    c.trackGood = r->headingValid ? c.trackGood : 0;
    r->holdBits = static_cast<u8>((c.trackGood ? VnPeFixRecord::kHoldHeading : 0) |
                                  (c.speedGood ? VnPeFixRecord::kHoldSpeed : 0));
    if (m_stDr.headingInit)
    {
        r->heading = m_stDr.headingDeg * VN_PE_DEG2RAD;
    }
}

void VnPeKf::FillFixFromSnapshot(VnPeFixRecord* r, const VnPeNavSoln& soln)
{
    if (soln.valid)
    {
        r->fixKind = 2;
    }
    r->valid = soln.valid;
    r->goodPosition = soln.goodPos;
    r->estAccuracy = RoundedAccuracy(soln.estPosErr);
    r->hdop = r->estAccuracy / kAccPerHdop;
    r->latitude = soln.lla[0];
    r->longitude = soln.lla[1];
    r->altitude = soln.lla[2];
    r->heading = soln.heading;
    r->headingVar = soln.headingVar;
    r->headingValid = soln.headingValid;
    r->speed = soln.speed;
    r->speedVar = soln.speedVar;
    r->speedValid = soln.speedValid;
    r->gpsPrMask = r->gpsRrMask = r->sbasPrMask = r->sbasRrMask = 0;
    r->svUsed = 0;
    VnSet used;
    if (r->valid)
    {
        used = soln.usedSvs;
    }
    VnSet prs = m_stSaved.usedPrSvs;
    VnSet rrs = m_stSaved.usedRrSvs;
    if (static_cast<i32>(soln.posTime - m_stSnap.time) >= kSnapshotAgeMs)
    {
        used.Clear();
        prs.Clear();
        rrs.Clear();
    }
    if (!used.IsEmpty())
    {
        FillMasks(prs, &r->gpsPrMask, &r->sbasPrMask);
        FillMasks(rrs, &r->gpsRrMask, &r->sbasRrMask);
        r->svUsed = static_cast<u16>(used.Count());
    }
    r->timeOffsetMs = soln.timeOffsetMs;
    r->timeUncUs = VnTruncU32(std::sqrt(m_stSnap.dtsVar) * 1e6);
    r->clockBias = m_stSnap.bias / VN_PE_SPEED_OF_LIGHT;
    r->clockBiasUnc = std::sqrt(m_stSnap.biasVar) / VN_PE_SPEED_OF_LIGHT;
    r->holdTerm = soln.holdTerm;
}

f32 VnPeKf::SpeedThreshold(const VnPeNavSoln& c) const
{
    const u8 strong = c.strongSv;
    const bool mp = m_stSKF.multipath != 0;
    if (m_stDr.active)
    {
        const bool moving = c.speedGood && c.speed > kDrMovingSpeed;
        return (m_stDr.holdSpeed && !moving) ? static_cast<f32>(c.speed) + kDrHoldMargin
                                             : kThrStill;
    }
    switch (m_stSKF.dynModel)
    {
    case 0:
        if (strong >= kWalkStrong && !mp)
        {
            return kThrStill;
        }
        return (strong >= kOutdoorStrong && m_stFix.outdoor) ? kThrWalkOutdoor : kThrWeak;
    case 1:
        if (!mp && strong >= kOutdoorStrong)
        {
            return kThrCity;
        }
        return (!mp && strong == kTwoStrong) ? kThrWeak : kThrNoisy;
    case 2:
        return (mp || strong <= kTwoStrong) ? kThrNoisy : kThrWeak;
    default:
        return kThrStill;
    }
}

bool VnPeKf::HoldHeading(VnPeFixRecord* r, VnPeNavSoln* c, f32 thr)
{
    if (thr > c->speed || !c->headingValid || !c->speedValid)
    {
        c->trackGood = 0;
        r->heading = m_stFix.heldHeading;
        return false;
    }
    const f64 margin = c->rrUsed < kHeadingRr ? kHeadingMargin : 1.0;
    f64 heading = c->heading;
    bool own = true;
    if (c->rrUsed < kMinRr || margin * thr > c->speed)
    {
        heading = VnPeWrapCircle(std::atan2(c->smoothedVel[1], c->smoothedVel[0]));
        c->trackGood = 0;
        own = false;
    }
    r->heading = heading;
    m_stFix.heldHeading = heading;
    return own;
}

bool VnPeKf::HoldSpeed(VnPeFixRecord* r, VnPeNavSoln* c, f32 thr)
{
    VnPeKfOutput& f = m_stFix;
    if (thr > c->speed)
    {
        r->speed = 0.0;
        f.heldSpeed = 0.0;
        if (c->speed > static_cast<f64>(kThrStill))
        {
            c->speedGood = 0;
        }
        return true;
    }
    if (!c->speedValid)
    {
        r->speed = f.heldSpeed;
        return false;
    }
    bool measured = true;
    r->speed = c->speed;
    const f64 noise = m_stSKF.accelNoise;
    if (noise > 0.0 && c->elapsedS < kYoungRequestS)
    {
        const f64 a = std::fmin(kAccelShare * noise, kAccelCap);
        if (r->speed + a < kAccelSpeedCap)
        {
            if (a > kAccelTrustCap)
            {
                c->speedGood = 0;
                measured = false;
            }
            r->speed += a;
        }
    }
    if (m_stSKF.fixCount <= kBlendFixes && c->estPosErr > kBlendErr && !m_stSKF.singleShot)
    {
        c->speedGood = 0;
        r->speed = kBlendHeld * f.heldSpeed + (1.0 - kBlendHeld) * r->speed;
        measured = false;
    }
    f.heldSpeed = r->speed;
    return measured;
}

void VnPeKf::HoldPosition(VnPeFixRecord* r, const VnPeNavSoln& c, f32 thr)
{
    VnPeKfOutput& f = m_stFix;
    bool allWeak = true;
    for (u16 id = 1; id <= VnPeMsmtMgr::kLastId; ++id)
    {
        if (c.usedPrSvs.IsMember(id) && m_stSKF.signal[id] > kWeakLevel)
        {
            allWeak = false;
        }
    }
    const bool release = m_stSKF.dynModel == 0 && (c.rrUsed > kHoldReleaseRr || allWeak);
    bool follow = c.speed >= thr || release || m_stDr.active;
    if (!follow)
    {
        const f64 limit = std::fmin(r->estAccuracy, kHoldLimit);
        follow = HorizDist(c.lla, f.heldLla) > limit || m_stSKF.fixCount <= 1 ||
                 c.estPosErr * kHoldBetter < f.heldErr;
    }
    if (follow)
    {
        f.heldLla[0] = c.lla[0];
        f.heldLla[1] = c.lla[1];
        f.heldErr = c.estPosErr;
    }
    f.heldLla[2] = c.lla[2];
    r->latitude = f.heldLla[0];
    r->longitude = f.heldLla[1];
    r->altitude = c.lla[2];
}

void VnPeKf::LogFix(const VnPeFixRecord& r, const VnPeNavSoln& soln, bool withSolution)
{
    VNPE_LOG(kFixInfo, "VN006 Lat=%f Lon=%f Alt=%.0f EstAcc=%.0f AccMask=%d dts=%ld(%ld:%ld) %s\n",
             r.latitude, r.longitude, r.altitude, r.estAccuracy,
             static_cast<int>(m_stSKF.accThreshold), static_cast<long>(r.timeOffsetMs),
             static_cast<long>(VnTruncI32(m_dSigma * 1000.0)), static_cast<long>(r.timeUncUs),
             r.valid ? "Valid" : "Invalid");
    VNPE_LOG(kSkfDebug,
             "<SKFNAV> SatPosCache:%d SatPosWithFullPrCnt:%d SatPosWithoutFullPrCnt:%d\n",
             static_cast<int>(m_stSatCache.hits), static_cast<int>(m_stSatCache.fromMeas),
             static_cast<int>(m_stSatCache.byLightTime));
    VNPE_LOG(kFixInfo, "************ FIX:%d, LMS:%ld ************\n",
             static_cast<int>(m_stSKF.fixCount), static_cast<long>(m_ulEpochTime));
    if (withSolution)
    {
        f64 ned[3];
        LlaToEnuDelta(ned, soln.lla, m_stSKF.initLla, false);
        VNPE_LOG(kSkfDebug, "<SKFNAV> KF Distance from initial position %fkm spd=%f, %e %e\n",
                 std::hypot(ned[0], ned[1]) * 0.001, r.speed, soln.northVar, soln.eastVar);
    }
}
