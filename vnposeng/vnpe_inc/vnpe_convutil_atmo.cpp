// Ionospheric (broadcast Klobuchar) and tropospheric delay models.
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

#include "vnconst.h"

#include <cmath>

namespace
{
// This coefficient set is used whenever the caller passes no parameters.
const VnPeIonoParams kDefaultIono = {
    {1.211e-8f, 1.49e-8f, -5.96e-8f, -1.192e-7f},
    {96260.0f, 81920.0f, -196600.0f, -393200.0f},
};

// Computes c[0] + c[1] x + c[2] x^2 + c[3] x^3, summed in double from the float coefficients.
f64 Cubic(const f32* c, f64 x)
{
    return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
}

// Elevation mapping of the zenith delay, piecewise polynomials in degrees.
f32 TropoMapping(f32 e)
{
    // e is never below 0 here because TropoDelay clamps it. At 0 the first piece gives 31.869577,
    // and at 90 or above the mapping is exactly 1.
    if (e >= 90.0f)
    {
        return 1.0f;
    }
    if (e <= 9.0f)
    {
        return 31.869577f - 8.101421f * e + 0.9580525f * e * e - 0.04186994f * e * e * e;
    }
    if (e <= 20.0f)
    {
        return 12.05355f - 0.8417584f * e + 0.019328156f * e * e;
    }
    if (e <= 30.0f)
    {
        return 6.879824f - 0.27307174f * e + 0.0036755612f * e * e;
    }
    return 3.3285992f - 0.058354728f * e + 0.0003663317f * e * e;
}

// Zenith delay (m) by height in km.
f32 TropoZenith(f32 k)
{
    // k is at least 0 after TropoDelay's clamp. At sea level the first piece gives 1.43 + 0.302404
    // + 0.732 = 2.464404 m, and from 100 km up the delay is 0.
    if (k <= 1.0f)
    {
        return 1.43f + (302.404f - 324.8f * k + 22.3975f * k * k) * 0.001f + 0.732f;
    }
    if (k <= 9.0f)
    {
        return (-856.39f + 2283.78f * std::exp(0.1226f * (1.0f - k))) * 0.001f + 0.732f;
    }
    if (k < 100.0f)
    {
        return 737.36f * std::exp(-0.1424f * (k - 9.0f)) * 0.001f;
    }
    return 0.0f;
}
} // namespace

f64 KlobucharDelay(u16 week, u32 msOfWeek, const f64* lla, f64 azDeg, f64 elDeg,
                   const VnPeIonoParams* params)
{
    (void)week;
    const VnPeIonoParams& p = params ? *params : kDefaultIono;
    const f64 a = (azDeg < 0.0 ? azDeg + 360.0 : azDeg) * VN_PE_DEG2RAD;
    // The model works in semicircles, so elevation, latitude and longitude are divided by 180;
    // elevation is first raised to at least 0.1 degree.
    const f64 e = (elDeg > 0.1 ? elDeg : 0.1) / 180.0;
    const f64 phiU = lla[0] / 180.0;
    const f64 lambdaU = lla[1] / 180.0;

    // psi is the Earth-centred angle to the pierce point. The pierce point's latitude phiI is held
    // within +-0.416 semicircles, and phiM is its geomagnetic latitude.
    const f64 psi = 0.0137 / (e + 0.11) - 0.022;
    f64 phiI = phiU + psi * std::cos(a);
    if (phiI > 0.416)
    {
        phiI = 0.416;
    }
    else if (phiI < -0.416)
    {
        phiI = -0.416;
    }
    const f64 lambdaI = lambdaU + psi * std::sin(a) / std::cos(phiI * VN_PE_PI);
    const f64 phiM = phiI + 0.064 * std::cos((lambdaI - 1.617) * VN_PE_PI);

    // Local time at the pierce point comes from the time of week alone; week does not enter. trunc
    // keeps the sign, hence the correction below: msOfWeek 0 with lambdaI -0.5 gives -21600, which
    // is lifted to 64800.
    f64 t = msOfWeek * 0.001 + 43200.0 * lambdaI;
    t -= VNPE_S_PER_DAY * std::trunc(t / VNPE_S_PER_DAY);
    // West of Greenwich early in the week the local time comes out negative: into 0..86400.
    if (t < 0.0)
    {
        t += VNPE_S_PER_DAY;
    }

    // Period and amplitude are cubics in phiM, floored at 72000 s and at 0.
    f64 per = Cubic(p.beta, phiM);
    if (per < 72000.0)
    {
        per = 72000.0;
    }
    f64 amp = Cubic(p.alpha, phiM);
    if (amp < 0.0)
    {
        amp = 0.0;
    }
    // x is the phase relative to 50400 s of local time. Within |x| < 1.57 the cosine is replaced
    // by its series; outside that range only the night floor of 5e-9 s remains.
    const f64 x = VN_PE_TWO_PI * (t - 50400.0) / per;
    // Obliquity factor: at 90 degrees elevation e = 0.5, so f = 1 + 16 x 0.03^3 = 1.000432.
    const f64 f = 1.0 + 16.0 * (0.53 - e) * (0.53 - e) * (0.53 - e);
    f64 delay;
    if (std::fabs(x) < 1.57)
    {
        const f64 x2 = x * x;
        delay = f * (5e-9 + amp * (1.0 - x2 / 2.0 + x2 * x2 / 24.0));
    }
    else
    {
        delay = f * 5e-9;
    }
    // The delay in seconds times VN_PE_SPEED_OF_LIGHT gives metres.
    return delay * VN_PE_SPEED_OF_LIGHT;
}

f64 KlobucharDelayEcef(u16 week, u32 msOfWeek, const f64* ecef, f64 azDeg, f64 elDeg,
                       const VnPeIonoParams* params)
{
    f64 lla[3];
    if (!EcefToLla(ecef, lla))
    {
        return 0.0;
    }
    return KlobucharDelay(week, msOfWeek, lla, azDeg, elDeg, params);
}

f64 IonoDelay(u16 week, u32 msOfWeek, const f64* lla, f64 azDeg, f64 elDeg,
              const VnPeIonoParams* params)
{
    return KlobucharDelay(week, msOfWeek, lla, azDeg, elDeg, params);
}

f32 TropoDelay(f32 elDeg, f32 heightM)
{
    // Negative elevations and heights are clamped to 0 before the piecewise tables are applied.
    const f32 e = elDeg > 0.0f ? elDeg : 0.0f;
    const f32 km = heightM / 1000.0f;
    return TropoZenith(km > 0.0f ? km : 0.0f) * TropoMapping(e);
}

bool HopfieldDelay(f64 elDeg, f64* dry, f64* wet, const VnPeMetRecord* met)
{
    // A missing record, or one with no absolute temperature, gives no delay.
    if (!met || !(met->temperature > 0.0f))
    {
        return false;
    }
    const f64 e = elDeg > 0.1 ? elDeg : 0.1;
    const f32 t = met->temperature;
    // nd and nw are the dry and wet surface refractivities, and hd is the dry layer height in m,
    // which grows with temperature; the wet layer is fixed at 11000 m. 2e-7 is 10^-6 / 5, and the
    // sqrt terms raise low elevations before the sine.
    const f32 nd = 77.64f * met->pressure / t;
    const f32 nw = 371800.0f * met->vapour / (t * t) - 12.96f * met->vapour / t;
    const f32 hd = 40136.0f + 148.72f * (t - 273.16f);
    *dry = 2e-7 * nd * hd / std::sin(std::sqrt(e * e + 6.25) * VN_PE_DEG2RAD);
    *wet = 2e-7 * nw * 11000.0 / std::sin(std::sqrt(e * e + 2.25) * VN_PE_DEG2RAD);
    return true;
}
