// Clock model: the update of the base state and the three kinds of input.
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"

#include <cmath>

#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_time.h"

namespace
{
const f64 kPpb = 1e9;                     // fractional to ppb
const f64 kRangeFactor = 10.0;            // the largest plausible offset, in full ranges
const f64 kTightOscUnc = 3e-8;            // an offset input this good always counts
const f64 kLooseOscMove = 5e-8;           // a looser input moves the centre beyond this
const f64 kTightOscMove = 2e-8;           // a tight (or forced) input moves it beyond this
const f64 kUncStep = 5e-8;                // the announced uncertainty step, 50 ppb
const i64 kUncStepPpb = 50;               // the same in ppb
const f64 kCorrCentreTol = 1.0 / 18600.0; // s: half the sub-epoch limit
const f64 kHalfMs = 0.0005;               // s
const f64 kDeferredThreshold = 1e-6;      // offset uncertainty change that sends the deferred event
const u8 kDeferredFromModel = 1;          // parameter of the model's own deferred event
const f64 kFilterAcceptPpb = 16.0;        // the filter's offset is taken only when this good
const f64 kAltScanDisagree = 2e-7;        // an alternate scan that differs more re-opens the offset
const i32 kPeTrustMs = 120000;            // the filter's offset is ignored this long after a PE one

// Distance of the two biases' difference, modulo 1 ms, from the nearest whole millisecond.
f64 OffCentre(f64 held, f64 input)
{
    const f64 f = VnMeTime::Frac1ms(held - input, false);
    return std::fabs(std::fabs(std::fabs(f) - kHalfMs) - kHalfMs);
}

f64 UncSteps(f64 unc)
{
    return std::trunc(unc / kUncStep);
}
} // namespace

bool VnMeClkModMgr::IsPlausibleOffset(f64 offset) const
{
    return std::fabs(offset) <= kRangeFactor * m_fullRange;
}

bool VnMeClkModMgr::IsUsable(const VnMeClkInput& in) const
{
    bool usable = IsPlausibleOffset(in.offset);
    if (in.Has(OSCOFFSET_VALID))
    {
        usable = usable && std::isfinite(in.offsetUnc) && in.offsetUnc >= 0.0;
    }
    if (in.Has(SUBBIT_VALID | SUBEPOCH_VALID))
    {
        usable = usable && std::isfinite(in.bias) && in.biasUnc >= 0.0;
    }
    if (!usable)
    {
        VnMeLog(VNME_CLK_LOG_WARN,
                "<DbgClkMod><INPUT REFUSED: OSCoff(ppb)=%f, unc=%f, RANGE(ppb)=%f>\n",
                in.offset * kPpb, in.offsetUnc * kPpb, m_fullRange * kPpb);
    }
    return usable;
}

bool VnMeClkModMgr::Update(VnMeClkInput* input, bool force)
{
    if (!IsUsable(*input))
    {
        return false;
    }
    const f64 u0 = m_base.offsetUnc;
    LogState("STATEap", GetState(input->time));
    u8 events = 0;
    if (input->Has(OSCOFFSET_VALID))
    {
        events |= TakeOscillator(*input, force);
    }
    events |= TakeBias(*input);
    events = StepUncertainty(events);
    if (events != 0)
    {
        PostEvents(EventSet(events));
    }
    if (std::fabs(m_base.offsetUnc - u0) > kDeferredThreshold)
    {
        VnMeLog(VNME_CLK_LOG, "Send DeferredClk Evt\n");
        SendDeferredEvent(kDeferredFromModel);
    }
    WriteRecord();
    LogState("STATEau", m_base);
    return true;
}

u8 VnMeClkModMgr::TakeOscillator(const VnMeClkInput& in, bool force)
{
    u8 events = 0;
    bool accept = true;
    const f64 move = std::fabs(m_base.offset - in.offset);
    if (!m_base.Has(OSCOFFSET_VALID))
    {
        accept = in.offsetUnc <= m_cap;
        events = accept ? (kEvtOscCenter | kEvtOscUnc) : 0;
    }
    else if (!force && in.offsetUnc > kTightOscUnc)
    {
        events = move > kLooseOscMove ? kEvtOscCenter : 0;
    }
    else
    {
        events = move > kTightOscMove ? kEvtOscCenter : 0;
        if (m_base.offsetUnc > kTightOscUnc && in.offsetUnc <= kTightOscUnc)
        {
            events |= kEvtOscUnc;
        }
        if (UncSteps(in.offsetUnc) != UncSteps(m_base.offsetUnc))
        {
            events |= kEvtOscUnc;
        }
    }
    if (accept)
    {
        m_base.flags |= OSCOFFSET_VALID;
        m_base.offset = in.offset;
        m_base.offsetUnc = in.offsetUnc;
    }
    if (m_calUnc >= m_base.offsetUnc)
    {
        m_cap = m_calUnc;
    }
    if (m_base.offsetUnc > m_cap)
    {
        m_base.offsetUnc = m_cap;
    }
    return events;
}

u8 VnMeClkModMgr::TakeBias(const VnMeClkInput& in)
{
    if (!(in.biasUnc < kSubEpochLimit) || !in.Has(SUBEPOCH_VALID))
    {
        return 0;
    }
    const bool bit = in.Has(SUBBIT_VALID);
    if (!bit && m_base.Has(SUBBIT_VALID))
    {
        return 0;
    }
    u8 events = m_base.biasUnc >= kSubEpochLimit ? kEvtCorrZoom : 0;
    const f64 d = OffCentre(m_base.bias, in.bias);
    if (d > kCorrCentreTol)
    {
        events |= kEvtCorrCenter;
        VnMeLog(VNME_CLK_LOG, bit ? "CorCtr adj1:%lf \n" : "CorCtr adj2:%lf \n", d);
    }
    if (bit)
    {
        if (!m_base.Has(SUBBIT_VALID))
        {
            events |= kEvtSubbitSync;
        }
        m_base.flags |= SUBBIT_VALID | SUBEPOCH_VALID;
        m_base.bias = in.bias;
        m_lastBitSyncTime = in.time;
    }
    else
    {
        m_base.flags |= SUBEPOCH_VALID;
        m_base.bias = VnMeTime::Frac1ms(in.bias, true);
    }
    m_base.biasUnc = in.biasUnc;
    return events;
}

u8 VnMeClkModMgr::StepUncertainty(u8 events)
{
    const i64 ppb = static_cast<i64>(std::trunc(m_base.offsetUnc * kPpb));
    const i16 step = static_cast<i16>(ppb / kUncStepPpb);
    if (step != m_lastUncStep)
    {
        events |= kEvtOscUnc;
    }
    if (events & kEvtOscUnc)
    {
        m_lastUncStep = step;
    }
    return events;
}

void VnMeClkModMgr::InputPe(u32 timeMs, VnMeClkInput* in)
{
    if (in->Has(OSCOFFSET_VALID))
    {
        in->flags &= ~(SUBBIT_VALID | SUBEPOCH_VALID);
        LogState("INPUTpe", *in);
        if (Update(in, false))
        {
            if (in->offsetUnc <= kPeTrustUnc)
            {
                m_trustPe = 1;
            }
            m_peAidTime = timeMs;
        }
    }
    else if (in->Has(SUBBIT_VALID | SUBEPOCH_VALID))
    {
        in->flags &= ~OSCOFFSET_VALID;
        LogState("INPUTpe_cb", *in);
        Update(in, false);
    }
}

void VnMeClkModMgr::SetFromMkf(VnMeClkInput* in)
{
    const i32 age = static_cast<i32>(in->time - m_peAidTime);
    if (m_trustPe && age <= kPeTrustMs)
    {
        in->flags &= ~OSCOFFSET_VALID;
        VnMeLog(VNME_CLK_LOG, "Trust PE age %ld\n", static_cast<long>(age));
    }
    VnMeLog(VNME_CLK_LOG_TRACE, "SetClkModFromMkf:%f,%c\n", in->offsetUnc * kPpb,
            in->Has(OSCOFFSET_VALID) ? 'T' : 'F');
    LogState("INPUTmk", *in);
    if (in->Has(OSCOFFSET_VALID | SUBBIT_VALID) && in->offsetUnc * kPpb < kFilterAcceptPpb)
    {
        Update(in, false);
    }
}

void VnMeClkModMgr::InputMeas(VnMeClkInput* in)
{
    const VnMeClkInput s = GetState(in->time);
    // A scan without a Doppler says nothing about the oscillator.
    if (!in->Has(OSCOFFSET_VALID) || !(m_calUnc > s.offsetUnc) ||
        !(std::fabs(in->offset - s.offset) > kAltScanDisagree))
    {
        return;
    }
    in->offset = s.offset;
    in->offsetUnc = m_calUnc;
    in->flags |= OSCOFFSET_VALID;
    LogState("INPUTrst", *in);
    Update(in, true);
    m_peAidTime = 0;
    m_cap = m_calUnc;
    m_trustPe = 0;
}
