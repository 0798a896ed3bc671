// Handlers of the position requests: the periodic fix (with its fix limits and the FIX sentence
// that tells the time to the first fix) and the single shot (one answer, or a substitute fix from
// the reference position when it times out).
#ifndef VNPE_RQHDLR_POS_H
#define VNPE_RQHDLR_POS_H

#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

class VnPeRqHdlrPosPeriodic : public VnPeRqHdlr
{
public:
    enum
    {
        kEarlyMs = 300,  // a report may come this much before its period is over
        kEpochMs = 1000, // the measurement engine's epoch interval
    };
    static constexpr u32 kNever = 0xFFFFFFFFu; // not reported yet

    VnPeRqHdlrPosPeriodic(VnRequest* request, u32 chipMs);

    void SetTime(u32 chipMs) override;
    void OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length) override;
    void SetFixStatus(const VN_FIX_STATUS& fix) override;
    void Cleanup() override { FinishIf(m_timedOut || m_stop || m_finished); }

private:
    bool IsDue() const;
    void SendFixSentence(const VN_FIX_STATUS& fix);

    u32 m_fixCount;
    u32 m_validCount;
    u32 m_lastReport;
    u32 m_epochsSinceReport;
    u8 m_finished;
    u8 m_fixTimeSwitched; // the FIX reference time is a fix's chip ms
    u32 m_fixRefMs;
};

class VnPeRqHdlrPosSigleShot : public VnPeRqHdlr
{
public:
    enum
    {
        kSubstituteSource = 5, // fixSource of a fix made of the reference position
    };

    VnPeRqHdlrPosSigleShot(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links);

    void OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length) override;
    void SetFixStatus(const VN_FIX_STATUS& fix) override;
    void Cleanup() override { FinishIf(m_posValid || m_timedOut || m_stop); }

private:
    // The reference position as a fix when it is young enough; false otherwise.
    bool Substitute(const VN_FIX_STATUS& fix, VN_FIX_STATUS* out) const;

    VnPeTimeManager* m_time;
    VnPeAsstMgr* m_asst;
    u8 m_posValid;
    u8 m_ridSent;
};

#endif // VNPE_RQHDLR_POS_H
