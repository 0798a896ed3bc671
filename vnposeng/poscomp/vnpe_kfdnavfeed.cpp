// The navigation filter's side of Doppler navigation: when it runs, what it reads of the filter
// (epoch, initial drift, the models' rows, the packed measurements, a city's altitude), and its
// result handed over as the initial position.
#include <cstring>

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"
#include "vnposeng/poscomp/vnpe_kflsq.h"

namespace
{

// The navigation filter's side of Doppler navigation. posManagerDN runs it only with enough
// measurements and a known time, then copies a good result into the filter's initial position. The
// other methods answer the navigator's host calls from the filter's state, packer, models and
// quality checks.
const VnLogLevel kSkfWarn = LOG_DEV05 + LOG_WARNING;
// Doppler navigation needs 6 pseudoranges and range rates, one of them a pseudorange.
const u32 kMinDnavMeas = 6;
const f64 kDnavVertSlope = 0.067;
// The initial position's source: Doppler navigation.
const u32 kSrcDnav = 4;

} // namespace

bool VnPeKf::posManagerDN()
{
    if (!m_pMsmt || !m_pMsmt->HasMeas())
    {
        return false;
    }
    VnPeMeasCounts counts;
    m_pack.CountMeas(PackInputs(), m_pMsmt->PresentSet(), &counts, false);
    // Both rules must hold. For example, 1 pseudorange with 5 range rates passes, but 0
    // pseudoranges with 8 range rates does not.
    if (counts.pr + counts.rr < kMinDnavMeas || counts.pr == 0)
    {
        return false;
    }
    if (!m_stSKF.timeKnown)
    {
        VNPE_LOG(kSkfWarn, "<SKFNAV>WARNING! time not valid in posManagerDN!\n");
        return false;
    }
    // The slope is set even when Run then fails, and it stays in the filter state.
    m_stSKF.vertSlope = kDnavVertSlope;
    if (!m_dnav.Run(counts))
    {
        return false;
    }
    DNavToInitPos();
    return true;
}

void VnPeKf::DNavToInitPos()
{
    VnPeSkf& s = m_stSKF;
    const VnPeDnav& d = m_dnav.m_stDnav;
    // The three values are copied, while the u32 uncertainty in metres becomes the f32 horizontal
    // uncertainty.
    std::memcpy(s.initLla, d.lla, sizeof(s.initLla));
    s.initHorizUnc = static_cast<f32>(d.uncertainty);
    s.initPosTime = d.resultTime;
    s.initSource = kSrcDnav;
}

void VnPeKf::DnavInitDrift(i32* ppb, i32* varPpb2) const
{
    *ppb = m_stSKF.initDriftPpb;
    *varPpb2 = m_stSKF.initDriftVarPpb2;
}

f64 VnPeKf::DnavDriftVar() const
{
    // Element (6,6) is the drift state, the same index as the drift in VnPeDnav's x.
    return *m_stSKF.P.At(6, 6);
}

bool VnPeKf::DnavRows(const VnPeVec8& x, SkfMeas* list, u32 count, SkfRows* rows)
{
    SkfZrhOptions options = {};
    options.hMode = SkfZrhOptions::kHDnav;
    // The two row builders differ only in hMode, and any model result other than SKF_MODEL_OK
    // counts as a failure.
    return ComputeZRH(x, list, count, 0, options, rows->H, rows->R, rows->Z, rows->Zhat, nullptr,
                      nullptr) == SKF_MODEL_OK;
}

bool VnPeKf::VelocityRows(const VnPeVec8& x, SkfMeas* list, u32 count, SkfRows* rows)
{
    SkfZrhOptions options = {};
    options.hMode = SkfZrhOptions::kHVel;
    return ComputeZRH(x, list, count, 0, options, rows->H, rows->R, rows->Z, rows->Zhat, nullptr,
                      nullptr) == SKF_MODEL_OK;
}

u32 VnPeKf::DnavPackFullPrs(SkfMeas* list, u32 room)
{
    return m_pack.PackSkfMeas_FPR(PackInputs(), list, room);
}

u32 VnPeKf::DnavPackRangeRates(SkfMeas* list, u32 room)
{
    // The empty set excludes no satellite from the range rates packed here.
    const VnSet none;
    return m_pack.PackRrMeas(list, room, false, false, false, nullptr, 0, none);
}

bool VnPeKf::DnavCityAltitude(f64 lat, f64 lon, f64 maxDistM, VnPeCityAlt* out)
{
    return GetNearestCityAltitude(out, lat, lon, maxDistM);
}

void VnPeKf::DnavStartFirstUpdate(u32* goodBits, u32* usable)
{
    // The first-update flags are set before the bit-sync restriction counts the good-bit and
    // usable satellites.
    m_stSKF.align20 = 1;
    m_stSKF.firstUpdate = 1;
    m_pack.m_stPrep.in.firstUpdatePending = 1;
    m_pack.ApplyBitSyncRestriction(goodBits, usable);
}

void VnPeKf::DnavExclude(const VnSet& svs)
{
    // The exclusion is stamped with the filter's epoch time.
    m_qa.ExcludeInconsistent(svs, m_ulEpochTime);
}
