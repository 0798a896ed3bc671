// Two-dimensional bit synchronisation: a grid of 31 frequency rows x 20 bit phases summed in a
// work block of the chip configuration, and the edge decision on a peak that stands out in both.
#include <cfloat>
#include <cmath>

#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_bitsync.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kMeasLevel = LOG_DEV06 + LOG_DEBUG; // 87
// Scale 2^25 of the set-up command's signed frequency-step word (see Begin); kTwo31 is the full
// scale that ReportEdge normalises the summed correlation vector to.
const f64 kTwo25 = 33554432.0;
const f64 kTwo31 = 2147483648.0;
// BeginPeriod takes the report period and the start time-out. The period also sets the report cap
// (18000 / 500 = 36 reports) and the chip's per-report count (500 / 1 ms = 500).
const u16 kPeriodMs = 500;
const u16 kStartTimeoutMs = 3000;
const u8 kBitCohMs = 1;
const u8 kBit2dParam = 9; // chip set-up parameter of the grid
const u8 kProgNibble = 3;
const u8 kVecLength = 3;            // correlation values summed before the first report
const f32 kMaxDopUnc = 6e-7f;       // the row span never reaches beyond it
const f64 kLimitScale = 1.0 / 1705; // report limit: (1/1705) / unc / period + 10
const f64 kLimitBase = 10.0;
const u16 kLimitTimeMs = 18000; // ... and at most this long
const f64 kMaxSpanHz = 1000.0;  // row span bounds: at most 1000 Hz, at least 1000 / P Hz
const u8 kLastRowIndex = VN_DSP_BIT_ROWS - 1;
const u8 kGridRecordVersion = 1;

// Decision thresholds.
const f32 kStandOut = 0.05f;      // the peak must stand out of its row by more than this share
const f32 kContrastStart = 1.34f; // contrast threshold: falls by 0.012 per report to 1.06
const f32 kContrastStep = 0.012f;
const f32 kContrastFloor = 1.06f;
const f32 kMetricMin = 0.95f;
const f32 kMetricRestart = 0.3f; // a flat row at a strong level restarts the search
const f32 kPeakMin = 6350.787109375f;
const f32 kRestartDbm = -150.0f;
const f32 kNoStrengthDbm = -255.0f;
const f32 kPeakScale = 16.0f; // grid peak per report to the strength table's x
const u8 kCorVecSide = 5;

// Grid peak (x) to signal strength (dBm).
const f32 kStrengthX[] = {2363,  2520,  2785,  3221,  3904,  4920,  6357, 8331,
                          11002, 14592, 19399, 25824, 34403, 45853, 61127};
// Paired with kStrengthX point by point: x rises while y climbs in 2.5 dB steps from -160 to -125
// dBm. kStrengthPoints is taken from kStrengthX alone, so both arrays must keep the same length.
const f32 kStrengthY[] = {-160, -157.5, -155, -152.5, -150, -147.5, -145, -142.5,
                          -140, -137.5, -135, -132.5, -130, -127.5, -125};
const u8 kStrengthPoints = sizeof(kStrengthX) / sizeof(kStrengthX[0]);

// Cast used by the static state handlers; it is valid only because these handlers are installed on
// a VnDsp2dbit.
VnDsp2dbit* Self(QHsm* me)
{
    return static_cast<VnDsp2dbit*>(me);
}
} // namespace

// Packet table for the running state. RunPacket runs the first row whose code matches, so packed
// correlation vectors and bit rows are the only reports summed here.
const VnDspPktRow VnDsp2dbit::kRows[] = {
    {VN_DSP_PKT_PACKED_CORVEC,
     [](VnDspBase* me, const VnMeRspPacket& p) { static_cast<VnDsp2dbit*>(me)->AddCorVec(p); }},
    {VN_DSP_PKT_BIT_ROW,
     [](VnDspBase* me, const VnMeRspPacket& p) { static_cast<VnDsp2dbit*>(me)->AddRow(p); }},
};

// Hooks for the shared bit-sync running state: the reports this machine expects, its packet table,
// the report step, a test that turns true once m_usRptCount exceeds m_usRptLimit (with a limit of
// 11, at the twelfth report), and the parking state.
const VnDspBitOps VnDsp2dbit::kOps = {
    VN_DSP_RPT_PACKED | VN_DSP_RPT_PEAK_RATIO, // the bit rows use the peak-ratio bit
    kRows,
    sizeof(kRows) / sizeof(kRows[0]),
    [](VnDspBitSync* me) { return static_cast<VnDsp2dbit*>(me)->Report2dBit(); },
    [](const VnDspBitSync* me)
    {
        const VnDsp2dbit* self = static_cast<const VnDsp2dbit*>(me);
        return self->m_usRptCount > self->m_usRptLimit;
    },
    &VnDsp2dbit::Bit2DWaitHereToBeKilled,
};

// The grid is not allocated here but on entry to Bit2DRunning. Launch comes last, so the machine
// starts and registers only after every field is set.
VnDsp2dbit::VnDsp2dbit(const VnDspArgs& a, u8 altScan)
    : VnDspBitSync(a, altScan), m_usRptLimit(0), m_ucBitCohMs(kBitCohMs),
      m_ucBit2dParam(kBit2dParam), m_lFreqStep(0), m_pGrid(0), m_usRptCount(0), m_fBinWidth(0.0f),
      m_afCorVec(), m_fDopUnc(0.0f), m_usDroppedRows(0)
{
    m_ulDspMode = kDspMode;
    Launch(&Initial);
}

VnDsp2dbit::~VnDsp2dbit()
{
    // The grid goes back to the chip configuration's pool, and the pointer is cleared.
    Cfg()->FreeBit2dMem(m_pGrid);
    m_pGrid = 0;
}

u8 VnDsp2dbit::RowOf(u8 index)
{
    // Rows fill outward from kCentreRow in arrival order. Index 0 is the centre, 1 is one above, 2
    // one below, 3 two above and 4 two below: odd i lands at +(i+1)/2 and even i at -i/2.
    const int offset = (index & 1) ? (index + 1) / 2 : -(index / 2);
    return static_cast<u8>(kCentreRow + offset);
}

// Zeroes every cell and the summed vector and restarts the report count. This also puts the
// contrast threshold in Report2dBit back to its starting value.
void VnDsp2dbit::ClearSums()
{
    for (auto& row : m_pGrid->m_aulCell)
    {
        for (u32& cell : row)
        {
            cell = 0;
        }
    }
    for (f32& v : m_afCorVec)
    {
        v = 0.0f;
    }
    m_usRptCount = 0;
}

void VnDsp2dbit::Begin()
{
    // Allocation happens on state entry. A failed allocation reports no energy and leaves m_pGrid
    // null, which Bit2DRunning passes on to the shared running state.
    m_pGrid = Cfg()->AllocBit2dMem();
    if (!m_pGrid)
    {
        ReportNoEnergy(); // the next packet parks the machine
        return;
    }
    ClearSums();
    VnMeAcqWindow w;
    // BeginPeriod fills the window and sets m_usPeriodMs, which the report limit below divides by,
    // so it must run first.
    BeginPeriod(kPeriodMs, kStartTimeoutMs, &w);
    // Doppler uncertainty, capped at kMaxDopUnc and kept as a ratio to the carrier like
    // m_fBinWidth; there is no lower bound.
    const f32 s = static_cast<f32>(w.dopplerUnc < kMaxDopUnc ? w.dopplerUnc : kMaxDopUnc);
    m_ucBitCohMs = kBitCohMs;
    m_ucBit2dParam = kBit2dParam;

    // Report limit: enough periods to sweep the uncertainty, at most 18 s; an uncertainty of 0
    // (or none at all) takes the cap.
    const u16 cap = static_cast<u16>(kLimitTimeMs / m_usPeriodMs);
    const f64 limit = kLimitScale / s / m_usPeriodMs + kLimitBase;
    // With a 500 ms period the cap is 36. An uncertainty of 6e-7 gives (1/1705)/6e-7/500 + 10,
    // about 11.96, so 11 reports. A zero uncertainty makes the limit infinite and a negative one
    // makes it negative; both take the cap.
    m_usRptLimit = limit > 0.0 && limit < cap ? static_cast<u16>(limit) : cap;
    m_fDopUnc = s;

    const f64 minSpan = kMaxSpanHz / Phases();
    f64 span = s * 2.0 * VN_L1_HZ;
    // The span is twice the uncertainty in Hz, clamped to between 1000 / Phases() and 1000 Hz. The
    // self-comparison catches NaN, which also falls to the minimum; with 20 phases that minimum is
    // 50 Hz.
    span = span > kMaxSpanHz ? kMaxSpanHz : (span < minSpan || !(span == span) ? minSpan : span);
    const f64 step = span / VN_DSP_BIT_ROWS;
    // Row spacing as a fraction of the coherent rate (1000 / 1 ms = 1000 Hz), in units of 2^-25
    // and rounded. A 1000 Hz span over 31 rows gives about 32.26 Hz and a word of about 1082401.
    m_lFreqStep = static_cast<i32>(step * kTwo25 / (1000.0 / m_ucBitCohMs) + 0.5);
    // AddCorVec replaces this count with each packed vector's own count.
    m_ucTrigNib = kVecLength;
    m_fBinWidth = static_cast<f32>(step / VN_L1_HZ);

    ProgramTrkChan(kBitCohMs, 0, kProgNibble, w.doppler);
    const u8 channel = static_cast<u8>(m_cChanNum);
    Bit2dSetupCmd cmd(m_pAsicIf);
    // Grid set-up: one report per period / coherence (500 sums with the defaults), over
    // VN_DSP_BIT_ROWS rows spaced by the signed step word.
    cmd.SetLow16(static_cast<u16>(m_usPeriodMs / m_ucBitCohMs));
    cmd.SetBits16(VN_DSP_BIT_ROWS);
    cmd.SetBits21(0);
    cmd.SetBits24(m_ucBit2dParam);
    cmd.SetBit31(0);
    cmd.SetSigned25(m_lFreqStep);
    cmd.Send(channel);
    // Sums are cleared again just before the start trigger, so the grid holds only what arrives
    // after it.
    ClearSums();
    SendStartTrigger(w);
}

VnState VnDsp2dbit::Initial(QHsm* me, const VnEvent*)
{
    me->InitTran(&Bit2DRunning);
    return 0;
}

VnState VnDsp2dbit::Bit2DRunning(QHsm* me, const VnEvent* e)
{
    VnMeTraceState(me, "Bit2DRunning", e);
    if (e->sig == Q_ENTRY_SIG)
    {
        Self(me)->Begin();
        return 0;
    }
    // Every other event goes to the shared bit-sync running state with this machine's hooks, along
    // with whether the grid was allocated.
    return Self(me)->Running(e, kOps, Self(me)->m_pGrid != 0);
}

VnState VnDsp2dbit::Bit2DWaitHereToBeKilled(QHsm* me, const VnEvent* e)
{
    return Park(me, e, "2DBitWaitHereToBeKilled");
}

// ---- Reports -----------------------------------------------------------------------------------

void VnDsp2dbit::AddCorVec(const VnMeRspPacket& p)
{
    Got(VN_DSP_RPT_PACKED);
    u32 values[kVecCapacity];
    const u8 n = p.GetPackedCorVec(values);
    // The count is capped at VN_DSP_2D_VEC_MAX, so at most that many sums are touched and any
    // extra values in the packet are ignored. The decision and the fit use the latest packet's
    // count.
    m_ucTrigNib = n < VN_DSP_2D_VEC_MAX ? n : static_cast<u8>(VN_DSP_2D_VEC_MAX);
    for (u8 k = 0; k < m_ucTrigNib; ++k)
    {
        m_afCorVec[k] += static_cast<f32>(values[k]);
    }
}

void VnDsp2dbit::AddRow(const VnMeRspPacket& p)
{
    // The packet's count field serves as the row index, and its scale field as the number of bins
    // in the row.
    const u8 index = p.GetBit2dCount();
    const u8 count = p.GetBit2dScale();
    u32 bins[VN_DSP_BIT_PHASES];
    const u16 n = p.GetBit2dBins(bins, VN_DSP_BIT_PHASES);
    // A row index beyond the grid, or more bins than phases, drops the whole row and clears no
    // report bit.
    if (index > kLastRowIndex || count > VN_DSP_BIT_PHASES)
    {
        ++m_usDroppedRows; // a row the grid does not have
        VnMeLog(LOG_DEV07 + LOG_WARNING, "<VnDsp2dbit><CHN%d> bit row %d of %d bins dropped\n",
                static_cast<int>(m_cChanNum), static_cast<int>(index), static_cast<int>(count));
        return;
    }
    u32* cells = m_pGrid->m_aulCell[RowOf(index)];
    // Only bins that were both announced and read are summed: the smaller of count and n.
    for (u16 k = 0; k < count && k < n; ++k)
    {
        cells[k] += bins[k];
    }
    // Only the row carrying the last index marks the peak-ratio report as in.
    if (index == kLastRowIndex)
    {
        Got(VN_DSP_RPT_PEAK_RATIO);
    }
}

void VnDsp2dbit::LogGrid() const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    const u8 phases = Phases();
    // Record layout: sv id, phase count, row count, then every cell row by row as f32.
    VnSlogRecord r(VN_SLOG_TD, kGridRecordVersion);
    r.PutU8(m_ucSvId);
    r.PutU8(phases);
    r.PutU8(VN_DSP_BIT_ROWS);
    for (u8 row = 0; row < VN_DSP_BIT_ROWS; ++row)
    {
        for (u8 col = 0; col < phases; ++col)
        {
            r.PutF32(static_cast<f32>(m_pGrid->m_aulCell[row][col]));
        }
    }
    r.Emit(0);
}

// ---- Decision ----------------------------------------------------------------------------------

bool VnDsp2dbit::Report2dBit()
{
    // The count includes this report, so n is at least 1 in the divisions below.
    const u16 n = ++m_usRptCount;
    const u8 phases = Phases();
    LogGrid();
    u8 r = 0;
    u8 k = 0;
    for (u8 row = 0; row < VN_DSP_BIT_ROWS; ++row)
    {
        for (u8 col = 0; col < phases; ++col)
        {
            // Row-major scan with a strict comparison. The first cell in scan order wins a tie,
            // and an all-zero grid leaves row 0, phase 0.
            if (m_pGrid->m_aulCell[row][col] > m_pGrid->m_aulCell[r][k])
            {
                r = row;
                k = col;
            }
        }
    }
    const u32* cells = m_pGrid->m_aulCell[r];
    const f32 m = static_cast<f32>(cells[k]);
    // The phase half a bit away in the same row; with 20 phases, phase 3 pairs with 13 and phase
    // 15 with 5.
    const f32 opposite = static_cast<f32>(cells[k < phases / 2 ? k + phases / 2 : k - phases / 2]);
    f32 m2 = 0.0f;
    f32 rowValues[VN_DSP_BIT_PHASES];
    for (u8 col = 0; col < phases; ++col)
    {
        rowValues[col] = static_cast<f32>(cells[col]);
        if (col != k && rowValues[col] > m2)
        {
            m2 = rowValues[col];
        }
    }
    // Contrast of the peak to its opposite phase. A zero opposite gives FLT_MAX when the peak is
    // positive, and 0 for an all-zero row.
    const f32 j = opposite > 0.0f ? m / opposite : (m > 0.0f ? FLT_MAX : 0.0f);
    // m2 excludes only the peak's own column. With m = 10000, opposite 4000 and runner-up 9800,
    // 200 <= 0.05 x 6000 = 300, so no decision is taken and the sums keep growing.
    if (m - m2 <= kStandOut * (m - opposite))
    {
        return false;
    }
    f32 jt = kContrastStart - kContrastStep * n;
    // The threshold starts at 1.328 on the first report and reaches its floor from the 24th, where
    // 1.34 - 0.288 = 1.052 is clamped to 1.06.
    jt = jt < kContrastFloor ? kContrastFloor : jt;
    const f32 metric = VnDspMath::BitSyncMetric(rowValues, phases);
    if (VnLog* log = VnMeLogAt(kMeasLevel))
    {
        log->Printf(kMeasLevel, "VnDsp2dbit::Report2dBit ");
        for (u8 col = 0; col < phases; ++col)
        {
            log->Printf(kMeasLevel, "%lu ", static_cast<unsigned long>(cells[col]));
        }
        log->Printf(kMeasLevel, "\nJ: %.2f<=%.2f   New: %.2f<=%.2f  Max: %lu<=%f\n",
                    static_cast<double>(j), static_cast<double>(jt), static_cast<double>(metric),
                    static_cast<double>(kMetricMin), static_cast<unsigned long>(cells[k]),
                    static_cast<double>(kPeakMin));
        log->Printf(kMeasLevel, "CorrVec:  ");
        for (u8 i = 0; i < m_ucTrigNib && i < VN_DSP_2D_VEC_MAX; ++i)
        {
            log->Printf(kMeasLevel, "%f ", static_cast<double>(m_afCorVec[i]));
        }
        log->Printf(kMeasLevel, "\n");
    }
    // Average peak per report, scaled to the strength table's axis. The period-per-phase division
    // is integer, so 500 ms over 20 phases gives 25 - 1 = 24 and g = m / n x 16 / 24.
    const f32 g = m / n * kPeakScale / (m_usPeriodMs / phases - 1);
    // A decision needs the summed peak, not the average, to reach kPeakMin, and it must also pass
    // either the contrast test or the metric test.
    if (m >= kPeakMin && (j >= jt || metric >= kMetricMin))
    {
        return ReportEdge(r, k, g);
    }
    // Otherwise, a row that is flat by the metric while its strength reads at least -150 dBm
    // clears the grid, the vector and the count, so the contrast threshold starts over too.
    if (metric <= kMetricRestart &&
        VnDspMath::InterpTable(g, kStrengthX, kStrengthY, kStrengthPoints, 0) >= kRestartDbm)
    {
        ClearSums(); // strong but flat: the search restarts
    }
    return false;
}

bool VnDsp2dbit::ReportEdge(u8 r, u8 k, f32 g)
{
    VnMeSigMeas m;
    NewMeas(&m);
    // Strength from the table at the averaged peak g. Below kNoStrengthDbm the method returns
    // false without a hand-over.
    const f32 s = VnDspMath::InterpTable(g, kStrengthX, kStrengthY, kStrengthPoints, 0);
    m.strength = s;
    m.flags |= VNME_SIG_SS;
    VnMeLog(kMeasLevel, "LssBit:  SigStr %10.5f   GridPeak  %10.5f \n  ", static_cast<double>(s),
            static_cast<double>(g));
    if (s < kNoStrengthDbm)
    {
        return false;
    }
    // The row's offset from the programmed Doppler; RF types 4 to 6 invert it.
    const f64 rowOffset = (static_cast<int>(r) - kCentreRow) * static_cast<f64>(m_fBinWidth);
    m.doppler = VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco) / VN_L1_HZ +
                (IsRfFlagA() ? -rowOffset : rowOffset);
    m.flags |= VNME_SIG_BM | VNME_SIG_DOP;
    // The time stamp moves by the bit edge of phase (P - k) mod P, where P is VN_DSP_BIT_PHASES
    // rather than Phases(). With 20, k = 0 uses phase 0 and k = 5 uses phase 15.
    m_dTimeStampSecs += VnDspMath::BitEdgeSecs(
        static_cast<u8>((VN_DSP_BIT_PHASES - k) % VN_DSP_BIT_PHASES), m.doppler);
    m.flags |= VNME_SIG_BL;

    // Code time from the summed vector, scaled so its largest value is 2^31.
    u32 values[VN_DSP_2D_VEC_MAX];
    f32 largest = 0.0f;
    for (u8 i = 0; i < m_ucTrigNib; ++i)
    {
        largest = m_afCorVec[i] > largest ? m_afCorVec[i] : largest;
    }
    for (u8 i = 0; i < m_ucTrigNib; ++i)
    {
        // Sums {2, 4, 1} become {2^30, 2^31, 2^29}. An all-zero vector stays zero instead of
        // dividing by 0.
        values[i] = largest > 0.0f
                        ? static_cast<u32>(static_cast<f64>(m_afCorVec[i]) / largest * kTwo31)
                        : 0u;
    }
    f32 peak = 0.0f;
    f32 slope = 0.0f;
    // The fit writes its position into m_fPeakFit; peak and slope are not read afterwards.
    VnDspMath::PeakFit(values, m_ucTrigNib, kCorVecSide, &m_fPeakFit, &peak, &slope);
    // The fitted position is centred when the trigger's bit 28 was set, then divided by the sample
    // rate to give seconds.
    m.peakOffset = CentredPeak(m_fPeakFit, m_ucTrigNib) / SampleRateHz();
    // Uncertainty grows with the time summed: 500 ms x 10 reports x 6e-7 / 1000 = 3e-6.
    m.peakOffsetUnc = static_cast<f32>(m_usPeriodMs * m_usRptCount * m_fDopUnc / 1000.0);
    m.flags |= VNME_SIG_TMT | VNME_SIG_PK;
    m.timeTag = m_dTimeStampSecs;
    HandOver(&m);
    return true;
}
