// The window manager: combines a satellite's acquisition aiding (through the aiding-time filter),
// the clock model's time and frequency offsets and what the measurement manager already measured
// into one acquisition window, and hands out, round robin, the frequency offsets the assisted
// planner loaded for its current frequency-search state. The offset cursors are shared by every
// caller: each request for an offset takes the next one.
#ifndef VNME_WINMGR_H
#define VNME_WINMGR_H

#include "vntypes.h"
#include "vnmeaseng/acqmgr/vnme_acqwindow.h"

class VnMeAidTm;
class VnMeClkModMgr;
class VnMeMsmtMgr;
class VnMeGroupMgr;
class VnMeAcqMgr;

class VnMeWinMgr
{
public:
    enum
    {
        kOffsets = 16,        // values of one offset list
        kAwRecordVersion = 1, // record 34
        kMeasValidMs = 30000, // a measurement this old no longer places the code
        kStaleAidMs = 5000,   // a measurement this old yields to poor Doppler aiding
        kGpsLastSv = 32,      // bit timing from aiding only for GPS ids
    };

    VnMeWinMgr(VnMeAidTm* aidTm, VnMeClkModMgr* clkMod, VnMeMsmtMgr* msmtMgr,
               VnMeGroupMgr* groupMgr, VnMeAcqMgr* acqMgr);
    virtual ~VnMeWinMgr() {}

    // which: bit 0 the first list, else bit 1 the second; copies until FLT_MAX or 16 values and
    // restarts the list's cursor.
    void SetOffsetList(const f32* offsets, u32 which);
    // The next offset of the list the request names (0 for neither or an empty list).
    f32 NextOffset(u32 request);
    // A list as loaded (which as for SetOffsetList): 16 values, FLT_MAX after the last.
    const f32* OffsetList(u32 which) const;

    // The window at the group manager's target time of the measurement manager's current time.
    virtual bool GetAcqWindowNow(u16 svId, VnMeAcqWindow* window, u32 request);
    // The window at a local time (ms); true when the satellite has acquisition aiding. Without
    // aiding the window is still filled, unless the request asks for aiding only.
    virtual bool GetMeAcqWindow(u16 svId, VnMeAcqWindow* window, u32 epochMs, u32 request);

    // The full received system time of a satellite at a local time; false without aiding or
    // without a clock bias known to the bit and the epoch.
    bool GetFullRxSysTime(u16 svId, u32 epochMs, f64* time, f64* uncertainty);

    // City or driving dynamics.
    virtual bool IsHighDynamics() const;
    // The group manager's heartbeat-seen flag.
    u8 GetClkFlag() const;
    void ClearClkFlag();

private:
    struct Offsets
    {
        f32 values[kOffsets];
        u8 cursor;
    };

    VnMeAidTm* m_aidTm;
    VnMeClkModMgr* m_clkMod;
    VnMeMsmtMgr* m_msmtMgr;
    VnMeGroupMgr* m_groupMgr;
    VnMeAcqMgr* m_acqMgr;
    Offsets m_lists[2];
};

#endif // VNME_WINMGR_H
