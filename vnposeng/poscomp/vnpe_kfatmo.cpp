// Atmospheric delays of a pseudorange: the troposphere every time, the ionosphere from the
// cache, or at most one new one per filter update.
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_waasmgr.h"
#include "vnposeng/poscomp/vnpe_kf.h"
#include "vnposeng/poscomp/vnpe_kfconst.h"

void VnPeKf::GetAtmosDelays(u32 time, const SkfUser& user, const f64* azDeg, const f64* elDeg,
                            AtmosDelays* out, const VnPeIonoParams* params)
{
    // The cache supplies any ionosphere already found for this time and geometry; the troposphere
    // is recomputed and overwritten on every call.
    AtmosDelays delays = m_cAtmos.Lookup(time, user.lla, *azDeg, *elDeg);
    delays.SetTropo(TropoDelay(static_cast<f32>(*elDeg), static_cast<f32>(user.lla[2])));
    VnPeWaasMgr* waas = m_links.waas;
    // A new ionosphere is computed only when none is cached and the WAAS manager has armed a
    // refresh.
    if (delays.HasBroadcast() || delays.HasSbas() || !waas || !waas->GetIonoRefresh())
    {
        *out = delays;
        return;
    }
    f32 sbas = 0.0f;
    // An SBAS grid delay is preferred when its window is set; the broadcast model is the fallback
    // and needs params plus a known GPS time.
    if (waas->IsWindowSet() &&
        waas->GetIonoDelay(static_cast<f32>(*azDeg), static_cast<f32>(*elDeg), &sbas))
    {
        delays.SetSbas(sbas);
        VNPE_LOG(kSkfDebug, "WAASDATA Got iono parameters[az %3f el %3f]: Dly:%2.2f\n", *azDeg,
                 *elDeg, static_cast<f64>(sbas));
    }
    else
    {
        VnGpsTime gps;
        if (!params || !m_links.time || m_links.time->GetGpsTime(time, &gps) == VNPE_TIME_UNKNOWN)
        {
            // Nothing stored: the refresh stays armed for a later satellite.
            *out = delays;
            return;
        }
        const f64 broadcast = IonoDelay(gps.week, gps.ms, user.lla, *azDeg, *elDeg, params);
        delays.SetBroadcast(broadcast);
        VNPE_LOG(kSkfDebug, "MODEL Got iono parameters[az %3f el %3f]: DlyM:%2.2f\n", *azDeg,
                 *elDeg, broadcast);
    }
    // The refresh is disarmed and the result cached only after a delay was found, so later
    // satellites in the same update read the cache.
    waas->SetIonoRefresh(0);
    m_cAtmos.Store(time, user.lla, *azDeg, *elDeg, delays);
    *out = delays;
}
