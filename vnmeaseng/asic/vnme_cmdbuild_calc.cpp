// Command builders whose words are computed: clock set-up, NCO, frequency step, times.
#include <cmath>

#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/asic/vnme_asiccfg.h"
#include "vnmeaseng/asic/vnme_asicif.h"
#include "vnmeaseng/asic/vnme_cmdbuild.h"

static const char kModule[] = "vnme_cmdpckt";

static const f64 kTwo32 = 4294967296.0;
static const u32 kFrac18Max = (1u << 18) - 1;

namespace
{
// A value that went through floor or round, as the 32-bit word it wraps to; a value no word can
// hold (no plan, NaN) gives 0 rather than an undefined conversion.
u32 ToWord(f64 whole)
{
    if (!(whole > -9.2e18 && whole < 9.2e18))
    {
        return 0;
    }
    return static_cast<u32>(static_cast<i64>(whole));
}

u32 Nearest(f64 v)
{
    return ToWord(std::floor(v + 0.5));
}

// Whole milliseconds of a time in seconds, and the fraction of the millisecond scaled.
void SplitMs(f64 seconds, f64 fracScale, u32* whole, u32* frac)
{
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
    Put(0, 0, 32, Nearest(ifHz / fs * kTwo32));
    Put(1, 0, 32, Nearest(2.046e6 / fs * kTwo32));
    Put(2, 0, 32, Nearest(5.115e6 / fs * kTwo32));
    const int e = static_cast<int>(std::ceil(std::log2(33831886887321.6 / fs))) - 15;
    Put(3, 8, 4, static_cast<u32>(e));
    Put(3, 16, 16, Nearest(std::ldexp(1.0, e + 2) * fs * 10000.0 / VN_L1_HZ));
    PutFlag(3, 0, ifHz >= 0.0);
    const bool inv = cfg->m_ucSpectralInv != 0;
    const f64 sign = (!inv && ifHz >= 0.0) || (inv && ifHz < 0.0) ? 1.0 : -1.0;
    Put(4, 0, 32, Nearest(kTwo32 / fs * 250.0 * sign));
}

ClockCfgCmd::ClockCfgCmd(const VnMeClockCfgRec& rec, VnMeAsicIf* asicIf)
    : VnMeCmdN(8, VN_CMD_CLASS_GLOBAL, 5, asicIf)
{
    Put(3, 8, 4, rec.m_ucExp);
    Put(3, 16, 16, rec.m_usL1Factor);
    PutFlag(3, 0, rec.m_ucIfPositive);
    Put(4, 0, 32, rec.m_ulW4);
    Put(0, 0, 32, rec.m_ulW0);
    Put(2, 0, 32, rec.m_ulW2);
    Put(1, 0, 32, rec.m_ulW1);
}

FreqStepCmd::FreqStepCmd(u8 byte, f32 step, VnMeAsicIf* asicIf)
    : VnMeCmdN(10, VN_CMD_CLASS_CHAN, 1, asicIf)
{
    Put(0, 24, 8, byte);
    Put(0, 0, 24, Nearest(static_cast<f64>(step) * 65536.0));
}

NcoCmd::NcoCmd(u8 flag, u8 value, u32 ncoWord, VnMeAsicIf* asicIf)
    : VnMeCmdN(11, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    PutFlag(1, 7, flag);
    Put(1, 0, 7, value);
    Put(0, 0, 32, ncoWord);
}

NcoCmd::NcoCmd(f32 rangeRate, VnMeAsicIf* asicIf) : VnMeCmdN(11, VN_CMD_CLASS_CHAN, 2, asicIf)
{
    const VnMeAsicCfg* cfg = asicIf->GetConfig();
    Put(1, 7, 1, 0);
    Put(1, 0, 7, 5);
    // round() takes halves away from zero.
    const u32 counts = ToWord(std::round(rangeRate / VN_PE_SPEED_OF_LIGHT * cfg->m_dCarrNcoScale));
    Put(0, 0, 32, cfg->m_ulCarrNcoWord - counts);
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
    Put(0, 7, 1, 1);
    Insert(extra);
}

void DataTimeCmd::Fill(u8 flag, f64 seconds, u8 svId)
{
    VN_ASSERT(kModule, svId >= 1 && svId <= 32);
    SetPartIndex(1);
    u32 whole = 0;
    u32 frac = 0;
    SplitMs(seconds, 262144.0, &whole, &frac);
    PutFlag(0, 6, flag);
    Put(1, 0, 32, whole);
    Put(0, 8, 18, frac);
    Put(0, 0, 5, svId); // 32 goes out as 0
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
    const f32 ratioF = usable ? std::floor(refHz * 65536.0f / clockHz + 0.5f) : 65536.0f;
    if (ratioF > 65535.0f)
    {
        flag = 0; // a ratio that does not fit is not switched to
    }
    else
    {
        const f64 ratio = std::floor(refHz * 65536.0 / clockHz + 0.5);
        Put(0, 16, 16, ratio > 65535.0 ? 65535u : static_cast<u32>(ratio));
    }
    Put(0, 0, 1, flag);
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
    Put(0, 0, 32, whole);
    Put(1, 0, 18, frac);
    u32 code = 0;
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
        Put(1, 18, 5, u);
        break;
    case 3:
        code = 0;
        break;
    default:
        VN_ASSERT(kModule, false);
        break;
    }
    Put(1, 29, 3, code);
}
