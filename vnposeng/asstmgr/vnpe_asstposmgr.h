// Reference-position store: the position from the host, from the NV storage or the engine's own
// last fix, with its uncertainty, time stamp and user-dynamics class; NV record 26.
#ifndef VNPE_ASSTPOSMGR_H
#define VNPE_ASSTPOSMGR_H

#include "vntypes.h"
#include "vncallbacks.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"
#include "vnposeng/api/vnpe_host_records.h"

class VnSlogRecord;
class VnPeTimeManager;

enum VnPeUserDyn
{
    VNPE_USR_STATIC = 0,
    VNPE_USR_MOVING = 1,
    VNPE_USR_HIGH_SPEED = 2,
    VNPE_USR_FLYING = 3,
};

enum VnPeRefPosSource
{
    VNPE_REFPOS_NV = 0,
    VNPE_REFPOS_OWN_FIX = 1,
    VNPE_REFPOS_HOST = 2,
    VNPE_REFPOS_NONE = 3,
};

const char* VnPeUserDynName(u32 dyn);

class VnPeAsstPosMgr
{
public:
    VnPeAsstPosMgr(VnPeInitPosSink* filter, VnPeTimeManager* time);

    void Clear();
    // time: the GPS time of the position, or null to stamp it with the current chip ms.
    void SetRefPos(const VnAsstPos& pos, u32 source, const VnPeWeekMs* time);
    // The source (VNPE_REFPOS_NONE: nothing written).
    u32 GetRefPos(VnAsstPos* pos) const;
    bool GetEcef(f64* ecef) const;
    bool GetLla(f64* lla) const;
    // Seconds since the position's stamp; false (and 0xFFFFFFFF) without a position or while
    // its age cannot be told.
    bool GetRefPosAge(u32* seconds) const;
    u32 GetUserDyn() const;
    void SetUserDyn(u32 dyn);
    u32 GetSource() const { return m_source; }

    void Serialize(VnCallBacks* sink) const;
    bool Deserialize(VnSlogRecord& record, bool perturb);

private:
    bool HasPosition() const { return m_source != VNPE_REFPOS_NONE; }
    void TakePosition(const VnAsstPos& pos);
    void Perturb();

    VnAsstPos m_pos;
    u32 m_stampLms;
    VnPeTruncTime m_stamp;
    f64 m_ecef[3];
    f64 m_lla[3];
    VnPeInitPosSink* m_filter;
    VnPeTimeManager* m_time;
    u32 m_source;
    u32 m_dyn;
};

#endif // VNPE_ASSTPOSMGR_H
