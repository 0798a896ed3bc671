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
    void OnPacket();

    static VnState PmmTrackRunning(QHsm* me, const VnEvent* e);
    static VnState PmmTrackWaitHereToBeKilled(QHsm* me, const VnEvent* e);

    u8 m_bDual;

private:
    void StepCode(const VnDspPmmWin& w, f32 codeTime);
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
