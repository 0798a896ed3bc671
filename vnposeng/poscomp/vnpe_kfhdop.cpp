// The geometric HDOP of the last update, from its pseudorange rows and an altitude row.
#include <cmath>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

namespace
{

// Not computable.
const f64 kNoHdop = 99.0;
// The geometry keeps this many satellites at most (dropping the least certain in time); the
// drop loop is bounded.
const u32 kMaxHdopSvs = 7;
const u32 kMaxDropRounds = 500;
const u32 kMinHdopSvs = 3;
// With the time known to this (us), the time-offset column is left out.
const u32 kFineTimeUncUs = 12000;
// The altitude row: sigma (m) without an altitude measurement, and the smallest sigma of one;
// the row's weight is kAltRowScale / sigma.
const f64 kNoAltSigma = 100.0;
const f64 kMinAltSigma = 10.0;
const f64 kAltRowScale = 10.0;
const u16 kDownCol = 3;

// The filter's states of each HDOP column: north, east, down, clock bias, time offset.
const u16 kStateOfCol[VnPeHdopRows::kCols] = {0, 2, 6, 4, 7};

} // namespace

void VnPeKf::RecordHdopRow(const VnPeMatrix12x8& H)
{
    VnPeHdopRows& rows = m_stFix.hdopRows;
    if (rows.count >= VnPeHdopRows::kRoom)
    {
        return;
    }
    for (u32 c = 0; c < VnPeHdopRows::kCols; ++c)
    {
        rows.row[rows.count][c] = H.Get(1, static_cast<u16>(kStateOfCol[c] + 1));
    }
    ++rows.count;
}

u32 VnPeKf::cmptHDop(f64* hdop, VnSet* used)
{
    *hdop = kNoHdop;
    used->Clear();
    if ((m_ulFlags & kFlagHasSolution) == 0 || !m_pMsmt)
    {
        return 0;
    }
    VnSet set;
    const VnSet& present = m_pMsmt->PresentSet();
    for (u32 id = 1; id < VnSet::kMaxIds; ++id)
    {
        if (present.IsMember(id) && m_pMsmt->GetEntry(id).Has(VnPeMsmtEntry::kPrPacked))
        {
            set.Add(id);
        }
    }
    for (u32 round = 0; round < kMaxDropRounds && set.Count() > kMaxHdopSvs; ++round)
    {
        u32 worst = 0;
        f64 worstUnc = -1.0;
        for (u32 id = 1; id < VnSet::kMaxIds; ++id)
        {
            const f64 unc = set.IsMember(id) ? m_pack.SvRxUnc(m_pMsmt->GetSvMeas(id)) : -1.0;
            if (unc > worstUnc)
            {
                worst = id;
                worstUnc = unc;
            }
        }
        set.Remove(worst);
    }
    const u32 n = set.Count();
    *used = set;
    if (n < kMinHdopSvs)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> cmptHDop numPr<3.\n");
        return n;
    }

    const u16 cols =
        m_stSKF.timeUncUs <= kFineTimeUncUs ? VnPeHdopRows::kCols - 1 : VnPeHdopRows::kCols;
    const u16 rows = static_cast<u16>(n + 1);
    VnPeMatrix12x8 G(rows, cols);
    const VnPeHdopRows& h = m_stFix.hdopRows;
    for (u16 i = 0; i < n && i < h.count; ++i)
    {
        for (u16 j = 0; j < cols; ++j)
        {
            *G.At(i + 1, j + 1) = h.row[i][j];
        }
    }
    const f64 altSigma =
        m_ucAltMeasPresent ? std::fmax(m_pack.m_stPrep.altMeas.sigma, kMinAltSigma) : kNoAltSigma;
    *G.At(rows, kDownCol) = kAltRowScale / altSigma;
    if (rows < cols)
    {
        VNPE_LOG(kSkfDebug, "<SKFNAV> cmptHDop numPr<numStates.\n");
        return n;
    }

    VnPeMatrix12x8 A;
    G.TransposeMul(A, G);
    f64 diag[2];
    for (u16 k = 1; k <= 2; ++k)
    {
        VnPeMatrix12x8 work = A;
        // Vectors are single rows here.
        VnPeMatrix12x8 e(1, cols);
        *e.At(1, k) = 1.0;
        VnPeMatrix12x8 x(1, cols);
        if (!cholsl(work, e, x))
        {
            VNPE_LOG(kSkfDebug, "<SKFNAV> cmptHDop cholsl fails.\n");
            return n;
        }
        diag[k - 1] = x.Get(1, k);
    }
    *hdop = std::fmin(std::sqrt(diag[0] + diag[1]), kNoHdop);
    return n;
}
