// The fix status of one epoch, built in two steps: the satellite table and the epoch's time from
// the measurement set before the filter runs (SetSvTable), then the solution from the filter's fix
// record after it ran (Update). The record goes to the NMEA sentences, to every request's fix
// callback and, unchanged, to the host's sensor driver. Signal levels are smoothed per satellite
// from one epoch to the next.
#ifndef VNPE_FIXSTATUS_H
#define VNPE_FIXSTATUS_H

#include "vntypes.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/req_mgr/vnpe_satmask.h"

class VnPeRangeAidView;
class VnPeTimeIf;
class VnPeOscMgr;
class VnPeMsmtMgr;
struct VnPeFixRecord;
struct VnMeasSv;

// The filter's current dynamics model (0 walking, 1 city, 2 driving).
class VnPeDynamicsIf
{
public:
    virtual ~VnPeDynamicsIf() {}
    virtual i32 GetDynamicsModel() const = 0;
};

class VnPeFixStatus
{
public:
    enum
    {
        kFirstSat = VNPE_SAT_FIRST_GPS,
        kLastSat = VNPE_SAT_LAST,
        kSats = kLastSat,
        kWalking = 0, // the dynamics model in which a standing user's levels are not smoothed
    };

    VnPeFixStatus(const VnPeRangeAidView* rangeAid, const VnPeTimeIf* time, const VnPeOscMgr* osc,
                  const VnPeDynamicsIf* dynamics);

    // The satellite table, its masks and the epoch's time from the measurement table.
    void SetSvTable(const VnPeMsmtMgr& table);
    // The solution, time and oscillator of the epoch; true when the position is valid.
    bool Update(const VnPeFixRecord& fix);
    // Power mode: 0 power save disabled (not active), 1 full power (all satellites), 2 power save.
    void SetFixMode(u8 active, u8 allSats);
    // The UTC calendar fields of a record from its GPS time; returns the conversion's
    // uncertainty (us).
    static u32 StampUtc(VN_FIX_STATUS& s);

    const VN_FIX_STATUS* Record() const { return &m_status; }
    const VnFixSvEntry* SvTable() const { return m_status.svTable; }
    u32 GpsUsedMask() const { return m_status.gpsUsedMask; }
    u32 SbasUsedMask() const { return m_status.sbasUsedMask; }

    // One satellite's level smoothing (id 1..51): true when the satellite counts as present.
    bool SmoothLevel(u32 sat, i32 dbm, u32 now, bool isNew);
    f32 SmoothedLevel(u32 sat) const;

private:
    struct Candidate
    {
        u16 sat;
        u8 present;
        u8 used;
        u8 measured;
        f32 measuredDbm;
        u32 key;
    };

    u32 AddMeasured(const VnPeMsmtMgr& table, u32 prevTime, Candidate* out);
    u32 AddHeld(const VnPeMsmtMgr& table, u32 prevTime, Candidate* out, u32 count);
    u32 SortKey(u32 sat, bool used, bool smoothed) const;
    void FillEntry(VnFixSvEntry& e, const Candidate& c);
    void SetMeasuredMasks(u32 sat, const VnMeasSv& meas);
    void EndTableEarly();

    VN_FIX_STATUS m_status;
    const VnPeRangeAidView* m_rangeAid;
    const VnPeTimeIf* m_time;
    const VnPeOscMgr* m_osc;
    const VnPeDynamicsIf* m_dynamics;
    f32 m_level[kSats]; // smoothed level, dBm
    u32 m_stamp[kSats]; // chip ms of its last update by a measurement
};

#endif // VNPE_FIXSTATUS_H
