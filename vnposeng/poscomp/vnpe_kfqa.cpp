// The integrity QA of a solution: whether it can be trusted, what a failure throws back, and
// the error estimates reported with it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/poscomp/vnpe_kfqa.h"
#include "vnposeng/poscomp/vnpe_kfconsist.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_navsoln.h"
#include "vnposeng/poscomp/vnpe_skfmeas.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{

// A residual this large (m) fails the QA.
const f64 kQaMaxResid = 500.0;
// Altitudes a fix may have, m.
const f64 kQaMinAlt = -999.0;
const f64 kQaMaxAlt = 18287.0;
// Below this many records the solution is judged by its distance from the initial position.
const i32 kQaFewRecords = 5;
// Initialisation sources.
const u32 kSrcRecent = 1;
const u32 kSrcStored = 3;
const u32 kSrcDnav = 4;
// Distance from the initial position, km, by the pseudoranges packed this epoch; the time
// offset's limit, ms.
const u32 kDistFewPr = 4;
const f64 kDistLimitFewKm = 50.0;
const f64 kDistLimitKm = 100.0;
const i32 kMaxDtsMs = 60000;
// Doppler single differences: at most this many range rates, a limit in m/s.
const u32 kDopRoom = 8;
const f64 kMaxDopSd = 20.0;
// A failed check widens the horizontal variance, m^2.
const f64 kFailPosVar = 500000.0;
// Doppler navigation is tried after this many failures or RAIM alarms.
const u16 kFailuresForDnav = 5;
const u16 kAlarmsForDnav = 10;
const u32 kRaimAlarm = 1;

// Error estimates: the time is uncertain while its variance exceeds kTimeUncVar (s^2).
const f64 kTimeUncVar = 1e-6;
const u32 kPosUnknowns = 4;
const f64 kTimeUncErr = 10.0;
const f64 kSmallErr = 30.0;
const f64 kHoldScale = 6.0;
// Hold terms, m: the floors by redundancy and time, the steps a term is rounded up to, and the
// value above the last step.
const f64 kHoldSteps[] = {50.0, 150.0, 400.0};
const f64 kHoldNone = 10000.0;

// The consistency check leaves out at most two satellites, for this long (ms: ten 30-s epochs)
// before they are tried again.
const u32 kMaxLeftOut = 2;
const u32 kExcludeMs = 300000;
// The filter's states that a pseudorange row's unknowns are: north, east, down and clock bias.
// (A time offset within its 12-ms bound moves a range by at most about 10 m: it is no unknown of
// the test, or a first fix would need six satellites.)
const u16 kConsistStates[] = {0, 2, 6, 4};
const u16 kConsistCols = sizeof(kConsistStates) / sizeof(kConsistStates[0]);
// Before the first update the time offset is the initial one: while it is uncertain it is an
// unknown of the test (its 12 ms move a range by up to about 10 m, more than a range's noise).
const u16 kFirstStates[] = {0, 2, 6, 4, 7};
const u16 kFirstCols = sizeof(kFirstStates) / sizeof(kFirstStates[0]);
const u16 kFilterStates = 8;
// A first fix's down one-sigma at most this (m): satellites all low in the sky leave the height
// to the clock bias, and such a fix, hundreds of metres off, would be reported valid on its
// horizontal estimate alone.
const f64 kFirstFixDownSigmaM = 50.0;

void LogIds(const VnPeKfQa& q)
{
    for (i8 i = 0; i < q.recordCount; ++i)
    {
        VNPE_LOG(kSkfDebug, "%02d ", static_cast<int>(q.records[i].svId));
    }
}

} // namespace

VnPeIntegrity::VnPeIntegrity(VnPeQaHost& host) : m_host(host), m_xeo(nullptr)
{
    std::memset(static_cast<void*>(&m_stQa), 0, sizeof(m_stQa));
}

u32 VnPeIntegrity::intQAAnalysis(const VnPeQaInputs& in)
{
    const VnPeKfQa& q = m_stQa;
    if (q.recordCount > 0)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA w/ prns: ");
        LogIds(q);
        VNPE_LOG(kSkfDebug, "\n");
    }
    bool ok = QaBasicsOk(in);
    if (in.initSource == kSrcDnav && !in.align20 && q.recordCount < kQaFewRecords)
    {
        ok = false;
    }
    // A first fix stands only on pseudoranges that agree with each other. Four without the
    // redundancy to show it are a fix all the same (a sky of four or five satellites would
    // otherwise never give one), judged as few records are: by the distance from the initial
    // position and the range rates; three and the altitude are not.
    const bool untestableFix = q.consistOutcome == VNPE_CONSIST_UNTESTABLE &&
                               q.recordCount >= static_cast<i8>(kPosUnknowns);
    if (q.consistOutcome != VNPE_CONSIST_OK && !untestableFix)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed (no consistent set of pseudoranges).\n");
        ok = false;
    }
    if (ok && in.downVar > kFirstFixDownSigmaM * kFirstFixDownSigmaM)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed (height open: down sigma %.0fm).\n",
                 std::sqrt(in.downVar));
        ok = false;
    }
    u32 result = 0;
    if (!ok)
    {
        result = 0;
    }
    else if (q.recordCount < kQaFewRecords)
    {
        result = in.initSource == kSrcRecent || in.initSource == kSrcStored
                     ? (CheckDistFromInit(in) ? 1 : 0)
                     : 1;
    }
    else
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA w/ resid, %d prns\n", static_cast<int>(q.recordCount));
        result = 1;
        if (q.raimMax >= kQaMaxResid)
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed ( > 2 d.o.f and |resid|=%3.0fkm)!\n",
                     q.raimMax / 1000.0);
            result = 0;
        }
    }
    if (in.initSource != kSrcRecent)
    {
        m_stQa.dopCheckArmed = 1;
    }
    if (result == 1 && q.recordCount <= kQaFewRecords && q.dopCheckArmed)
    {
        result = DopResidChk() ? 1 : 0;
        if (result == 1 && !RecordsAboveHorizon())
        {
            result = 0;
        }
    }
    return result;
}

bool VnPeIntegrity::QaBasicsOk(const VnPeQaInputs& in)
{
    bool ok = true;
    if (!in.updateOk)
    {
        ok = false;
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed (KF not converge)!\n");
    }
    if (m_stQa.raimMax >= kQaMaxResid)
    {
        ok = false;
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed (|resid| = %ekm).\n", m_stQa.raimMax / 1000.0);
    }
    if (in.lla[2] < kQaMinAlt || in.lla[2] > kQaMaxAlt)
    {
        ok = false;
        VNPE_LOG(kSkfErr, "<SKFNAV> Int QA failed (alt out of rng ");
        VNPE_LOG(kSkfErr, "(-1km,18.3km), KF lla=[%10.5f, %11.5f, %3.1fkm])\n", in.lla[0],
                 in.lla[1], in.lla[2] / 1000.0);
    }
    return ok;
}

bool VnPeIntegrity::RecordsAboveHorizon()
{
    const VnPeKfQa& q = m_stQa;
    VnSet notFound;
    bool ok = true;
    for (i8 i = 0; i < q.recordCount; ++i)
    {
        const u16 id = q.records[i].svId;
        i32 elevation = 0;
        if (!m_host.QaUsablePr(id, &elevation))
        {
            notFound.Add(id);
            continue;
        }
        if (ok && elevation < 0)
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed (sat elevation < 0.)\n");
            ok = false;
        }
    }
    if (notFound.IsNonEmpty())
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> Err: pr not found in meas @intQAAnalysis:\n");
        notFound.Print(kSkfErr);
    }
    return ok;
}

bool VnPeIntegrity::CheckDistFromInit(const VnPeQaInputs& in)
{
    const f64 d = HorizDist(in.lla, in.initLla) / 1000.0;
    const f64 limit = in.prPacked < kDistFewPr ? kDistLimitFewKm : kDistLimitKm;
    VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA Distance from init pos=%3.0fm. dts=%5.3fs\n", d * 1000.0,
             in.dtsBaseMs * 0.001);
    if (d > limit)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed (pos>%3.0fkm from init val)\n", limit);
        return false;
    }
    if (!in.dtsCheckBypass && (in.dtsBaseMs > kMaxDtsMs || in.dtsBaseMs < -kMaxDtsMs))
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA failed (|dts|>60s)\n");
        return false;
    }
    return true;
}

bool VnPeIntegrity::DopResidChk()
{
    SkfMeas list[kDopRoom];
    const u32 n = m_host.QaPackRangeRates(list, kDopRoom);
    if (n < 2)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> Int QA failed (not enough dop meas in DopResidChk).\n");
        return false;
    }
    VnPeVec8 Z, Zhat;
    if (!m_host.QaRangeRates(list, n, &Z, &Zhat))
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> ComputeZRH fails @ DopResidChk.\n");
        return false;
    }
    bool ok = true;
    for (u32 i = 1; i < n; ++i)
    {
        const f64 d = (Zhat.v[i] - Zhat.v[0]) - (Z.v[i] - Z.v[0]);
        VNPE_LOG(kSkfDebug, "<SKFNAV> intQA sd dop resid %6.1fm/s, prns %2d-%2d, %d-%d\n", d,
                 static_cast<int>(list[i].svId), static_cast<int>(list[0].svId),
                 static_cast<int>(i), 0);
        if (std::fabs(d) > kMaxDopSd)
        {
            ok = false;
        }
    }
    if (!ok)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> intQA failed DopResidChk.\n");
    }
    return ok;
}

void VnPeIntegrity::intQA(const VnPeQaInputs& in, u32 passed, VnPeMatrix12x8* P)
{
    VnPeKfQa& q = m_stQa;
    if (passed)
    {
        m_host.QaJudged(true);
        q.qaFailures = 0;
        q.raimAlarms = 1;
        VNPE_LOG(kSkfDebug, "<SKFNAV> Int QA passed, prns: ");
        LogIds(q);
        VNPE_LOG(kSkfDebug, "\nlla: [%9.5f, %10.5f, %2.0f]\n", in.lla[0], in.lla[1], in.lla[2]);
    }
    else
    {
        m_host.QaJudged(false);
        Cov(P, 0, 0) += kFailPosVar;
        Cov(P, 2, 2) += kFailPosVar;
        ++q.qaFailures;
        q.raimState = kRaimAlarm;
        VNPE_LOG(kSkfErr, "<SKFNAV> Int QA failed!\n");
    }
    RequestDnavIfStuck(in, passed != 0);
    if ((q.strongDopplersOnly != 0) != (passed != 0))
    {
        ToggleStrongDopplersOnly();
    }
}

void VnPeIntegrity::RequestDnavIfStuck(const VnPeQaInputs& in, bool passed)
{
    VnPeKfQa& q = m_stQa;
    if (in.initSource == kSrcRecent && in.orbitCheck)
    {
        const bool failures = q.qaFailures >= kFailuresForDnav;
        const bool alarms = q.raimAlarms >= kAlarmsForDnav && !passed;
        if (failures || alarms)
        {
            if (failures)
            {
                VNPE_LOG(kSkfErr, "<SKFNAV> 5 consecutive intQA fail, rmv init pos\n");
            }
            else
            {
                VNPE_LOG(kSkfErr, "<SKFNAV> 10 consecutive RAIM alarms + ");
                VNPE_LOG(kSkfErr, "int QA fail, rmv init pos\n");
            }
            VNPE_LOG(kSkfDebug, "<SKFNAV> will try doppler nav.\n");
            m_host.QaRejectInitPos();
            q.dopCheckArmed = 1;
        }
    }
    if (in.initSource == kSrcStored && !passed)
    {
        m_host.QaRejectInitPos();
        VNPE_LOG(kSkfErr, "<SKFNAV> intQA fail w/ POS_NVRAM, will try doppler nav.\n");
    }
}

namespace
{
// A pseudorange row of the test: the filter's row's columns of the states that are its unknowns.
void AddTestRow(VnPeConsistRows* rows, const u16* states, const f64* row, f64 resid, f64 sigma,
                u16 id)
{
    f64 h[VnPeConsistRows::kCols];
    for (u16 j = 0; j < rows->cols; ++j)
    {
        h[j] = row[states[j]];
    }
    rows->Add(h, resid, sigma, id);
}
} // namespace

u32 VnPeIntegrity::CheckUpdateConsistency(u32 now)
{
    VnPeKfQa& q = m_stQa;
    VnPeConsistRows rows;
    rows.count = 0;
    rows.cols = kConsistCols;
    for (i8 i = 0; i < q.recordCount; ++i)
    {
        const VnPeQaRecord& r = q.records[i];
        if (r.resid != kQaNoResid)
        {
            AddTestRow(&rows, kConsistStates, r.row, r.resid, r.sigma, r.svId);
        }
    }
    const VnPeConsistResult c = VnPeCheckConsistency(rows, kMaxLeftOut);
    q.consistOutcome = c.outcome;
    if (c.outcome == VNPE_CONSIST_OK || c.outcome == VNPE_CONSIST_UNTESTABLE)
    {
        return c.outcome;
    }
    q.raimState = kRaimAlarm;
    if (c.outcome == VNPE_CONSIST_REPAIRED)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> Inconsistent pseudoranges, left out: ");
        c.leftOut.Print(kSkfErr);
        VNPE_LOG(kSkfErr, "\n");
        ExcludeInconsistent(c.leftOut, now);
        // The update took the faulty ranges in: the state starts again from the others.
        m_host.QaRestartPosition();
    }
    else
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> Inconsistent pseudoranges, no consistent set (%u left).\n",
                 static_cast<unsigned>(rows.count));
    }
    return c.outcome;
}

// The first update has nothing to hold its ranges against but the initial state. A full
// pseudorange whole milliseconds off (a bit edge found a millisecond off) would pull that update
// hundreds of kilometres, where the test after it finds no consistent set, epoch after epoch;
// at the initial position, kilometres off at most, the test still finds the one at fault.
void VnPeIntegrity::CheckFirstUpdateRanges(const VnPeQaInputs& in, SkfMeas* list, u32 count)
{
    VnPeConsistRows rows;
    rows.count = 0;
    rows.cols = in.timeVar > kTimeUncVar ? kFirstCols : kConsistCols;
    for (u32 i = 0; i < count; ++i)
    {
        const SkfMeas& m = list[i];
        f64 resid = 0.0;
        f64 row[kFilterStates];
        if (m.kind != SKF_MEAS_PR || !m.use || !m_host.QaPrResidualRow(m, false, &resid, row))
        {
            continue;
        }
        AddTestRow(&rows, kFirstStates, row, resid, ResidTestSigma(m), m.svId);
    }
    const VnPeConsistResult c = VnPeCheckConsistency(rows, kMaxLeftOut);
    if (c.outcome != VNPE_CONSIST_REPAIRED)
    {
        return; // a set that no leaving out repairs is the test after the update's to refuse
    }
    VNPE_LOG(kSkfErr, "<SKFNAV> First update's pseudoranges inconsistent, left out: ");
    c.leftOut.Print(kSkfErr);
    VNPE_LOG(kSkfErr, "\n");
    ExcludeInconsistent(c.leftOut, in.epochTime);
    for (u32 i = 0; i < count; ++i)
    {
        SkfMeas& m = list[i];
        if (m.kind == SKF_MEAS_PR && c.leftOut.IsMember(m.svId))
        {
            m.use = 0;
        }
    }
}

void VnPeIntegrity::ExcludeInconsistent(const VnSet& svs, u32 now)
{
    VnPeKfQa& q = m_stQa;
    IsExcludedInconsistent(0, now); // ends an old exclusion
    q.inconsistentSvs = q.inconsistentSvs.Or(svs);
    q.inconsistentTime = now;
}

bool VnPeIntegrity::IsExcludedInconsistent(u16 id, u32 now)
{
    VnPeKfQa& q = m_stQa;
    if (q.inconsistentSvs.IsEmpty())
    {
        return false;
    }
    if (now - q.inconsistentTime > kExcludeMs)
    {
        q.inconsistentSvs.Clear();
        return false;
    }
    return id == 0 || q.inconsistentSvs.IsMember(id);
}

void VnPeIntegrity::ToggleStrongDopplersOnly()
{
    m_stQa.strongDopplersOnly = m_stQa.strongDopplersOnly ? 0 : 1;
    VNPE_LOG(kSkfDebug, "<SKFNAV> bStrongDopplersOnly chged to %s!\n",
             m_stQa.strongDopplersOnly ? "true" : "false");
}

void VnPeIntegrity::SetSolutionSigmas(const VnPeQaInputs& in, VnPeNavSoln* rt)
{
    const f64 sigmaH = std::sqrt(in.northVar + in.eastVar);
    const bool timeUnc = in.timeVar > kTimeUncVar;
    u32 strong = 0;
    for (VnSetIter it(in.usedPr); !it.AtEnd(); it.Next())
    {
        strong += it.Index() < 52 && in.signal[it.Index()] > VNPE_STRONG_DBM ? 1 : 0;
    }
    const bool redundant =
        static_cast<i32>(strong) - static_cast<i32>(kPosUnknowns) - (timeUnc ? 1 : 0) > 1;
    const f64 ave = m_stQa.raimAve;
    f64 e = std::max(VNPE_ERR_PER_SIGMA * ave, VNPE_ERR_PER_SIGMA * sigmaH) +
            (timeUnc ? kTimeUncErr : 0.0);
    if (!redundant && timeUnc && e < kSmallErr)
    {
        e = e / 10.0 + kSmallErr;
    }
    f64 g = std::max(kHoldScale * ave, kHoldScale * sigmaH);
    if (redundant)
    {
        g = std::max(g, timeUnc ? kHoldSteps[1] : kHoldSteps[0]);
    }
    else
    {
        g = std::max(g, timeUnc ? kHoldSteps[2] : kHoldSteps[1]);
    }
    f64 rounded = kHoldNone;
    for (f64 step : kHoldSteps)
    {
        if (g <= step)
        {
            rounded = step;
            break;
        }
    }
    rt->estPosErr = e;
    rt->holdTerm = rounded;
}
