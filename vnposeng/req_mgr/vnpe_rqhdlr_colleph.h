// Handler of the collect-ephemeris request: keeps the receiver on until it has seen a fix and
// holds ephemerides that stay valid for the next hour, or until decoding is hopeless.
#ifndef VNPE_RQHDLR_COLLEPH_H
#define VNPE_RQHDLR_COLLEPH_H

#include "vnposeng/req_mgr/vnpe_rqhdlr.h"
#include "vnset.h"

class VnPeEphMgr;

class VnPeRqHdlrCollectEph : public VnPeRqHdlr
{
public:
    enum
    {
        kHorizonMs = 3700000,  // ephemerides must stay valid this long from the start
        kWantedEph = 6,        // valid ephemerides that end the request after a fix
        kMaxMs = 60000,        // the request's longest run
        kNoDecodingMs = 10000, // its run when no satellite is being decoded
    };

    VnPeRqHdlrCollectEph(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links);

    void SetFixStatus(const VN_FIX_STATUS& fix) override;
    void SetMeas(const VnPeMsmtMgr& msmt) override;
    void Cleanup() override;

private:
    u32 CountValidAtHorizon();

    VnSet m_decoding;
    u8 m_fixSeen;
    u32 m_horizon; // chip ms
    VnPeRangeAidGen* m_rangeAid;
    VnPeEphMgr* m_eph;
};

#endif // VNPE_RQHDLR_COLLEPH_H
