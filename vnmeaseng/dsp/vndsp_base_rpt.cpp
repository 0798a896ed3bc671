// Channel machine base: the common measurement reports (M1 SNR, M3 frequency, registers, peak
// ratio, correlation vectors) and the M1 measurement.
#include <cmath>

#include "vnconst.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/dsp/vndsp_math.h"
#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"
#include "vnmeaseng/vnme_log.h"

namespace
{
const VnLogLevel kMeasLevel = LOG_DEV06 + LOG_DEBUG; // 87: measurement lines
const f64 kTwo25 = 33554432.0;
const f64 kM3RangeRateScale = 200.0 / VN_L1_HZ * 2.997e8; // M3 word x 2^-25 to m/s, as logged

// Registers of the read-back.
const u8 kRegCarrier = 13;
const u8 kRegCode = 17;
const u8 kRegCount = 18;

// M1 measurement constants.
const u32 kM1Kind = 2;
const u16 kBlockMs = 20;            // the integration counts in whole data bits
const f64 kHalfMsS = 0.0005;        // half of one millisecond: T is half the integration
const f32 kM1DopplerUnc = 3.0e-7f;  // Doppler-ratio uncertainty of a 1 ms coherent sum
const u16 kZoomCodeOffset = 275;    // code register of a centred 5.115 MHz vector
const f32 kZoomPeakCentre = 6.0f;   // peak position of a centred 14-value vector
const f32 kNormalPeakCentre = 2.0f; // of a centred 6-value vector
const f32 kZoomCodeUncS = 1.0e-7f;  // code uncertainty x SNR at 5.115 MHz
const f32 kWeakSignalDbm = -142.0f; // below it the zoomed code uncertainty grows
const f32 kWeakCodeUncFactor = 2.7f;
const f32 kNormalCodeUncS = 3.3333e-7f; // code uncertainty at 2.046 MHz
const u8 kMiniCvSideZoom = 5;           // PeakFit side widths
const u8 kMiniCvSideNormal = 2;
const u8 kCorVecSide = 5;
const u8 kCorVecErrMax = 9; // CorVecErr takes at most nine values
} // namespace

// ---- Reports -----------------------------------------------------------------------------------

u8 VnDspBase::ProcessSNR(const VnMeRspPacket& p)
{
    // Marks the M1 report as received, which counts toward the report set the caller armed with
    // Expect before checking AllRptsIn.
    Got(VN_DSP_RPT_M1);
    m_ucSnr = p.GetM1Snr();
    VnMeLog(kMeasLevel,
            "VnDspBase::ProcessSNR(M1) channel0 %d, Prn %d, Snr %i MagSum=%d  PwrSum=%u Agc=%u\n",
            static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn), static_cast<int>(m_ucSnr),
            static_cast<int>(p.GetM1MagSum()), static_cast<unsigned>(p.GetM1PwrSum()),
            static_cast<unsigned>(p.GetM1Agc()));
    // The status is left to the caller. The mode-1 rows compare it with the status their range
    // expects and end the search on a mismatch.
    return p.GetM1Status();
}

void VnDspBase::ProcessHssFreq(const VnMeRspPacket& p)
{
    Got(VN_DSP_RPT_M3);
    // Got has already counted the report, so even a short one satisfies the expected set while the
    // earlier frequency report stays in m_otHssRpt.
    if (!p.GetHssFreqRpt(&m_otHssRpt, Cfg()))
    {
        return; // a short report: the last one stands
    }
    // The frequency word is reinterpreted as signed, scaled by 2^-25 and then by
    // kM3RangeRateScale, only for the log line.
    VnMeLog(kMeasLevel,
            "VnDspBase::ProcessHssFreq(M3Snr) channel0 %d, Prn %d, Snr %f Cop RangeRate=%f\n",
            static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn),
            static_cast<double>(m_otHssRpt.m_fRatio),
            static_cast<i32>(m_otHssRpt.m_ulFreq) / kTwo25 * kM3RangeRateScale);
}

void VnDspBase::ProcessRegs(const VnMeRspPacket& p)
{
    Got(VN_DSP_RPT_REGS);
    u32 v = 0;
    // Each read-back flag records whether its register was in the packet. A missing carrier
    // register leaves the NCO word programmed earlier in m_lCarrNco. RegsReadBack later refuses a
    // measurement on missing flags.
    m_bCarrRegOk = p.GetRegister(kRegCarrier, &v);
    if (m_bCarrRegOk)
    {
        m_lCarrNco = static_cast<i32>(v);
    }
    m_bCodeRegOk = p.GetRegister(kRegCode, &v);
    if (m_bCodeRegOk)
    {
        m_usCodeReg = static_cast<u16>(v);
    }
    m_bCountRegOk = p.GetRegister(kRegCount, &v);
    if (m_bCountRegOk)
    {
        // The count register holds the count minus one in its high 16 bits. For example, v =
        // 0x00130000 gives 0x13 + 1 = 20.
        m_usNcCount = static_cast<u16>((v >> 16) + 1);
    }
}

void VnDspBase::ProcessPeakRatio(const VnMeRspPacket& p, VnMePeakRatio* out)
{
    Got(VN_DSP_RPT_PEAK_RATIO);
    p.GetPeakRatio(out);
}

// Values are formatted only when the measurement log level is enabled, each printed as a signed
// int after a space. Callers print the opening and closing brackets around it.
void VnDspBase::LogVector(const u32* values, u8 n) const
{
    if (VnLog* log = VnMeLogAt(kMeasLevel))
    {
        for (u8 i = 0; i < n; ++i)
        {
            log->Printf(kMeasLevel, "%i ", static_cast<int>(values[i]));
        }
    }
}

void VnDspBase::Egy0MiniCv(const VnMeRspPacket& p, bool zoom)
{
    Got(VN_DSP_RPT_MINICV);
    u16 raw[kMiniCvZoom];
    u32 values[kMiniCvZoom];
    const u8 n = p.GetMiniCvIQ(zoom ? kMiniCvZoom : kMiniCvNormal, raw);
    for (u8 i = 0; i < n; ++i)
    {
        values[i] = raw[i];
    }
    f32 peak = 0.0f;
    f32 slope = 0.0f;
    // The fitted peak goes to m_fPeakFit, which ReportM1 uses as the sub-sample code position. The
    // peak estimate and slope are only logged.
    VnDspMath::PeakFit(values, n, zoom ? kMiniCvSideZoom : kMiniCvSideNormal, &m_fPeakFit, &peak,
                       &slope);
    VnMeLog(kMeasLevel, "<VnDspBase::%s><CHN%d><PRN%d><SNR%i><PkEst=%f><Pkfit=%f> [",
            zoom ? "Egy0MiniCvZoom" : "Egy0MiniCvNormal", static_cast<int>(m_cChanNum),
            static_cast<int>(m_ucPrn), static_cast<int>(m_ucSnr), static_cast<double>(peak),
            static_cast<double>(m_fPeakFit));
    LogVector(values, n);
    VnMeLog(kMeasLevel, "];\n");
}

void VnDspBase::ProcessCorVec(const VnMeRspPacket& p)
{
    Got(VN_DSP_RPT_CORVEC);
    // Each packet word yields two values. The word count is clamped to kMaxWords so 2 * words
    // always fits this buffer. A failed GetCorVec gives n = 0, so PeakFit and the log see an empty
    // vector.
    u32 values[2 * VnMeRspPacket::kMaxWords];
    const u16 maxWords = VnMeRspPacket::kMaxWords;
    const u16 words = p.GetWordCount() < maxWords ? p.GetWordCount() : maxWords;
    const u8 n =
        p.GetCorVec(0, static_cast<u8>(2 * words), values) ? static_cast<u8>(2 * words) : 0;
    // The vector length is kept in m_ucTrigNib. The WAAS set-up and CentredPeak read it back as
    // the length of the last vector.
    m_ucTrigNib = n;
    LogVector(values, n);
    f32 peak = 0.0f;
    f32 slope = 0.0f;
    VnDspMath::PeakFit(values, n, kCorVecSide, &m_fPeakFit, &peak, &slope);
    VnMeLog(kMeasLevel, "]  PeakFit=%.2f\n", static_cast<double>(m_fPeakFit));
}

u32 VnDspBase::ProcessPackedCorVec(const VnMeRspPacket& p, f32* error)
{
    Got(VN_DSP_RPT_PACKED);
    u32 values[kVecCapacity];
    const u8 n = p.GetPackedCorVec(values);
    m_ucTrigNib = n;
    LogVector(values, n);
    f32 peak = 0.0f;
    f32 slope = 0.0f;
    const u32 code = VnDspMath::PeakFit(values, n, kCorVecSide, &m_fPeakFit, &peak, &slope);
    // The error is written only when the caller passed a pointer, the fit succeeded and the vector
    // has at most nine values. Otherwise *error keeps whatever it held.
    if (error && code == VN_PEAKFIT_OK && n <= kCorVecErrMax)
    {
        *error = VnDspMath::CorVecErr(values, n, m_fPeakFit, peak, slope);
    }
    VnMeLog(kMeasLevel, "]  PeakFit=%.2f\n", static_cast<double>(m_fPeakFit));
    return code;
}

// ---- M1 measurement ----------------------------------------------------------------------------

bool VnDspBase::RegsReadBack(const char* what, bool all)
{
    // The carrier register is always required. The code and count registers are required only when
    // all is set. Every refusal is counted in m_usMissingRegs.
    if (m_bCarrRegOk && (!all || (m_bCodeRegOk && m_bCountRegOk)))
    {
        return true;
    }
    ++m_usMissingRegs;
    VnMeLog(LOG_DEV07 + LOG_WARNING,
            "<VnDspBase::%s><CHN%d><PRN%d> registers missing (carr %d code %d count %d): "
            "no measurement\n",
            what, static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn),
            static_cast<int>(m_bCarrRegOk), static_cast<int>(m_bCodeRegOk),
            static_cast<int>(m_bCountRegOk));
    return false;
}

void VnDspBase::ReportM1(u8 bitTiming, bool zoom)
{
    const char* name = zoom ? "ReportM1Zoom" : "ReportM1Normal";
    // A zero coherent time would divide the Doppler uncertainty below by zero, so no measurement
    // is made.
    if (!RegsReadBack(name, true) || m_ucCohMs == 0)
    {
        return;
    }
    VnMeSigMeas m;
    NewMeas(&m);
    m.kind = kM1Kind;
    // The coherent count is rounded down in integer arithmetic to whole 20 ms blocks, then halved
    // in seconds. For example, coh 1 and count 45 give 45 / 20 * 20 = 40, so t = 0.02 s.
    const f64 t = (m_ucCohMs * m_usNcCount / kBlockMs * kBlockMs) * kHalfMsS;

    m.strength = VnDspMath::SnrToDbm(m_ucCohMs, m_usNcCount, m_ucSnr);
    m.flags |= VNME_SIG_SS;

    // r is the Doppler ratio taken from the carrier NCO word that was read back.
    const f64 r = VnDspMath::NcoToDopplerHz(Plan(), m_lCarrNco) / VN_L1_HZ;
    m.doppler = r;
    m.dopplerUnc = static_cast<f64>(kM1DopplerUnc / m_ucCohMs);
    m.flags |= VNME_SIG_DOP;

    const f32 rate = static_cast<f32>(SampleRateHz());
    if (zoom)
    {
        // The zoom offset is in samples: the code register relative to 275 plus the fitted peak
        // relative to 6. For example, register 277 and fit 6.5 give 2.5 samples, which is then
        // divided by the sample rate.
        m.peakOffset =
            ((static_cast<f32>(m_usCodeReg) - kZoomCodeOffset) + (m_fPeakFit - kZoomPeakCentre)) /
            rate;
        if (m_ucSnr != 0) // no SNR: the code time's uncertainty stays unknown
        {
            m.peakOffsetUnc = kZoomCodeUncS / m_ucSnr;
            if (m.strength < kWeakSignalDbm)
            {
                m.peakOffsetUnc *= kWeakCodeUncFactor;
            }
        }
    }
    else
    {
        m.peakOffset = (m_fPeakFit - kNormalPeakCentre + m_usCodeReg) / rate;
        m.peakOffsetUnc = kNormalCodeUncS;
    }
    // The code-time flag is set whenever an uncertainty was assigned, and the Doppler drift over t
    // adds dopplerUnc * t / 5 to that uncertainty.
    if (m_ucSnr != 0 || !zoom)
    {
        m.flags |= VNME_SIG_PK;
        m.peakOffsetUnc += static_cast<f32>(m.dopplerUnc * t / 5.0);
    }
    // s1 and s2 are equal because m.doppler was set to r. The time tag thus moves the stamp by the
    // full integration 2t, scaled by 1 - r.
    const f64 s1 = (1.0 - r) * t;

    VnMeAcqWindow w;
    m_pWinMgr->GetAcqWindowNow(m_ucSvId, &w, 0);
    if (m.flags == 0 && m.flagsHigh == 0)
    {
        return;
    }
    if (bitTiming)
    {
        m.flags |= VNME_SIG_BL;
    }
    m.flags |= VNME_SIG_TMT;
    const f64 s2 = (1.0 - m.doppler) * t;
    m.timeTag = m_dTimeStampSecs + s1 + s2;
    VnMeLog(kMeasLevel, "VnDspBase::%s channel0 %d, Prn %d, Coh=%d, NcStat=%d, snr=%d, SS=%fdBm\n",
            name, static_cast<int>(m_cChanNum), static_cast<int>(m_ucPrn),
            static_cast<int>(m_ucCohMs), static_cast<int>(m_usNcCount), static_cast<int>(m_ucSnr),
            static_cast<double>(m.strength));
    VnMeLog(kMeasLevel,
            "otRs.dTimeStampLs=%.10f m_dTimeStampSecs=%.10f "
            "dTimeAdjustment4Start2MidPointSec=%.10f dTimeAdjustment4Mid2EndPointSec=%.10f\n",
            m.timeTag, m_dTimeStampSecs, s1, s2);
    // The finished measurement is passed on. Nothing in this method touches m after this point.
    HandOver(&m);
}
