// The measurement-clock filter: estimates the receiver clock from the satellite measurements
// themselves. For every aided GPS satellite it compares the measured received time and Doppler
// with the aiding's predictions and runs two scalar Kalman filters, one on the clock bias
// (seconds, known modulo 1 ms or 20 ms) and one on the drift (fractional frequency). After each
// epoch the state goes to the clock model.
//
// Per epoch the measurement manager calls TakeMeas for every reported satellite at one target
// time (the first update of an epoch propagates, the others iterate), then Finish when any
// satellite was taken, else Propagate. A filter's flags describe only the epoch of its last
// update, and only a filter updated at the requested time contributes to ToClkInput: a filter
// flagged at another time (an earlier epoch, an override) gives nothing. A measurement earlier
// than a filter's time (an override stamped later, a time jump) starts a new epoch that grows
// the variance by the time between them.
#ifndef VNME_MINIKF_H
#define VNME_MINIKF_H

#include "vntypes.h"
#include "vnmeaseng/clkmod/vnme_clkinput.h"

class VnMeAidTm;
class VnMeClkModMgr;
class VnMeSigMeasSource;

// One scalar filter.
struct VnMeScalarKf
{
    u8 reset;   // the next update starts afresh
    f64 x;      // estimate
    f64 q;      // process noise of the last propagation
    f64 p;      // variance
    f64 k;      // last gain
    f64 r;      // smallest measurement variance of the current epoch
    u32 time;   // ms of the last update
    u32 flags;  // VnMeClkFlag bits of the current epoch
    u32 flags2; // collected from the measurements

    void Reset(f64 variance);
    bool HasAt(u32 flag, u32 timeMs) const { return (flags & flag) != 0 && time == timeMs; }
};

class VnMeMiniKf
{
public:
    static constexpr f64 kBiasVarMax = 2.5e-7; // s^2: at reset and the upper bound

    VnMeMiniKf(VnMeSigMeasSource* msmtMgr, VnMeAidTm* aidTm, VnMeClkModMgr* clkMod);

    // Both filters to their reset values, reset flags set.
    void Reset();
    // Feeds one satellite's measurement; true when a filter update ran at that time. A
    // measurement that is not finite, or a drift beyond the plausible range, is not taken.
    bool TakeMeas(u16 svId, u32 targetMs);
    // Hands the state at the time to the clock model.
    void Finish(u32 targetMs);
    // Hands an empty state to the clock model (which only logs it).
    void Propagate(u32 targetMs);
    // Flags, bias and offset of the filters updated at the record's time.
    void ToClkInput(VnMeClkInput* record) const;

    // The position engine's aiding; a value that is not finite (a drift beyond the clock
    // model's plausible range) or a negative variance is refused with a log line.
    void OverrideBias(u32 timeMs, f64 bias, f64 variance);
    void OverrideDrift(u32 timeMs, f64 drift, f64 variance);
    // Drift and its sigma grown to the time; true when the drift is valid and below 5 ppm.
    bool GetDrift(u32 timeMs, f64* drift, f64* sigma) const;

    const VnMeScalarKf& Bias() const { return m_bias; }
    const VnMeScalarKf& Drift() const { return m_drift; }

private:
    // The shape the two filters share: reset or propagate for a new epoch, or iterate within
    // one. Returns the time since the last update (ms).
    struct Kind;
    static const Kind kBiasKind;
    static const Kind kDriftKind;
    i32 BeginUpdate(VnMeScalarKf* f, const Kind& kind, f64 z, f64 r, u32 t);
    void BiasUpdate(f64 z, f64 r, u32 t, u32 measFlags);
    void DriftUpdate(f64 z, f64 r, u32 t);
    f64 DriftVarMax() const;
    f64 NoiseOf(const Kind& kind, i32 dtMs) const;

    VnMeSigMeasSource* m_msmtMgr;
    VnMeAidTm* m_aidTm;
    VnMeClkModMgr* m_clkMod;
    VnMeScalarKf m_bias;
    VnMeScalarKf m_drift;
};

#endif // VNME_MINIKF_H
