// Handlers of the one-answer queries and the timer: the reference-frequency result, the
// required-assistance record, the stored GPS data, and a timer that fires a given number of times.
#ifndef VNPE_RQHDLR_QUERY_H
#define VNPE_RQHDLR_QUERY_H

#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

class VnPeRqHdlrCntin : public VnPeRqHdlr
{
public:
    VnPeRqHdlrCntin(VnRequest* request, u32 chipMs) : VnPeRqHdlr(request, chipMs) {}

    void SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb) override;
    void Cleanup() override { FinishIf(m_timedOut || m_stop || m_done); }
};

class VnPeRqHdlrTimerPeriodic : public VnPeRqHdlr
{
public:
    static constexpr u32 kNone = 0xFFFFFFFFu; // no further expiry

    VnPeRqHdlrTimerPeriodic(VnRequest* request, u32 chipMs);

    // Fires when the expiry is reached at engine ms `now`; ms to the next expiry, kNone when the
    // timer has fired its count.
    u32 NextExpiry(u32 now);
    void Cleanup() override;

private:
    u32 m_expiries;
    u32 m_next; // engine ms
    u8 m_finished;
};

class VnPeRqHdlrAsstStat : public VnPeRqHdlr
{
public:
    VnPeRqHdlrAsstStat(VnRequest* request, u32 chipMs) : VnPeRqHdlr(request, chipMs) {}

    void SetAsstStatus(const VnPeRqdAsstData& record) override;
    void Cleanup() override { FinishIf(m_stop || m_done); }
};

class VnPeRqHdlrGpsData : public VnPeRqHdlr
{
public:
    enum
    {
        kEph = 1,
        kAlm = 2,
        kTime = 4,
        kPosition = 8,
        kIono = 16,
        kUtc = 32,
        kPrns = 32,              // PRN indexes 0..31 are sent
        kMinTimeUncUs = 1000000, // the time sent is never claimed better than a second
    };

    VnPeRqHdlrGpsData(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links);

    void Cleanup() override;

private:
    void Send(u32 kind, const void* record);
    void SendEphemerides();
    void SendAlmanacs();
    void SendTime();
    void SendPosition();
    void SendIono();
    void SendUtc();

    VnPeAsstMgr* m_asst;
    VnPeTimeManager* m_time;
};

#endif // VNPE_RQHDLR_QUERY_H
