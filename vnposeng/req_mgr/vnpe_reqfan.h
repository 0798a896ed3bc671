// What the request machine hands every request handler, through the bag's fan-outs. Tests record
// the hand-outs through their own implementation.
#ifndef VNPE_REQFAN_H
#define VNPE_REQFAN_H

#include "vntypes.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"

class VnPeMsmtMgr;
struct VnPePfmReport;
struct VnNavSubFrame;

class VnPeReqFanOutIf
{
public:
    virtual ~VnPeReqFanOutIf() {}
    // The epoch's tick; each handler runs its time-out test.
    virtual void SetTime(u32 chipMs) = 0;
    // The leading request's binary record, once per epoch.
    virtual void LogLeading() = 0;
    virtual void SetFixStatus(const VN_FIX_STATUS& fix) = 0;
    virtual void SetHostFixStatus(const VN_FIX_STATUS& fix) = 0;
    // One NMEA sentence of kind 1 GGA, 2 GSV page, 4 GSA, 8 RMC or 0 for the others.
    virtual void OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length) = 0;
    virtual void SetMeas(const VnPeMsmtMgr& meas) = 0;
    virtual void SetPfm(const VnPePfmReport& pfm) = 0;
    virtual void SetDataSubFrame(const VnNavSubFrame& subFrame) = 0;
    virtual void SetSyncinEvent(u32 event, f64 value) = 0;
    virtual void SetGpsTime(const VnGpsTime& time, u32 direction) = 0;
};

// The machine's own bag behind the fan-out.
class VnPeBagFanOut : public VnPeReqFanOutIf
{
public:
    explicit VnPeBagFanOut(VnPeReqBag* bag) : m_bag(bag) {}

    void SetTime(u32 chipMs) override { m_bag->SetTime(chipMs); }
    void LogLeading() override { m_bag->LogLeading(); }
    void SetFixStatus(const VN_FIX_STATUS& fix) override { m_bag->SetFixStatus(fix); }
    void SetHostFixStatus(const VN_FIX_STATUS& fix) override { m_bag->SetHostFixStatus(fix); }
    void OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length) override
    {
        m_bag->OnNmea(kind, fix, text, length);
    }
    void SetMeas(const VnPeMsmtMgr& meas) override { m_bag->SetMeas(meas); }
    void SetPfm(const VnPePfmReport& pfm) override { m_bag->SetPfm(pfm); }
    void SetDataSubFrame(const VnNavSubFrame& subFrame) override
    {
        m_bag->SetDataSubFrame(subFrame);
    }
    void SetSyncinEvent(u32 event, f64 value) override { m_bag->SetSyncinEvent(event, value); }
    void SetGpsTime(const VnGpsTime& time, u32 direction) override
    {
        m_bag->SetGpsTime(time, direction);
    }

private:
    VnPeReqBag* m_bag;
};

#endif // VNPE_REQFAN_H
