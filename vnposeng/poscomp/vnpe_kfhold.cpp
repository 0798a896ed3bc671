// The checks inside an update, each of which may drop a measurement before it is used: the
// residual hold check (Tintype) and the predicted-orbit check.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kfqa.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

// Screens each pseudorange inside a filter update before it is applied. TintypeCheck compares the
// innovation v with the position-and-bias variance and with limits chosen by how settled the
// filter is. Before that, it stands down when the city altitude disagrees, records the satellite's
// measurement time and resets its fix counter when fixes have lapsed. XeoQaCheck watches
// satellites whose orbit came from prediction, counting each one's consecutive large residuals
// and, for long runs, how far the track position moved. Both checks drop a measurement by clearing
// its use flag and telling the host, and both keep their counters in m_stQa across calls.
static const char kModule[] = "vnpe_kfhold";

namespace
{

// Hold check. The city altitude disables it when the filter's altitude is off by more than
// max(2 sigma, kCityAltMinDiff) m.
const f64 kCityAltMinDiff = 20.0;
// Satellites measured within this many ms of the epoch count as recent.
const u32 kRecentMs = 3000;
// Resets: no fix for kNoFixMs, no fully determined fix for kNoFullFixMs.
const u32 kNoFixMs = 5000;
const u32 kNoFullFixMs = 3000;
// Young: fewer fixes since the reset, or fewer recent satellites.
const u32 kYoungFixes = 5;
const u32 kYoungSats = 4;
// Limits (m, m, m^2): |innovation|, positive innovation after more than kManyPr pseudoranges,
// position-and-bias variance; young ones in brackets.
struct HoldLimits
{
    f64 a;
    f64 b;
    // Takes the place of b when kManyPr or fewer pseudoranges have been used in this update.
    f64 bFew;
    f64 v;
};
// Example: a settled filter (not driving) with 6 pseudoranges used drops a positive innovation
// above 20 m, while with 4 used it drops only above 100 m.
const HoldLimits kSettled = {100.0, 20.0, 100.0, 10000.0};
const HoldLimits kYoung = {400.0, 400.0, 400.0, 160000.0};
const u32 kManyPr = 4;
const f64 kSigmas2 = 9.0; // three sigma, squared
const f64 kLargeResid = 1000.0;
const u32 kDrivingModel = 2;

// Predicted-orbit check: positions in 1/32768 degree (about 3.39 m); residual limits (m) of
// the two counters; the count of large residuals that alerts; the epochs and squared move (in
// position units, about 400 m) of long ones.
const f64 kPosScale = 32768.0;
const i32 kPosRange = 32767;
const f64 kMPerPosUnit = 3.39;
const f64 kXeoBigResid = 500.0;
const f64 kXeoLongResid = 150.0;
const u8 kXeoBigCount = 4;
const u8 kXeoLongEpochs = 25;
const i32 kXeoMove2 = 13922;
const f64 kXeoMaxVar = 900.0; // m^2, position and bias
const u16 kLastGps = 32;

// Rounds degrees to the check's position units; callers subtract a base so that the differences
// fit the i16 slots of xeoPos.
i32 ToPosUnits(f64 deg)
{
    return VnRoundToI32(deg * kPosScale);
}

// Saturating increment: a counter at 255 stays there instead of wrapping to 0 and restarting its
// run.
u8 CountUp(u8 n)
{
    return n < 0xFF ? static_cast<u8>(n + 1) : n;
}

} // namespace

// Clears out first, then adds every id from 1 below kMaxIds that IsExcludedInconsistent reports at
// time now.
void VnPeIntegrity::GetExcludedSvs(VnSet* out, u32 now)
{
    out->Clear();
    for (u16 id = 1; id < VnSet::kMaxIds; ++id)
    {
        if (IsExcludedInconsistent(id, now))
        {
            out->Add(id);
        }
    }
}

// Both checks compare this sum with their limits and skip the judgement when the solution itself
// is too uncertain.
f64 VnPeIntegrity::PosBiasVariance(const VnPeQaInputs& in)
{
    return in.northVar + in.eastVar + in.biasVar + in.downVar;
}

// Clearing use keeps the row from being applied; the host is told afterwards so it can account for
// the removal.
void VnPeIntegrity::DropMeas(SkfMeas* meas)
{
    meas->use = 0;
    m_host.QaDropMeas(*meas);
}

// Returns 1 when it drops meas and 0 otherwise. Only pseudoranges are judged, and only outside rx
// mode and its hold, with a valid update time and at least one fix made.
u32 VnPeIntegrity::TintypeCheck(const VnPeQaInputs& in, f64 v, SkfMeas* meas, u32 prUsed)
{
    VN_ASSERT(kModule, meas != nullptr);
    VnPeKfQa& q = m_stQa;
    if (in.rxMode || in.rxModeHold || meas->kind != SKF_MEAS_PR || !in.updateTimeValid ||
        in.fixCount == 0)
    {
        return 0;
    }
    // Returning here comes before RecentSatellites, so this measurement's time is not recorded
    // while the altitudes disagree.
    if (CityAltitudeDisagrees(in))
    {
        return 0;
    }
    const u32 recent = RecentSatellites(*meas, in.epochTime);
    ResetHoldIfStale(in);
    // Example: fixCount 12 with a reset at 9 gives 3 fixes, fewer than kYoungFixes, so the young
    // limits (400 m) apply.
    const bool young = in.fixCount - q.fixCountAtReset < kYoungFixes || recent < kYoungSats;
    const HoldLimits& lim = young ? kYoung : kSettled;
    const f64 b = prUsed > kManyPr ? lim.b : lim.bFew;
    // Set whenever the check gets this far, even when it then drops nothing; CityAltitudeDisagrees
    // uses it to log its disabling only once.
    q.tintypeEnabled = 1;
    const f64 vp = PosBiasVariance(in);
    // The settled limit of 10000 m^2 is a summed sigma of 100 m; above it no innovation is judged.
    if (vp >= lim.v)
    {
        return 0;
    }
    // Example, settled, vp = 400: v = 120 gives 14400 > 3600 and 120 > 100, so it is an outlier; v
    // = 90 fails the second test.
    const bool outlier = v * v > kSigmas2 * vp && std::fabs(v) > lim.a;
    // Only positive innovations count as late, and only under the dynamics models numbered below
    // kDrivingModel.
    const bool late = v > b && in.dynModel < kDrivingModel;
    if (!outlier && !late)
    {
        return 0;
    }
    // The host hears of innovations above kLargeResid only when the outlier test fired.
    if (outlier && std::fabs(v) > kLargeResid)
    {
        m_host.QaLargeResid(meas->svId);
    }
    DropMeas(meas);
    q.tintypeRemoved = 1;
    VNPE_LOG(kSkfDebug, "<SKFNAV>Tintype Rmv SvId %2d, %e\n", static_cast<int>(meas->svId), v);
    return 1;
}

// No city altitude, or dead reckoning active, means no disagreement. Example: sigma 15 m sets the
// limit at 30 m, so a 35 m difference disables the check.
bool VnPeIntegrity::CityAltitudeDisagrees(const VnPeQaInputs& in)
{
    f64 alt = 0.0;
    f64 sigma = 0.0;
    if (in.drActive || !m_host.QaCityAltitude(&alt, &sigma))
    {
        return false;
    }
    const f64 d = std::fabs(in.lla[2] - alt);
    if (d <= std::max(2.0 * sigma, kCityAltMinDiff))
    {
        return false;
    }
    if (m_stQa.tintypeEnabled)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Tintype disabled |KF alt - altAsstFromCityFine| = %1.0fm\n",
                 d);
        m_stQa.tintypeEnabled = 0;
    }
    return true;
}

// A zero time means never measured. Through unsigned wrap, t - now covers times up to kRecentMs
// after now, and age covers those up to kRecentMs before.
u32 VnPeIntegrity::RecentSatellites(const SkfMeas& meas, u32 now)
{
    VnPeKfQa& q = m_stQa;
    if (meas.svId >= 1 && meas.svId < VnPeKfQa::kIds)
    {
        q.lastMeasTime[meas.svId] = meas.time;
    }
    u32 n = 0;
    for (u16 id = 1; id < VnPeKfQa::kIds; ++id)
    {
        const u32 t = q.lastMeasTime[id];
        const u32 age = now - t;
        n += t != 0 && (age <= kRecentMs || t - now <= kRecentMs) ? 1 : 0;
    }
    return n;
}

// Each lapse sets fixCountAtReset to the current fixCount, making the filter young again for
// kYoungFixes fixes. The signed casts turn a last fix time after epochTime into a negative span,
// which triggers no reset.
void VnPeIntegrity::ResetHoldIfStale(const VnPeQaInputs& in)
{
    const u32 sinceFix = in.epochTime - in.lastFixTime;
    if (static_cast<i32>(sinceFix) > static_cast<i32>(kNoFixMs))
    {
        m_stQa.fixCountAtReset = in.fixCount;
        VNPE_LOG(kSkfDebug, "<SKFNAV> Tintype reset. no fix for %3.1fs\n", sinceFix / 1000.0);
    }
    const u32 sinceFull = in.epochTime - in.lastFullFixTime;
    if (static_cast<i32>(sinceFull) > static_cast<i32>(kNoFullFixMs))
    {
        m_stQa.fixCountAtReset = in.fixCount;
        VNPE_LOG(kSkfDebug, "<SKFNAV> Tintype reset, no fully determined fix for %d sec\n",
                 static_cast<int>(sinceFull / 1000));
    }
}

// Judges only pseudoranges of ids 1 to kXeoIds that the update put in xeoSvs. A reset request or a
// new file id clears all counters and rebases the positions; the file id is stored so the next
// change is seen.
void VnPeIntegrity::XeoQaCheck(const VnPeQaInputs& in, f64 v, SkfMeas* meas)
{
    VN_ASSERT(kModule, meas != nullptr);
    VnPeKfQa& q = m_stQa;
    const u16 id = meas->svId;
    if (!in.updateTimeValid || meas->kind != SKF_MEAS_PR || id < 1 || id > VnPeKfQa::kXeoIds ||
        !in.xeoSvs.IsMember(id))
    {
        return;
    }
    u32 fileId = 0;
    const bool read = m_xeo && m_xeo->GetFileId(&fileId);
    if (in.xeoReset || (read && fileId != q.xeoFileId))
    {
        m_host.QaXeoResetTaken();
        q.xeoFileId = read ? fileId : q.xeoFileId;
        std::memset(q.xeoBigCount, 0, sizeof(q.xeoBigCount));
        std::memset(q.xeoLongCount, 0, sizeof(q.xeoLongCount));
        ResetXeoPositions(in);
    }
    // Comes after the reset step, so counters are cleared even when the variance then skips the
    // check.
    if (PosBiasVariance(in) > kXeoMaxVar)
    {
        return;
    }
    const u32 k = id - 1u;
    // Any residual within kXeoBigResid ends the run; the fifth large one in a row (count above 4),
    // and each after it, alerts and drops.
    if (std::fabs(v) <= kXeoBigResid)
    {
        q.xeoBigCount[k] = 0;
    }
    else
    {
        q.xeoBigCount[k] = CountUp(q.xeoBigCount[k]);
        if (q.xeoBigCount[k] > kXeoBigCount)
        {
            XeoQaAlert(id);
            DropMeas(meas);
            VNPE_LOG(kSkfDebug, "<SKFNAV> XEO QA(%d) Cnt:%d dz:%f > %d\n", static_cast<int>(id),
                     static_cast<int>(q.xeoBigCount[k]), v, static_cast<int>(kXeoBigResid));
        }
    }
    // Track position relative to xeoBase; beyond the i16 range the base moves here, the big
    // counter restarts and all stored run starts become zero.
    i32 now[2] = {ToPosUnits(in.trackLla[0]) - q.xeoBase[0],
                  ToPosUnits(in.trackLla[1]) - q.xeoBase[1]};
    if (std::abs(now[0]) > kPosRange || std::abs(now[1]) > kPosRange)
    {
        q.xeoBigCount[k] = 0;
        ResetXeoPositions(in);
        now[0] = 0;
        now[1] = 0;
    }
    XeoLongCheck(v, meas, now);
}

// For GPS ids the position at the start of a run over kXeoLongResid is stored. From the 25th
// consecutive epoch on, a move from that start of more than kXeoMove2 squared units alerts and
// drops. Other ids are counted but never alert here.
void VnPeIntegrity::XeoLongCheck(f64 v, SkfMeas* meas, const i32* now)
{
    VnPeKfQa& q = m_stQa;
    const u16 id = meas->svId;
    const u32 k = id - 1u;
    if (std::fabs(v) <= kXeoLongResid)
    {
        q.xeoLongCount[k] = 0;
        return;
    }
    const bool gps = id <= kLastGps;
    if (q.xeoLongCount[k] == 0 && gps)
    {
        q.xeoPos[0][k] = static_cast<i16>(now[0]);
        q.xeoPos[1][k] = static_cast<i16>(now[1]);
    }
    q.xeoLongCount[k] = CountUp(q.xeoLongCount[k]);
    if (!gps || q.xeoLongCount[k] < kXeoLongEpochs)
    {
        return;
    }
    const i32 dLat = now[0] - q.xeoPos[0][k];
    const i32 dLon = now[1] - q.xeoPos[1][k];
    // Example: dLat 100 and dLon 70 give 10000 + 4900 = 14900, above 13922, so the satellite is
    // flagged.
    const i32 move2 = dLat * dLat + dLon * dLon;
    if (move2 > kXeoMove2)
    {
        XeoQaAlert(id);
        DropMeas(meas);
        VNPE_LOG(kSkfDebug, "<SKFNAV> XEO QA(%d) %d consecutive failures, but moved %dm\n",
                 static_cast<int>(id), static_cast<int>(q.xeoLongCount[k]),
                 static_cast<int>(std::sqrt(static_cast<f64>(move2)) * kMPerPosUnit));
    }
}

// Every stored run start is zeroed, so later moves are measured from the new base.
void VnPeIntegrity::ResetXeoPositions(const VnPeQaInputs& in)
{
    VnPeKfQa& q = m_stQa;
    q.xeoBase[0] = ToPosUnits(in.trackLla[0]);
    q.xeoBase[1] = ToPosUnits(in.trackLla[1]);
    std::memset(q.xeoPos, 0, sizeof(q.xeoPos));
}

// Only GPS ids are reported to the predicted-orbit source and logged; other ids return with
// nothing done.
void VnPeIntegrity::XeoQaAlert(u16 svId)
{
    if (svId < 1 || svId > kLastGps)
    {
        return;
    }
    if (m_xeo)
    {
        m_xeo->MarkBadSat(svId);
    }
    VNPE_LOG(kSkfErr, "<SKFNAV> XEO QA alert! Bad XEO for prn %d. XEO id=%lu\n",
             static_cast<int>(svId), static_cast<unsigned long>(m_stQa.xeoFileId));
}
