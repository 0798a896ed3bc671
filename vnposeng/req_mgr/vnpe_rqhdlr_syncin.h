// Handler of the SYNCIN query: pairs the chip time of an external pulse with the GPS time the host
// gives for it, corrects the engine's time with the difference, and reports the pulse's GPS time
// once the engine's own time is precise enough.
#ifndef VNPE_RQHDLR_SYNCIN_H
#define VNPE_RQHDLR_SYNCIN_H

#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr.h"

class VnPeRqHdlrSyncin : public VnPeRqHdlr
{
public:
    enum
    {
        kPulse = 1,           // flag: pulse received
        kGpsTime = 2,         // flag: GPS time given, not yet applied
        kDownlink = 4,        // flag: the time came down from the network
        kFailed = 16,         // flag: time-out or failure reported by the chip
        kDirDownlink = 1,     // SetGpsTime's direction of a downlink time
        kMaxReportUncUs = 21, // the engine's time must be this precise to report the pulse
    };

    VnPeRqHdlrSyncin(VnRequest* request, u32 chipMs, const VnPeRqHdlrLinks& links);

    void SetSyncinEvent(u32 event, f64 value) override;
    void SetGpsTime(const VnGpsTime& time, u32 direction) override;
    void SetFixStatus(const VN_FIX_STATUS& fix) override;
    void Cleanup() override;

    // The engine's time less the host's at the pulse, ms; the record's week is taken as
    // the time manager takes a host week.
    static f64 Correction(const VnGpsTime& engine, f64 pulseChipMs, const VnGpsTime& host);

private:
    void ApplyPulse();
    void Status(u32 event);

    VnPeTimeManager* m_time;
    VnGpsTime m_pulseTime; // the host's time of the pulse; unc carries its precision
    f64 m_pulseChipMs;
    u32 m_flags;
};

#endif // VNPE_RQHDLR_SYNCIN_H
