// Clock model: construction, propagation in time, the epoch timeout, events and logging.
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"

#include <cmath>

#include "vn_frame/vnhsm/vnhsm_signals.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_time.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"

static const char kModule[] = "vnme_clkmodmgr";

namespace
{
const f64 kPpb = 1e9;                        // fractional to ppb
const f64 kUncGrowthPerS = 1e-9;             // oscillator uncertainty growth, per second
const f64 kBitLockAgeS = 180.0;              // BIT lost without a BIT input for this long
const u8 kCmRecordVersion = 1;               // layout of record "cm"
const f64 kPpbScale = 9.999999717180685e-10; // the single-precision 1e-9 widened to double

// Event bits with their lines, in the order they are logged.
const struct
{
    u8 bit;
    const char* text;
} kEventLines[] = {
    {5, "<DbgClkMod><EVENT = SUBBIT SYNC!>\n"},
    {6, "<DbgClkMod><EVENT = SUBBIT DESYNC!>\n"},
    {2, "<DbgClkMod><EVENT = CORRELATION SYNC(ZOOM)!>\n"},
    {1, "<DbgClkMod><EVENT = CORRELATION DESYNC(WIDE)!>\n"},
    {0, "<DbgClkMod><EVENT = CORRELATION CENTER ADJUSTMENT!>\n"},
    {3, "<DbgClkMod><EVENT = OSCILLATOR CENTER ADJUSTMENT!>\n"},
    {4, "<DbgClkMod><EVENT = OSCILLATOR UNCERTAINTY ADJUSTMENT!>\n"},
};
const u32 kMaxEventBit = 7; // the parameter is one byte

// Whole seconds from one chip ms to a later one, as the difference of their whole-second counts;
// the ms difference is taken signed across the counter's wrap.
i64 SecondsBetween(u32 fromMs, u32 toMs)
{
    const i64 span = static_cast<i64>(fromMs % 1000) + static_cast<i32>(toMs - fromMs);
    // Rounds the signed span down, so a backward step still counts whole-second boundaries. From
    // 1500 to 2400 the span is 1400 and the result is 1. From 1500 to 800 the span is -200 and the
    // result is -1, as the counts 1 and 0 give.
    return span >= 0 ? span / 1000 : -((999 - span) / 1000);
}

// Moves a state by dt seconds in place. The bias drifts by the offset, and both uncertainties grow
// with the size of dt whichever way it runs. The offset uncertainty is then held at cap, and the
// validity flags are set again from the new uncertainties.
void Propagate(VnMeClkInput* r, u32 timeMs, f64 dt, f64 cap)
{
    const f64 span = std::fabs(dt);
    r->time = timeMs;
    // A positive offset pulls the bias down: an offset of 1e-7 over 10 s lowers it by 1e-6 s.
    r->bias -= dt * r->offset;
    r->biasUnc += span * r->offsetUnc;
    VnMeLog(VNME_CLK_LOG, "Prop clk unc from %lf ppb ", r->offsetUnc * kPpb);
    r->offsetUnc += span * kUncGrowthPerS;
    VnMeLog(VNME_CLK_LOG, "to %lf ppb, %lf\n", r->offsetUnc * kPpb, dt);
    if (r->offsetUnc > cap)
    {
        r->offsetUnc = cap;
    }
    // OSC and SEP are set again only when their uncertainty still passes. BIT is never set here;
    // it is only dropped once the bias uncertainty passes wide mode.
    r->flags &= ~(OSCOFFSET_VALID | SUBEPOCH_VALID);
    if (r->offsetUnc < VnMeClkInput::kUnknownOffsetUnc)
    {
        r->flags |= OSCOFFSET_VALID;
    }
    if (r->biasUnc < VnMeClkModMgr::kSubEpochLimit)
    {
        r->flags |= SUBEPOCH_VALID;
    }
    if (r->biasUnc > VnMeClkModMgr::kWideBiasUnc)
    {
        r->flags &= ~SUBBIT_VALID;
    }
}
} // namespace

// m_lastUncStep starts at -1, which matches the step of no non-negative uncertainty, so the first
// Update announces the uncertainty step.
VnMeClkModMgr::VnMeClkModMgr(VnMeEventRouter* router)
    : m_prop(VnMeClkInput::Empty(0)), m_base(VnMeClkInput::Empty(0)), m_lastUncStep(-1),
      m_fullRange(kDefaultRange), m_calUnc(kDefaultRange), m_cap(kDefaultRange), m_router(router),
      m_trustPe(0), m_peAidTime(0xFFFFFFFFu), m_lastMkfTime(0xFFFFFFFFu), m_lastBitSyncTime(0)
{
}

const VnMeClkInput& VnMeClkModMgr::GetState(u32 timeMs)
{
    // A base with no flags has never been set, so it is only stamped with the time and returned
    // without propagation.
    if (m_base.flags == 0 && m_base.flagsHigh == 0)
    {
        m_base.time = timeMs;
        return m_base;
    }
    // BIT holds only while an input with BIT and SEP came within the last 180 whole seconds. This
    // check changes the base even when the requested time is earlier.
    if (m_base.Has(SUBBIT_VALID))
    {
        const i64 age = SecondsBetween(m_lastBitSyncTime, timeMs);
        if (static_cast<f32>(age) >= kBitLockAgeS)
        {
            m_base.flags &= ~SUBBIT_VALID;
            VnMeLog(VNME_CLK_LOG, "<DbgClkMod><Bit Lock LOST!!!!! = %i>\n", static_cast<int>(age));
        }
    }
    const f64 dt = static_cast<i32>(timeMs - m_base.time) / 1000.0;
    VnMeClkInput* r = &m_base;
    // A time no later than the base's, the same time included, is served from a copy in m_prop.
    // The next such call overwrites the state it returned.
    if (dt <= 0.0)
    {
        m_prop = m_base;
        r = &m_prop;
    }
    // Propagating the base stamps it with timeMs, so the next call measures dt from here and no
    // span is counted twice.
    Propagate(r, timeMs, dt, m_cap);
    return *r;
}

void VnMeClkModMgr::CheckTimeout(u32 nowMs)
{
    const i32 elapsed = static_cast<i32>(nowMs - m_lastMkfTime);
    if (elapsed < kMkfTimeoutMs)
    {
        VnMeLog(VNME_CLK_LOG, "<DbgClk><TIMED LEFT! %ims>\n", kMkfTimeoutMs - elapsed);
        return;
    }
    // Any bias uncertainty above the sub-epoch limit counts as already wide, so a repeated timeout
    // sends no further event.
    if (m_base.biasUnc > kSubEpochLimit)
    {
        VnMeLog(VNME_CLK_LOG, "<DbgClk><TIMED OUT! Already in wide mode!>\n");
        return;
    }
    // Only the uncertainty is widened. The flags follow at the next propagation in GetState, which
    // leaves SEP clear at this value.
    m_base.biasUnc = kWideBiasUnc;
    VnMeLog(VNME_CLK_LOG, "<DbgClk><TIMED OUT! Revert back to wide mode acquisition!>\n");
    PostEvents(EventSet(kEvtCorrWide));
}

VnSet VnMeClkModMgr::EventSet(u8 bits)
{
    return VnSet::FromWords(bits, 0);
}

void VnMeClkModMgr::PostEvents(const VnSet& events)
{
    // A posted set must be non-empty and fit in bits 0 to 7, since only the low byte travels in
    // the event.
    VN_ASSERT(kModule, events.IsNonEmpty() && events.HighWord() == 0 &&
                           (events.LowWord() >> (kMaxEventBit + 1)) == 0);
    for (const auto& line : kEventLines)
    {
        if (events.IsMember(line.bit))
        {
            VnMeLog(VNME_CLK_LOG, "%s", line.text);
        }
    }
    const VnEvent e = {CM2AM_ADJ_EVENT, static_cast<u8>(events.LowWord())};
    m_router->PostMe2Am(&e);
}

void VnMeClkModMgr::SendDeferredEvent(u8 param)
{
    const VnEvent e = {CM2AM_SEND_DEFERED_EVENT, param};
    m_router->PostMe2Am(&e);
}

void VnMeClkModMgr::SetCntInPpb(u16 ppb)
{
    // The product is formed in single precision: 100 ppb gives the float nearest 1e-7, stored
    // widened to double.
    m_calUnc = static_cast<f32>(ppb) * 1e-9f;
}

i64 VnMeClkModMgr::GetCalPpb() const
{
    // Adding 0.5 before truncation rounds a non-negative value to the nearest ppb, which absorbs
    // the float error from SetCntInPpb.
    return static_cast<i64>(m_calUnc * kPpb + 0.5);
}

void VnMeClkModMgr::SetRefClockParams(u16 rangePpb, u16 calPpb)
{
    // Each count gets half a ppb before scaling, so 5000 ppb gives about 5.0005e-6. The cap goes
    // back to the full range, which drops any tightening to the calibrated value.
    m_fullRange = (rangePpb + 0.5) * kPpbScale;
    m_cap = m_fullRange;
    m_calUnc = (calPpb + 0.5) * kPpbScale;
}

void VnMeClkModMgr::LogState(const char* tag, const VnMeClkInput& r) const
{
    if (!VnMeLogAt(VNME_CLK_LOG))
    {
        return;
    }
    const VnMeTime::Parts b = VnMeTime::Split(r.bias);
    VnMeLog(VNME_CLK_LOG,
            "<DbgClkMod><%s> <LTMms=%i.0, %f> <OSCoff(ppb)=%6.2f, %6.2f CAP=%6.2f> "
            "<RSTbias(sec)=%i.%03i.%03i.%03i> <FLG=%s|%s|%s> <CAL=%6.2f, FULL=%6.2f>\n",
            tag, static_cast<int>(r.time), r.biasUnc * 1000.0, r.offset * kPpb, r.offsetUnc * kPpb,
            m_cap * kPpb, b.s, b.ms, b.us, b.ns, r.Has(SUBBIT_VALID) ? "BIT" : "bit",
            r.Has(SUBEPOCH_VALID) ? "SEP" : "sep", r.Has(OSCOFFSET_VALID) ? "OSC" : "osc",
            m_calUnc * kPpb, m_fullRange * kPpb);
}

void VnMeClkModMgr::WriteRecord() const
{
    if (!VnSlogRecord::IsOutputEnabled(nullptr))
    {
        return;
    }
    VnSlogRecord record(VN_SLOG_CM, kCmRecordVersion);
    // The order of these puts is the layout that kCmRecordVersion numbers.
    record.PutU32(m_base.flags);
    record.PutU32(m_base.flagsHigh);
    record.PutI32(static_cast<i32>(m_base.time));
    record.PutF64(m_base.offset);
    record.PutF64(m_base.offsetUnc);
    record.PutF64(m_base.bias);
    record.PutF64(m_base.biasUnc);
    record.Emit(nullptr);
}
