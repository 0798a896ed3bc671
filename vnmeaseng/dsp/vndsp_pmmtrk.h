// Discrete tracking: instead of closing loops on the chip, the channel is re-triggered once per
// second and measures for a short window; each window's M3 report and correlation vector give one
// measurement, and a peak off centre moves the chip's code by a fifth of the offset.
//
// `VnDspPmmTrk` tracks one satellite; `VnDspDualPmmTrk` two on one channel, the trigger report's
// bit 20 telling whose window it is ("Ping" A, "Pong" B). Both share the period cycle and the
// window measurement; `VnDspPmmWin` carries what differs per window.
#ifndef VNDSP_PMMTRK_H
#define VNDSP_PMMTRK_H

#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/dsp/vndsp_multipath.h"

// What one window's measurement needs to know of its satellite.
struct VnDspPmmWin
{
    u8 svId;
    u16 stepMs;       // time-stamp advance after the trigger
    u16* weakCount;   // consecutive weak windows of this satellite
    u16 giveUpAbove;  // more weak windows end tracking
    u8 dataTimeFlag;  // flag of the code re-centring command
    u8 countEpoch;    // this window advances the epoch count
    const char* side; // "Ping"/"Pong", null for single tracking
};

// What a window's strength and fit allow, and the code measurement they give.
struct VnDspPmmQuality
{
    u8 m3Doppler;      // a Doppler from the M3 range rate (else from the carrier NCO)
    u8 code;           // a code time
    u8 recentre;       // the peak lies far enough off centre to move the chip's code
    f64 dopplerUnc;    // ratio
    f32 peakOffset;    // s
    f32 peakOffsetUnc; // s
};

class VnDspPmmTrk : public VnDspBase
{
public:
    enum
    {
        kModeId = 20,
        kPeriodMs = 1000,
    };

    VnDspPmmTrk(const VnDspArgs& a, u8 group, u8 altScan);

    // One period's measurement; true means give up.
    virtual bool ProcessTrack();
    // Programs the channel and sends the first trigger.
    virtual void Begin();

    // The window's steps; no state. peak: the fitted peak in samples off centre; a single
    // window needs a clean fit (fitCode 0) for a code time, a dual one does not.
    static VnDspPmmQuality Quality(f32 power, f32 strengthDbm, bool dual, i32 fitCode, f32 peak,
                                   u32 sampleRateHz);
    // The time stamp's advance over a window: the chip's code runs slow by the Doppler ratio.
    static f64 StepSecs(u16 stepMs, f64 dopplerRatio);
    // Bit-lock flags: once the bit timing is known (optA) every window has bit lock; a single
    // window's bit-mark follows optB, a dual one's marks the epoch again.
    static u32 BitFlags(u32 flags, bool optA, bool optB, bool dual);
    // Consecutive weak windows, this one counted.
    static u16 WeakCount(u16 count, f32 strengthDbm);

    VnMeDetMultpth m_otMultpth;
    u8 m_ucPmmCohMs;
    u8 m_bCvPerM3;
    u16 m_usPmmCount;
    u16 m_usWeakCount;
    u16 m_usStepMs;
    i32 m_lFitCode;
    u8 m_bNewCv;
    f32 m_fCvErr;
    f64 m_dCarrRangeM;
    f64 m_dLastTimeSecs;

protected:
    // The dual machine: no multipath detector, no carrier range, its own start.
    VnDspPmmTrk(const VnDspArgs& a, u8 group, u8 altScan, u8 dual);

    bool MeasureWindow(const VnDspPmmWin& w);
    // Coherent length, sums and the set-up command for a coherent length chosen by satellite.
    void SetUpWindows(bool sbas, f64 dopplerRatio);
    void OnReport(const VnMeRspPacket& p);

    static VnState PmmTrackRunning(QHsm* me, const VnEvent* e);
    static VnState PmmTrackWaitHereToBeKilled(QHsm* me, const VnEvent* e);

    u8 m_bDual;

private:
    void StepCode(const VnDspPmmWin& w, f32 codeTime);
    void LogDoppler(const VnDspPmmWin& w, f64 dopplerRatio) const;
    void MeasureCode(VnMeSigMeas* m, const VnDspPmmQuality& k, const VnDspPmmWin& w,
                     f32 strengthDbm);
    // Epoch count, time stamp and (single) the carrier range the Doppler integrates.
    void AdvanceTime(VnMeSigMeas* m, const VnDspPmmWin& w, f64 dopplerRatio);
    static VnState Initial(QHsm* me, const VnEvent* e);
};

class VnDspDualPmmTrk : public VnDspPmmTrk
{
public:
    enum
    {
        kModeId = 21,
        kStepMsA = 260,
        kStepMsB = 100,
    };

    VnDspDualPmmTrk(const VnDspArgs& a, u8 svIdB, u8 group, u8 altScan);
    ~VnDspDualPmmTrk() override;

    bool ProcessTrack() override;
    void Begin() override;

    u16 m_usWeakCountA;
    u16 m_usWeakCountB;
    u16 m_usStepMsA;
    u16 m_usStepMsB;
    u8 m_ucSvIdB;

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
};

#endif // VNDSP_PMMTRK_H
