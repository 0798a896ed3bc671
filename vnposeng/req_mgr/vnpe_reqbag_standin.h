// The request bag until the handlers exist: it holds up to five requests, refuses a second
// SYNCIN query, and releases the requests that were stopped at its next update. Nothing is
// served.
#ifndef VNPE_REQBAG_STANDIN_H
#define VNPE_REQBAG_STANDIN_H

#include "vnposeng/req_mgr/vnpe_reqsm_links.h"

class VnPeStandinBag : public VnPeReqBagIf
{
public:
    enum
    {
        kSlots = 5,
        kPlainPeriodMs = 1000, // the periodic request a reset keeps
    };

    VnPeStandinBag();
    ~VnPeStandinBag() override;

    bool AddRequest(VnRequest* request, u32 nowMs) override;
    bool HasActivity() override;
    bool IsKindActive(u32 kind) override;
    VnRequest* LeadingRequest() override;
    i32 LeadingRemainingMs() override;
    void Terminate(VnRequest* request) override;
    void CancelAll() override;
    void Update() override;
    u32 NextTimerMs() override;
    // Keeps the last status only: there are no handlers to hand it to.
    void HandCntin(u32 status, f64, f64) override { m_lastCntin = status; }
    void HandRqdAsst(const VnPeRqdAsstData&) override {}
    u16 FactoryTestPrn() override;
    VnRequest* TakePlainPeriodic() override;

    u32 LastCntinStatus() const { return m_lastCntin; }

private:
    struct Slot
    {
        VnRequest* request;
        u8 stopped;
    };
    Slot m_slots[kSlots];
    u32 m_lastCntin;
};

#endif // VNPE_REQBAG_STANDIN_H
