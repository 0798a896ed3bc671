// Command builders whose words are computed: clock set-up, NCO, frequency step, times.
#include <cmath>

#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

// Builds command payloads whose words are computed from the chip configuration, a rate or a time.
// Each constructor hands three constants and the interface to VnMeCmdN and then fills fields
// through setters. Floating values become 32-bit words through ToWord and Nearest, and times
// become whole milliseconds plus a scaled fraction through SplitMs.
static const char kModule[] = "vnme_cmdpckt";

// Multiplier that turns a ratio to the sample clock into a 32-bit word: a ratio of 1/4 gives 2^30.
static const f64 kTwo32 = 4294967296.0;
static const u32 kFrac18Max = (1u << 18) - 1;
static const f64 kFracScale = 262144.0; // 2^18 parts of a millisecond

namespace
{
// A value that went through floor or round, as the 32-bit word it wraps to; a value no word can
// hold (no plan, NaN) gives 0 rather than an undefined conversion.
u32 ToWord(f64 whole)
{
    // The test is written so that NaN fails it. Inside the range the i64 keeps the sign and the
    // u32 cast wraps modulo 2^32, so -1.0 gives 0xFFFFFFFF.
    if (!(whole > -9.2e18 && whole < 9.2e18))
    {
        return 0;
    }
    return static_cast<u32>(static_cast<i64>(whole));
}

u32 Nearest(f64 v)
{
    // Halves round up: 2.5 gives 3 and -2.5 gives -2.
    return ToWord(std::floor(v + 0.5));
}

// Whole milliseconds of a time in seconds, and the fraction of the millisecond scaled.
void SplitMs(f64 seconds, f64 fracScale, u32* whole, u32* frac)
{
    // Example: 0.0625 s is 62.5 ms, which gives whole 62 and fraction floor(0.5 × 262144) =
    // 131072.
    const f64 ms = 1000.0 * seconds;
    const f64 wholeMs = std::floor(ms);
    *whole = ToWord(wholeMs);
    const f64 f = std::floor((ms - wholeMs) * fracScale);
    *frac = f > kFrac18Max ? kFrac18Max : (f > 0.0 ? static_cast<u32>(f) : 0u);
}
} // namespace

ClockCfgCmd::ClockCfgCmd(VnMeAsicIf* asicIf) : VnMeCmdN(8, VN_CMD_CLASS_GLOBAL, 5, asicIf)
{
    const VnMeAsicCfg* cfg = asicIf->GetConfig();
    const f64 fs = cfg->m_dSampleClockHz;
    const f64 ifHz = cfg->m_dIfHz;
    if (!(fs > 0.0))
    {
        return; // no plan: the words stay 0
    }
    // ifHz = fs/4 gives 1073741824, and a negative IF wraps through ToWord.
    SetIfWord(Nearest(ifHz / fs * kTwo32));
    SetCodeRateWord1(Nearest(2.046e6 / fs * kTwo32));
    SetCodeRateWord2(Nearest(5.115e6 / fs * kTwo32));
    const int e = static_cast<int>(std::ceil(std::log2(33831886887321.6 / fs))) - 15;
    SetExponent(static_cast<u8>(e));
    SetL1Factor(static_cast<u16>(Nearest(std::ldexp(1.0, e + 2) * fs * 10000.0 / VN_L1_HZ)));
    SetIfPositive(ifHz >= 0.0);
    const bool inv = cfg->m_ucSpectralInv != 0;
    // The sign is +1 when a non-negative IF has no spectral inversion or a negative IF has one.
    // Otherwise it is -1, and ToWord then makes the offset word the two's complement of the
    // positive one.
    const f64 sign = (!inv && ifHz >= 0.0) || (inv && ifHz < 0.0) ? 1.0 : -1.0;
    SetOffsetWord(Nearest(kTwo32 / fs * 250.0 * sign));
}

ClockCfgCmd::ClockCfgCmd(const VnMeClockCfgRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(8, VN_CMD_CLASS_GLOBAL, 5, asicIf)
{
    // Stored words are copied as they are, without the rounding of the other constructor.
    SetExponent(rec.m_ucExp);
    SetL1Factor(rec.m_usL1Factor);
    SetIfPositive(rec.m_ucIfPositive);
    SetOffsetWord(rec.m_ulW4);
    SetIfWord(rec.m_ulW0);
    SetCodeRateWord2(rec.m_ulW2);
    SetCodeRateWord1(rec.m_ulW1);
}

FreqStepCmd::FreqStepCmd(u8 byte, f32 step, VnMeAsicIf* asicIf)
    : VnMeCmdN(10, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    SetByte(byte);
    SetStep(step);
}

void FreqStepCmd::SetStep(f32 step)
{
    // Gives 16 fractional bits: a step of 1.25 gives 81920.
    Put(kStep, Nearest(static_cast<f64>(step) * 65536.0));
}

NcoCmd::NcoCmd(u8 flag, u8 value, u32 ncoWord, VnMeAsicIf* asicIf)
    : VnMeCmdN(11, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    SetFlag(flag);
    SetValue7(value);
    SetNcoWord(ncoWord);
}

NcoCmd::NcoCmd(f32 rangeRate, VnMeAsicIf* asicIf) : VnMeCmdN(11, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    const VnMeAsicCfg* cfg = asicIf->GetConfig();
    SetFlag(0);
    SetValue7(5);
    // round() takes halves away from zero.
    const u32 counts = ToWord(std::round(rangeRate / VN_PE_SPEED_OF_LIGHT * cfg->m_dCarrNcoScale));
    // The subtraction is modulo 2^32, so counts of -3 arrive as 0xFFFFFFFD and add 3 to the
    // carrier word.
    SetNcoWord(cfg->m_ulCarrNcoWord - counts);
}

DataTimeCmd::DataTimeCmd(u8 flag, f64 seconds, u8 svId, VnMeAsicIf* asicIf)
    : VnMeCmdN(25, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    Fill(flag, seconds, svId);
}

DataTimeCmd::DataTimeCmd(u8 flag, f64 seconds, u8 svId, u32 extra, VnMeAsicIf* asicIf)
    : VnMeCmdN(25, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    Fill(flag, seconds, svId);
    SetExtraWord(extra);
}

void DataTimeCmd::Fill(u8 flag, f64 seconds, u8 svId)
{
    SetPartIndex(1);
    u32 whole = 0;
    u32 frac = 0;
    SplitMs(seconds, kFracScale, &whole, &frac);
    SetFlag(flag);
    SetWholeMs(whole);
    SetFraction(frac);
    SetSvId(svId);
}

void DataTimeCmd::SetSvId(u8 svId)
{
    VN_ASSERT(kModule, svId >= 1 && svId <= 32);
    Put(kSvId, svId); // 32 goes out as 0
}

void DataTimeCmd::SetExtraWord(u32 extra)
{
    // Fill leaves the part index at 1, so the extra word is flagged and inserted; any other index
    // overwrites payload word 1.
    if (GetPartIndex() == 1)
    {
        Put(kWithExtra, 1);
        Insert(extra);
        return;
    }
    SetWord(1, extra);
}

EcpuClockCmd::EcpuClockCmd(u8 switchFlag, VnMeAsicIf* asicIf)
    : VnMeCmdN(26, VN_CMD_CLASS_GLOBAL, 1, asicIf)
{
    const VnMeAsicCfg* cfg = asicIf->GetConfig();
    const u32 refHz = cfg->m_ulEcpuRefClockHz;
    const f32 clockHz = cfg->m_fEcpuClockHz;
    const bool usable = refHz != 0 && clockHz > 0.0f;
    if (switchFlag)
    {
        VN_ASSERT(kModule, usable);
    }
    u8 flag = switchFlag ? 1 : 0;
    // A reference of 26e6 and a clock of 52e6 give 32768. When the clock is unusable, 65536 is
    // taken so that the switch flag drops and no ratio is written.
    const f32 ratioF = usable ? std::floor(refHz * 65536.0f / clockHz + 0.5f) : 65536.0f;
    if (ratioF > 65535.0f)
    {
        flag = 0; // a ratio that does not fit is not switched to
    }
    else
    {
        // The ratio is recomputed in double for the stored value and clamped in case it rounds
        // past 65535.
        const f64 ratio = std::floor(refHz * 65536.0 / clockHz + 0.5);
        SetRatio(ratio > 65535.0 ? 65535u : static_cast<u16>(ratio));
    }
    SetSwitch(flag);
}

TriggerCmd::TriggerCmd(f64 seconds, u8 mode, VnMeAsicIf* asicIf)
    : VnMeCmdN(29, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    Fill(seconds, 262144, mode, false, 0);
}

TriggerCmd::TriggerCmd(f64 seconds, u8 u, u8 mode, VnMeAsicIf* asicIf)
    : VnMeCmdN(29, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    Fill(seconds, 262143, mode, true, u);
}

void TriggerCmd::Fill(f64 seconds, u32 fracScale, u8 mode, bool withU, u8 u)
{
    u32 whole = 0;
    u32 frac = 0;
    SplitMs(seconds, fracScale, &whole, &frac);
    SetWholeMs(whole);
    SetFraction(frac);
    u32 code = 0;
    // Modes map to codes: 0 to 1, 1 to 3, 2 to 5 (which requires u), and 3 to 0; any other mode
    // asserts and leaves code 0.
    switch (mode)
    {
    case 0:
        code = 1;
        break;
    case 1:
        code = 3;
        break;
    case 2:
        VN_ASSERT(kModule, withU);
        code = 5;
        SetU(u);
        break;
    case 3:
        code = 0;
        break;
    default:
        VN_ASSERT(kModule, false);
        break;
    }
    SetModeCode(static_cast<u8>(code));
}
