// The measurement models: Z, Z-hat, the observation row and the variance of each filter
// measurement kind.
#include <cmath>
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ionomgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

// Produces, for one measurement row at a time, the measured value Z, its prediction Z-hat, the
// observation row of H and the variance R. ComputeZRH sizes the outputs for up to eight rows,
// builds the user state from x for the chosen H mode with BuildUser, and hands each row to
// ModelRow, which dispatches on the measurement kind. Pseudorange and range-rate rows share
// RowGeometry for satellite position, line of sight and range. Pseudoranges then add atmospheric
// delays and a variance built from signal level, filter spread, elevation, orbit accuracy and
// tracking state. Satellites on a predicted orbit are collected in xeoSvs.
static const char kModule[] = "vnpe_kfmodel";

namespace
{

// ComputeZRH never builds more rows than this; later measurements in the list are not modelled.
const u32 kMaxRows = 8;
// Columns of H by mode: the eight filter states, Doppler navigation's seven, velocity's four.
const u16 kCols[3] = {8, 7, 4};
const u16 kLastGps = 32;
const u16 kFirstSbas = 33;
const u16 kLastSbas = 51;
// The orbitSource value of a predicted orbit; such satellites are added to xeoSvs.
const u32 kOrbitPredicted = 2;

// Signal-level factor of the pseudorange variance: the first threshold (dBm) the level
// reaches gives its factor; below the last, kWeakestFactor.
struct SignalFactor
{
    f64 dbm;
    f64 factor;
};
// Ordered from strongest to weakest, so the first threshold reached wins. Example: -151 dBm fails
// -142 and -150 and meets -154, giving 4.0.
const SignalFactor kSignalFactors[] = {
    {-142.0, 0.64}, {-150.0, 2.0}, {-154.0, 4.0}, {-156.0, 12.0}, {-158.0, 30.0},
};
const f64 kWeakestFactor = 60.0;

// Caps the spread term of PseudorangeVariance.
const f64 kMaxDynVar = 3600.0; // m^2
// Low elevations weigh less once the filter has run a minute and made 3 fixes.
const u32 kLowElevAfterMs = 60000;
const u32 kLowElevMinFixes = 3;
// From 5 to 15 degrees the added variance is (100 - 10 (el - 5))^2. For example, 10 degrees gives
// 50^2 = 2500 m^2, 15 gives 0, and below 5 it is kVeryLowElevVar.
const f64 kLowElevDeg = 15.0;
const f64 kVeryLowElevDeg = 5.0;
const f64 kVeryLowElevVar = 10000.0; // m^2
// Tracking-state term after the leading request ran a minute, by the measurement's detail word.
const u32 kTrackStateAfterMs = 60000;
// MsmtDetail values: 3 adds kMultipathVar, 2 adds kDoubtfulVar, and any other value adds nothing.
const u32 kDetailMultipath = 3;
const u32 kDetailDoubtful = 2;
const f64 kMultipathVar = 3600.0; // m^2
const f64 kDoubtfulVar = 900.0;   // m^2
const f64 kSbasExtraVar = 100.0;  // m^2
// A fast receiver with a weak signal: the variance is at least 625 m^2.
const f64 kFastSpeed = 10.0;
// Applies only when the signal factor exceeds 1 (below -142 dBm) and the track speed is above
// kFastSpeed.
const f64 kFastMinVar = 625.0;
// Range rates while driving: at least 0.25 (m/s)^2 added below that.
const f64 kDrivingRrVar = 0.25;

// Orbit accuracy by URA index, m; index 15 and above gives the last.
const u16 kUraMeters[] = {2, 3, 5, 7, 10, 14, 24, 48, 96, 192, 384, 768, 1536, 3072, 6144};

f64 SignalFactorOf(f64 dbm)
{
    for (const SignalFactor& f : kSignalFactors)
    {
        if (dbm >= f.dbm)
        {
            return f.factor;
        }
    }
    return kWeakestFactor;
}

} // namespace

// dts is in seconds and is rounded to whole ms before subtraction; for example, dts 0.0724 s gives
// MsmtTime() - 72.
u32 VnPeKf::MeasTimeAtDts(f64 dts) const
{
    return MsmtTime() - static_cast<u32>(VnRoundToI32(dts * 1000.0));
}

// kHSkf offsets the filter's lla by north x[0], east x[2] and down x[6] and reads bias x[4],
// velocities x[1] and x[3], drift x[5] and time offset x[7]. kHVel keeps the filter's position and
// bias and reads velocity x[0..2] and drift x[3]. The remaining mode takes position and drift
// variance from m_dnav, and bias, velocity and drift from x[3..6].
void VnPeKf::BuildUser(const VnPeVec8& x, u32 hMode, SkfUser* u) const
{
    const VnPeSkf& s = m_stSKF;
    std::memset(u, 0, sizeof(*u));
    // dtsBaseMs becomes seconds; in kHSkf the time-offset state is added on top.
    u->dts = s.dtsBaseMs * 0.001;
    u->driftVar = *s.P.At(6, 6);
    switch (hMode)
    {
    case SkfZrhOptions::kHSkf:
    {
        const f64 ned[3] = {x.v[0], x.v[2], x.v[6]};
        OffsetLla(u->lla, s.lla, ned);
        LlaToEcef(u->ecef, u->lla);
        u->bias = s.biasBase + x.v[4];
        u->dts += x.v[7];
        u->vel[0] = x.v[1];
        u->vel[1] = x.v[3];
        u->drift = x.v[5];
        break;
    }
    case SkfZrhOptions::kHVel:
        std::memcpy(u->lla, s.lla, sizeof(u->lla));
        LlaToEcef(u->ecef, u->lla);
        u->bias = s.biasBase;
        u->vel[0] = x.v[0];
        u->vel[1] = x.v[1];
        u->vel[2] = x.v[2];
        u->drift = x.v[3];
        break;
    default:
        std::memcpy(u->ecef, m_dnav.m_stDnav.ecef, sizeof(u->ecef));
        std::memcpy(u->lla, m_dnav.m_stDnav.lla, sizeof(u->lla));
        u->bias = x.v[3];
        u->vel[0] = x.v[4];
        u->vel[1] = x.v[5];
        u->drift = x.v[6];
        u->driftVar = m_dnav.m_stDnav.driftVar;
        break;
    }
}

// With count 1, only list[index] is modelled, into row 1, and a single kind after SKF_MEAS_ALT
// fails at once; otherwise row r takes list[r - 1]. The first failing row stops the loop and its
// result is returned, leaving later rows zero.
u32 VnPeKf::ComputeZRH(const VnPeVec8& x, SkfMeas* list, u32 count, u32 index,
                       SkfZrhOptions& options, VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z,
                       VnPeVec8& Zhat, SkfElevList* elevs, f64* elevOut)
{
    VN_ASSERT(kModule, list != nullptr && options.hMode <= SkfZrhOptions::kHVel);
    if (count == 0 || (count == 1 && list[index].kind > SKF_MEAS_ALT))
    {
        return SKF_MODEL_FAIL;
    }
    const u16 rows = static_cast<u16>(count == 1 ? 1 : (count < kMaxRows ? count : kMaxRows));
    Z.Zero(rows);
    Zhat.Zero(rows);
    R.Zero(rows);
    // The width comes from kCols by mode; row builders must write only columns within it.
    H.SetSizeZero(rows, kCols[options.hMode]);
    SkfUser user;
    BuildUser(x, options.hMode, &user);
    for (u16 row = 1; row <= rows; ++row)
    {
        const u32 i = count == 1 ? index : row - 1u;
        const u32 result =
            ModelRow(user, list, count, i, row, options, H, R, Z, Zhat, elevs, elevOut);
        if (result != SKF_MODEL_OK)
        {
            return result;
        }
    }
    return SKF_MODEL_OK;
}

// Time and altitude rows are filled here and return early; pseudorange and range-rate rows also
// report their elevation. With predictedOnly set, only pseudoranges are modelled, and other kinds
// return OK with their row left zero.
u32 VnPeKf::ModelRow(const SkfUser& user, SkfMeas* list, u32 count, u32 index, u32 row,
                     SkfZrhOptions& options, VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z,
                     VnPeVec8& Zhat, SkfElevList* elevs, f64* elevOut)
{
    const SkfMeas& m = list[index];
    f64 elevation = 0.0;
    u32 result = SKF_MODEL_OK;
    bool angled = false;
    switch (m.kind)
    {
    case SKF_MEAS_PR:
        result = PseudorangeRow(user, list, count, index, row, options, H, R, Z, Zhat, &elevation);
        angled = true;
        break;
    case SKF_MEAS_RR:
        if (options.predictedOnly)
        {
            return SKF_MODEL_OK;
        }
        result = RangeRateRow(user, m, row, options.hMode, H, R, Z, Zhat, &elevation);
        angled = true;
        break;
    case SKF_MEAS_TIME:
        if (options.predictedOnly)
        {
            return SKF_MODEL_OK;
        }
        Z.v[row - 1] = m.value;
        Zhat.v[row - 1] = user.dts;
        R.v[row - 1] = m.sigma * m.sigma;
        // Column 8, the time offset, exists only in the eight-column filter mode; in the other
        // modes the row has no H entry.
        if (H.Cols() == kCols[SkfZrhOptions::kHSkf])
        {
            *H.At(row, 8) = 1.0;
        }
        return SKF_MODEL_OK;
    case SKF_MEAS_ALT:
        if (options.predictedOnly)
        {
            return SKF_MODEL_OK;
        }
        // The innovation Z - Z-hat is the user altitude minus the measured one.
        Z.v[row - 1] = user.lla[2] - m.value;
        Zhat.v[row - 1] = 0.0;
        R.v[row - 1] = m.sigma * m.sigma;
        if (options.hMode == SkfZrhOptions::kHSkf)
        {
            *H.At(row, 7) = 1.0;
        }
        else if (options.hMode == SkfZrhOptions::kHDnav)
        {
            // In Doppler navigation the H row takes the third row of the rotation at the user's
            // latitude and longitude.
            VnPeMatrix4d rot;
            NedRotation(rot, user.lla[0], user.lla[1]);
            for (u16 j = 1; j <= 3; ++j)
            {
                *H.At(row, j) = rot.Get(3, j);
            }
        }
        return SKF_MODEL_OK;
    default:
        return SKF_MODEL_FAIL;
    }
    if (result != SKF_MODEL_OK || !angled)
    {
        return result;
    }
    // Elevations past kRoom are not listed, but elevOut still receives the value.
    if (elevs && elevs->count < SkfElevList::kRoom)
    {
        elevs->el[elevs->count++] = elevation;
    }
    if (elevOut)
    {
        *elevOut = elevation;
    }
    return SKF_MODEL_OK;
}

// Fails for rows beyond kMaxRows or when no satellite position is found at the measurement time.
// satRate is the satellite velocity projected on the line of sight.
bool VnPeKf::RowGeometry(const SkfUser& user, u16 svId, u32 row, f64* elev, SkfRowGeometry* out)
{
    if (row > kMaxRows)
    {
        return false;
    }
    out->time = MeasTimeAtDts(user.dts);
    if (GetSatPosAtMeas(svId, out->time, user, &out->sv, false) != SKF_MODEL_OK)
    {
        return false;
    }
    out->az = 0.0;
    out->range = LookAt(out->sv, user, out->los, out->ned, &out->az, elev);
    out->satRate =
        out->los[0] * out->sv.vel[0] + out->los[1] * out->sv.vel[1] + out->los[2] * out->sv.vel[2];
    return true;
}

u32 VnPeKf::PseudorangeRow(const SkfUser& user, SkfMeas* list, u32 count, u32 index, u32 row,
                           SkfZrhOptions& options, VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z,
                           VnPeVec8& Zhat, f64* elev)
{
    SkfMeas& m = list[index];
    SkfRowGeometry g;
    if (!RowGeometry(user, m.svId, row, elev, &g))
    {
        return SKF_MODEL_FAIL;
    }
    // Geometric range plus receiver bias, minus the satellite clock correction converted to
    // metres.
    Zhat.v[row - 1] = g.range + user.bias - g.sv.clockCorr * VN_PE_SPEED_OF_LIGHT;
    // ResolvePrMs runs before the predictedOnly return, so it sees Z-hat without atmospheric
    // delays.
    if (options.resolveMs)
    {
        ResolvePrMs(list, count, index, row, options, Zhat);
    }
    if (options.predictedOnly)
    {
        return SKF_MODEL_OK;
    }
    // Doppler navigation rows skip the delays. The ionospheric delay comes from SBAS when
    // available, else from the broadcast model, else it is 0.
    if (options.hMode != SkfZrhOptions::kHDnav)
    {
        VnPeIonoParams params;
        RefreshIonoParams(&params);
        AtmosDelays delays;
        GetAtmosDelays(g.time, user, &g.az, elev, &delays, &params);
        f64 iono = 0.0;
        if (!delays.GetSbas(&iono) && !delays.GetBroadcast(&iono))
        {
            iono = 0.0;
        }
        f64 tropo = 0.0;
        delays.GetTropo(&tropo);
        Zhat.v[row - 1] += iono + tropo;
    }
    // Whole milliseconds are converted to metres and added to the fractional value.
    Z.v[row - 1] = m.value + m.prIntMs * VNPE_M_PER_MS;
    if (options.hMode == SkfZrhOptions::kHDnav)
    {
        for (u16 j = 1; j <= 3; ++j)
        {
            *H.At(row, j) = -g.los[j - 1];
        }
        *H.At(row, 4) = 1.0;
        // This mode takes the measurement's own variance. In kHVel only R is set, and the H row
        // stays zero.
        R.v[row - 1] = m.sigma * m.sigma;
    }
    else
    {
        if (options.hMode == SkfZrhOptions::kHSkf)
        {
            *H.At(row, 1) = -g.ned[0];
            *H.At(row, 3) = -g.ned[1];
            *H.At(row, 5) = 1.0;
            *H.At(row, 7) = -g.ned[2];
            *H.At(row, 8) = -g.satRate;
        }
        R.v[row - 1] = PseudorangeVariance(m, g.ned, *elev);
    }
    if (g.sv.orbitSource == kOrbitPredicted)
    {
        m_stSKF.xeoSvs.Add(m.svId);
    }
    return SKF_MODEL_OK;
}

// Example: sigma 5 m at 10 degrees after the first minute and 3 fixes, URA 2 m, no detail term: r
// = 25 + dyn + 2500 + 4.
f64 VnPeKf::PseudorangeVariance(const SkfMeas& m, const f64* ned, f64 elevation)
{
    const VnPeSkf& s = m_stSKF;
    const f64 f = SignalFactorOf(m.signal);
    const f64 pv = *s.P.At(2, 2);
    const f64 pe = *s.P.At(4, 4);
    const f64 k = s.vertSlope;
    // The quarter of the squared signal factor scales the diagonal entries P(2,2) and P(4,4)
    // projected on ned, with the vertical part through vertSlope, and the result is capped at
    // kMaxDynVar.
    f64 dyn = 0.25 * f * f *
              (pv * ned[0] * ned[0] + pe * ned[1] * ned[1] + (pv + pe) * k * k * ned[2] * ned[2]);
    if (dyn > kMaxDynVar)
    {
        dyn = kMaxDynVar;
    }
    f64 r = m.sigma * m.sigma + dyn;
    if (s.updateTime - s.initTime > kLowElevAfterMs && s.fixCount >= kLowElevMinFixes &&
        elevation < kLowElevDeg)
    {
        r += elevation < kVeryLowElevDeg ? kVeryLowElevVar
                                         : std::pow(100.0 - 10.0 * (elevation - 5.0), 2);
    }
    // Orbit accuracy is added only for GPS ids, and GetUraMeters gives 0 when there is no
    // ephemeris.
    if (m.svId >= 1 && m.svId <= kLastGps)
    {
        const f64 ura = GetUraMeters(m.svId);
        r += ura * ura;
    }
    if (m_ulReqElapsedMs > kTrackStateAfterMs)
    {
        const u32 detail = MsmtDetail(m.svId);
        r += detail == kDetailMultipath ? kMultipathVar
                                        : (detail == kDetailDoubtful ? kDoubtfulVar : 0.0);
    }
    if (m.svId >= kFirstSbas && m.svId <= kLastSbas && m_links.waas)
    {
        const VnPeWaasMgr::GeoEph* geo = m_links.waas->GetGeoEph(m.svId);
        if (geo)
        {
            r += static_cast<f64>(geo->accuracy) * geo->accuracy + kSbasExtraVar;
        }
    }
    // Applied last, so it is a floor on the whole sum.
    if (f > 1.0 && s.rt.speed > kFastSpeed && r < kFastMinVar)
    {
        r = kFastMinVar;
    }
    return r;
}

u32 VnPeKf::RangeRateRow(const SkfUser& user, const SkfMeas& m, u32 row, u32 hMode,
                         VnPeMatrix12x8& H, VnPeVec8& R, VnPeVec8& Z, VnPeVec8& Zhat, f64* elev)
{
    SkfRowGeometry g;
    if (!RowGeometry(user, m.svId, row, elev, &g))
    {
        return SKF_MODEL_FAIL;
    }
    const f64 satTerm = g.satRate;
    const f64 userTerm = g.ned[0] * user.vel[0] + g.ned[1] * user.vel[1] + g.ned[2] * user.vel[2];
    Z.v[row - 1] = m.value;
    // Receiver drift plus satellite rate, minus the user velocity along ned, minus the satellite
    // clock drift in m/s.
    Zhat.v[row - 1] = user.drift + satTerm - userTerm - g.sv.clockDrift * VN_PE_SPEED_OF_LIGHT;
    f64 r = m.sigma * m.sigma;
    // Example: sigma 0.3 gives 0.09, below 0.25, so R becomes 0.34; sigma 0.5 gives exactly 0.25,
    // which stays unchanged.
    if (m_stSKF.dynModel == 2 && r < kDrivingRrVar)
    {
        r += kDrivingRrVar;
    }
    R.v[row - 1] = r;
    switch (hMode)
    {
    case SkfZrhOptions::kHSkf:
        *H.At(row, 2) = -g.ned[0];
        *H.At(row, 4) = -g.ned[1];
        *H.At(row, 6) = 1.0;
        break;
    case SkfZrhOptions::kHVel:
        *H.At(row, 1) = -g.ned[0];
        *H.At(row, 2) = -g.ned[1];
        *H.At(row, 3) = -g.ned[2];
        *H.At(row, 4) = 1.0;
        break;
    default:
        // Moving the user moves the line of sight: ((E . v) E - v) / range.
        for (u16 j = 1; j <= 3; ++j)
        {
            *H.At(row, j) = (satTerm * g.los[j - 1] - g.sv.vel[j - 1]) / g.range;
        }
        *H.At(row, 5) = -g.ned[0];
        *H.At(row, 6) = -g.ned[1];
        *H.At(row, 7) = 1.0;
        break;
    }
    if (g.sv.orbitSource == kOrbitPredicted)
    {
        m_stSKF.xeoSvs.Add(m.svId);
    }
    return SKF_MODEL_OK;
}

// Returns 0 for non-GPS ids or a missing ephemeris; an index of 14 or more maps to 6144 m, and
// index 3 gives 7 m.
u16 VnPeKf::GetUraMeters(u16 svId)
{
    VnPeEph eph;
    if (!m_links.eph || svId < 1 || svId > kLastGps || !m_links.eph->GetEph(svId, &eph))
    {
        return 0;
    }
    const u32 last = sizeof(kUraMeters) / sizeof(kUraMeters[0]) - 1;
    return kUraMeters[eph.uraIndex < last ? eph.uraIndex : last];
}

// The members are overwritten only when GetParams succeeds, so otherwise the last good set or the
// defaults persist; they are then narrowed to f32 for the caller.
void VnPeKf::RefreshIonoParams(VnPeIonoParams* params)
{
    // The store's broadcast set replaces the defaults as soon as it is valid.
    VnPeIonoParams stored;
    if (m_links.iono && m_links.iono->GetParams(&stored))
    {
        for (u32 k = 0; k < 4; ++k)
        {
            m_adIonoAlpha[k] = m_links.iono->Alpha(k);
            m_alIonoBeta[k] = m_links.iono->Beta(k);
        }
    }
    for (u32 k = 0; k < 4; ++k)
    {
        params->alpha[k] = static_cast<f32>(m_adIonoAlpha[k]);
        params->beta[k] = static_cast<f32>(m_alIonoBeta[k]);
    }
}
