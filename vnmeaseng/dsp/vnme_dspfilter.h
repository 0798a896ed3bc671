// Tracking filters of the continuous-tracking machine: turn each one-second track report into
// the final signal measurement and the chip commands that keep a weak signal tracked.
//
// A high-signal report (the chip's loops hold the signal) has its Doppler, carrier phase and code
// validated against strength and lock limits, and reseeds the low-signal tracker. A low-signal
// report runs the low-signal tracker, checks its Doppler against the aiding and asks for code
// steps, range-rate updates, block-count changes or the end of tracking.
//
// Use: Init at the start of tracking, Reset on the first track report, Update on every report.
#ifndef VNME_DSPFILTER_H
#define VNME_DSPFILTER_H

#include "vntypes.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"
#include "vnmeaseng/dsp/vndsp_fltapprox_lsstrk.h"
#include "vnmeaseng/msmtmmgr/vnme_sigmeas.h"

// DspFiltIn flag bits.
enum VnMeFiltInFlag
{
    VNME_FILTIN_LSS = 1u << 0,     // low-signal report: the report carries correlation peak values
    VNME_FILTIN_AIDED = 1u << 1,   // the satellite has signal aiding
    VNME_FILTIN_PEAKFIT = 1u << 4, // the peak fit of the chosen correlation vector is valid
};

// DspFiltCmd flag bits.
enum VnMeFiltCmdFlag
{
    VNME_FILTCMD_CODESTEP = 1u << 0,
    VNME_FILTCMD_RANGERATE = 1u << 1,
    VNME_FILTCMD_TERMINATE = 1u << 2,
    VNME_FILTCMD_MODE = 1u << 3,
};

// Why the filters ask to end tracking.
enum VnMeFiltTerm
{
    VNME_FILTTERM_NONE = 0,
    VNME_FILTTERM_NOAID = 1,     // low signal without aiding
    VNME_FILTTERM_DOPFAIL = 3,   // four Doppler failures (or floored amplitudes) in a row
    VNME_FILTTERM_RANGEUNC = 9,  // range uncertainty out of bounds
    VNME_FILTTERM_KILLED = 10,   // the tracker asked for the end of tracking
    VNME_FILTTERM_INVALID = 13,  // more than 25 invalid estimates in a row
    VNME_FILTTERM_DYNAMICS = 15, // VLSS outside low dynamics
};

// The filter input the tracking machine builds for each report.
struct DspFiltIn
{
    u32 flags;            // VnMeFiltInFlag bits
    VnMeAcqWindow window; // the satellite's window
    u8 altScaling;        // the report's correlations are in the chip's alternate scaling
    f32 power;            // normalised signal power of the report
    f32 ncoDopplerHz;     // Doppler of the carrier NCO
    u32 prompt;           // prompt power (low-signal reports)
    u8 blocks;            // coherent blocks (low-signal reports)
    i32 hl;               // frequency-discriminator power difference (low-signal reports)
    i32 el;               // early-minus-late power difference (low-signal reports)
    f64 timeS;            // time stamp of the report
    u8 lowDynamics;       // the user is not in high dynamics
    f64 carrierCycles;    // carrier phase accumulated since the trigger
    f64 fllCycles;        // FLL phase accumulated
    u8 fllLowMagCnt;      // of the report
    u16 bits;             // data bits per report
    f32 hssMinusFllRate;  // HSS frequency minus FLL phase rate, cycles per coherent interval
};

// The filter's commands to the tracking machine; cleared by the caller before each update.
struct DspFiltCmd
{
    u32 flags;     // VnMeFiltCmdFlag bits
    u8 count;      // coherent blocks of the new mode
    f32 codeStep;  // samples
    f32 modeValue; // frequency offset of the new mode's discriminator pair, Hz
    f32 rangeRate; // m/s
};

class VnMeDspFilt
{
public:
    VnMeDspFilt(const VnMeLssTrkOwner& owner, const f32* thresh);

    void Init(f64 dopplerRatio, u8 svId);
    // The high-rate flag and the rate value do not change the filters.
    void Reset(u8 highRate, u8 cohMs, u8 rateValue, u16 periodMs, u32 sampleRateHz,
               u32 timeFracWord);
    // Changes the measurement in place and returns a copy of it.
    VnMeSigMeas Update(VnMeSigMeas* m, const DspFiltIn& in, DspFiltCmd* out);

    // The millisecond fraction of a time stamp in 2^-32 units (what Reset and Update follow).
    static u32 TimeFracWord(f64 secs);

    f64 AcqRange() const { return m_dAcqRange; }
    f32 RangeRate() const { return m_fRangeRate; }
    VnMeLssTrkMode ActMode() const { return m_eActMode; }
    u8 LssInvalidCount() const { return m_ucLssInvalidCnt; }
    u16 DopFailCount() const { return m_usDopFailCnt; }
    // The last reason this filter asked to end tracking for (0 none yet).
    u32 LastFailMode() const { return m_ulFailMode; }
    const VnMeLssTrk& Tracker() const { return m_otLssTrk; }

private:
    // One low-signal update's estimate and verdicts.
    struct LssStep
    {
        VnMeLssTrkIn in;
        VnMeLssTrkOut est;
        f32 accel;
        bool terminate;
        u32 reason;
    };

    void Prepare(VnMeSigMeas* m, const DspFiltIn& in);
    void FollowTimeFraction(f64 timeS);
    void HighSignal(VnMeSigMeas* m, const DspFiltIn& in);
    void CheckCarrierPhase(VnMeSigMeas* m, const DspFiltIn& in) const;
    void LowSignal(VnMeSigMeas* m, const DspFiltIn& in, DspFiltCmd* out);
    bool Track(const DspFiltIn& in, f32 hssDbm, LssStep* s);
    void CheckEnd(const DspFiltIn& in, LssStep* s) const;
    bool CheckAiding(const DspFiltIn& in, f32 hssDbm, LssStep* s) const;
    void CountFailures(bool dopFail, LssStep* s);
    void CountInvalid(LssStep* s);
    void StepCodeAndRate(LssStep* s, DspFiltCmd* out) const;
    void ChangeMode(const LssStep& s, DspFiltCmd* out);
    void TakeEstimate(VnMeSigMeas* m, const LssStep& s, bool tracked, DspFiltCmd* out);
    void Terminate(u32 reason, LssStep* s) const;
    void LogLss(const DspFiltIn& in, const LssStep& s) const;
    void LogHss(const VnMeSigMeas& m, const DspFiltIn& in) const;

    VnMeLssTrk m_otLssTrk;
    const f32* m_pfThresh;
    u8 m_bReseedLss;
    u32 m_ulTimeFracWord;
    u8 m_ucLssInvalidCnt;
    u16 m_usDopFailCnt;
    u8 m_ucCohMs;
    u16 m_usPeriodMs;
    u32 m_ulSampleRateHz;
    u8 m_ucSvId;
    f64 m_dAcqRange;
    f32 m_fRangeRate;
    VnMeLssTrkMode m_eActMode;
    u32 m_ulFailMode;
};

#endif // VNME_DSPFILTER_H
