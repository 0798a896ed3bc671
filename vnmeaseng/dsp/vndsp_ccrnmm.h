// The code/carrier search machines: one chip channel searches one satellite around its
// acquisition window, dwelling and reporting M1 energy, narrowing a marginal 2.046 MHz find to a
// 5.115 MHz pass, and finishing with the M3 frequency refinement (mode 3). The six classes differ
// only in their numbers (`VnDspCcrCfg`).
//
// The chip reports every period until its verdict, so a channel time-out before the verdict (no
// trigger, dwell reports or mode-3 reports that stopped, a find whose trigger never came) is a loss
// on the line, not the satellite's absence: the search is programmed again, up to
// kMaxReprograms times, before it reports no energy. (A lost set-up answer or trigger after a find
// leaves the packet router dropping the channel's packets until the next set-up restarts them.)
#ifndef VNDSP_CCRNMM_H
#define VNDSP_CCRNMM_H

#include "vnmeaseng/dsp/vndsp_base.h"

// The numbers a code/carrier search class gives its base.
struct VnDspCcrCfg
{
    u8 cohCode;    // coherent length: 1 or 2 ms, or 254/255 (by satellite and bit timing)
    u16 dwellMs;   // total dwell of one search
    u8 corrCfg;    // the set-up command carries the correlator configuration word
    u8 dspMode;    // DSP mode id
    u8 freqOffset; // add the window manager's frequency offset to the window's Doppler
};

class VnDspCcrnmm : public VnDspBase
{
public:
    enum
    {
        kModeHacq = 9,
        kModeMacq = 10,
        kModeLacq = 11,
        kModeMchacq = 12,
        kModeMchacqmicro = 14,
        kModeCacq = 18,
    };
    static const u8 kMaxReprograms = 2; // a silent channel still ends in no energy

    u8 InMode3() const { return m_bMode3; }
    void ReportM3();

    // Coherent length in ms of a code for a satellite (SBAS or GPS) with or without bit timing.
    static u8 ResolveCohMs(u8 cohCode, bool sbas, bool bitTiming);

    u16 m_usDwellMs;
    u16 m_usSumCount;
    u8 m_bCorrCfg;
    u8 m_bFreqOffset;
    u8 m_bMode3;
    u8 m_bWideDone;
    f32 m_fM1Snr;
    f64 m_dFreqOffset;
    u8 m_ucCohCode;    // the constructor's code; a second pass resolves it again
    u8 m_bChipVerdict; // the chip ended the search without a find: a time-out is no energy
    u8 m_ucReprograms; // searches programmed again after a time-out before the verdict

protected:
    VnDspCcrnmm(const VnDspArgs& a, const VnDspCcrCfg& cfg, u8 altScan);

private:
    void Begin();
    void StartCcr(f64 t, f64 r);
    void SendCcrSetup();
    void ArmDwell();
    void ReportM1IfStrong();
    void ReportM1Lacq();
    void SearchDone(bool wide);
    void EndOfDwell();
    void ChanTimeout(bool park);

    bool IsWide();

    static const VnDspPktRow kProgramRows[1];
    static const VnDspPktRow kDwellRows[6];
    static const VnDspPktRow kMode3Rows[3];

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState CcrProgram(QHsm* me, const VnEvent* e);
    static VnState CcrRunnningWide(QHsm* me, const VnEvent* e);
    static VnState CcrRunnning(QHsm* me, const VnEvent* e);
    static VnState Dwell(QHsm* me, const VnEvent* e, bool wide);
    static VnState CcrMode3(QHsm* me, const VnEvent* e);
    static VnState CcrWaitHereToBeKilled(QHsm* me, const VnEvent* e);
};

// The six classes: the common arguments and the alternate-scan flag.
#define VN_DSP_CCR_CLASS(name)                                                                     \
    class name : public VnDspCcrnmm                                                                \
    {                                                                                              \
    public:                                                                                        \
        static const VnDspCcrCfg kCfg;                                                             \
        name(const VnDspArgs& a, u8 altScan) : VnDspCcrnmm(a, kCfg, altScan) {}                    \
    }
VN_DSP_CCR_CLASS(VnDspHacq);
VN_DSP_CCR_CLASS(VnDspMacq);
VN_DSP_CCR_CLASS(VnDspLacq);
VN_DSP_CCR_CLASS(VnDspMchacq);
VN_DSP_CCR_CLASS(VnDspMchacqmicro);
VN_DSP_CCR_CLASS(VnDspCacq);
#undef VN_DSP_CCR_CLASS

#endif // VNDSP_CCRNMM_H
