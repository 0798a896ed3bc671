// Handler of the factory test: follows one satellite's level (and its average over the request's
// averaging time), Doppler, the performance monitor's figures and the reference-frequency result,
// hands the record to the host every epoch and adds the FTS sentence to the NMEA output.
#ifndef VNPE_RQHDLR_FACTTEST_H
#define VNPE_RQHDLR_FACTTEST_H

#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

class VnPeRqHdlrFactTest : public VnPeRqHdlr
{
public:
    enum
    {
        kFtsBytes = 160,       // the longest FTS sentence with room to spare
        kCntinOk = 1,          // the reference-frequency status that counts as OK
        kStateSeen = 0,        // record states
        kStateDoppler = 1,     //
        kStatePfm = 2,         //
        kAverageLeadMs = 1100, // the averaging window closes this much before its nominal end
    };

    VnPeRqHdlrFactTest(VnRequest* request, u32 chipMs);

    void SetMeas(const VnPeMsmtMgr& msmt) override;
    void SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb) override;
    void SetPfm(const VnPePfmReport& pfm) override;
    void OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length) override;
    void Cleanup() override;

    const VnFactTestResult& Record() const { return m_record; }

private:
    void TakeSignal(const VnPeMsmtMgr& msmt);
    void LoseSignal();
    void SendFts();

    u8 m_ridSent;
    VnFactTestResult m_record;
    i16 m_averaged; // levels summed in the current window
    u32 m_deadline; // chip ms at which the window closes
    u8 m_seen;
};

#endif // VNPE_RQHDLR_FACTTEST_H
