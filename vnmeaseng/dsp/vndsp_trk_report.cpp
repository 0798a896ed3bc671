// Continuous tracking: one track report, from its decoding through the loop-lock checks, the
// navigation bits and the filters to the chip commands and the measurement.
#include "vnconst.h"
#include "vnmeaseng/dsp/vndsp_trk.h"

#include <cmath>
#include <cstring>

#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/msmtmmgr/vnme_navbits.h"
#include "vnmeaseng/msmtmmgr/vnme_rxmotion.h"
#include "vnmeaseng/vnme_log.h"
#include "vninc_intconv.h"

namespace
{
const VnLogLevel kMeasLevel = static_cast<VnLogLevel>(LOG_DEV04 + LOG_DEBUG); // 87
const VnLogLevel kTrkLevel = static_cast<VnLogLevel>(LOG_DEV03 + LOG_DEBUG);  // 79
const VnLogLevel kModeLevel = static_cast<VnLogLevel>(LOG_DEV09 + LOG_DEBUG); // 127
const f64 kTwo16 = 65536.0;
const f64 kPhaseUnits = 512.0; // loop phases in 1/512 cycle
const i16 kWildRate = 32767;   // |FLL rate half-word| at or beyond: wild
const u8 kSideHigh = 5;        // peak-fit side width at 5.115 MHz
const u8 kSideLow = 2;
const f32 kNoMetric = -1000.0f;    // Tarvik metric of a missing vector
const f32 kPeakMargin = 25000.0f;  // the 20 ms vector wins unless the 5 ms peak is this higher
const u8 kWordsCompanions = 4;     // bit-array limit with a companion or FLL array
const f32 kStrongFllDbm = -142.0f; // at or above: a low-magnitude count can unlock the FLL
const f32 kLowMagShare = 0.1f;     // of the bits
const i8 kFllReinitAfter = 5;      // unlocked reports before an FLL reinitialisation
const i8 kPllReinitAfter = 3;
const f32 kNavBitsDbm = -150.0f; // navigation bits only above
const u8 kThreshFllDbm = 4;      // threshold entries
const u8 kThreshPllDbm = 5;
const u8 kThreshFllDiff = 6;
const u8 kThreshPllDiff = 7;
const u32 kWinReqPeaks = 4; // window request of a low-signal report
const f32 kSpectralScale = 1.28f;
const f64 kDopUncScale = 1.1e-9;
const f64 kDopUncFloor = 1.0006922632272405e-10; // 0.03 m/s over c
const f32 kCarrUncScale = 0.6f;
const f64 kCodeUncScale = 0.2728;
const f64 kCodeUncFloor = 6.671281903963041e-09; // 2 m over c
const u32 kKindLss = 1;
const u32 kKindHss = 4;
const f32 kPosStep = 0.01f; // samples off centre worth a code step
const f32 kCodeStepGain = -0.2f;
const f32 kSbasStepDbm = -143.0f;
const f32 kTarvikFirstFix = 0.6f;
const f32 kTarvik = 0.3f;
const f32 kTarvikDbm = -126.0f;
const f32 kMpDbm = -146.0f; // multipath classified at or above
const f32 kEnergyDbm = -147.0f;
const u32 kTrk1st2Ms = 5000; // early reports signal the search object
const u32 kOptFlags = VNME_SIG_BL | VNME_SIG_BM | VNME_SIG_NAV;
const u32 kSbasClear = VNME_SIG_PK | VNME_SIG_DOP | VNME_SIG_CP;

// Reads the half-word as two's complement and scales it by 2^16, so 0x8000 gives -0.5, 0xFFFF
// gives -1/65536, and every result lies in [-0.5, 0.5).
f32 Signed16(u16 v)
{
    return static_cast<f32>(static_cast<i16>(v) / kTwo16);
}

// Last word of an array of n bits moved right so that its last bit is bit 0.
void RightAlign(u32* words, u16 n)
{
    // Bits are packed from bit 31 down, so a partial last word holds its bits at the top. For n =
    // 50, word 1 holds 18 bits and is shifted right by 14. A multiple of 32 needs no shift.
    if (n % 32 != 0)
    {
        words[(n - 1) / 32] >>= 32 - n % 32;
    }
}
} // namespace

void VnDspTrk::DropReport(const char* why)
{
    // Each report dropped during decoding is counted here; ProcessTrack then returns 0, so
    // tracking goes on.
    ++m_usDroppedRpts;
    VnMeLog(LOG_DEV07 + LOG_WARNING, "VnDspTrk(%d): track report dropped: %s\n",
            static_cast<int>(m_cChanNum), why);
}

void VnDspTrk::DecodePower(const VnMeRspPacket& p, VnDspTrkRpt* r) const
{
    const u8 c = m_otSetup.cohMs;
    // s is the shift applied to the chosen mantissa byte; a negative s shifts right instead of
    // left.
    const i32 s = static_cast<i32>(p.GetTrkByte11()) + 24 - p.GetTrkByte10();
    const u8 b12 = p.GetTrkByte12();
    const u8 b13 = p.GetTrkByte13();
    const u64 mant = (b12 >= 254 && b13 <= 1) ? b12 : b13;
    u64 v = s < 0 ? mant >> -s : mant << s;
    // Clamped to 32 bits before it is converted to a float.
    if (v > 0xFFFFFFFFull)
    {
        v = 0xFFFFFFFFull;
    }
    // n is the number of coherent intervals per report period, for example 1000 / 5 = 200 for GPS.
    const u16 n = static_cast<u16>(m_usPeriodMs / c);
    const f32 norm = VnDspMath::NormPower(m_otPlan, static_cast<f32>(v), c, n,
                                          static_cast<u8>(m_otSetup.corrCfg), p.GetTrkBit27());
    // Power is quantised to 1/256 steps and clamped to [1/256, 65535/256]. The floor of one count
    // keeps power non-zero for BuildMeas's square root. For example, norm 3.1 gives 793.6, then
    // 793, then a power of 3.0977.
    const f32 scaled = norm * 256.0f;
    u16 a = 1;
    if (scaled >= 65536.0f)
    {
        a = 65535;
    }
    else if (scaled >= 1.0f)
    {
        a = static_cast<u16>(scaled);
    }
    r->power = a / 256.0f;
    r->ss = VnDspMath::CountsToDb(a, c);
}

void VnDspTrk::LoopPhases(const VnMeRspPacket& p, u16 n, VnDspTrkRpt* r)
{
    const i16 pll = static_cast<i16>(p.GetFllPhase());
    // The difference is taken in 16-bit wrap-around, so a step from 32760 to -32760 reads as +16
    // and not as -65520.
    const i16 dP = static_cast<i16>(static_cast<u16>(pll - m_sLastPllPhase));
    m_sLastPllPhase = pll;
    m_dPllPhaseCyc += dP / kPhaseUnits;
    // The rate is in cycles per coherent interval: 1024 units over n = 200 give 0.01.
    r->pllRate = static_cast<f32>(dP / (n * kPhaseUnits));
    const u16 fll = p.GetLastFllPhase();
    const i16 dF = static_cast<i16>(static_cast<u16>(fll - m_usLastFllPhase));
    m_dFllPhaseCyc += dF / kPhaseUnits;
    r->fllRate = static_cast<f32>(dF / (n * kPhaseUnits));
    m_usLastFllPhase = fll;
    r->fllWild = 0;
    // When bit 23 is set, both rates come from the chip's rate half-words instead. The phases
    // above are still accumulated. Wild means the FLL half-word sits at either end of its range.
    if (p.GetTrkBit23())
    {
        const VnMeAsicCfg* cfg = Cfg();
        const i16 rf = p.GetFllPhiDot(cfg);
        r->pllRate = static_cast<f32>(p.GetFllPhiDot2(cfg) / kTwo16);
        r->fllRate = static_cast<f32>(rf / kTwo16);
        r->fllWild = rf <= -kWildRate || rf >= kWildRate;
    }
}

void VnDspTrk::LogCorVec(const char* name, u32 fit, const u32* values, u8 n) const
{
    if (VnLog* log = VnMeLogAt(kMeasLevel))
    {
        log->Printf(kMeasLevel, "<VnDspTrk::%s><CHN%d><PRN%d><FITFLG=%d> [", name,
                    static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn), static_cast<int>(fit));
        for (u8 i = 0; i < n; ++i)
        {
            log->Printf(kMeasLevel, "%i ", static_cast<int>(values[i]));
        }
        log->Printf(kMeasLevel, "]\n");
    }
}

// Both vectors, the choice between them and the peak values; false when the report is short.
bool VnDspTrk::Vectors(const VnMeRspPacket& p, u8* word, VnDspTrkRpt* r) const
{
    const u8 n = m_ucTrigNib;
    const u8 side = m_bHighRate ? kSideHigh : kSideLow;
    u32 v1[VnDspTrkRpt::kMaxVec];
    // GetCorVec returns the number of words it consumed; 0 means the report is too short.
    const u8 w1 = p.GetCorVec(*word, n, v1);
    if (w1 == 0)
    {
        return false;
    }
    *word = static_cast<u8>(*word + w1);
    f32 pos = 0.0f, peak = 0.0f, slope = 0.0f;
    u32 fit = VnDspMath::PeakFit(v1, n, side, &pos, &peak, &slope);
    LogCorVec("ProcessTrackCorVec1", fit, v1, n);
    // A missing vector keeps -1000 as its metric, which can never pass ProcessTrack's Tarvik
    // limit. With a single vector the chosen metric stays 1.0.
    r->m5 = kNoMetric;
    r->m20 = kNoMetric;
    r->metric = 1.0f;
    if (p.GetTrkW3Bit31())
    {
        u32 v2[VnDspTrkRpt::kMaxVec];
        const u8 w2 = p.GetCorVec(*word, n, v2);
        if (w2 == 0)
        {
            return false;
        }
        *word = static_cast<u8>(*word + w2);
        f32 pos2 = 0.0f, peak2 = 0.0f, slope2 = 0.0f;
        const u32 fit2 = VnDspMath::PeakFit(v2, n, side, &pos2, &peak2, &slope2);
        LogCorVec("ProcessTrackCorVec2", fit2, v2, n);
        r->m5 = VnDspMath::SlopeMismatch(v1, n, pos, slope);
        r->m20 = VnDspMath::SlopeMismatch(v2, n, pos2, slope2);
        VnMeLog(kTrkLevel,
                "Prn %d Tarvik pk5=%.0f pk20=%.0f ratio=%.3f pos5=%.3f pos20=%.3f m5=%.4f "
                "m20=%.4f\n",
                static_cast<int>(m_ucPrn), static_cast<double>(peak), static_cast<double>(peak2),
                peak != 0.0f ? static_cast<double>(peak2 / peak) : 0.0, static_cast<double>(pos),
                static_cast<double>(pos2), static_cast<double>(r->m5), static_cast<double>(r->m20));
        // The 20 ms vector wins unless the 5 ms fit is good and its peak beats the 20 ms peak by
        // at least 25000. For example, with peaks 100000 and 80000 the 20 ms vector wins; with
        // 100000 and 70000 the 5 ms vector is kept.
        if (peak - kPeakMargin < peak2 || fit != 0)
        {
            fit = fit2;
            pos = pos2;
            r->metric = r->m20;
        }
        else
        {
            r->metric = r->m5;
        }
    }
    r->fit = static_cast<u8>(fit);
    r->pos = CentredPeak(pos, n);
    r->hasPeaks = 0;
    // The peak block takes two words. SBAS skips its values but still advances the word offset, so
    // the bit arrays are read from the right place. hasPeaks therefore stays 0 for SBAS.
    if (p.GetTrkW3Bit23())
    {
        if (!m_bSbas)
        {
            r->scale = p.GetCorVecPeaks(*word, &r->q[3], &r->q[2], &r->q[1], &r->q[0], &r->blocks);
            r->hasPeaks = 1;
        }
        *word = static_cast<u8>(*word + 2);
    }
    return true;
}

// The four bit arrays in order; false when the report is short.
bool VnDspTrk::DataBits(const VnMeRspPacket& p, u8 word, VnDspTrkRpt* r)
{
    const u16 b = r->bits;
    struct Arr
    {
        u8 present;
        u32* out;
    };
    // The arrays are packed in this fixed order, and each present array moves the word offset on.
    const Arr arrays[4] = {{p.GetTrkBit28(), r->pll},
                           {p.GetTrkBit29(), r->pllC},
                           {p.GetTrkBit30(), r->fll},
                           {p.GetTrkBit31(), r->fllC}};
    for (const Arr& a : arrays)
    {
        if (a.present)
        {
            const u8 w = p.GetDataBits(word, b, a.out);
            if (w == 0)
            {
                return false;
            }
            word = static_cast<u8>(word + w);
        }
    }
    r->hasPll = p.GetTrkBit28();
    r->hasPllC = p.GetTrkBit29();
    r->hasFll = p.GetTrkBit30();
    r->hasFllC = p.GetTrkBit31();
    // The SBAS PLL array holds symbols and is left as read for the Viterbi decoder.
    if (r->hasPll && !m_bSbas)
    {
        RightAlign(r->pll, b);
    }
    if (r->hasPllC)
    {
        RightAlign(r->pllC, b);
    }
    if (r->hasFll)
    {
        // The FLL reports transitions: integrate them into bits.
        u32 out[VnDspTrkRpt::kMaxBitWords] = {};
        // Each set bit is a transition that toggles the state kept across reports. Transitions
        // 0,1,0,0,1 from state 0 give bits 0,1,1,1,0.
        for (u16 i = 0; i < b; ++i)
        {
            if ((r->fll[i / 32] >> (31 - i % 32)) & 1u)
            {
                m_bFllBitState = !m_bFllBitState;
            }
            out[i / 32] |= static_cast<u32>(m_bFllBitState) << (31 - i % 32);
        }
        std::memcpy(r->fll, out, sizeof(out));
        RightAlign(r->fll, b);
    }
    if (r->hasFllC)
    {
        RightAlign(r->fllC, b);
    }
    return true;
}

bool VnDspTrk::Decode(const VnMeRspPacket& p, VnDspTrkRpt* r)
{
    const u8 c = m_otSetup.cohMs;
    const u16 n = static_cast<u16>(m_usPeriodMs / c);
    // 1000 ms gives 500 SBAS symbols (16 words) or 50 GPS bits (2 words).
    r->bits = static_cast<u16>(m_usPeriodMs / (m_bSbas ? 2 : 20));
    r->words = static_cast<u8>((r->bits + 31) / 32);
    const u8 k = p.GetTrkBits21();
    // k has two bits, so the vectors hold 1, 3, 5 or 7 samples; the length must match the
    // trigger's, which Vectors relies on.
    if (2 * k + 1 != m_ucTrigNib)
    {
        DropReport("vector length differs from the trigger's");
        return false;
    }
    r->hCyc = Signed16(p.GetHssFreq(Cfg()));
    VnMeLog(kModeLevel, "VnDspTrk(%d) Prn %d HssFreq %.6f cyc %.3f Hz NcoDop %.3f Hz\n",
            static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn), static_cast<double>(r->hCyc),
            static_cast<double>(r->hCyc) * 1000.0 / c,
            static_cast<double>(VnDspMath::NcoToDopplerHz(m_otPlan, m_lCarrNco)));
    DecodePower(p, r);
    VnMeLog(kMeasLevel,
            "<VnDspTrk::ProcessTrack><CHN%d><PRN%d><ucFllLowMagCnt%d><ucPllLowMagCnt%d>\n",
            static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn),
            static_cast<int>(p.GetFllLowMagCnt()), static_cast<int>(p.GetPllLowMagCnt()));
    LoopPhases(p, n, r);
    // The first vector starts one word later when bit 23 is set.
    u8 word = p.GetTrkBit23() ? 6 : 5;
    if (!Vectors(p, &word, r))
    {
        DropReport("short correlation data");
        return false;
    }
    // With any companion or FLL array, at most 4 words per array are allowed. The 16 words of SBAS
    // therefore pass only when the PLL array alone is present.
    const u8 limit = (p.GetTrkBit29() || p.GetTrkBit30() || p.GetTrkBit31())
                         ? kWordsCompanions
                         : static_cast<u8>(VnDspTrkRpt::kMaxBitWords);
    if (r->words > limit)
    {
        DropReport("more bit words than the set-up allows");
        return false;
    }
    std::memset(r->pllC, 0, sizeof(r->pllC));
    std::memset(r->fllC, 0, sizeof(r->fllC));
    if (!DataBits(p, word, r))
    {
        DropReport("short bit arrays");
        return false;
    }
    return true;
}

// ---- Loop locks ---------------------------------------------------------------------------------

void VnDspTrk::CheckFll(VnDspTrkRpt* r)
{
    const u8 lowMag = Packet().GetFllLowMagCnt();
    const f32 diff = std::fabs(r->hCyc - r->fllRate);
    // The FLL counts as unlocked when strength is below its threshold, when frequency differs from
    // the HSS rate by more than allowed, when the rate is wild, or, at -142 dBm or above, when the
    // low-magnitude count exceeds a tenth of the bits (more than 5 of 50).
    r->fllUnlocked = r->ss < m_pfThresh[kThreshFllDbm] ||
                     (r->ss >= kStrongFllDbm && lowMag > kLowMagShare * r->bits) ||
                     diff > m_pfThresh[kThreshFllDiff] || r->fllWild;
    // A negative count is a hold-off of one report after a reinitialisation.
    if (m_cFllUnlockCnt < 0)
    {
        ++m_cFllUnlockCnt;
    }
    else if (r->fllUnlocked)
    {
        ++m_cFllUnlockCnt;
        // A wild rate reinitialises at once. Otherwise the sixth unlocked report in a row does,
        // and the count is set to -1.
        if (r->fllWild || m_cFllUnlockCnt > kFllReinitAfter)
        {
            r->reinit |= 2;
            m_cFllUnlockCnt = -1;
        }
    }
    else
    {
        m_cFllUnlockCnt = 0;
    }
    VnMeLog(
        kTrkLevel,
        "FllLockInfo<Unlock=%c><SigStr=%5.1f,%5.1f><LowMagCnt=%5i,%5.3f><FrqDiff=%10.5f,%10.5f> "
        "\n",
        r->fllUnlocked ? 'T' : 'F', static_cast<double>(r->ss),
        static_cast<double>(m_pfThresh[kThreshFllDbm]), static_cast<int>(lowMag),
        static_cast<double>(kLowMagShare * r->bits), static_cast<double>(diff),
        static_cast<double>(m_pfThresh[kThreshFllDiff]));
}

void VnDspTrk::CheckPll(VnDspTrkRpt* r)
{
    const u8 lowMag = Packet().GetPllLowMagCnt();
    // Unlike the FLL, the PLL's low-magnitude test applies at every strength.
    r->pllUnlocked = r->ss < m_pfThresh[kThreshPllDbm] || lowMag > kLowMagShare * r->bits ||
                     std::fabs(r->hCyc - r->pllRate) > m_pfThresh[kThreshPllDiff];
    if (m_cPllUnlockCnt < 0)
    {
        ++m_cPllUnlockCnt;
    }
    else if (r->pllUnlocked)
    {
        ++m_cPllUnlockCnt;
        // The fourth unlocked report in a row asks for a PLL reinitialisation, which is bit 0 of
        // reinit.
        if (m_cPllUnlockCnt > kPllReinitAfter)
        {
            r->reinit |= 1;
            m_cPllUnlockCnt = -1;
        }
    }
    else
    {
        m_cPllUnlockCnt = 0;
    }
}

// ---- Navigation bits ----------------------------------------------------------------------------

void VnDspTrk::NavRecord(u32 flags, u16 count, const u32* data, const u32* quality, u8 words,
                         u32 ms)
{
    VnMeNavBits nb;
    std::memset(&nb, 0, sizeof(nb));
    nb.svId = m_ucSvId;
    nb.flags = flags;
    nb.count = static_cast<u8>(count);
    nb.timeMs = ms;
    nb.timeS = m_dTimeStampSecs;
    // At most kWords words are copied. Null data or quality leave zeros.
    const u8 n = words < VnMeNavBits::kWords ? words : static_cast<u8>(VnMeNavBits::kWords);
    for (u8 i = 0; i < n; ++i)
    {
        nb.data[i] = data ? data[i] : 0;
        nb.quality[i] = quality ? quality[i] : 0;
    }
    m_pMsmtMgr->AddNavBits(nb);
}

void VnDspTrk::HandNavBits(VnDspTrkRpt* r)
{
    r->pllHanded = 0;
    r->fllHanded = 0;
    // At or below -150 dBm nothing is handed here; ProcessTrack then sends empty records for both
    // streams.
    if (r->ss <= kNavBitsDbm)
    {
        return;
    }
    if (r->hasFll)
    {
        u32 flags = VnMeNavBits::kStreamA | VnMeNavBits::kLockUsable;
        flags |= r->fllUnlocked ? static_cast<u32>(VnMeNavBits::kAllWeak) : 0u;
        flags |= r->hasFllC ? static_cast<u32>(VnMeNavBits::kHasQuality) : 0u;
        NavRecord(flags, r->bits, r->fll, r->hasFllC ? r->fllC : 0, r->words, m_ulMsCount);
        r->fllHanded = 1;
    }
    // SBAS PLL symbols are not handed here; SbasSymbols sends the decoded bits instead.
    if (r->hasPll && !m_bSbas)
    {
        u32 flags = VnMeNavBits::kLockUsable;
        flags |= r->pllUnlocked ? static_cast<u32>(VnMeNavBits::kAllWeak) : 0u;
        flags |= r->hasPllC ? static_cast<u32>(VnMeNavBits::kHasQuality) : 0u;
        NavRecord(flags, r->bits, r->pll, r->hasPllC ? r->pllC : 0, r->words, m_ulMsCount);
        r->pllHanded = 1;
    }
}

// ---- Filters, commands, measurement -------------------------------------------------------------

void VnDspTrk::BuildFiltIn(const VnDspTrkRpt& r, u8 altScaling, DspFiltIn* in) const
{
    std::memset(in, 0, sizeof(*in));
    in->flags = r.fit == 0 ? static_cast<u32>(VNME_FILTIN_PEAKFIT) : 0u;
    u32 request = VNME_WINREQ_PLAIN;
    if (r.hasPeaks)
    {
        in->flags |= VNME_FILTIN_LSS;
        request = kWinReqPeaks;
    }
    // A low-signal report asks the window manager for its peak window and is marked aided only if
    // that window is given. Otherwise the plain window is fetched.
    if (request != VNME_WINREQ_PLAIN && m_pWinMgr->GetAcqWindowNow(m_ucSvId, &in->window, request))
    {
        in->flags |= VNME_FILTIN_AIDED;
    }
    else
    {
        m_pWinMgr->GetAcqWindowNow(m_ucSvId, &in->window, VNME_WINREQ_PLAIN);
    }
    in->altScaling = altScaling;
    in->power = r.power;
    in->ncoDopplerHz = VnDspMath::NcoToDopplerHz(m_otPlan, m_lCarrNco);
    if (r.hasPeaks)
    {
        // With spectral inversion, the prompt value and early-minus-late value are scaled by 1.28,
        // and the q0 minus q1 difference also changes sign.
        const bool inv = Cfg()->m_ucSpectralInv != 0;
        const f64 el = static_cast<f64>(r.q[3]) - static_cast<f64>(r.q[2]);
        const f64 hl = static_cast<f64>(r.q[0]) - static_cast<f64>(r.q[1]);
        in->prompt = inv ? VnTruncU32(r.scale * static_cast<f64>(kSpectralScale)) : r.scale;
        in->el = VnTruncI32(inv ? el * kSpectralScale : el);
        in->hl = VnTruncI32(inv ? -hl * kSpectralScale : hl);
        in->blocks = r.blocks;
    }
    in->timeS = m_dTimeStampSecs;
    in->lowDynamics = !m_pWinMgr->IsHighDynamics();
    in->carrierCycles = m_dCarrCycles;
    in->fllCycles = m_dFllPhaseCyc;
    in->fllLowMagCnt = Packet().GetFllLowMagCnt();
    in->bits = r.bits;
    in->hssMinusFllRate = r.hCyc - r.fllRate;
}

void VnDspTrk::BuildMeas(const VnDspTrkRpt& r, VnMeSigMeas* m) const
{
    NewMeas(m);
    const u8 c = m_otSetup.cohMs;
    // Because P is at least 1/256, sqrtP is at least 1/16, which caps the Doppler uncertainty at
    // 1.76e-8.
    const f64 sqrtP = std::sqrt(static_cast<f64>(r.power)); // P >= 1/256
    const f64 rate = SampleRateHz();
    m->detail = 0;
    m->strength = r.ss;
    // Cycles per coherent interval times 1000 / c gives Hz: 0.01 cycles at c = 5 is 2 Hz. The
    // NCO's Doppler is added, and the sum is expressed as a fraction of L1.
    m->doppler = (r.hCyc * 1000.0 / c + VnDspMath::NcoToDopplerHz(m_otPlan, m_lCarrNco)) / VN_L1_HZ;
    m->dopplerUnc = kDopUncScale / sqrtP;
    // The floor applies once P exceeds about 121, where 1.1e-9 / sqrtP falls below it.
    if (m->dopplerUnc < kDopUncFloor)
    {
        m->dopplerUnc = kDopUncFloor;
    }
    m->carrierPhaseUnc = static_cast<f32>(kCarrUncScale / sqrtP);
    // The peak position in samples is divided by the sample rate to give seconds.
    m->peakOffset = static_cast<f32>(r.pos / rate);
    const f64 codeUnc = kCodeUncScale / (rate * sqrtP);
    m->peakOffsetUnc = static_cast<f32>(codeUnc < kCodeUncFloor ? kCodeUncFloor : codeUnc);
    if (r.hasPeaks)
    {
        m->kind = kKindLss;
    }
    else
    {
        m->flags |= VNME_SIG_SS;
        m->kind = kKindHss;
    }
}

void VnDspTrk::ApplyCommand(const VnDspTrkRpt& r, const DspFiltCmd& cmd)
{
    const u8 ch = static_cast<u8>(m_cChanNum);
    // Without peak values, GPS steps the code by -0.2 times the position whenever it is more than
    // 0.01 samples off centre (a position of 0.5 gives -0.1), and the filter's own code step is
    // ignored. SBAS steps in ProcessTrack instead.
    if (!r.hasPeaks)
    {
        if (!m_bSbas && std::fabs(r.pos) > kPosStep)
        {
            FreqStepCmd(1, kCodeStepGain * r.pos, m_pAsicIf).Send(ch);
        }
    }
    else if (cmd.flags & VNME_FILTCMD_CODESTEP)
    {
        FreqStepCmd(1, cmd.codeStep, m_pAsicIf).Send(ch);
    }
    if (cmd.flags & VNME_FILTCMD_RANGERATE)
    {
        NcoCmd(cmd.rangeRate, m_pAsicIf).Send(ch);
    }
    if (cmd.flags & VNME_FILTCMD_MODE)
    {
        // The mode value is divided by the coherent-interval rate and scaled by 2^25. With c = 5,
        // a value of 1 gives 167772.
        const f64 v = cmd.modeValue / (1000.0 / m_otSetup.cohMs) * 33554432.0;
        ChanParamCmd(cmd.count, m_ucChanFlagA, m_ucChanFlagB, static_cast<u32>(VnTruncI32(v)),
                     m_pAsicIf)
            .Send(ch);
    }
}

// The first report's carrier word is still the window's, set for the trigger: its Doppler is as
// old as the report is after the trigger (1-2 s) and the receiver may have braked or turned
// since. Its uncertainty covers what the receiver can do over that age; without it a 2-s-old
// range rate counted as known to 0.07 m/s after a tunnel, 3.3 m/s off for a car braking at
// 3 m/s^2, and the first fix's speed came out wrong by metres a second.
f64 VnDspTrk::WindowDopplerUnc(f64 unc, f64 ageS, bool highDynamics)
{
    // The window's uncertainty grows by the Doppler change that receiver motion can cause over
    // ageS.
    return unc + VnMeRxMotionDoppler(ageS, highDynamics);
}

u8 VnDspTrk::MultipathInd(f32 ss, f32 metric, f32 pos)
{
    // Above -128 dBm the result is always 1. Below that, 3 marks a position outside (-2, 1) or a
    // scaled metric over 200, and 2 marks one in (100, 200]. For example, metric 0.15 with
    // position 0 gives 2.
    const f32 x = 1000.0f * metric;
    if (ss >= -128.0f)
    {
        return 1;
    }
    if (pos <= -2.0f || pos >= 1.0f || x > 200.0f)
    {
        return 3;
    }
    return x > 100.0f ? 2 : 1;
}

void VnDspTrk::Deliver(const VnDspTrkRpt& r, VnMeSigMeas* m)
{
    // A measurement whose flags are all cleared is neither handed over nor reported as energy, and
    // it sends no search-object signal.
    if (m->flags == 0 && m->flagsHigh == 0)
    {
        return;
    }
    if (m_bOptA)
    {
        // Once option A is set, BL is always set, and BM and NAV follow options B and C.
        m->flags = (m->flags & ~kOptFlags) | VNME_SIG_BL |
                   (m_bOptB ? static_cast<u32>(VNME_SIG_BM) : 0u) |
                   (m_bOptC ? static_cast<u32>(VNME_SIG_NAV) : 0u);
    }
    m->flags |= VNME_SIG_EP | VNME_SIG_TMT;
    m->timeTag = m_dTimeStampSecs;
    m->epochCount = m_ulMsCount;
    m->detail = 0;
    if (r.ss >= kMpDbm)
    {
        m->detail = MultipathInd(r.ss, r.metric, r.pos);
        VnMeLog(kModeLevel, "PRN = %u fHssSS = %.1f fErrTarviks = %.1f fFit1 = %.1f MPInd = %d\n",
                static_cast<unsigned>(m_ucPrn), static_cast<double>(r.ss),
                1000.0 * static_cast<double>(r.metric), static_cast<double>(r.pos),
                static_cast<int>(m->detail));
    }
    HandOver(m, false, false);
    ReportEnergyFound(r.ss >= kEnergyDbm ? 1 : 0);
    // Only reports within the first 5000 ms of the count signal the search object.
    if (m_ulMsCount <= kTrk1st2Ms)
    {
        SignalSo(DSP2SO_TRK1ST2);
    }
}

u8 VnDspTrk::ProcessTrack(const VnMeRspPacket& p)
{
    // The count saturates at 255 and also counts reports that are later dropped. SbasSymbols reads
    // 1 as the first block.
    if (m_ucBlockCnt < kWaasBlockCap)
    {
        ++m_ucBlockCnt;
    }
    ProcessTiming(p);
    VnDspTrkRpt r;
    std::memset(&r, 0, sizeof(r));
    if (!Decode(p, &r))
    {
        return 0;
    }
    // A run of weak SBAS reports ends tracking before any lock check.
    if (m_bSbas && r.hasPll && !SbasSymbols(&r))
    {
        return 1;
    }
    m_bTrigRcvd = 1;
    CheckFll(&r);
    CheckPll(&r);
    HandNavBits(&r);
    // Both reinitialisations go out in one command: bit 0 for the PLL and bit 1 for the FLL.
    if (r.reinit)
    {
        ChanFlagsCmd(r.reinit & 1, (r.reinit >> 1) & 1, m_pAsicIf)
            .Send(static_cast<u8>(m_cChanNum));
    }
    DspFiltIn in;
    BuildFiltIn(r, p.GetTrkBit27(), &in);
    if (r.hasPeaks)
    {
        // Peak values clear option C, so Deliver sets no NAV flag while option A is in force.
        m_bOptC = 0;
    }
    VnMeSigMeas m;
    BuildMeas(r, &m);
    // The filters are reset only on the first report after set-up, using the fraction of the
    // trigger time. That same report widens its Doppler uncertainty below.
    const bool firstReport = m_bFiltReset != 0;
    if (m_bFiltReset)
    {
        m_bFiltReset = 0;
        m_otDspFilt.Reset(m_bHighRate, m_otSetup.cohMs, m_otSetup.rate, m_usPeriodMs,
                          SampleRateHz(), VnMeDspFilt::TimeFracWord(m_dTrigTimeSecs));
    }
    // SBAS steps the code from the peak position only above -143 dBm.
    if (m_bSbas && std::fabs(r.pos) > kPosStep && r.ss > kSbasStepDbm)
    {
        FreqStepCmd(1, kCodeStepGain * r.pos, m_pAsicIf).Send(static_cast<u8>(m_cChanNum));
    }
    DspFiltCmd cmd;
    std::memset(&cmd, 0, sizeof(cmd));
    m_otDspFilt.Update(&m, in, &cmd);
    // The widening applies only if the filters kept a Doppler.
    if (firstReport && (m.flags & VNME_SIG_DOP))
    {
        m.dopplerUnc = WindowDopplerUnc(m.dopplerUnc, m_dTimeStampSecs - m_dTrigTimeSecs,
                                        m_pWinMgr->IsHighDynamics());
    }
    const f32 limit = IsFirstFix() ? kTarvikFirstFix : kTarvik;
    // The limit is 0.6 before the first fix and 0.3 after it. Either vector's metric can remove
    // the peak flag, but only for HSS reports below -126 dBm.
    if ((r.m5 > limit || r.m20 > limit) && !r.hasPeaks && r.ss < kTarvikDbm)
    {
        m.flags &= ~VNME_SIG_PK;
        VnMeLog(kTrkLevel, "Prn %i Hss Measurement removed due to excess Tarvik metric %f \n",
                static_cast<int>(m_ucPrn), static_cast<double>(r.metric));
    }
    if (m_bSbas && (r.fit != 0 || r.ss < kSbasStepDbm))
    {
        m.flags &= ~kSbasClear;
    }
    // Termination skips the chip commands, but the measurement is still delivered before 1 is
    // returned.
    const bool terminate = (cmd.flags & VNME_FILTCMD_TERMINATE) != 0;
    if (!terminate)
    {
        ApplyCommand(r, cmd);
    }
    Deliver(r, &m);
    // Empty records keep each stream at one record per report, even when no bits were handed.
    if (!r.pllHanded)
    {
        NavRecord(0, 0, 0, 0, 0, m_ulMsCount);
    }
    if (!r.fllHanded)
    {
        NavRecord(VnMeNavBits::kStreamA, 0, 0, 0, 0, m_ulMsCount);
    }
    CheckMsmtPhase(m_dTimeStampSecs);
    return terminate ? 1 : 0;
}
