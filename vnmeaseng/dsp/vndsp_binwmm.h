// The frequency-bin search machines: a coarse search over frequency bins with one of the chip's
// search engines, two dwells that measure SNR, code phase and registers (mode 1, ranges 1 and
// 2), and mode 3 for the correlation vector, the bit edge and the frequency; SBAS satellites
// finish with two high-sensitivity frequency steps instead. The six classes differ only in their
// bin mode, which is also their DSP mode id.
#ifndef VNDSP_BINWMM_H
#define VNDSP_BINWMM_H

#include "vnmeaseng/dsp/vndsp_base.h"

class VnDspBinwmm : public VnDspBase
{
public:
    enum
    {
        kModeSlow500 = 1,
        kModeSlow2000 = 2,
        kModeLss = 3,
        kModeFastBlond = 4,
        kModeSlowBlond = 5,
        kModeScan = 6,
    };

    // Offset of bin b from the centre in bin steps: 0, +1, -1, +2, -2, ...
    static i32 BinOffset(u8 bin);
    // The search engine of a bin mode; an unknown mode is an assertion.
    static u32 EngineOf(u32 binMode);

    u32 m_ulBinMode;
    VnMePeakRatio m_otPeakRatio;
    u8 m_ucBitPeakIdx;
    u16 m_usBitPeakVal;
    u8 m_bBitPeakAll;
    u32 m_ulCoarseWord;
    i32 m_lBinStep;
    u16 m_usSrchNcCount;
    u16 m_usDwellMs;
    u8 m_ucBestBin;
    u8 m_bTrigSeen;
    u8 m_ucBestSnr;
    f32 m_fBinStep;
    VnMeHssFreqRpt m_otHssRpt1;
    f32 m_fPeakFit1;

protected:
    VnDspBinwmm(const VnDspArgs& a, u32 binMode, u8 altScan);

private:
    void StartCoarse();
    u16 DwellTimeout() const;
    void ReportLssbin();
    void ReportMode3();
    void ReportWaas();
    void StartWaasStep(u8 second);
    void AnswerFreqBit();
    // Common end of the three measurements: time stamp, hand-over.
    void Finish(VnMeSigMeas* m, bool reportEnergy);

    static const VnDspPktRow kCoarseRows[3];
    static const VnDspPktRow kMode1Rows[5];
    static const VnDspPktRow kSubcoherentRows[2];
    static const VnDspPktRow kMode3Rows[6];
    static const VnDspPktRow kWaasRows[2];

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Running(QHsm* me, const VnEvent* e);
    static VnState Coarse(QHsm* me, const VnEvent* e);
    static VnState Mode1Range1(QHsm* me, const VnEvent* e);
    static VnState Subcoherent(QHsm* me, const VnEvent* e);
    static VnState Mode1Range2(QHsm* me, const VnEvent* e);
    static VnState Mode1(QHsm* me, const VnEvent* e);
    static VnState Mode3(QHsm* me, const VnEvent* e);
    static VnState WassHss1(QHsm* me, const VnEvent* e);
    static VnState WassHss2(QHsm* me, const VnEvent* e);
    static VnState WassHss(QHsm* me, const VnEvent* e, u8 second);
};

// The six classes: the common arguments and the alternate-scan flag.
#define VN_DSP_BIN_CLASS(name, mode)                                                               \
    class name : public VnDspBinwmm                                                                \
    {                                                                                              \
    public:                                                                                        \
        name(const VnDspArgs& a, u8 altScan) : VnDspBinwmm(a, mode, altScan) {}                    \
    }
VN_DSP_BIN_CLASS(VnDspSlowbin500, VnDspBinwmm::kModeSlow500);
VN_DSP_BIN_CLASS(VnDspSlowbin2000, VnDspBinwmm::kModeSlow2000);
VN_DSP_BIN_CLASS(VnDspLssbin, VnDspBinwmm::kModeLss);
VN_DSP_BIN_CLASS(VnDspFastBinBlond, VnDspBinwmm::kModeFastBlond);
VN_DSP_BIN_CLASS(VnDspSlowBinBlond, VnDspBinwmm::kModeSlowBlond);
VN_DSP_BIN_CLASS(VnDspScanbin, VnDspBinwmm::kModeScan);
#undef VN_DSP_BIN_CLASS

#endif // VNDSP_BINWMM_H
