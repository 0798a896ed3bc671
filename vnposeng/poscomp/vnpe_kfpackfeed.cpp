// The navigation filter's side of the measurement packer: what the packer reads of the filter at
// a call, the stores it prepares from, and the time offset, exclusion and altitude it asks for.
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"

VnPePackInputs VnPeKf::PackInputs() const
{
    const VnPeSkf& s = m_stSKF;
    VnPePackInputs in;
    in.lla[0] = s.lla[0];
    in.lla[1] = s.lla[1];
    for (u32 i = 0; i < 3; ++i)
    {
        in.initLla[i] = s.initLla[i];
    }
    in.trackLla[0] = s.rt.lla[0];
    in.trackLla[1] = s.rt.lla[1];
    in.trackSpeed = s.rt.speed;
    in.trackSpeedValid = s.rt.speedValid;
    in.drift = s.x.v[5];
    in.driftVar = *s.P.At(6, 6);
    in.timeVar = *s.P.At(8, 8);
    in.measTime = MsmtTime();
    in.fixCount = s.fixCount;
    in.timeUncUs = s.timeUncUs;
    in.dtsBaseMs = s.dtsBaseMs;
    in.updateTimeValid = s.updateTimeValid;
    in.hasSolution = (m_ulFlags & kFlagHasSolution) ? 1 : 0;
    in.altPresent = m_ucAltMeasPresent;
    return in;
}

VnPePackStores VnPeKf::PackStores(const VnPeKfLinks& links)
{
    const VnPePackStores stores = {links.time, links.osc, links.eph, links.waas};
    return stores;
}

u32 VnPeKf::PackTimeFromStore()
{
    VnPeSkf& s = m_stSKF;
    if (m_links.time && m_links.time->GetUncertainty() < s.timeUncUs)
    {
        s.timeUncUs = m_links.time->GetUncertainty();
        s.dtsBaseMs = 0;
    }
    return s.timeUncUs;
}

u32 VnPeKf::PackTimeFromTow(const VnSet& tow)
{
    SetDtsFromTow(tow);
    return m_stSKF.timeUncUs;
}
