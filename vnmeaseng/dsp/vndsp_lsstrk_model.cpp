// Tables of the low-signal tracker's model and gain schedules, and the model's pure steps.
#include <cmath>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/dsp/vndsp_fltapprox_lsstrk.h"
#include "vninc_intconv.h"

static const char kModule[] = "vndsp_lsstrk_model";

namespace
{
// Coherent-sum responses of N blocks over a rate offset: RN[0] = 1000 N,
// RN[k] = round(1000 sin(N pi k / 100) / sin(pi k / 100)).
const i16 kResp2[VnMeLssModel::kRespEntries] = {
    2000, 1999, 1996, 1991, 1984, 1975, 1965, 1952, 1937, 1921, 1902, 1882, 1860,
    1836, 1810, 1782, 1753, 1721, 1689, 1654, 1618, 1580, 1541, 1500, 1458, 1414,
    1369, 1323, 1275, 1226, 1176, 1124, 1072, 1018, 964,  908,  852,  794,  736,
    677,  618,  558,  497,  436,  375,  313,  251,  188,  126,  63,   0,
};
const i16 kResp4[VnMeLssModel::kRespEntries] = {
    4000,  3990,  3961, 3912, 3844, 3757, 3653, 3532, 3395,  3243,  3078,  2900,  2711,
    2513,  2307,  2095, 1878, 1659, 1438, 1218, 1000, 786,   578,   376,   183,   0,
    -172,  -332,  -478, -610, -727, -828, -913, -981, -1033, -1067, -1086, -1087, -1073,
    -1044, -1000, -942, -872, -790, -697, -595, -486, -370,  -249,  -125,  0,
};
const i16 kResp8[VnMeLssModel::kRespEntries] = {
    8000, 7917, 7672,  7274,  6737,  6080,  5326,  4503,  3638,  2762,  1902, 1087, 340,
    -316, -865, -1295, -1599, -1778, -1833, -1776, -1618, -1378, -1074, -728, -363, 0,
    341,  642,  888,   1069,  1176,  1207,  1163,  1051,  879,   660,   407,  137,  -135,
    -391, -618, -802,  -934,  -1007, -1016, -963,  -851,  -688,  -483,  -249, 0,
};

// Rate offset (m/s) to lookup units: 256 units per table step; the table ends at 12800.
const f64 kRespUnitsPerMps = 672.62213;
const f64 kRespEndUnits = 12800.0;
const u32 kRespUnitsPerStep = 256;
// Table values are 1000 x the response.
const f64 kRespScale = 1000.0;

// 1 / 293.05224609375 m: the triangle falls to 0 at one code chip.
const f64 kPerChip = 0.003412360791116953;

// 2^x approximation: log2(10) / 5 turns the log amplitude into a power-of-two exponent; ln 2 is
// the slope of the linear fraction; the exponent is a signed byte.
const f64 kLogAmpToExp2 = 0.664385618977472;
const f64 kLn2 = 0.693147180559945;
const f64 kMinExp = -128.0;
const f64 kMaxExp = 127.0;

// Least levels (dBm) of the band rows, strongest first; the last row takes everything below.
const f32 kBelowAll = -1.0e30f;

// LSS gains and innovation-statistic weights by level.
const VnMeLssGainRow kLssGains[] = {
    {-147.0f, 0.00290315, 0.000249349, 2.40605e-05, 0.000934236, 0.000100359, 1.46935e-06f,
     -4.17495e-08f, 3.60746e-08f, 8.2994e-07f},
    {-148.0f, 0.00332681, 0.000327983, 3.1266e-05, 0.00116733, 0.000114631, 1.73223e-06f,
     -4.99419e-08f, 5.58724e-08f, 1.04572e-06f},
    {-149.0f, 0.00382622, 0.000431833, 4.06486e-05, 0.00145429, 0.000130405, 2.00703e-06f,
     -5.90251e-08f, 8.61385e-08f, 1.29815e-06f},
    {-150.0f, 0.00442651, 0.000570194, 5.2989e-05, 0.00180435, 0.000147814, 2.28557e-06f,
     -6.90412e-08f, 1.31831e-07f, 1.58652e-06f},
    {-151.0f, 0.00516237, 0.000756614, 6.94289e-05, 0.00222593, 0.000167054, 2.55928e-06f,
     -8.01032e-08f, 1.99579e-07f, 1.90752e-06f},
    {-152.0f, 0.00607988, 0.00101092, 9.16413e-05, 0.00272498, 0.000188427, 2.82023e-06f,
     -9.24096e-08f, 2.97554e-07f, 2.25514e-06f},
    {-153.0f, 0.00723823, 0.00136171, 0.000122038, 0.00330263, 0.000212409, 3.06202e-06f,
     -1.06215e-07f, 4.34642e-07f, 2.62082e-06f},
    {kBelowAll, 0.00871124, 0.00184899, 0.000163981, 0.00395314, 0.000239736, 3.28029e-06f,
     -1.21738e-07f, 6.18657e-07f, 2.99416e-06f},
};

// VLSS gains by level (no statistic: VLSS judges its estimate by the prompt ring).
const VnMeLssGainRow kVlssGains[] = {
    {-157.0f, 0.00168632, 0.00110551, 5.88462e-05, 0.000236607, 2.87409e-05, 0, 0, 0, 0},
    {-159.0f, 0.00958689, 0.00235278, 0.00011935, 0.00040116, 0.000203906, 0, 0, 0, 0},
    {kBelowAll, 0.0151828, 0.00371772, 0.000187903, 0.000513809, 0.000319428, 0, 0, 0, 0},
};

// Mode switch levels (dBm).
const f32 kVlssBelowDbm = -154.0f;    // LSS <-> VLSS
const f32 kWipeoffBelowDbm = -161.0f; // VLSS <-> wipe-off

// Uncertainties: u = base - slope x strength; a large correction or statistic widens them.
const f32 kUncBase = -210.0f;
const f32 kUncSlope = 1.55f;
const f64 kLargeDx0 = 6.5; // m
const f64 kLargeDx1 = 2.0; // m/s
const f64 kLargeStat = 3.0;
const f32 kWideRangeFactor = 2.1f;
const f32 kWideRateUnc = 4.2f;   // m/s
const f32 kRateUnc = 2.0f;       // m/s
const f32 kLeastRangeUnc = 4.0f; // m

template <typename T, u32 N> u32 CountOf(const T (&)[N])
{
    return N;
}

const VnMeLssGainRow& PickRow(const VnMeLssGainRow* rows, u32 count, f64 levelDbm)
{
    u32 i = 0;
    while (i + 1 < count && !(levelDbm >= rows[i].m_fMinDbm))
    {
        ++i;
    }
    return rows[i];
}
} // namespace

const i16* VnMeLssModel::Response(u8 blocks)
{
    switch (blocks)
    {
    case 2:
        return kResp2;
    case 4:
        return kResp4;
    case 8:
        return kResp8;
    default:
        return nullptr;
    }
}

f64 VnMeLssModel::FreqResponse(const i16* resp, f64 u)
{
    // Lookup units without narrowing: anything at or beyond the table's end (NaN too) is the
    // last entry, 0.
    const f64 units = std::fabs(std::trunc(u * kRespUnitsPerMps));
    if (!(units < kRespEndUnits))
    {
        return resp[kRespEntries - 1] / (kRespScale * kRespUnitsPerStep);
    }
    const u32 k = static_cast<u32>(units);
    const u32 idx = k / kRespUnitsPerStep;
    const i32 frac = static_cast<i32>(k % kRespUnitsPerStep);
    const i32 sum = resp[idx + 1] * frac + resp[idx] * (static_cast<i32>(kRespUnitsPerStep) - frac);
    return sum / (kRespScale * kRespUnitsPerStep);
}

f64 VnMeLssModel::Triangle(f64 u, bool* valid)
{
    const f64 t = 1.0 - std::fabs(u) * kPerChip;
    if (!(t >= 0.0))
    {
        *valid = false;
        return 0.0;
    }
    return t;
}

f64 VnMeLssModel::Amplitude(f64 logAmp)
{
    const f64 y = logAmp * kLogAmpToExp2;
    const f64 e = VnTruncClamped(y, kMinExp, kMaxExp);
    return (1.0 + (y - e) * kLn2) * std::ldexp(1.0, static_cast<int>(e));
}

const VnMeLssGainRow& VnMeLssModel::GainRow(VnMeLssTrkMode mode, f64 levelDbm)
{
    // Only LSS and VLSS have gains: the wipe-off mode is never entered.
    if (mode == VNME_LSSTRK_VLSS)
    {
        return PickRow(kVlssGains, CountOf(kVlssGains), levelDbm);
    }
    VN_ASSERT(kModule, mode == VNME_LSSTRK_LSS);
    return PickRow(kLssGains, CountOf(kLssGains), levelDbm);
}

VnMeLssTrkMode VnMeLssModel::DesiredMode(VnMeLssTrkMode mode, f32 ssDbm, u8 wipeoff)
{
    switch (mode)
    {
    case VNME_LSSTRK_LSS:
        return ssDbm < kVlssBelowDbm ? VNME_LSSTRK_VLSS : mode;
    case VNME_LSSTRK_VLSS:
        if (ssDbm > kVlssBelowDbm)
        {
            return VNME_LSSTRK_LSS;
        }
        return (ssDbm < kWipeoffBelowDbm && wipeoff) ? VNME_LSSTRK_WIPEOFF : mode;
    case VNME_LSSTRK_WIPEOFF:
        return ssDbm > kWipeoffBelowDbm ? VNME_LSSTRK_VLSS : mode;
    default:
        return mode;
    }
}

void VnMeLssModel::Uncertainties(f32 ssDbm, f64 dx0, f64 dx1, f64 innovStat, f32* rangeUnc,
                                 f32* rateUnc)
{
    const f32 u = kUncBase - kUncSlope * ssDbm;
    const bool wide =
        std::fabs(dx0) > kLargeDx0 || std::fabs(dx1) > kLargeDx1 || innovStat > kLargeStat;
    *rangeUnc = wide ? kWideRangeFactor * u : u;
    *rateUnc = wide ? kWideRateUnc : kRateUnc;
    if (*rangeUnc < kLeastRangeUnc)
    {
        *rangeUnc = kLeastRangeUnc;
    }
}
