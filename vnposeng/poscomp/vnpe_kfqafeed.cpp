// The navigation filter's side of the integrity checks: what they read of the filter at a call,
// the residuals and measurements they ask for, and the filter's side of their verdicts.
#include <cstring>

#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/settings/vnpe_settings.h"

// Copies the filter's state into a snapshot for the integrity checks. P is indexed from 1, as Cov
// in the header assumes, so state 0 (north) is At(1,1), east At(3,3), clock bias At(5,5), down
// At(7,7) and time offset At(8,8).
VnPeQaInputs VnPeKf::QaInputs() const
{
    const VnPeSkf& s = m_stSKF;
    VnPeQaInputs in;
    for (u32 i = 0; i < 3; ++i)
    {
        in.lla[i] = s.lla[i];
        in.initLla[i] = s.initLla[i];
    }
    in.trackLla[0] = s.rt.lla[0];
    in.trackLla[1] = s.rt.lla[1];
    in.drift = s.x.v[5];
    in.northVar = *s.P.At(1, 1);
    in.eastVar = *s.P.At(3, 3);
    in.biasVar = *s.P.At(5, 5);
    in.downVar = *s.P.At(7, 7);
    in.timeVar = *s.P.At(8, 8);
    in.epochTime = m_ulEpochTime;
    in.fixCount = s.fixCount;
    in.initSource = s.initSource;
    in.dynModel = s.dynModel;
    in.lastFixTime = s.lastFixTime;
    in.lastFullFixTime = s.lastFullFixTime;
    in.dtsBaseMs = s.dtsBaseMs;
    in.usedPr = s.usedPr;
    in.xeoSvs = s.xeoSvs;
    // Checks at compile time that the memcpy below copies exactly one level per satellite id on
    // both sides.
    static_assert(sizeof(in.signal) == sizeof(s.signal), "one level a satellite id");
    std::memcpy(in.signal, s.signal, sizeof(in.signal));
    in.updateOk = s.updateOk;
    in.updateTimeValid = s.updateTimeValid;
    in.align20 = s.align20;
    in.dtsCheckBypass = s.dtsCheckBypass;
    in.rxMode = s.rxMode;
    in.rxModeHold = s.rxModeHold;
    in.drActive = m_stDr.active;
    in.prPacked = m_ucPrPacked;
    // With no settings linked, the orbit checks are off, so RequestDnavIfStuck never rejects a
    // recent initial position.
    in.orbitCheck = m_links.settings && m_links.settings->m_flagA ? 1 : 0;
    in.xeoReset = (m_ulFlags & kFlagXeoCheckReset) ? 1 : 0;
    return in;
}

bool VnPeKf::QaPackPr(SkfMeas* meas, u16 svId)
{
    // Ids beyond the measurement table are refused before the packer sees them.
    return svId <= VnPeMsmtMgr::kLastId && m_pack.PackOnePr(meas, svId, m_stSKF.fixCount);
}

u32 VnPeKf::QaPackRangeRates(SkfMeas* list, u32 room)
{
    const VnSet none;
    // Without a measurement manager, nothing is packed, and DopResidChk fails for having fewer
    // than two range rates.
    return m_pMsmt ? m_pack.PackRrMeas(list, room, false, false, false, nullptr, 0, none) : 0;
}

bool VnPeKf::QaPrResidualRow(const SkfMeas& meas, bool atMeasTime, f64* resid, f64 row[8])
{
    // Works on a copy, because ComputeZRH takes a modifiable measurement while the caller's is
    // const.
    SkfMeas m = meas;
    SkfZrhOptions options = {};
    options.hMode = SkfZrhOptions::kHSkf;
    // A pseudorange whose whole milliseconds are still unknown (-1) asks the model to resolve
    // them.
    options.resolveMs = m.prIntMs == -1 ? 1 : 0;
    VnPeVec8 x = m_stSKF.x;
    VnPeMatrix12x8 H;
    VnPeVec8 R, Z, Zhat;
    // The update time is swapped in only for the model and restored before any return, so the
    // filter's time is unchanged whether the model succeeds or fails.
    const u32 savedTime = m_stSKF.updateTime;
    if (atMeasTime)
    {
        m_stSKF.updateTime = MsmtTime();
    }
    const u32 result = ComputeZRH(x, &m, 1, 0, options, H, R, Z, Zhat, nullptr, nullptr);
    m_stSKF.updateTime = savedTime;
    if (result != SKF_MODEL_OK)
    {
        return false;
    }
    *resid = Z.v[0] - Zhat.v[0];
    // H's first row, columns 1..8, becomes row[0..7] in the filter's state order that
    // kConsistStates indexes.
    for (u16 j = 0; j < 8; ++j)
    {
        row[j] = H.Get(1, j + 1);
    }
    return true;
}

bool VnPeKf::QaRangeRates(SkfMeas* list, u32 count, VnPeVec8* z, VnPeVec8* zHat)
{
    SkfZrhOptions options = {};
    options.hMode = SkfZrhOptions::kHSkf;
    VnPeMatrix12x8 H;
    VnPeVec8 R;
    return ComputeZRH(m_stSKF.x, list, count, 0, options, H, R, *z, *zHat, nullptr, nullptr) ==
           SKF_MODEL_OK;
}

bool VnPeKf::QaUsablePr(u16 svId, i32* elevation)
{
    // The presence test short-circuits, so GetEntry is reached only for an id in range with a
    // manager present.
    const bool present = m_pMsmt && svId >= VnPeMsmtMgr::kFirstId && svId <= VnPeMsmtMgr::kLastId &&
                         m_pMsmt->PresentSet().IsMember(svId);
    if (!present || !m_pMsmt->GetEntry(svId).Has(VnPeMsmtEntry::kPrUsable))
    {
        return false;
    }
    *elevation = m_pMsmt->GetEntry(svId).elevation;
    return true;
}

bool VnPeKf::QaRxSigma(u16 svId, f64* sigma)
{
    if (!m_pMsmt || !m_pMsmt->HasMeas() || svId < VnPeMsmtMgr::kFirstId ||
        svId > VnPeMsmtMgr::kLastId || !m_pMsmt->PresentSet().IsMember(svId))
    {
        return false;
    }
    *sigma = m_pack.SvRxUnc(m_pMsmt->GetSvMeas(svId)) * VN_PE_SPEED_OF_LIGHT;
    return true;
}

bool VnPeKf::QaCityAltitude(f64* altitude, f64* sigma)
{
    return GetCityAltitude(altitude, sigma);
}

void VnPeKf::QaJudged(bool passed)
{
    VnPeSkf& s = m_stSKF;
    if (passed)
    {
        s.largeResid.Clear();
        s.firstUpdate = 0;
        m_pack.m_stPrep.in.firstUpdatePending = 0;
        s.updateTimeValid = 1;
        return;
    }
    // A failed judgement restarts from the first update, with the epoch's measurements invalidated
    // so none is reused.
    s.firstUpdate = 1;
    m_pack.m_stPrep.in.firstUpdatePending = 1;
    s.updateOk = 0;
    s.updateTimeValid = 0;
    if (m_pMsmt)
    {
        m_pMsmt->InvalidateAll();
    }
}
