// Doppler navigation: position, clock bias, horizontal velocity and drift from range rates and
// a few full pseudoranges, starting from the Earth's centre, for when no position is known.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kfdnav.h"
#include "vnposeng/poscomp/vnpe_kfprep.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/poscomp/vnpe_kfconsist.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kflsq.h"

static const char kModule[] = "vnpe_kfdnav";

namespace
{

const VnLogLevel kSkfWarn = LOG_DEV05 + LOG_WARNING;
const u32 kMaxMeas = 8;
const u16 kStates = 7;
// Enough without help: 6 measurements or 5 pseudoranges.
const u32 kMinMeas = 6;
const u32 kMinPrAlone = 5;
// Below 3 pseudoranges the clock bias is held; below 3 range rates the receiver is taken as
// static; below 4 the oscillator's drift helps.
const u32 kFreeBiasPr = 3;
const u32 kFreeVelRr = 3;
const u32 kFreeDriftRr = 4;
const u32 kMaxIterations = 10;
// A solution beyond the Earth's radius from its surface has diverged.
const f64 kDivergedAlt = VN_PE_MEAN_RADIUS;
const f64 kMinAlt = -1000.0;
const f64 kMaxAlt = 18288.0;
// The start: the Earth's centre plus 100 m in x (the geodetic form of the centre).
const f64 kStartAlt = -6378037.0;
const f64 kStartX = 100.0;
const u32 kStartUnc = 6000000;
// Result uncertainties, m: 4 pseudoranges; 3 without an altitude; fewer, with more than 7
// measurements or not.
const u32 kFullPr = 4;
const f64 kUncFull = 100.0;
const f64 kUncThreeNoAlt = 3000.0;
const u32 kManyMeas = 7;
const f64 kUncMany = 10000.0;
const f64 kUncFew = 100000.0;
// Packing: at most 5 pseudoranges and 8 measurements.
const u32 kMaxPr = 5;
// The altitude pseudo-measurement: the ellipsoid within 2000 m, or a city within 160 km.
const f64 kAltSigma = 2000.0;
const f64 kCityRangeM = 160000.0;
// The three stages' convergence thresholds, m^2: twice the Earth's radius, 30 km, 3 km.
const f64 kStage1 = 162176492851431.62;
const f64 kStage2 = 9e8;
const f64 kStage3 = 9e6;
// A new solution at most every 2 s, or every minute with the same counts.
const u32 kRestartMs = 2001;
const u32 kResultAgeMs = 60001;
const u32 kMinGoodBits = 3;
const u32 kMinUsable = 5;
const u32 kMinPrForBits = 3;
const f64 kMaxHandOverUnc = 100000.0;
// The consistency of the pseudoranges: position and clock bias; leave out at most two.
const u16 kConsistCols = 4;
const u32 kMaxLeftOut = 2;
// DNavSolve's outcome when a stage failed: no result to test.
const u32 kDnavFailed = 0xFFFFFFFFu;

bool IsKind(const SkfMeas& m, u32 kind)
{
    return m.kind == kind;
}

u32 CountKind(const SkfMeas* list, u32 n, u32 kind)
{
    u32 k = 0;
    for (u32 i = 0; i < n; ++i)
    {
        k += IsKind(list[i], kind) ? 1 : 0;
    }
    return k;
}

} // namespace

VnPeDopplerNav::VnPeDopplerNav(VnPeDnavHost& host) : m_host(host)
{
    std::memset(static_cast<void*>(&m_stDnav), 0, sizeof(m_stDnav));
}

u32 VnPeDopplerNav::DNavRrRoom(u32 pr)
{
    const u32 p = std::max(pr, 1u);
    u32 k = (pr < kFullPr ? kMaxMeas - 1 : kMaxMeas) - p;
    return pr == 2 ? k - 1 : k;
}

void VnPeDopplerNav::DNavInit()
{
    VnPeDnav& d = m_stDnav;
    d.lla[0] = 0.0;
    d.lla[1] = 0.0;
    d.lla[2] = kStartAlt;
    d.ecef[0] = kStartX;
    d.ecef[1] = 0.0;
    d.ecef[2] = 0.0;
    d.uncertainty = kStartUnc;
    d.x.Zero(kStates);
    i32 driftPpb = 0;
    i32 driftVarPpb2 = 0;
    m_host.DnavInitDrift(&driftPpb, &driftVarPpb2);
    d.x.v[6] = driftPpb * VNPE_MPS_PER_PPB;
    d.driftVar = driftVarPpb2 * VNPE_MPS_PER_PPB * VNPE_MPS_PER_PPB;
    d.resultTime = 0;
    d.prUsed = 0;
    d.rrUsed = 0;
    d.lastStep2 = 0.0;
    d.startTime = m_host.DnavEpochTime();
}

bool VnPeDopplerNav::DNavRows(SkfMeas* list, u32 n, SkfRows* rows)
{
    if (!m_host.DnavRows(m_stDnav.x, list, n, rows))
    {
        return false;
    }
    const u32 p = CountKind(list, n, SKF_MEAS_PR);
    const u32 r = CountKind(list, n, SKF_MEAS_RR);
    VnSet gone;
    for (u32 i = 0; i < n; ++i)
    {
        if ((p == 1 && IsKind(list[i], SKF_MEAS_PR)) ||
            (r < kFreeVelRr && IsKind(list[i], SKF_MEAS_RR)))
        {
            gone.Add(i);
        }
    }
    SkfRemoveRows(rows, gone);
    if (p < kFreeBiasPr)
    {
        SkfAddConstraint(rows, SKF_ROW_BIAS_CHANGE);
    }
    const f64 drift = m_stDnav.x.v[6];
    i32 driftPpb = 0;
    i32 driftVarPpb2 = 0;
    m_host.DnavInitDrift(&driftPpb, &driftVarPpb2);
    if (r < kFreeVelRr)
    {
        SkfAddConstraint(rows, SKF_ROW_STATIC_VEL);
        SkfAddOscDriftRow(rows, driftPpb, drift, driftVarPpb2);
    }
    else if (r < kFreeDriftRr && !rows->Full())
    {
        SkfAddOscDriftRow(rows, driftPpb, drift, driftVarPpb2);
    }
    return true;
}

bool VnPeDopplerNav::DNav(SkfMeas* list, u32 n, f64 threshold)
{
    VN_ASSERT(kModule, list != nullptr && n >= 1 && n <= kMaxMeas);
    const u32 p = CountKind(list, n, SKF_MEAS_PR);
    if (n < kMinMeas && p < kMinPrAlone)
    {
        VNPE_LOG(kSkfWarn, "<SKFNAV>WARNING! too few measurements!\n");
        return false;
    }
    VnPeDnav& d = m_stDnav;
    bool converged = false;
    for (u32 it = 0; it < kMaxIterations && !converged; ++it)
    {
        SkfRows rows;
        if (!DNavRows(list, n, &rows))
        {
            break;
        }
        f64 dx[kStates];
        if (!SkfSolveWls(rows, dx, nullptr))
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> Doppler nav failed, H''H not invertible.\n");
            return false;
        }
        f64 ecef[3];
        f64 lla[3];
        for (u16 k = 0; k < 3; ++k)
        {
            ecef[k] = d.ecef[k] + dx[k];
        }
        if (!EcefToLla(ecef, lla) || std::fabs(lla[2]) > kDivergedAlt)
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> Doppler nav failed, solution diverged\n");
            return false;
        }
        std::memcpy(d.ecef, ecef, sizeof(d.ecef));
        std::memcpy(d.lla, lla, sizeof(d.lla));
        for (u16 k = 3; k < kStates; ++k)
        {
            d.x.v[k] += dx[k];
        }
        d.lastStep2 = dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2];
        converged = d.lastStep2 < threshold;
        VNPE_LOG(kSkfDebug,
                 "<SKFNAV> DN.lla = [%7.4f, %8.4f, %1.0f], speed %3.0fm/s, dxyz %5.0fkm\n",
                 d.lla[0], d.lla[1], d.lla[2], std::sqrt(d.x.v[4] * d.x.v[4] + d.x.v[5] * d.x.v[5]),
                 std::sqrt(d.lastStep2) / 1000.0);
    }
    if (!converged)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> D-nav did not converge. DN.lla = [%9.5f, %10.5f, %3.0f]\n",
                 d.lla[0], d.lla[1], d.lla[2]);
        return false;
    }
    // The altitude limits of a fix; the Cartesian position follows so the next stage starts there.
    d.lla[2] = std::min(std::max(d.lla[2], kMinAlt), kMaxAlt);
    LlaToEcef(d.ecef, d.lla);
    DNavSetResult(list, n, d.lastStep2);
    return true;
}

void VnPeDopplerNav::DNavSetResult(const SkfMeas* list, u32 n, f64 lastStep2)
{
    VnPeDnav& d = m_stDnav;
    const u32 p = CountKind(list, n, SKF_MEAS_PR);
    d.prUsed = static_cast<u8>(p);
    d.rrUsed = static_cast<u8>(CountKind(list, n, SKF_MEAS_RR));
    d.resultTime = m_host.DnavEpochTime();
    f64 unc = n > kManyMeas ? kUncMany : kUncFew;
    if (p >= kFullPr)
    {
        unc = kUncFull;
    }
    else if (p == kFullPr - 1)
    {
        unc = kUncThreeNoAlt;
        for (u32 i = 0; i < n; ++i)
        {
            unc = IsKind(list[i], SKF_MEAS_ALT) ? list[i].sigma : unc;
        }
    }
    unc = std::max(unc, std::sqrt(lastStep2));
    d.uncertainty = static_cast<u32>(VnTruncClamped(unc, 0.0, 4294967295.0));
}

u32 VnPeDopplerNav::DNavPack(SkfMeas* list, u32 room, u32* pr, u32* rr, u16 skip)
{
    VN_ASSERT(kModule, list != nullptr && pr != nullptr && rr != nullptr && room <= kMaxMeas);
    *pr = 0;
    *rr = 0;
    if (!m_host.DnavHasMeas() || room == 0)
    {
        return 0;
    }
    // One more than is kept when one may be skipped: the next in rank takes its place.
    const u32 take = std::min(kMaxPr + (skip != 0 ? 1 : 0), room);
    *pr = m_host.DnavPackFullPrs(list, take);
    for (u32 i = 0; i < *pr; ++i)
    {
        if (list[i].svId == skip)
        {
            for (u32 j = i + 1; j < *pr; ++j)
            {
                list[j - 1] = list[j];
            }
            --*pr;
            break;
        }
    }
    *pr = std::min(*pr, std::min(kMaxPr, room));
    if (*pr == 0)
    {
        // Nothing to fix the clock with: the pseudoranges were counted, but none is full.
        return 0;
    }
    if (*pr < kMaxPr)
    {
        const u32 k = std::min(DNavRrRoom(*pr), room - *pr);
        *rr = m_host.DnavPackRangeRates(list + *pr, k);
    }
    return *pr + *rr;
}

void VnPeDopplerNav::DNavAddAltMeas(SkfMeas* list, u32* count, bool useCity)
{
    VN_ASSERT(kModule, list != nullptr && count != nullptr && *count <= kMaxMeas);
    u32 i = 0;
    while (i < *count && !IsKind(list[i], SKF_MEAS_ALT))
    {
        ++i;
    }
    if (i == *count)
    {
        VN_ASSERT(kModule, *count < kMaxMeas);
        ++*count;
    }
    SkfMeas& a = list[i];
    a.Reset();
    a.value = 0.0;
    a.sigma = kAltSigma;
    a.kind = SKF_MEAS_ALT;
    a.use = 1;
    a.time = m_host.DnavEpochTime();
    VnPeCityAlt city;
    if (useCity && m_host.DnavCityAltitude(m_stDnav.lla[0], m_stDnav.lla[1], kCityRangeM, &city))
    {
        a.value = city.altitude;
        a.sigma = city.sigma;
    }
}

bool VnPeDopplerNav::Run(const VnPeMeasCounts& counts)
{
    if (WantsNewDnav(counts) && !RunDnavStages(counts))
    {
        DNavInit();
        return false;
    }
    return m_stDnav.uncertainty <= kMaxHandOverUnc;
}

bool VnPeDopplerNav::WantsNewDnav(const VnPeMeasCounts& counts) const
{
    const VnPeDnav& d = m_stDnav;
    if (m_host.DnavEpochTime() - d.startTime < kRestartMs)
    {
        return false;
    }
    const u32 p = std::min(counts.pr, kMaxPr);
    const u32 r = p < kMaxPr ? std::min(counts.rr, DNavRrRoom(p)) : 0;
    const bool same = d.prUsed == p && d.rrUsed == r;
    return !(d.resultTime != 0 && m_host.DnavEpochTime() - d.resultTime < kResultAgeMs && same);
}

bool VnPeDopplerNav::RunDnavStages(const VnPeMeasCounts& counts)
{
    u32 goodBits = 0;
    u32 usable = 0;
    m_host.DnavStartFirstUpdate(&goodBits, &usable);
    if (goodBits < kMinGoodBits && usable < kMinUsable && counts.pr >= kMinPrForBits)
    {
        VNPE_LOG(kSkfWarn, "<SKFNAV>WARNING! posManagerDN numFpr=%d numGoodBits=%d\n",
                 static_cast<int>(counts.pr), static_cast<int>(goodBits));
        return false;
    }
    u16 ids[kMaxMeas];
    u32 p = 0;
    const u32 outcome = DNavSolve(0, ids, &p);
    if (outcome == VNPE_CONSIST_OK || outcome == VNPE_CONSIST_UNTESTABLE)
    {
        return true;
    }
    if (outcome != VNPE_CONSIST_NONE)
    {
        return false;
    }
    // Five pseudoranges leave none out and keep a test: solve again without each in turn, the
    // next in rank in its place, and take the first consistent set.
    for (u32 i = 0; i < p; ++i)
    {
        u16 retry[kMaxMeas];
        u32 q = 0;
        if (DNavSolve(ids[i], retry, &q) == VNPE_CONSIST_OK)
        {
            VnSet out;
            out.Add(ids[i]);
            VNPE_LOG(kSkfWarn, "<SKFNAV> Doppler nav consistent without SvId %d.\n",
                     static_cast<int>(ids[i]));
            m_host.DnavExclude(out);
            return true;
        }
    }
    return false;
}

u32 VnPeDopplerNav::DNavSolve(u16 skip, u16* prIds, u32* prCount)
{
    SkfMeas list[kMaxMeas];
    u32 p = 0;
    u32 r = 0;
    u32 n = DNavPack(list, kMaxMeas, &p, &r, skip);
    VNPE_LOG(kSkfDebug, "<SKFNAV> Calling DNav with %d Fpr and %d RR\n", static_cast<int>(p),
             static_cast<int>(r));
    *prCount = p;
    for (u32 i = 0; i < p; ++i)
    {
        prIds[i] = list[i].svId;
    }
    DNavInit();
    if (n == 0 || !DNav(list, n, kStage1))
    {
        return kDnavFailed;
    }
    if (p < kFullPr)
    {
        DNavAddAltMeas(list, &n, false);
    }
    if (!DNav(list, n, kStage2))
    {
        return kDnavFailed;
    }
    if (p < kFullPr)
    {
        DNavAddAltMeas(list, &n, true);
    }
    return DNav(list, n, kStage3) ? DNavConsistent(list, n) : kDnavFailed;
}

u32 VnPeDopplerNav::DNavConsistent(SkfMeas* list, u32 n)
{
    SkfRows rows;
    if (!m_host.DnavRows(m_stDnav.x, list, n, &rows))
    {
        return kDnavFailed;
    }
    // Position and clock bias: the first four columns of the Doppler-navigation rows.
    VnPeConsistRows pr;
    pr.count = 0;
    pr.cols = kConsistCols;
    for (u32 i = 0; i < n; ++i)
    {
        if (!IsKind(list[i], SKF_MEAS_PR))
        {
            continue;
        }
        f64 h[kConsistCols];
        for (u16 j = 0; j < kConsistCols; ++j)
        {
            h[j] = rows.H.Get(static_cast<u16>(i + 1), static_cast<u16>(j + 1));
        }
        pr.Add(h, rows.Z.v[i] - rows.Zhat.v[i], std::sqrt(rows.R.v[i]), list[i].svId);
    }
    const VnPeConsistResult c = VnPeCheckConsistency(pr, kMaxLeftOut);
    if (c.outcome == VNPE_CONSIST_OK || c.outcome == VNPE_CONSIST_UNTESTABLE)
    {
        return c.outcome;
    }
    VNPE_LOG(kSkfWarn,
             "<SKFNAV> Doppler nav inconsistent (statistic %.1f), left out: ", c.statistic);
    c.leftOut.Print(kSkfWarn);
    VNPE_LOG(kSkfWarn, "\n");
    m_host.DnavExclude(c.leftOut);
    return c.outcome;
}
