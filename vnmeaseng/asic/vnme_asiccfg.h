// The chip configuration: what the engine knows of the receiver chip's hardware set-up. The
// position engine pushes the clocks and the RF front-end type; the frequency plan (sample clock,
// IF, NCO scales) is derived from them when the RF type is set, so the reference clock and the RF
// settings are pushed first. It also holds the registers the bring-up loads, the channel-group
// word, the chip's time image, the search engines' modes and the work-block pools.
#ifndef VNME_ASICCFG_H
#define VNME_ASICCFG_H

#include "vntypes.h"
#include "vnmeaseng/asic/vnme_asicmem.h"
#include "vnmeaseng/dsp/vndsp_freqplan.h"

class VnMeAsicIf;
class VnSlogRecord;

class VnMeAsicCfg
{
public:
    enum
    {
        kRegCount = 9,
        kSrchEngines = 4,
        kChipChannels = 12,
        kLogVersion = 1,
    };
    static constexpr u32 kNoChange = 0xFFFFFFFFu; // SetGroup: the channel already had the group

    VnMeAsicCfg();

    // Back to the pushed-nothing state for an RF type; tracking blocks are freed.
    void Reset(u32 rfType);
    // Stores the type, applies its defaults and derives the plan; true when there is no plan.
    bool SetRfType(u32 rfType, bool extLna);
    void SetRefClock(u32 hz);
    // False when the type's plan needs a reference clock its tables lack (types 2 and 6).
    bool HasPlanFor(u32 rfType) const;

    // Reference-clock table: multiplier and the four parameter bytes (0..3). A clock not in
    // the table is an assertion and gives 0.
    static u32 RefClockMultiplier(u32 hz);
    static u8 RefClockParam(u32 hz, u8 index);

    // Stores the 2-bit group of a chip channel (0..11); the new word, or kNoChange.
    u32 SetGroup(u8 channel, u8 group);

    // Copies up to four words into the time image at (start + k) AND 3.
    void StoreTimeWords(u8 start, u8 count, const u32* words);
    bool IsTimeImageValid() const;
    f64 TimeImageSeconds() const;

    // Binary log record 35 of the configuration, and its reader (only R0..R7 of the registers
    // are taken back). ReadConfig is false for a record it cannot read.
    void LogConfig() const;
    bool ReadConfig(VnSlogRecord* record);

    // Programs search engine e (0..3) for mode m (1..6); returns the mode's duration + 10 ms, or 0
    // for engine 4 and mode 0. Out: grouping, flag, bin step (carrier NCO counts x 256), count.
    f32 ProgramSrchMode(u32 engine, u32 mode, VnMeAsicIf* asicIf, u32* grouping, u32* flag,
                        u32* binStep, u32* count);

    // The values the signal arithmetic reads.
    void GetFreqPlan(VnDspFreqPlan* plan) const;

    // Work blocks.
    bool HasFreeBit2dMem() const { return m_otMem.HasFreeBit2dMem(); }
    VnMeBit2dMem* AllocBit2dMem() { return m_otMem.AllocBit2dMem(); }
    void FreeBit2dMem(VnMeBit2dMem* block) { m_otMem.FreeBit2dMem(block); }
    void* AllocTrkMem() { return m_otMem.AllocTrkMem(); }
    void FreeTrkMem(void* block) { m_otMem.FreeTrkMem(block); }

    // Fields, in the configuration's order.
    u32 m_ulCntInHz;
    u16 m_usCntInMs;
    u16 m_usFlags;
    u32 m_ulRefClockHz;
    u32 m_ulEcpuRefClockHz;
    f32 m_fEcpuClockHz;
    u32 m_ulSampleClockHz;
    f64 m_dSampleClockHz;
    f64 m_dIfHz;
    f64 m_dFreqScale;    // 2^32 / fs
    f64 m_dCarrNcoScale; // 2^32 / fs x L1
    u8 m_ucRefFollows;   // the chip-controller reference clock follows the reference clock
    u32 m_ulCarrNcoWord;
    u32 m_ulRfType;
    u32 m_ulRfDb;
    u32 m_aulSrchMode[kSrchEngines];
    u16 m_ausSrchDuration[kSrchEngines]; // duration + 10 ms
    f64 m_dSamplePeriod;
    u32 m_ulCodeRateWord;
    u32 m_ulGroups; // 2 bits per chip channel
    u32 m_aulTimeImage[4];
    u8 m_ucAfterTimeImage;
    u8 m_ucPadNumber;
    u32 m_ulSynthMult; // the three RF settings
    u8 m_ucSampleDiv;
    u32 m_ulRfRefClockHz;
    u32 m_aulReg[kRegCount];
    u8 m_ucSpare;
    u8 m_ucSpectralInv;
    u8 m_ucQuarnMode;

private:
    void SetTypeDefaults(u32 rfType);
    bool DeriveKestrelPlan(bool extLna);
    bool DeriveSynthPlan();
    bool FinishPlan(f64 fs);

    VnMeAsicMem m_otMem;
};

#endif // VNME_ASICCFG_H
