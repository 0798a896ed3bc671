// Chip configuration: per-type defaults, the frequency plan, groups, time image and its record.
#include "vnmeaseng/asic/vnme_asiccfg.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_crc8.h"

static const char kModule[] = "vnme_asic_cfg";

// 2^32, the range of a 32-bit chip word; the sample clock is scaled to it.
static const f64 kTwo32 = 4294967296.0;
static const VnLogLevel kGroupLevel = LOG_DEV04 + LOG_DEBUG; // 87

namespace
{
// RF type numbers as the measurement engine receives them.
enum
{
    kRfNone = 0,
    kRfDune7 = 1,
    kRfKestrel = 2,
    kRfZr48 = 3,
    kRfKr5200Hlvn = 4,
    kRfDune7Hlvn = 5,
    kRfKestrelHlvn = 6,
};

// One entry per listed reference clock, given in kHz. The multiplier feeds m_ulSynthMult for type
// 6, and the params are read by index.
struct RefClockEntry
{
    u32 kHz;
    u32 multiplier;
    u8 params[4];
};

const RefClockEntry kRefClocks[] = {
    {10000, 1317183422u, {75, 49, 23, 171}}, {12000, 1097652852u, {73, 59, 28, 171}},
    {13000, 1013218017u, {72, 64, 30, 171}}, {14400, 914710710u, {71, 71, 34, 171}},
    {15360, 857541291u, {70, 76, 36, 176}},  {16200, 813076187u, {70, 80, 38, 171}},
    {16800, 784037751u, {70, 83, 39, 171}},  {19200, 686033033u, {68, 95, 45, 171}},
    {19680, 669300520u, {68, 97, 46, 163}},  {19800, 665244153u, {68, 98, 47, 171}},
    {20000, 658591711u, {68, 99, 47, 171}},  {26000, 506609009u, {66, 129, 61, 171}},
    {38400, 686033033u, {68, 95, 45, 171}},  {52000, 506609009u, {66, 129, 61, 171}},
};

// Synthesiser settings of the Kestrel front end by reference clock.
struct SynthEntry
{
    u32 hz;
    u32 r2;
};

const SynthEntry kKestrelSynth[] = {
    {10000000, 9728144}, {13000000, 7347074}, {16367667, 5714048},  {16369000, 5713534},
    {16800000, 5551823}, {19200000, 4784117}, {26000000, 24124290},
};

// A match needs the clock in Hz to equal kHz × 1000 exactly; any other clock gives null.
const RefClockEntry* LookUpRefClock(u32 hz)
{
    for (const RefClockEntry& e : kRefClocks)
    {
        if (static_cast<u64>(e.kHz) * 1000u == hz)
        {
            return &e;
        }
    }
    return 0;
}

// Asserts the clock is listed; HasPlanFor calls LookUpRefClock instead, so it can answer without
// asserting.
const RefClockEntry* FindRefClock(u32 hz)
{
    const RefClockEntry* e = LookUpRefClock(hz);
    VN_ASSERT(kModule, e != 0);
    return e;
}

bool HasKestrelSynth(u32 hz)
{
    for (const SynthEntry& e : kKestrelSynth)
    {
        if (e.hz == hz)
        {
            return true;
        }
    }
    return false;
}

u32 Bits(u32 word, u8 shift, u32 mask)
{
    return (word >> shift) & mask;
}

// A synthesiser's divider: (a + 2) x 8 + b + c / 2 - 7.5, never below 8.5.
f64 Divider(u32 word, u8 shift)
{
    // The fields are 3, 3 and 1 bits wide at shift, shift+4 and shift+8. All zero gives 16 − 7.5 =
    // 8.5; all set gives 72 + 7 + 0.5 − 7.5 = 72.
    return (Bits(word, shift, 7) + 2.0) * 8.0 + Bits(word, static_cast<u8>(shift + 4), 7) +
           0.5 * Bits(word, static_cast<u8>(shift + 8), 1) - 7.5;
}
} // namespace

VnMeAsicCfg::VnMeAsicCfg()
    : m_ulCntInHz(0), m_usCntInMs(0), m_usFlags(1), m_ulRefClockHz(0), m_ulEcpuRefClockHz(0),
      m_fEcpuClockHz(0.0f), m_ulSampleClockHz(0), m_dSampleClockHz(0.0), m_dIfHz(0.0),
      m_dFreqScale(0.0), m_dCarrNcoScale(0.0), m_ucRefFollows(1), m_ulCarrNcoWord(0), m_ulRfType(0),
      m_ulRfDb(0), m_dSamplePeriod(0.0), m_ulCodeRateWord(0), m_ulGroups(0), m_ucAfterTimeImage(2),
      m_ucPadNumber(0), m_ulSynthMult(0), m_ucSampleDiv(0), m_ulRfRefClockHz(0), m_ucSpare(0),
      m_ucSpectralInv(0), m_ucQuarnMode(0)
{
    for (int i = 0; i < kSrchEngines; ++i)
    {
        m_aulSrchMode[i] = 0;
        m_ausSrchDuration[i] = 0;
    }
    for (int i = 0; i < 4; ++i)
    {
        m_aulTimeImage[i] = 0;
    }
    for (int i = 0; i < kRegCount; ++i)
    {
        m_aulReg[i] = 0;
    }
    // Only the constructor seeds these registers. Reset zeroes every register and lets SetRfType
    // rewrite registers 0, 1, 2 and 5 as the type needs, so register 6 stays 0 after a Reset.
    m_aulReg[0] = 471332;
    m_aulReg[1] = 2632192;
    m_aulReg[5] = 7;
    m_aulReg[6] = 16777216;
}

void VnMeAsicCfg::Reset(u32 rfType)
{
    m_usFlags = 1;
    for (int i = 0; i < kRegCount; ++i)
    {
        m_aulReg[i] = 0;
    }
    m_ucPadNumber = 0;
    m_ulSynthMult = 0;
    m_ucSampleDiv = 0;
    m_ulRfRefClockHz = 0;
    m_ucSpare = 0;
    m_ucSpectralInv = 0;
    m_ucQuarnMode = 0;
    m_ulRfDb = 0;
    m_ulGroups = 0;
    // Runs after the registers and m_ulRfRefClockHz are cleared. A Kestrel type therefore always
    // takes register 2 from kKestrelSynth and asserts on an unlisted clock. Types 4 and 5 get a
    // reference clock of 0 and, with no sample divider, return without a plan.
    SetRfType(rfType, false);
    for (int i = 0; i < 4; ++i)
    {
        m_aulTimeImage[i] = 0;
    }
    m_ucAfterTimeImage = 2;
    m_otMem.FreeAllTrkMem();
}

void VnMeAsicCfg::SetRefClock(u32 hz)
{
    m_ulRefClockHz = hz;
    // The ECPU reference follows only while m_ucRefFollows is set; Dune7 and Zr48 clear it and fix
    // that reference at 15 MHz.
    if (m_ucRefFollows)
    {
        m_ulEcpuRefClockHz = hz;
    }
}

bool VnMeAsicCfg::HasPlanFor(u32 rfType) const
{
    switch (rfType)
    {
    case kRfKestrel:
        // A Kestrel plan needs either register 2 already set or a listed synthesiser entry. Type 6
        // needs a listed reference clock, and every other type passes.
        return m_aulReg[2] != 0 || HasKestrelSynth(m_ulRefClockHz);
    case kRfKestrelHlvn:
        return LookUpRefClock(m_ulRefClockHz) != 0;
    default:
        return true;
    }
}

u32 VnMeAsicCfg::RefClockMultiplier(u32 hz)
{
    const RefClockEntry* e = FindRefClock(hz);
    return e ? e->multiplier : 0;
}

u8 VnMeAsicCfg::RefClockParam(u32 hz, u8 index)
{
    const RefClockEntry* e = FindRefClock(hz);
    // An index above 3 gives 0.
    return e && index < 4 ? e->params[index] : 0;
}

void VnMeAsicCfg::SetTypeDefaults(u32 rfType)
{
    // Only the synthesiser front ends (4 to 6) invert the spectrum; a change away clears it.
    m_ucSpectralInv = 0;
    switch (rfType)
    {
    case kRfNone:
        m_ulCntInHz = 0;
        m_usCntInMs = 0;
        m_ulEcpuRefClockHz = 0;
        m_fEcpuClockHz = 0.0f;
        m_ulSampleClockHz = 0;
        m_dSampleClockHz = 0.0;
        m_dIfHz = 0.0;
        m_dFreqScale = 0.0;
        m_ulRefClockHz = 0;
        m_ucRefFollows = 1;
        break;
    case kRfDune7:
    case kRfZr48:
        m_ucRefFollows = 0;
        m_ulRefClockHz = 10000000;
        m_ulEcpuRefClockHz = 15000000;
        m_ulSampleClockHz = 72000000;
        m_fEcpuClockHz = 4e7f;
        m_dIfHz = -1.02e6;
        break;
    case kRfKestrel:
        m_ucRefFollows = 1;
        break;
    case kRfKr5200Hlvn:
    case kRfDune7Hlvn:
        m_ucRefFollows = 1;
        SetRefClock(m_ulRfRefClockHz);
        m_ucSpectralInv = 1;
        break;
    case kRfKestrelHlvn:
        // The multiplier is looked up at the undivided clock, before the halving below, and
        // FindRefClock asserts on an unlisted clock.
        m_ulSynthMult = RefClockMultiplier(m_ulRefClockHz);
        m_ucRefFollows = 1;
        // Clocks above 26 MHz are halved: 38.4 MHz becomes 19.2 MHz and 52 MHz becomes 26 MHz. The
        // halved value becomes m_ulRefClockHz, which DeriveSynthPlan then uses.
        SetRefClock(m_ulRefClockHz > 26000000 ? m_ulRefClockHz / 2 : m_ulRefClockHz);
        m_ucSampleDiv = 21;
        m_ucSpectralInv = 1;
        break;
    default:
        break;
    }
}

bool VnMeAsicCfg::SetRfType(u32 rfType, bool extLna)
{
    m_ulRfType = rfType;
    SetTypeDefaults(rfType);
    // Returns false only when FinishPlan accepted a sample clock. Types without a plan, and
    // rejected clocks, return true.
    switch (rfType)
    {
    case kRfDune7:
    case kRfZr48:
        // Both types fix the sample clock at 72 MHz whatever the registers hold; only register 0
        // differs between them.
        m_aulReg[0] = rfType == kRfDune7 ? 67208u : 460334u;
        return FinishPlan(7.2e7);
    case kRfKestrel:
        return DeriveKestrelPlan(extLna);
    case kRfKr5200Hlvn:
    case kRfDune7Hlvn:
    case kRfKestrelHlvn:
        return DeriveSynthPlan();
    default:
        return true;
    }
}

bool VnMeAsicCfg::DeriveKestrelPlan(bool extLna)
{
    // A non-zero register 2 is kept as it is; only a cleared register is filled from the table.
    if (m_aulReg[2] == 0)
    {
        bool found = false;
        for (const SynthEntry& e : kKestrelSynth)
        {
            if (e.hz == m_ulRefClockHz)
            {
                m_aulReg[2] = e.r2;
                found = true;
            }
        }
        VN_ASSERT(kModule, found);
    }
    m_aulReg[5] = extLna ? 321u : 7u;
    m_aulReg[1] = extLna ? 2648576u : 2632192u;

    const u32 r0 = m_aulReg[0];
    const u32 r2 = m_aulReg[2];
    // lo = (N + 9 + F/65536) × ref / (R + 1), with N in bits 16–23, F in bits 0–15 and R in bits
    // 24–25. For example, N = 144, F = 0, R = 0 at 10 MHz gives 1.53 GHz.
    const f64 lo = (Bits(r2, 16, 255) + 9.0 + Bits(r2, 0, 0xFFFF) / 65536.0) * m_ulRefClockHz /
                   (Bits(r2, 24, 3) + 1.0);
    const f64 p = 2.0 * lo;
    const u32 post = Bits(r0, 24, 3);
    // A post divider field of 0 is read as 1. The sample clock divides 2·lo by register 0's low
    // divider, and the ECPU clock uses the divider at bit 12, doubled.
    const f64 fs = p / Divider(r0, 0) / (post ? post : 1);
    m_fEcpuClockHz = static_cast<f32>(p / (Divider(r0, 12) * 2.0));
    m_dIfHz = lo - VN_L1_HZ;
    return FinishPlan(fs);
}

bool VnMeAsicCfg::DeriveSynthPlan()
{
    m_aulReg[0] = 51868023;
    // The multiplier's fixed-point unit is 2^24 when the multiplier exceeds 24 bits, otherwise
    // 2^15.
    const f64 unit = m_ulSynthMult > 0xFFFFFF ? 16777216.0 : 32768.0;
    const f64 lo = static_cast<f64>(m_ulRefClockHz) * m_ulSynthMult * 2.0 / unit;
    // A missing divider or clock leaves no plan rather than an infinite one.
    if (m_ucSampleDiv == 0)
    {
        return true;
    }
    // With divider 21 the sample clock is lo/21, and the ECPU clock runs at half of that.
    const f64 fs = lo / m_ucSampleDiv;
    m_fEcpuClockHz = static_cast<f32>(fs / 2.0);
    m_dIfHz = lo - VN_L1_HZ;
    return FinishPlan(fs);
}

bool VnMeAsicCfg::FinishPlan(f64 fs)
{
    // The sample clock and the code-rate word are 32-bit chip words: a sample clock they cannot
    // hold (from 2^32 Hz, or about 10 MHz and below) comes from bad RF settings and gives no plan.
    const f64 scale = fs > 0.0 ? kTwo32 / fs : kTwo32;
    // At 72 MHz the scale is about 59.652, and the code-rate word rounds 596523235.6 to 596523236.
    const f64 codeRateWord = std::floor(scale * 1e7 + 0.5);
    if (!(fs > 0.0) || fs >= kTwo32 || codeRateWord >= kTwo32)
    {
        return true;
    }
    m_dSampleClockHz = fs;
    m_ulSampleClockHz = static_cast<u32>(fs);
    m_dFreqScale = scale;
    m_ulCodeRateWord = static_cast<u32>(codeRateWord);
    // The sample period comes from the rounded word, so it is exact for the chip: about 1.3889e-8
    // s at 72 MHz.
    m_dSamplePeriod = m_ulCodeRateWord / kTwo32 / 1e7;
    // Moves the IF by the relative rounding error of the code-rate word, times L1, so the IF stays
    // consistent with the clock the chip actually runs.
    m_dIfHz -= (m_ulCodeRateWord / (scale * 1e7) - 1.0) * VN_L1_HZ;
    // Goes through i64 so a negative IF wraps to a two's-complement word. For example, −1.02 MHz ×
    // 59.65 gives 2^32 − about 60.8 million.
    m_ulCarrNcoWord = static_cast<u32>(static_cast<i64>(std::floor(m_dIfHz * scale + 0.5)));
    m_dCarrNcoScale = scale * VN_L1_HZ;
    // False means the plan was taken.
    return false;
}

u32 VnMeAsicCfg::SetGroup(u8 channel, u8 group)
{
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kGroupLevel))
    {
        log->Printf(kGroupLevel, "<VnMeAsicCfg::SetGroup><CHN%d> <GRP%d> m_ulGroups=0x%08lx\n",
                    channel, group, static_cast<unsigned long>(m_ulGroups));
    }
    VN_ASSERT(kModule, channel < kChipChannels);
    // Two bits per channel. For example, channel 3 with group 2 writes 0b10 into bits 6–7; group
    // is masked to two bits, so group 5 acts as group 1.
    const u8 shift = static_cast<u8>(2 * channel);
    if (((m_ulGroups >> shift) & 3u) == (group & 3u))
    {
        // An unchanged group returns kNoChange; any change returns the whole new group word.
        return kNoChange;
    }
    m_ulGroups = (m_ulGroups & ~(3u << shift)) | ((group & 3u) << shift);
    return m_ulGroups;
}

void VnMeAsicCfg::StoreTimeWords(u8 start, u8 count, const u32* words)
{
    for (u8 k = 0; k < count && k < 4; ++k)
    {
        // The index wraps modulo 4 and at most 4 words are stored: start 3 with count 2 writes
        // words 3 and 0.
        m_aulTimeImage[(start + k) & 3] = words[k];
    }
}

bool VnMeAsicCfg::IsTimeImageValid() const
{
    // The check byte (bits 8–15 of word 2) is zeroed before the CRC, and the inverted CRC must
    // equal it.
    const u32 words[4] = {m_aulTimeImage[0], m_aulTimeImage[1], m_aulTimeImage[2] & ~0xFF00u,
                          m_aulTimeImage[3]};
    VnMeCrc8 crc;
    const u8 check = static_cast<u8>(~crc.UpdateWords(words, 4));
    return check == ((m_aulTimeImage[2] >> 8) & 255u);
}

f64 VnMeAsicCfg::TimeImageSeconds() const
{
    // Word 3 × 256 plus the top byte of word 2, in units of 1/4096 s: word 3 = 4096 with a top
    // byte of 0 gives 256 s.
    return (m_aulTimeImage[3] * 256.0 + (m_aulTimeImage[2] >> 24)) / 4096.0;
}

void VnMeAsicCfg::GetFreqPlan(VnDspFreqPlan* plan) const
{
    plan->m_dFreqScale = m_dFreqScale;
    plan->m_dCarrNcoScale = m_dCarrNcoScale;
    plan->m_dIfHz = m_dIfHz;
    plan->m_ulCarrNcoWord = m_ulCarrNcoWord;
    plan->m_ulRfType = m_ulRfType;
}

void VnMeAsicCfg::LogConfig() const
{
    if (!VnSlogRecord::IsOutputEnabled(0))
    {
        return;
    }
    VnSlogRecord r(VN_SLOG_AC, kLogVersion);
    r.PutU32(m_ulCntInHz);
    r.PutU16(m_usCntInMs);
    r.PutU32(m_ulRefClockHz);
    r.PutU32(m_ulEcpuRefClockHz);
    r.PutF32(m_fEcpuClockHz);
    r.PutU32(m_ulSampleClockHz);
    r.PutF64(m_dSampleClockHz);
    r.PutF64(m_dIfHz);
    r.PutF64(m_dFreqScale);
    r.PutF64(m_dCarrNcoScale);
    r.PutU8(m_ucRefFollows);
    r.PutU32(m_ulCarrNcoWord);
    r.PutU32(m_ulRfType);
    r.PutF64(m_dSamplePeriod);
    r.PutU32(m_ulCodeRateWord);
    r.PutU32(m_ulGroups);
    // Written as 16 bits; ReadConfig reads it as u16 and narrows it back.
    r.PutU16(m_ucAfterTimeImage);
    for (int i = 0; i < kRegCount; ++i)
    {
        r.PutU32(m_aulReg[i]);
    }
    r.Emit(0);
}

bool VnMeAsicCfg::ReadConfig(VnSlogRecord* record)
{
    // A record of another type is left unread and returns false. A newer version asserts.
    if (record->Type() != VN_SLOG_AC)
    {
        return false;
    }
    VN_ASSERT(kModule, record->Version() <= kLogVersion);
    record->SkipVersion();
    // Everything is read before anything is taken: a short record changes nothing.
    const u32 cntInHz = record->GetU32();
    const u16 cntInMs = record->GetU16();
    const u32 refHz = record->GetU32();
    const u32 ecpuRefHz = record->GetU32();
    const f32 ecpuHz = record->GetF32();
    const u32 sampleHz = record->GetU32();
    const f64 sampleHzD = record->GetF64();
    const f64 ifHz = record->GetF64();
    const f64 freqScale = record->GetF64();
    const f64 carrScale = record->GetF64();
    const u8 follows = record->GetU8();
    const u32 ncoWord = record->GetU32();
    const u32 rfType = record->GetU32();
    const f64 period = record->GetF64();
    const u32 codeRate = record->GetU32();
    const u32 groups = record->GetU32();
    const u16 after = record->GetU16();
    u32 regs[kRegCount];
    for (int i = 0; i < kRegCount; ++i)
    {
        regs[i] = record->GetU32();
    }
    if (record->HasReadError())
    {
        return false;
    }
    m_ulCntInHz = cntInHz;
    m_usCntInMs = cntInMs;
    m_ulRefClockHz = refHz;
    m_ulEcpuRefClockHz = ecpuRefHz;
    m_fEcpuClockHz = ecpuHz;
    m_ulSampleClockHz = sampleHz;
    m_dSampleClockHz = sampleHzD;
    m_dIfHz = ifHz;
    m_dFreqScale = freqScale;
    m_dCarrNcoScale = carrScale;
    m_ucRefFollows = follows;
    m_ulCarrNcoWord = ncoWord;
    m_ulRfType = rfType;
    m_dSamplePeriod = period;
    m_ulCodeRateWord = codeRate;
    m_ulGroups = groups;
    m_ucAfterTimeImage = static_cast<u8>(after);
    for (int i = 0; i < kRegCount - 1; ++i)
    {
        m_aulReg[i] = regs[i];
    }
    return true;
}
