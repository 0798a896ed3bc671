// Handlers of the measurement requests: instead of a fix the host receives the satellites' code
// phases, Doppler and C/N0 with the GPS time (a VnMeasReport). The single shot answers once the
// measurements are good enough or its time is up; the periodic one reports at its period.
#ifndef VNPE_RQHDLR_MEAS_H
#define VNPE_RQHDLR_MEAS_H

#include "vnposeng/req_mgr/vnpe_measrep.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

struct VnMeasReport;
class VnPeEphMgr;

class VnPeRqHdlrMeas : public VnPeRqHdlr
{
public:
    enum
    {
        kBitSyncUncMs = 12,     // time-of-week uncertainty a subframe-locked satellite gives
        kBitSyncTransitMs = 77, // signal transit assumed when taking a satellite's time
        kMinCn0Entries = 5,     // satellites a valid position needs to report at once
        kMinUsableEph = 3,      // with this many usable ephemerides the engine can fix by itself
        kMultipathBad = 3,      // a disturbed signal
        kMultipathNone = 4,     // reported as 0
    };

    VnPeRqHdlrMeas(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links,
                   const VnPeAccRngAvgSet* averages);

    void SetFixStatus(const VN_FIX_STATUS& fix) override;
    // The report of measurement set M; useMeas allows the measurement branch.
    void GetMeas(const VnPeMsmtMgr& msmt, VnMeasReport* report, bool useMeas);
    u32 TowUncMs() const { return m_towUncMs; }

protected:
    // Bit synchronisation, then the C/N0 list: the first steps of every measurement epoch.
    void TakeEpoch(const VnPeMsmtMgr& msmt);
    // Sum of the squared pseudorange errors in m^2 (saturating in double).
    static f64 SumSquares(const VnPeMsmtMgr& msmt);
    static u32 CountMultipath(const VnPeMsmtMgr& msmt);
    u32 CountUsableEph(const VnPeMsmtMgr& msmt) const;
    void Send(VnMeasReport* report);

    VnPeCn0List m_cn0;
    u8 m_posValid;

private:
    void RefineTime(const VnPeMsmtMgr& msmt);
    void PositionBranch(const VnPeMsmtMgr& msmt, VnMeasReport* report);
    void MeasBranch(const VnPeMsmtMgr& msmt, VnMeasReport* report);

    u32 m_refChipMs;
    u32 m_refGpsMs;
    u32 m_towUncMs;
    VnPeTimeManager* m_time;
    VnPeRangeAidGen* m_rangeAid;
    VnPeEphMgr* m_eph;
    VnPeMeasQualityIf* m_filter;
    const VnPeAccRngAvgSet* m_avg;
};

class VnPeRqHdlrMeasSingleShot : public VnPeRqHdlrMeas
{
public:
    enum
    {
        kStrongCn0 = 35,     // dB-Hz above which a satellite is strong
        kWeakCn0 = 30,       // and below which weak
        kMaxWeak = 2,        // weak satellites a good set may have fewer of
        kBlockingStrong = 5, // exactly this many strong satellites never make it ready
        kMinGoodSats = 5,
        kMaxGoodTowUncMs = 13,
        kPoorFactor = 100,
    };

    VnPeRqHdlrMeasSingleShot(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links,
                             const VnPeAccRngAvgSet* averages);

    void SetMeas(const VnPeMsmtMgr& msmt) override;
    void Cleanup() override { FinishIf(m_ready || m_timedOut || m_stop); }

private:
    u8 m_ready;
    u8 m_multipath;
};

class VnPeRqHdlrMeasPeriodic : public VnPeRqHdlrMeas
{
public:
    enum
    {
        kEarlyMs = 300,       // a report may come this much before its period is over
        kLongPeriodMs = 2000, // longer periods report only what the engine cannot fix itself
        kMaxTowUncMs = 12,    // short periods give a quality only with time this good
    };
    static constexpr u32 kNever = 0xFFFFFFFFu; // not reported yet

    VnPeRqHdlrMeasPeriodic(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links,
                           const VnPeAccRngAvgSet* averages);

    void SetMeas(const VnPeMsmtMgr& msmt) override;
    void Cleanup() override { FinishIf(m_stop != 0); }

private:
    bool IsDue() const;
    static u32 Factor(u32 period, u32 clean);

    u32 m_lastReport;
};

#endif // VNPE_RQHDLR_MEAS_H
