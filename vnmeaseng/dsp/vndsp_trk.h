// Continuous tracking of one satellite on one chip channel: programs the channel's carrier and
// code loops, then turns each one-second track report into loop-lock checks, navigation bits (SBAS
// symbols through the Viterbi decoder), the tracking filters' update and their chip commands, and
// one measurement. Parks (after one no-energy report) when the signal is lost, the filters end
// tracking or the channel stays silent.
#ifndef VNDSP_TRK_H
#define VNDSP_TRK_H

#include "vnmeaseng/dsp/vndsp_base.h"
#include "vnmeaseng/dsp/vnme_dspfilter.h"

struct VnMeNavBits;
struct VnMeTrkSetupRec;
struct VnMeViterbiState;

// The constant inputs of the tracking set-up command.
struct VnDspTrkSetup
{
    u8 cohMs;    // 2 SBAS, 5 GPS
    f32 loopA;   // third-order carrier loop constant
    f32 loopB;   // second-order carrier loop constant
    u8 rate;     // the rate value of the rate word and the filters' reset
    u32 corrCfg; // correlator configuration value (low 7 bits of its word)
};

// One track report as decoded (all on the stack).
struct VnDspTrkRpt
{
    enum
    {
        kMaxVec = 7,       // 2k + 1 with k of two bits
        kMaxBitWords = 16, // 500 SBAS symbols
    };
    u16 bits;  // b: data bits (or SBAS symbols) per report
    u8 words;  // W: words per bit array
    f32 hCyc;  // HSS frequency, cycles per coherent interval
    f32 power; // P
    f32 ss;    // signal strength, dBm
    f32 pllRate;
    f32 fllRate;
    u8 fllWild;
    u8 fit;     // the chosen vector's fit code
    f32 pos;    // the chosen vector's peak position
    f32 metric; // the chosen Tarvik metric
    f32 m5;
    f32 m20;
    u8 hasPeaks;
    u32 q[4]; // peak values q0..q3
    u32 scale;
    u8 blocks;
    u8 hasPll, hasPllC, hasFll, hasFllC;
    u32 pll[kMaxBitWords];
    u32 pllC[kMaxBitWords];
    u32 fll[kMaxBitWords];
    u32 fllC[kMaxBitWords];
    u8 fllUnlocked;
    u8 pllUnlocked;
    u8 reinit; // bit 0 PLL, bit 1 FLL
    u8 pllHanded;
    u8 fllHanded;
};

class VnDspTrk : public VnDspBase, public VnMeLssTrkOwner
{
public:
    enum
    {
        kModeId = 8,
        kPeriodMs = 1000,
        kWaasBlockCap = 255,
    };

    VnDspTrk(const VnDspArgs& a, u8 group, u8 altScan);
    ~VnDspTrk() override;

    // Bit aiding is not taken: there is no wipe-off buffer time.
    void SetBitAiding(const u16* aiding) const;
    // Two empty records: the data restart.
    void ResetNavBits();
    // One track report; non-zero asks to end tracking.
    u8 ProcessTrack(const VnMeRspPacket& p);

    // The filters' commands to the chip (the peak-value-less GPS code step besides).
    void ApplyCommand(const VnDspTrkRpt& r, const DspFiltCmd& cmd);

    // The set-up command's record for a satellite kind and RF type.
    static void BuildSetup(const VnDspTrkSetup& s, bool sbas, u32 rfType, const VnDspFreqPlan& plan,
                           const f32* thresh, VnMeTrkSetupRec* rec);
    // The Doppler uncertainty of a report whose carrier word is ageS old (the first one).
    static f64 WindowDopplerUnc(f64 unc, f64 ageS, bool highDynamics);

    // Low-signal tracker owner.
    u8 LssSvId() const override { return m_ucSvId; }
    bool LssHighAccel() const override;
    const VnDspFreqPlan& LssFreqPlan() const override { return m_otPlan; }

    VnDspTrkSetup m_otSetup;
    i16 m_sLastPllPhase;
    u16 m_usLastFllPhase;
    f64 m_dPllPhaseCyc;
    f64 m_dFllPhaseCyc;
    u8 m_bFllBitState;
    i8 m_cFllUnlockCnt;
    i8 m_cPllUnlockCnt;
    u8 m_ucChanFlagB; // bit 25 of the rate words
    u8 m_ucChanFlagA; // bit 26
    u8 m_ucSbasWeakCnt;
    u8 m_ucBlockCnt;
    f64 m_dWaasDecSecs;
    u8 m_bFiltReset;
    void* m_pViterbiMem;
    VnMeDspFilt m_otDspFilt;
    VnDspFreqPlan m_otPlan;
    u16 m_usDroppedRpts; // reports the channel's set-up does not explain

private:
    void StartTracking();
    void StartChannel(f64 t0, f64 d);
    void OnPacket();

    // ProcessTrack's steps.
    bool Decode(const VnMeRspPacket& p, VnDspTrkRpt* r);
    void DecodePower(const VnMeRspPacket& p, VnDspTrkRpt* r) const;
    void LoopPhases(const VnMeRspPacket& p, u16 n, VnDspTrkRpt* r);
    bool Vectors(const VnMeRspPacket& p, u8* word, VnDspTrkRpt* r) const;
    bool DataBits(const VnMeRspPacket& p, u8 word, VnDspTrkRpt* r);
    void CheckFll(VnDspTrkRpt* r);
    void CheckPll(VnDspTrkRpt* r);
    void HandNavBits(VnDspTrkRpt* r);
    void BuildFiltIn(const VnDspTrkRpt& r, u8 altScaling, DspFiltIn* in) const;
    void BuildMeas(const VnDspTrkRpt& r, VnMeSigMeas* m) const;
    void Deliver(const VnDspTrkRpt& r, VnMeSigMeas* m);
    void NavRecord(u32 flags, u16 count, const u32* data, const u32* quality, u8 words, u32 ms);
    bool SbasSymbols(VnDspTrkRpt* r); // false: nine weak reports in a row
    void DropReport(const char* why);
    void LogCorVec(const char* name, u32 fit, const u32* values, u8 n) const;
    static u8 MultipathInd(f32 ss, f32 metric, f32 pos);

    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState TrackRunning(QHsm* me, const VnEvent* e);
    static VnState TrackWaitHereToBeKilled(QHsm* me, const VnEvent* e);
};

#endif // VNDSP_TRK_H
