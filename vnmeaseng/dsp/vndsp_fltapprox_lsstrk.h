// Low-signal tracker of a tracked satellite: below what the chip's own carrier loops can hold,
// estimates range, range rate and signal strength from the early-minus-late, frequency
// discriminator and prompt powers of each track report with a three-state filter. The model is
// an approximation of the correlator response (a triangle in code offset times the coherent-sum
// response in frequency); the gains are fixed tables scheduled by signal level. The tracker also
// picks the low-signal mode (2 or 4 coherent blocks, or the end of tracking) and judges its
// estimate.
//
// Use: Reset at the first track report, Seed from every high-signal report (and once from the
// first low-signal report), Update on every low-signal report.
#ifndef VNDSP_FLTAPPROX_LSSTRK_H
#define VNDSP_FLTAPPROX_LSSTRK_H

#include "vntypes.h"
#include "vnmeaseng/dsp/vndsp_freqplan.h"

enum VnMeLssTrkMode : u32
{
    VNME_LSSTRK_INVALID = 0,
    VNME_LSSTRK_HSS = 1,     // last seeded from a high-signal report
    VNME_LSSTRK_LSS = 2,     // 2 coherent blocks per sum
    VNME_LSSTRK_VLSS = 3,    // 4 coherent blocks per sum
    VNME_LSSTRK_WIPEOFF = 4, // 8 blocks; needs data wipe-off, which the chip is never given
    VNME_LSSTRK_KILL = 5,    // end tracking
};

// What the tracker reads of the tracking machine that owns it.
class VnMeLssTrkOwner
{
public:
    // Satellite id, for log lines.
    virtual u8 LssSvId() const = 0;
    // The measurement manager's high-acceleration flag (user dynamics).
    virtual bool LssHighAccel() const = 0;
    // The chip's frequency plan, for the noise references.
    virtual const VnDspFreqPlan& LssFreqPlan() const = 0;

protected:
    ~VnMeLssTrkOwner() {}
};

struct VnMeLssTrkIn
{
    f32 m_fAcqRange;     // m: the container's acquisition range
    f32 m_fAcqRangeRate; // m/s: from the carrier NCO
    i32 m_lEL;           // early-minus-late power difference, chip counts
    i32 m_lHL;           // higher-minus-lower frequency power difference, chip counts
    u32 m_ulPrompt;      // prompt power, chip counts
    f32 m_fAccel;        // satellite acceleration along the line of sight, m/s^2
    f32 m_fHssDbm;       // the report's high-signal strength
    u8 m_ucBlocks;       // coherent blocks of the report: 2 or 4
    u8 m_ucWipeoff;      // data wipe-off (never here)
};

struct VnMeLssTrkOut
{
    f64 m_dRange;        // x0, m
    f32 m_fRangeRate;    // x1, m/s
    f32 m_fSsDbm;        // low-signal strength estimate
    f32 m_fRangeUnc;     // m
    f32 m_fRangeRateUnc; // m/s
    u8 m_ucValid;
    VnMeLssTrkMode m_eDesiredMode;
    u32 m_ulFloor;    // 1 when the log amplitude was raised to its floor
    f32 m_fInnovStat; // -1000 when not computed
    f32 m_fPrompt;    // the scaled prompt measurement
};

// Parameters of one low-signal mode.
struct VnMeLssModePar
{
    f64 m_dHlOffset;     // frequency offset of the HL pair as a range rate, m/s
    f64 m_dTapOffset;    // code offset of the early and late taps, m
    u8 m_ucBlocks;       // coherent blocks N
    u16 m_usSums;        // coherent sums per report
    f64 m_dNoise;        // noise power per report
    const i16* m_psResp; // frequency response of N blocks, 51 entries
};

// One level band of the gain tables: rows apply from their least level up to the previous row's.
struct VnMeLssGainRow
{
    f32 m_fMinDbm;
    f64 m_dK00, m_dK01, m_dK10, m_dK11, m_dK22;
    f32 m_fWa, m_fWb, m_fWc, m_fWd; // innovation-statistic weights (LSS rows only)
};

// The measurement model and its tables: pure functions, tested on their own.
class VnMeLssModel
{
public:
    enum
    {
        kRespEntries = 51,
    };

    // Frequency responses R2, R4, R8 by block count (null for other counts).
    static const i16* Response(u8 blocks);
    // Coherent-sum response at a rate offset u (m/s), interpolated in the table.
    static f64 FreqResponse(const i16* resp, f64 u);
    // Code triangle at an offset u (m); clears *valid beyond one chip.
    static f64 Triangle(f64 u, bool* valid);
    // 10^(x / 5) by the chip-compatible 2^x approximation.
    static f64 Amplitude(f64 logAmp);
    // The gain row of a mode (LSS or VLSS) at a level in dBm.
    static const VnMeLssGainRow& GainRow(VnMeLssTrkMode mode, f64 levelDbm);
    // The mode the strength asks for, from the current mode.
    static VnMeLssTrkMode DesiredMode(VnMeLssTrkMode mode, f32 ssDbm, u8 wipeoff);
    // Range and range-rate uncertainties of an estimate.
    static void Uncertainties(f32 ssDbm, f64 dx0, f64 dx1, f64 innovStat, f32* rangeUnc,
                              f32* rateUnc);
};

class VnMeLssTrk
{
public:
    enum
    {
        kPromptRing = 10,
        kModes = 3, // LSS, VLSS, wipe-off
    };

    explicit VnMeLssTrk(const VnMeLssTrkOwner& owner);

    void Reset(u8 cohMs, u16 sumsPerReport);
    void Seed(f64 range, f64 rangeRate);
    void Update(const VnMeLssTrkIn& in, VnMeLssTrkOut* out);

    static const char* ModeName(u32 mode);

    // LSS tracking without aiding is never allowed.
    u8 AllowWithNoAid() const { return m_bLssTrkAllowWithNoAid; }
    f32 AltScale() const { return m_fAltScale; }
    f64 MeasScale() const { return m_dMeasScale; }
    f32 RefDbm() const { return m_fRefDbm; }
    f32 FloorLogAmp() const { return m_fFloorLogAmp; }
    f64 LogAmp() const { return m_dLogAmp; }
    f64 Range() const { return m_dRange; }
    f64 RangeRate() const { return m_dRangeRate; }
    const VnMeLssModePar& ModePar(VnMeLssTrkMode mode) const;
    u32 PromptSum() const;

private:
    // One update's working values, passed between its steps.
    struct Step
    {
        VnMeLssTrkMode mode;
        const VnMeLssModePar* par;
        f64 z[3];
        f64 pred[3]; // x'
        f64 zp[3];
        f64 innov[3];
        f64 dx[3];
        const VnMeLssGainRow* row; // gain row of the level
        bool modelValid;
    };

    static VnMeLssTrkMode ModeOfBlocks(u8 blocks);
    void Predict(const VnMeLssTrkIn& in, Step* s) const;
    void Model(const VnMeLssTrkIn& in, Step* s) const;
    void Correct(Step* s, VnMeLssTrkOut* out);
    void Judge(const Step& s, VnMeLssTrkOut* out);
    f64 JudgeVlss(const Step& s, VnMeLssTrkOut* out);
    void ApplyDynamicsGate(VnMeLssTrkOut* out) const;
    void LogDebug(const Step& s, f64 sum) const;
    void LogSv(const char* text) const;

    const VnMeLssTrkOwner& m_owner;
    u8 m_bLssTrkAllowWithNoAid;
    f32 m_fAltScale;
    u32 m_aulPromptBuf[kPromptRing];
    u32 m_ulMinVeryLssTrkPromptMeasBuffSum;
    f64 m_dMinPromptMeas;
    VnMeLssTrkMode m_ePrevMode;
    u8 m_ucCohMs;
    u8 m_ucPromptIdx;
    f64 m_dMeasScale;
    f64 m_dUpdSecs;
    f32 m_fRefDbm;
    f32 m_fFloorLogAmp;
    VnMeLssModePar m_aotModePar[kModes];
    f64 m_dRange;
    f64 m_dRangeRate;
    f64 m_dLogAmp;
    u32 m_ulUpdCnt;
};

#endif // VNDSP_FLTAPPROX_LSSTRK_H
