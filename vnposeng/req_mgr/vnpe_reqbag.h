// The request bag: up to five activated requests, each served by a handler built in place in a
// slot. It fans the engine's events out to the handlers, frees a request once its handler is
// done, keeps the set of active kinds and names the leading request that steers the filter.
#ifndef VNPE_REQBAG_H
#define VNPE_REQBAG_H

#include "vnposeng/req_mgr/vnpe_measrep.h"
#include "vnposeng/req_mgr/vnpe_reqsm_links.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"
#include "vncallbacks.h"
#include "vnset.h"

class VnPeReqBag : public VnPeReqBagIf
{
public:
    enum
    {
        kSlots = 5,
        kSlotBytes = 224,      // room for the largest handler
        kSlotAlign = 8,        // the strictest alignment of a handler
        kPlainPeriodMs = 1000, // the periodic request an engine rebuild carries over
        kLeadingLogVersion = 3,
        kNoLeader = -1,
    };

    VnPeReqBag();
    ~VnPeReqBag() override;

    // The engine's parts handlers read and drive; set before the first request.
    void SetLinks(const VnPeRqHdlrLinks& links) { m_links = links; }

    bool AddRequest(VnRequest* request, u32 nowMs) override;
    bool HasActivity() override { return m_occupied.IsNonEmpty(); }
    bool IsKindActive(u32 kind) override { return m_activeKinds.IsMember(kind); }
    VnRequest* LeadingRequest() override;
    i32 LeadingRemainingMs() override { return static_cast<i32>(GetRemainingMs()); }
    void Terminate(VnRequest* request) override;
    void CancelAll() override;
    void Update() override;
    u32 GetNextTimerMs() override;
    void HandCntin(u32 status, f64 offset, f64 uncertainty) override;
    void HandRqdAsst(const VnPeRqdAsstData& record) override;
    u16 FactoryTestPrn() override;
    VnRequest* TakePlainPeriodic() override;

    const VnSet& GetActiveKinds() const { return m_activeKinds; }
    // Leading request's time-out in s; -1 without a leading request.
    i16 GetRespTimeSec();
    u32 GetElapsedMs();
    // 0xFFFFFFFF without a leading request or when it has no time-out.
    u32 GetRemainingMs();
    u32 GetAccuracy();
    bool IsLeadingSingleShot();
    // Fan-outs of one epoch's events to every handler, in slot order.
    void SetTime(u32 chipMs);
    void SetFixStatus(const VN_FIX_STATUS& fix);
    void SetHostFixStatus(const VN_FIX_STATUS& fix);
    void OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length);
    // The received-time averaging (while a measurement single shot is active), then the handlers.
    void SetMeas(const VnPeMsmtMgr& msmt);
    void SetDataSubFrame(const VnNavSubFrame& subframe);
    void SetPfm(const VnPePfmReport& pfm);
    void SetSyncinEvent(u32 event, f64 value);
    void SetGpsTime(const VnGpsTime& time, u32 direction);
    i32 LeadingIndex() const { return m_leading; }
    // The leading request's binary record, once an epoch: to the sink, or to the log without one.
    void LogLeading(VnCallBacks* sink = 0);

private:
    VnPeRqHdlr* Build(u32 slot, VnRequest* request, u32 nowMs);
    void Release(u32 slot);
    // Slot free, occupied bit and kind updated; the request is left alone.
    void Empty(u32 slot);
    void FindLeading();
    i32 LeastRemaining(bool steering) const;
    // Calls op on every handler.
    template <typename Op> void ForEach(Op op);

    alignas(kSlotAlign) u8 m_store[kSlots][kSlotBytes];
    VnPeRqHdlr* m_handlers[kSlots];
    VnSet m_occupied;
    VnSet m_activeKinds;
    i32 m_leading;
    VnPeRqHdlrLinks m_links;
    VnPeAccRngAvgSet m_avg;
};

#endif // VNPE_REQBAG_H
