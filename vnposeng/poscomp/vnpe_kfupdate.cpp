// The iterated sequential measurement update and the checks that run inside it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kfupdatestep.h"
#include "vnposeng/settings/vnpe_settings.h"

// Module name handed to VN_ASSERT in SequentialSKF.
static const char kModule[] = "vnpe_kfupdate";

namespace
{

// Length of the state vector: the columns of H's first row that ScalarUpdate reads, and the rows
// of the gain and PH^T columns it stores.
const u16 kStates = 8;
// The convergence bounds as the log tells them: position step m, velocity step m/s.
const f64 kConvergedDxy = 100.0;
const f64 kConvergedDv = 10.0;
// Satellite ids from 33 to 51 get a residual log line in PassMeasurement; kLastSbas is also the
// top id whose whole milliseconds ResolvePrMs writes back to the measurement table.
const u16 kFirstSbas = 33;
const u16 kLastSbas = 51;

// Doppler residual check: runs with at least 5 range rates while the track speed variance is
// at most 2.25 (m/s)^2; residuals in 0.1 m/s; the limit is 4 x the fourth smallest, at least
// 20 (multipath) or 30.
const u32 kDopCheckMin = 5;
const f64 kDopCheckSpeedVar = 2.25;
const u32 kDopLimitFactor = 4;
const u32 kDopLimitMultipath = 20;
const u32 kDopLimit = 30;
// Equals kStatusRr | kStatusRrStrong, the same pair ClearMeasFlags clears for a range rate when
// alsoSecond is set.
const u32 kMsmtRrBits = 0x18; // range rate usable and strong

// Measurement-table status bits.
const u32 kStatusPr = 0x1;
const u32 kStatusPr2 = 0x2;
const u32 kStatusRr = 0x8;
const u32 kStatusRrStrong = 0x10;

// One range rate that reached the Doppler check; index points back into the list so the
// measurement can still be disabled after the records are sorted.
struct DopRecord
{
    u32 resid; // 0.1 m/s, rounded down, plus 1
    u16 svId;
    u32 index;
};

// Strict less-than on the scaled residual, so std::sort puts the smallest first; equal residuals
// keep no set order.
bool ByResidual(const DopRecord& a, const DopRecord& b)
{
    return a.resid < b.resid;
}

} // namespace

// Snapshot taken right after the time update; RestorePrediction puts it back when an update fails,
// and P0 is also the covariance every pass after the first starts again from.
void VnPeKf::SaveForRestore()
{
    VnPeSkf& s = m_stSKF;
    s.P0 = s.P;
    m_savedX = s.x;
    m_savedBias = s.biasBase;
    std::memcpy(m_savedLla, s.lla, sizeof(m_savedLla));
    m_savedDts = s.dtsBaseMs;
}

// Puts the state, its linearisation base and the covariance back to the saved prediction;
// FinishUpdate calls it when passes did not converge or a measurement model failed.
void VnPeKf::RestorePrediction()
{
    VnPeSkf& s = m_stSKF;
    s.x = m_savedX;
    s.biasBase = m_savedBias;
    std::memcpy(s.lla, m_savedLla, sizeof(s.lla));
    s.dtsBaseMs = m_savedDts;
    s.P = s.P0;
}

// Applies one measurement: copies row 1 of H (At is 1-based), gets S from P, h and R.v[0], then
// lets VnPeSeqStep update x and P; the gain and PH^T are stored in s.K and s.PHt as 8x1 columns.
void VnPeKf::ScalarUpdate(f64 innovation)
{
    VnPeSkf& s = m_stSKF;
    f64 h[kStates];
    for (u16 j = 0; j < kStates; ++j)
    {
        h[j] = *s.H.At(1, j + 1);
    }
    f64 pht[kStates];
    f64 k[kStates];
    const f64 S = VnPeSeqStep::InnovationVariance(s.P, h, s.R.v[0], pht);
    VnPeSeqStep::ScalarUpdate(pht, S, innovation, &s.x, &s.P, k);
    s.K.SetSizeZero(kStates, 1);
    s.PHt.SetSizeZero(kStates, 1);
    for (u16 i = 0; i < kStates; ++i)
    {
        *s.K.At(i + 1, 1) = k[i];
        *s.PHt.At(i + 1, 1) = pht[i];
    }
}

// Copies position, bias and time-offset bases out, lets VnPeSeqStep::Recentre adjust them together
// with x, then writes them back into the filter.
void VnPeKf::Recentre()
{
    VnPeSkf& s = m_stSKF;
    VnPeSeqStep::Base base;
    std::memcpy(base.lla, s.lla, sizeof(base.lla));
    base.biasBase = s.biasBase;
    base.dtsBaseMs = s.dtsBaseMs;
    VnPeSeqStep::Recentre(&s.x, &base);
    std::memcpy(s.lla, base.lla, sizeof(s.lla));
    s.biasBase = base.biasBase;
    s.dtsBaseMs = base.dtsBaseMs;
}

// One pass over the whole list. The state carries on from the previous pass while the covariance
// restarts from P0, so each pass relinearises about a better estimate; the squared position and
// velocity steps go into m_lastDxy2 and m_lastDv2 for the convergence test and the failure log.
bool VnPeKf::RunPass(SkfMeas* list, u32 count, bool firstPass, u32* lastSv, bool* modelFailed)
{
    VnPeSkf& s = m_stSKF;
    const VnPeVec8 before = s.x;
    if (!firstPass)
    {
        s.P = s.P0;
    }
    u32 prUsed = 0;
    u32 rrUsed = 0;
    m_stFix.hdopRows.count = 0; // the last pass's geometry is the update's
    for (u32 i = 0; i < count; ++i)
    {
        if (!PassMeasurement(list, i, firstPass, &prUsed, &rrUsed, lastSv))
        {
            *modelFailed = true;
            return false;
        }
    }
    VnPeSeqStep::PassSteps(before, s.x, &m_lastDxy2, &m_lastDv2);
    Recentre();
    return VnPeSeqStep::PassConverged(m_lastDxy2, m_lastDv2);
}

// Returns false only when the measurement model fails; kinds beyond SKF_MEAS_ALT, unused entries
// and skipped models return true without touching the state.
bool VnPeKf::PassMeasurement(SkfMeas* list, u32 index, bool firstPass, u32* prUsed, u32* rrUsed,
                             u32* lastSv)
{
    VnPeSkf& s = m_stSKF;
    SkfMeas& m = list[index];
    if (m.kind > SKF_MEAS_ALT || !m.use)
    {
        return true;
    }
    SkfZrhOptions options = {};
    options.hMode = SkfZrhOptions::kHSkf;
    // A prIntMs of -1 marks unknown whole milliseconds, so resolution is requested for that
    // pseudorange.
    options.resolveMs = m.prIntMs == -1 ? 1 : 0;
    options.dSigma = m_dSigma;
    f64 elevation = 0.0;
    *lastSv = m.svId;
    const u32 result =
        ComputeZRH(s.x, list, 1, index, options, s.H, s.R, s.Z, s.Zhat, nullptr, &elevation);
    if (result == SKF_MODEL_FAIL)
    {
        ClearMeasFlags(m, true);
        return false;
    }
    if (result == SKF_MODEL_SKIP)
    {
        ClearMeasFlags(m, true);
        return true;
    }
    if (m.kind == SKF_MEAS_PR || m.kind == SKF_MEAS_RR)
    {
        SetMsmtElevation(m.svId, static_cast<i32>(elevation));
    }
    const f64 v = s.Z.v[0] - s.Zhat.v[0];
    if (m.svId >= kFirstSbas && m.svId <= kLastSbas)
    {
        VNPE_LOG(kSkfDebug, "WAASMEAS USED %d: PrIntMs=%ld, Res:%f\n", m.svId,
                 static_cast<long>(m.prIntMs), v);
    }
    // Both checks receive m by pointer and run before the use test below, which reads m.use again
    // after them.
    m_qa.TintypeCheck(QaInputs(), v, &m, *prUsed);
    // The second check runs only on the first pass, only with the settings flag set and never for
    // satellite id 0.
    if (firstPass && m_links.settings && m_links.settings->m_flagA && m.svId != 0)
    {
        m_qa.XeoQaCheck(QaInputs(), v, &m);
    }
    if (!m.use || !VnPeSeqStep::TakesKind(m.kind, prUsed, rrUsed))
    {
        return true;
    }
    MarkMeasUsed(m);
    if (m.kind == SKF_MEAS_PR)
    {
        RecordHdopRow(s.H);
    }
    ScalarUpdate(v);
    // The time measurement's sigma goes into options.dSigma of every later measurement, both later
    // in this pass and in later passes.
    if (m.kind == SKF_MEAS_TIME)
    {
        m_dSigma = m.sigma;
    }
    return true;
}

// Order matters: flags are cleared and pseudorange satellites counted, the time update runs, then
// the snapshot, the first-update preparation, pass limits from P(0,0) + P(2,2) and fixCount, the
// optional Doppler check, the passes and the finish.
void VnPeKf::SequentialSKF(SkfMeas* list, u32 count)
{
    // Requires a non-null list with at least one measurement.
    VN_ASSERT(kModule, list != nullptr && count >= 1);
    VnPeSkf& s = m_stSKF;
    s.updateOk = 0;
    s.xeoSvs.Clear();
    s.largeResid.Clear();
    VnSet excluded;
    m_qa.GetExcludedSvs(&excluded, m_ulEpochTime);
    s.prSvCount = static_cast<u8>(VnPeSeqStep::PrSatellites(list, count, excluded).Count());

    // The snapshot falls after the time update and before PrepareFirstUpdate, so a failed update
    // returns to the prediction and also undoes the bias taken from full pseudoranges.
    SkfTimeUpdate();
    SaveForRestore();
    if (s.firstUpdate)
    {
        PrepareFirstUpdate(list, count);
    }

    u32 minPasses = 0;
    u32 maxPasses = 0;
    VnPeSeqStep::PassLimits(P(0, 0) + P(2, 2), s.fixCount, &minPasses, &maxPasses);
    if (!s.dopCheckBypass)
    {
        CheckDopResid(list, count);
    }

    bool converged = false;
    bool modelFailed = false;
    u32 lastSv = 0;
    m_lastDxy2 = 0.0;
    m_lastDv2 = 0.0;
    // A model failure stops the passes at once; otherwise RunsPass decides from the pass count,
    // its limits and the last convergence result.
    for (u32 pass = 0; VnPeSeqStep::RunsPass(pass, minPasses, maxPasses, converged); ++pass)
    {
        converged = RunPass(list, count, pass == 0, &lastSv, &modelFailed);
        if (modelFailed)
        {
            break;
        }
    }
    if (m_links.waas)
    {
        m_links.waas->SetIonoRefresh(1);
    }
    FinishUpdate(converged, modelFailed, lastSv);
}

// updateOk is set only when the passes converged without a model failure; every other outcome is
// logged and rolled back to the prediction.
void VnPeKf::FinishUpdate(bool converged, bool modelFailed, u32 lastSv)
{
    if (converged && !modelFailed)
    {
        m_stSKF.updateOk = 1;
        return;
    }
    if (!converged && !modelFailed)
    {
        LogNoConvergence();
    }
    if (modelFailed)
    {
        VNPE_LOG(kSkfErr, "<SKFNAV> SequentialSKF COmputeZRH failure, svId %d, dts=%5.3fs\n",
                 static_cast<int>(lastSv), m_stSKF.dtsBaseMs * 0.001);
    }
    RestorePrediction();
}

void VnPeKf::PrepareFirstUpdate(SkfMeas* list, u32 count)
{
    TakeBiasFromFullPrs(list, count);
    // Fix the whole milliseconds from the initial position before any pseudorange is used.
    SkfZrhOptions options = {};
    options.resolveMs = 1;
    options.predictedOnly = 1;
    options.align20 = m_stSKF.align20;
    options.hMode = SkfZrhOptions::kHSkf;
    VnPeMatrix12x8 H;
    VnPeVec8 R, Z, Zhat;
    // The H, R, Z and Zhat filled here are locals and are discarded.
    ComputeZRH(m_stSKF.x, list, count, 0, options, H, R, Z, Zhat, nullptr, nullptr);
    m_qa.CheckFirstUpdateRanges(QaInputs(), list, count);
}

void VnPeKf::LogNoConvergence()
{
    const VnPeSkf& s = m_stSKF;
    VNPE_LOG(kSkfErr, "<SKFNAV> SKF didnot converge to dxy");
    VNPE_LOG(kSkfErr, "<%2.0f, dv<%1.0f.Final dxy=%3.0fm, dv=%3.1fm/s ", kConvergedDxy,
             kConvergedDv, std::sqrt(m_lastDxy2), std::sqrt(m_lastDv2));
    VNPE_LOG(kSkfErr, "lla=[%9.5f %10.5f %ld] dts=%5.3fs\n", s.lla[0], s.lla[1],
             static_cast<long>(VnRoundToI32(s.lla[2])), s.dtsBaseMs * 0.001);
    VNPE_LOG(kSkfErr, "<SKFNAV> dSigma:%f\n", m_dSigma);
}

// Checks each usable range rate against the track filter's last velocity and drift, packed as a
// 4-state vector, and disables outliers. Example residuals 0.25, 0.5, 0.75, 1.5 and 8 m/s become
// 3, 6, 8, 16 and 81; the fourth smallest gives a limit of 64, above the floor of 30, so only the
// 81 is dropped.
void VnPeKf::CheckDopResid(SkfMeas* list, u32 count)
{
    VnPeSkf& s = m_stSKF;
    u32 both = 0;
    for (u32 i = 0; i < count; ++i)
    {
        if (list[i].kind == SKF_MEAS_RR && list[i].use && list[i].use2)
        {
            ++both;
        }
    }
    if (s.rt.speedVar > kDopCheckSpeedVar || both < kDopCheckMin || !s.updateTimeValid ||
        s.fixCount == 0)
    {
        return;
    }

    VnPeVec8 vel;
    vel.Zero(4);
    vel.v[0] = m_track.m_stDopVel.vel[0];
    vel.v[1] = m_track.m_stDopVel.vel[1];
    vel.v[2] = m_track.m_stDopVel.vel[2];
    vel.v[3] = m_track.m_stDopVel.drift;
    DopRecord records[SkfElevList::kRoom];
    u32 n = 0;
    // Collection stops at the record table's room, or at the first model failure.
    for (u32 i = 0; i < count && n < SkfElevList::kRoom; ++i)
    {
        const SkfMeas& m = list[i];
        if (m.kind != SKF_MEAS_RR || !m.use || !m.use2)
        {
            continue;
        }
        SkfZrhOptions options = {};
        options.hMode = SkfZrhOptions::kHVel;
        VnPeMatrix12x8 H;
        VnPeVec8 R, Z, Zhat;
        const u32 result = ComputeZRH(vel, list, 1, i, options, H, R, Z, Zhat, nullptr, nullptr);
        if (result == SKF_MODEL_FAIL)
        {
            break;
        }
        if (result == SKF_MODEL_SKIP)
        {
            continue;
        }
        const f64 v = std::fabs(Z.v[0] - Zhat.v[0]) * 10.0;
        // The clamp keeps the value inside u32 before the cast; the added 1 keeps every stored
        // residual at least 1.
        records[n].resid = (v < 4.0e9 ? static_cast<u32>(v) : 4000000000u) + 1;
        records[n].svId = m.svId;
        records[n].index = i;
        ++n;
    }
    // At least five records guarantee that records[3] exists.
    if (n < kDopCheckMin)
    {
        return;
    }
    std::sort(records, records + n, ByResidual);
    u32 limit = kDopLimitFactor * records[3].resid;
    const u32 least = s.multipath ? kDopLimitMultipath : kDopLimit;
    if (limit < least)
    {
        limit = least;
    }
    for (u32 r = 0; r < n; ++r)
    {
        if (records[r].resid <= limit)
        {
            continue;
        }
        // Both use flags and the table's range-rate status bits are cleared, so neither this
        // update nor the measurement table treats the range rate as usable.
        SkfMeas& m = list[records[r].index];
        m.use = 0;
        m.use2 = 0;
        ClearMsmtStatus(m.svId, kMsmtRrBits);
        VNPE_LOG(kSkfDebug, "<SKFNAV>SvId(%d) Bad Dop resid:%ld time:%ldms lim:%ld\n", m.svId,
                 static_cast<long>(records[r].resid), static_cast<long>(m.time),
                 static_cast<long>(limit));
    }
}

// The first update resolves whole milliseconds from the initial position and the clock bias.
// Full and bit-aligned pseudoranges carry the receiver time's own error (whole milliseconds
// when the time came from the time of week and a nominal travel time): their median offset from
// the predicted ranges becomes the bias first, or ranges resolved from the position alone would
// sit those milliseconds (thousands of kilometres) away from the bit-aligned ones.
void VnPeKf::TakeBiasFromFullPrs(SkfMeas* list, u32 count)
{
    // Predicted ranges only; Zhat row i is compared with list entry i for pseudoranges.
    SkfZrhOptions options = {};
    options.predictedOnly = 1;
    options.hMode = SkfZrhOptions::kHSkf;
    VnPeMatrix12x8 H;
    VnPeVec8 R, Z, Zhat;
    if (ComputeZRH(m_stSKF.x, list, count, 0, options, H, R, Z, Zhat, nullptr, nullptr) !=
        SKF_MODEL_OK)
    {
        return;
    }
    f64 offsets[VnPeVec8::kRoom];
    u32 n = 0;
    for (u32 i = 0; i < Zhat.len && i < count && n < VnPeVec8::kRoom; ++i)
    {
        const SkfMeas& m = list[i];
        if (m.kind != SKF_MEAS_PR)
        {
            continue;
        }
        i32 whole = m.prIntMs;
        if (whole < 0 && m_stSKF.align20 && m.bitEdgeMs >= 0)
        {
            // The bit edge fixes the milliseconds within the 20-ms bit; the prediction the bit.
            const f64 predicted = (Zhat.v[i] - m.value) / VNPE_M_PER_MS;
            // Example: predicted 67.3 ms with bit edge 7 gives (67.3 - 7) / 20 = 3.015, which
            // rounds to 3, so whole = 7 + 60 = 67.
            whole = m.bitEdgeMs + 20 * VnRoundToI32((predicted - m.bitEdgeMs) / 20.0);
        }
        if (whole >= 0)
        {
            offsets[n++] = m.value + whole * VNPE_M_PER_MS - Zhat.v[i];
        }
    }
    if (n == 0)
    {
        return;
    }
    std::sort(offsets, offsets + n);
    // (n - 1) / 2 picks the lower middle value; with four offsets that is index 1.
    m_stSKF.biasBase += offsets[(n - 1) / 2];
    VNPE_LOG(kSkfDebug, "<SKFNAV> Bias from %u full or bit-aligned pseudoranges: %.3fms\n",
             static_cast<unsigned>(n), m_stSKF.biasBase / VNPE_M_PER_MS);
}

// Sets a pseudorange's whole milliseconds. The first pseudorange in the list is the reference;
// others are resolved from their predicted range difference to it plus its own prIntMs, so all
// share one millisecond frame; row is 1-based.
void VnPeKf::ResolvePrMs(SkfMeas* list, u32 count, u32 index, u32 row, const SkfZrhOptions& options,
                         const VnPeVec8& zHat)
{
    SkfMeas& m = list[index];
    if (m.kind != SKF_MEAS_PR)
    {
        return;
    }
    u32 ref = index;
    if (count > 1)
    {
        for (u32 i = 0; i < count; ++i)
        {
            if (list[i].kind == SKF_MEAS_PR)
            {
                ref = i;
                break;
            }
        }
    }
    f64 n = 0.0;
    // With no other reference, or a single predicted row, the milliseconds come from this
    // measurement's own prediction alone.
    if (ref == index || zHat.len == 1)
    {
        n = (zHat.v[row - 1] - m.value) / VNPE_M_PER_MS;
    }
    else
    {
        // Rows follow the list order, so the reference's row is its index + 1.
        const SkfMeas& r = list[ref];
        n = (zHat.v[row - 1] - zHat.v[ref] + r.value - m.value) / VNPE_M_PER_MS + r.prIntMs;
    }
    i32 whole = VnRoundToI32(n);
    // Bit alignment overrides the plain rounding with the whole millisecond nearest n that lies on
    // the bit edge modulo 20.
    if (options.align20 && m.bitEdgeMs >= 0)
    {
        whole = m.bitEdgeMs + 20 * VnRoundToI32((n - m.bitEdgeMs) / 20.0);
    }
    m.prIntMs = whole;
    if (m.svId >= 1 && m.svId <= kLastSbas)
    {
        SetMsmtWholeMs(m.svId, whole);
    }
}

// For a pseudorange or range rate, alsoSecond clears the second status bit too; a time measurement
// clears timeKnown and an altitude one the altitude-present flag.
void VnPeKf::ClearMeasFlags(const SkfMeas& meas, bool alsoSecond)
{
    switch (meas.kind)
    {
    case SKF_MEAS_PR:
        ClearMsmtStatus(meas.svId, alsoSecond ? kStatusPr | kStatusPr2 : kStatusPr);
        break;
    case SKF_MEAS_RR:
        ClearMsmtStatus(meas.svId, alsoSecond ? kStatusRr | kStatusRrStrong : kStatusRr);
        break;
    case SKF_MEAS_TIME:
        m_stSKF.timeKnown = 0;
        break;
    case SKF_MEAS_ALT:
        m_ucAltMeasPresent = 0;
        break;
    default:
        break;
    }
}
