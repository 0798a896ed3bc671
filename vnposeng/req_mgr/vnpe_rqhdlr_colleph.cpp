// Collect-ephemeris handler.
#include "vnposeng/req_mgr/vnpe_rqhdlr_colleph.h"

#include "vnmeas.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const f32 kMinDecodeDbm = -140.0f; // weaker satellites are not decoded
} // namespace

// The horizon is fixed at creation as chipMs + kHorizonMs. Without the assistance manager m_eph
// stays null.
VnPeRqHdlrCollectEph::VnPeRqHdlrCollectEph(VnRequest* request, u32 chipMs,
                                           const VnPeRqHdlrLinks& links)
    : VnPeRqHdlr(request, chipMs), m_fixSeen(0), m_horizon(chipMs + kHorizonMs),
      m_rangeAid(links.rangeAid), m_eph(links.asst ? &links.asst->m_eph : 0)
{
}

void VnPeRqHdlrCollectEph::SetFixStatus(const VN_FIX_STATUS& fix)
{
    // Once a valid position has been seen while not stopped, the latch stays set for the handler's
    // life.
    if (m_stop || !fix.posValid)
    {
        return;
    }
    VNPE_LOG(VNPE_RQ_LEVEL_HDLR, "VnPeRqHdlrCollectEph::SetFixStatus(valid)\n");
    m_fixSeen = 1;
}

void VnPeRqHdlrCollectEph::SetMeas(const VnPeMsmtMgr& msmt)
{
    if (m_stop)
    {
        return;
    }
    // The decoding set is rebuilt every epoch from the present satellites that carry VN_MEAS_SS
    // and are at least kMinDecodeDbm strong.
    m_decoding.Clear();
    for (VnSetIter it(msmt.PresentSet()); !it.AtEnd(); it.Next())
    {
        const VnMeasSv& sv = msmt.GetSvMeas(it.Index());
        if ((sv.flags & VN_MEAS_SS) && sv.strength >= kMinDecodeDbm)
        {
            m_decoding.Add(it.Index());
            VNPE_LOG(VNPE_RQ_LEVEL_HDLR, "VnPeRqHdlrCollectEph::m_otSvDecoding.Add(%d)\n",
                     it.Index());
        }
    }
    // The request ends as soon as a fix has been seen and at least kWantedEph ephemerides last to
    // the horizon.
    const u32 valid = CountValidAtHorizon();
    if (m_fixSeen && valid >= kWantedEph)
    {
        m_done = 1;
    }
    const u32 elapsed = Impl()->GetReqElapsedTimeMs();
    VNPE_LOG(VNPE_RQ_LEVEL_HDLR, "VnPeRqHdlrCollectEph::GetReqElapsedTimeMs():%lu\n",
             VnLu(elapsed));
    // There is a time limit even without success. At 12000 ms with nothing being decoded the
    // request ends; otherwise it runs to 60000 ms.
    if (elapsed >= kMaxMs || (elapsed >= kNoDecodingMs && m_decoding.IsEmpty()))
    {
        m_done = 1;
    }
}

// Satellites with aiding whose ephemeris is still valid at the horizon.
u32 VnPeRqHdlrCollectEph::CountValidAtHorizon()
{
    u32 count = 0;
    // Without range aiding or the ephemeris manager the count is 0, so only the time limits can
    // end the request.
    if (m_rangeAid && m_eph)
    {
        const VnSet held = m_rangeAid->HeldSet();
        for (VnSetIter it(held); !it.AtEnd(); it.Next())
        {
            if (m_eph->IsEphValid(it.Index(), m_horizon))
            {
                ++count;
                VNPE_LOG(VNPE_RQ_LEVEL_HDLR, "VnPeRqHdlrCollectEph::otEphValidSet.Add(%d)\n",
                         it.Index());
            }
        }
    }
    VNPE_LOG(VNPE_RQ_LEVEL_HDLR, "VnPeRqHdlrCollectEph::otEphValidSet.Cnt():%d\n",
             static_cast<int>(count));
    return count;
}

void VnPeRqHdlrCollectEph::Cleanup()
{
    // Only stop or the handler's own done flag finishes it; the base time-out flag is not
    // consulted here.
    if (!m_stop && !m_done)
    {
        return;
    }
    VNPE_LOG(VNPE_RQ_LEVEL_HDLR, "VnPeRqHdlrCollectEph::Cleanup():\n");
    Finish();
}
