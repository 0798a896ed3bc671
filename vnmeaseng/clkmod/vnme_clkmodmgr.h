// The clock model: the measurement engine's knowledge of the receiver clock. It takes the
// position engine's aiding, the measurement-clock filter's states and alternate-scan
// observations, propagates the state in time on request, and tells the acquisition manager about
// every change that matters (CM2AM_ADJ_EVENT with the bits below, CM2AM_SEND_DEFERED_EVENT).
//
// Update is the one place where the base state changes. An input whose offset lies beyond ten
// times the full range, or whose used values are not finite (or are negative uncertainties), is
// refused with a log line and changes nothing: the range is a host setting and the offset may
// come from stored data.
#ifndef VNME_CLKMODMGR_H
#define VNME_CLKMODMGR_H

#include "vntypes.h"
#include "vnset.h"
#include "vnmeaseng/clkmod/vnme_clkinput.h"

class VnMeEventRouter;

class VnMeClkModMgr
{
public:
    // Bits of the CM2AM_ADJ_EVENT parameter.
    enum Event
    {
        kEvtCorrCenter = 0x01,   // bias moved off the correlation centre
        kEvtCorrWide = 0x02,     // back to wide-mode acquisition
        kEvtCorrZoom = 0x04,     // bias now within the sub-epoch limit
        kEvtOscCenter = 0x08,    // oscillator offset moved
        kEvtOscUnc = 0x10,       // oscillator uncertainty moved a step
        kEvtSubbitSync = 0x20,   // bias now within the bit
        kEvtSubbitDesync = 0x40, // no input of the model raises it
    };

    static constexpr f64 kSubEpochLimit = 1.0 / 9300.0;        // s: SEP while the bias is this good
    static constexpr f64 kWideBiasUnc = 0.001;                 // s: wide mode; BIT lost above it
    static constexpr f64 kDefaultRange = 5e-6;                 // full range, cap and calibration
    static constexpr f64 kPeTrustUnc = static_cast<f32>(1e-8); // a PE offset this good is trusted
    static constexpr i32 kMkfTimeoutMs = 120000;               // no filter update: wide mode

    explicit VnMeClkModMgr(VnMeEventRouter* router);

    // The state at a time: a later time moves the base state, an earlier one gives a
    // propagated copy and leaves the base as it was.
    const VnMeClkInput& GetState(u32 timeMs);

    // Applies an input; false when it was refused and nothing changed.
    bool Update(VnMeClkInput* input, bool force);
    // Logs and posts CM2AM_ADJ_EVENT; an empty set or a bit above 7 is an assertion.
    void PostEvents(const VnSet& events);

    // Aiding from the position engine (oscillator offset, or bias).
    void InputPe(u32 timeMs, VnMeClkInput* input);
    // A state of the measurement-clock filter.
    void SetFromMkf(VnMeClkInput* input);
    // An alternate-scan observation: re-opens the offset uncertainty when it disagrees.
    void InputMeas(VnMeClkInput* input);
    void SetMkfTime(u32 timeMs) { m_lastMkfTime = timeMs; }
    // Once per epoch: two minutes without a filter update widens the bias to wide mode.
    void CheckTimeout(u32 nowMs);
    void SendDeferredEvent(u8 param);

    // From the CNTIN clock parameters.
    void SetCntInPpb(u16 ppb);
    i64 GetCalPpb() const;
    // From the reference clock parameters: the full range and cap, and the calibrated
    // uncertainty, each in ppb (+0.5).
    void SetRefClockParams(u16 rangePpb, u16 calPpb);

    f64 GetFullRange() const { return m_fullRange; }
    // An oscillator offset within ten full ranges (not a NaN).
    bool IsPlausibleOffset(f64 offset) const;
    f64 GetCap() const { return m_cap; }
    f64 GetCalUnc() const { return m_calUnc; }
    bool IsPeTrusted() const { return m_trustPe != 0; }

    void LogState(const char* tag, const VnMeClkInput& state) const;

private:
    bool IsUsable(const VnMeClkInput& input) const;
    // The steps of Update; each returns the event bits it raises.
    u8 TakeOscillator(const VnMeClkInput& input, bool force);
    u8 TakeBias(const VnMeClkInput& input);
    u8 StepUncertainty(u8 events);
    static VnSet EventSet(u8 bits);
    void WriteRecord() const;

    VnMeClkInput m_prop; // the state carried back to an earlier time
    VnMeClkInput m_base; // the model
    i16 m_lastUncStep;   // offset uncertainty in 50-ppb steps when last announced
    f64 m_fullRange;     // the largest plausible offset is ten times this
    f64 m_calUnc;        // calibrated uncertainty
    f64 m_cap;           // the model's offset uncertainty never exceeds it
    VnMeEventRouter* m_router;
    u8 m_trustPe;          // the position engine gave a very good offset
    u32 m_peAidTime;       // ms of that offset
    u32 m_lastMkfTime;     // ms of the filter's last satellite measurement
    u32 m_lastBitSyncTime; // ms of the last input with BIT and SEP
};

#endif // VNME_CLKMODMGR_H
