// Measurement-clock filter: the bias and drift updates over their shared propagate-or-iterate
// step.
#include <cmath>

#include "vnmeaseng/clkmod/vnme_clklog.h"
#include "vnmeaseng/clkmod/vnme_clkmodmgr.h"
#include "vnmeaseng/clkmod/vnme_minikf.h"
#include "vnmeaseng/clkmod/vnme_time.h"

namespace
{
const f64 kUs = 1e6;                    // s to us in the bias lines
const f64 kPpb = 1e9;                   // fractional to ppb in the drift lines
const f64 kMs = 0.001;                  // one code epoch, s
const f64 kHalfMs = 0.0005;             // s
const f32 kDriftNoisePerMs = 1.25e-12f; // drift process noise sigma per ms
const f64 kMsPerS = 1000.0;
} // namespace

// The log lines of one filter: index 0 for a new epoch, 1 for an iteration within one.
struct VnMeMiniKf::Kind
{
    bool bias;
    f64 scale;
    const char* msmt[2];
    const char* state[2];
};

const VnMeMiniKf::Kind VnMeMiniKf::kBiasKind = {
    true,
    kUs,
    {"<DbgMkfCb> <LTMms=%i> <dT=%i> <MSMTus(Z,R)=(%.012f, %.012f)> <KF-PRP>\n",
     "<DbgMkfCb> <LTMms=%i> <dT=%i> <MSMTus(Z,R)=(%.012f, %.012f)> <KF-ITR>\n"},
    {"<DbgMkfCb> <LTMms=%i> <dT=%i> <STATEus(X,Q,P,K)=(%.012f,%.012f,%.012f,%.012f)> "
     "<FLG=%08x> <KF-PRP>\n",
     "<DbgMkfCb> <LTMms=%i> <dT=%i> <STATEus(X,Q,P,K)=(%.012f,%.012f,%.012f,%.012f)> "
     "<FLG=%08x> <KF-ITR>\n"},
};

const VnMeMiniKf::Kind VnMeMiniKf::kDriftKind = {
    false,
    kPpb,
    {"<DbgMkfCbDot> <LTMms=%i> <dT=%i> <MSMTppb(Z,R)=(%.012f, %.012f)> <KF-PRP>\n",
     "<DbgMkfCbDot> <LTMms=%i> <dT=%i> <MSMTpbb(Z,R)=(%.012f, %.012f)> <KF-ITR>\n"},
    {"<DbgMkfCbDot> <LTMms=%i> <dT=%i> <STATEpbb(X,Q,P,K)=(%.012f,%.012f,%.012f,%.012f)> "
     "<FLG=%08x> <KF-PRP>\n",
     "<DbgMkfCbDot> <LTMms=%i> <dT=%i> <STATEpbb(X,Q,P,K)=(%.012f,%.012f,%.012f,%.012f)> "
     "<FLG=%08x> <KF-ITR>\n"},
};

namespace
{
// Kalman gain; a certain state meeting a certain measurement keeps the state.
f64 Gain(const VnMeScalarKf& f, f64 r)
{
    return r + f.p > 0.0 ? f.p / (r + f.p) : 0.0;
}

void Shrink(VnMeScalarKf* f)
{
    f->p = std::fmax(f->r, (1.0 - f->k) * f->p);
}
} // namespace

f64 VnMeMiniKf::NoiseOf(const Kind& kind, i32 dtMs) const
{
    if (kind.bias)
    {
        const f64 sigma = m_clkMod->GetFullRange() / kMsPerS * dtMs;
        return sigma * sigma;
    }
    const f32 sigma = static_cast<f32>(dtMs) * kDriftNoisePerMs;
    return static_cast<f64>(sigma) * sigma;
}

i32 VnMeMiniKf::BeginUpdate(VnMeScalarKf* f, const Kind& kind, f64 z, f64 r, u32 t)
{
    const f64 varMax = kind.bias ? kBiasVarMax : DriftVarMax();
    i32 dt = 0;
    if (f->reset)
    {
        f->Reset(varMax);
    }
    else
    {
        dt = static_cast<i32>(t - f->time);
    }
    f->time = t;
    const bool newEpoch = f->reset || dt != 0;
    const int line = newEpoch ? 0 : 1;
    if (newEpoch)
    {
        f->flags = 0;
        f->flags2 = 0;
        f->r = r;
    }
    else
    {
        f->r = std::fmin(f->r, r);
    }
    const f64 s = kind.scale;
    VnMeLog(VNME_CLK_LOG_KF, kind.msmt[line], static_cast<int>(t), dt, z * s, r * s);
    VnMeLog(VNME_CLK_LOG_KF, kind.state[line], static_cast<int>(t), dt, f->x * s, f->q * s,
            f->p * s, f->k, f->flags);
    if (newEpoch)
    {
        // Backwards in time the state is as uncertain as forwards.
        f->q = NoiseOf(kind, dt < 0 ? -dt : dt);
        f->p = std::fmin(f->p + f->q, varMax);
        f->reset = 0;
    }
    return dt;
}

void VnMeMiniKf::BiasUpdate(f64 z, f64 r, u32 t, u32 measFlags)
{
    VnMeScalarKf* f = &m_bias;
    const i32 dt = BeginUpdate(f, kBiasKind, z, r, t);
    f->k = Gain(*f, r);
    // The residual as whole ms within the bit and the rest nearest to 0.
    const f64 e = z - f->x;
    f64 d = VnMeTime::Frac1ms(e, false);
    f64 w = VnMeTime::MsOf20ms(e);
    if (d > kHalfMs)
    {
        w += kMs;
        d -= kMs;
    }
    else if (d < -kHalfMs)
    {
        w -= kMs;
        d += kMs;
    }
    w = VnMeTime::MsOf20ms(w);
    // Once the bit is known this epoch, a measurement without bit lock corrects only the part
    // below 1 ms.
    if (!(measFlags & SUBBIT_VALID) && (f->flags & SUBBIT_VALID))
    {
        f->x += f->k * d;
    }
    else
    {
        f->x += f->k * d + w;
    }
    Shrink(f);
    f->flags |= measFlags & ~OSCOFFSET_VALID;
    VnMeLog(VNME_CLK_LOG_KF,
            "<DbgMkfCb> <LTMms=%i> <dT=%i> "
            "<STATEus(X,Q,P,K,RESIDUAL,SubMs,SubBit)=(%.012f,%.012f,%.012f,%.012f,%.012f,%.012f,"
            "%.012f)> <KF-UPD>\n",
            static_cast<int>(t), dt, f->x * kUs, f->q * kUs, f->p * kUs, f->k, e * kUs, d * kUs,
            w * kUs);
    VnMeLog(VNME_CLK_LOG_KF, "<DbgMkfCb> <LTMms=%i> <dT=%i> <Cbus(%.012f,%.012f)> <FLG=%08x>\n",
            static_cast<int>(t), dt, f->x * kUs, std::sqrt(f->p) * kUs, f->flags);
}

void VnMeMiniKf::DriftUpdate(f64 z, f64 r, u32 t)
{
    VnMeScalarKf* f = &m_drift;
    const i32 dt = BeginUpdate(f, kDriftKind, z, r, t);
    f->k = Gain(*f, r);
    const f64 e = z - f->x;
    f->x += f->k * e;
    Shrink(f);
    f->flags |= OSCOFFSET_VALID;
    VnMeLog(VNME_CLK_LOG_KF,
            "<DbgMkfCbDot> <LTMms=%i> <dT=%i> "
            "<STATEpbb(X,Q,P,K,RESIDUAL)=(%.012f,%.012f,%.012f,%.012f,%.012f)> <KF-UPD>\n",
            static_cast<int>(t), dt, f->x, f->q, f->p * kPpb, f->k, e * kPpb);
    VnMeLog(VNME_CLK_LOG_KF,
            "<DbgMkfCbDot> <LTMms=%i> <dT=%i> <CbDotpbb(%.012f,%.012f)> <FLG=%08x>\n",
            static_cast<int>(t), dt, f->x * kPpb, std::sqrt(f->p) * kPpb, f->flags);
}
