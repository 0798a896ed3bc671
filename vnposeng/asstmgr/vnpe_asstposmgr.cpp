/*
 * Keeps one reference position with its source, GPS or chip-millisecond stamp and user-dynamics
 * class. SetRefPos and the NV loader both pass through TakePosition, which fills the LLA and ECEF
 * copies that the getters return. GetRefPosAge prefers the chip-millisecond stamp once one has
 * been set, and otherwise asks the time manager how far the GPS stamp lies behind now. A new
 * reference from anywhere but the engine's own solution resets the dynamics to static, calls
 * Serialize and hands the position to the filter, unless the filter's recent own position should
 * win.
 */
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
const char* const kDynNames[] = {"VNPE_USR_STATIC", "VNPE_USR_MOVING", "VNPE_USR_HIGH_SPEED",
                                 "VNPE_USR_FLYING"};

// The filter keeps its own fix over a new reference when that fix is this fresh.
const u32 kOwnFixMaxAgeS = 600;
const u32 kOwnFixFastAgeS = 120;
} // namespace

const char* VnPeUserDynName(u32 dyn)
{
    // dyn is unsigned, so this one upper check keeps the index within the four names; any other
    // value prints as "?".
    return dyn <= VNPE_USR_FLYING ? kDynNames[dyn] : "?";
}

VnPeAsstPosMgr::VnPeAsstPosMgr(VnPeInitPosSink* filter, VnPeTimeManager* time)
    : m_pos(), m_stampLms(VNPE_LMS_NONE), m_stamp{0, 0, 1}, m_ecef(), m_lla(), m_filter(filter),
      m_time(time), m_source(VNPE_REFPOS_NONE), m_dyn(VNPE_USR_STATIC)
{
}

// Only the source and dynamics are reset; the position and stamps stay, but HasPosition now
// reports false, so no getter returns them and Deserialize may load again.
void VnPeAsstPosMgr::Clear()
{
    m_source = VNPE_REFPOS_NONE;
    m_dyn = VNPE_USR_STATIC;
}

void VnPeAsstPosMgr::TakePosition(const VnAsstPos& pos)
{
    m_pos = pos;
    m_lla[0] = pos.latitudeDeg;
    m_lla[1] = pos.longitudeDeg;
    m_lla[2] = pos.altitudeM;
    LlaToEcef(m_ecef, m_lla);
}

void VnPeAsstPosMgr::SetRefPos(const VnAsstPos& pos, u32 source, const VnPeWeekMs* time)
{
    TakePosition(pos);
    // With a GPS time the position is stamped by week and millisecond under the full GPS week
    // modulus; without one it takes the current chip millisecond.
    if (time)
    {
        m_stamp.ms = time->ms;
        m_stamp.week = time->week;
        m_stamp.modulus = VNPE_GPS_WEEK_MODULUS;
    }
    else
    {
        m_stampLms = m_time->GetCurrentLms();
    }
    u32 previous = m_source;
    m_source = source;
    // The engine's own position is only stored: dynamics, the NV record and the filter are left as
    // they were.
    if (source == VNPE_REFPOS_OWN_FIX)
    {
        return;
    }
    u32 previousDyn = m_dyn;
    m_dyn = VNPE_USR_STATIC;
    Serialize(nullptr);
    u32 age = 0;
    // The age is measured from the stamp just written, and previous and previousDyn describe the
    // reference this call replaced.
    bool aged = GetRefPosAge(&age);
    // The filter's own recent fix is better than any reference; a fast mover's fix only briefly.
    bool keepOwnFix = previous == VNPE_REFPOS_OWN_FIX && aged && age <= kOwnFixMaxAgeS &&
                      (age <= kOwnFixFastAgeS || previousDyn <= VNPE_USR_MOVING);
    // For example, a previous own position with age 300 s is kept for a moving unit, but a
    // high-speed one is past 120 s, so the filter receives the new reference with age 0.
    if (!keepOwnFix && m_filter)
    {
        m_filter->SetInitPos(m_pos, 0);
    }
}

u32 VnPeAsstPosMgr::GetRefPos(VnAsstPos* pos) const
{
    if (HasPosition())
    {
        *pos = m_pos;
    }
    return m_source;
}

bool VnPeAsstPosMgr::GetEcef(f64* ecef) const
{
    if (!HasPosition())
    {
        return false;
    }
    for (int i = 0; i < 3; ++i)
    {
        ecef[i] = m_ecef[i];
    }
    return true;
}

bool VnPeAsstPosMgr::GetLla(f64* lla) const
{
    if (!HasPosition())
    {
        return false;
    }
    for (int i = 0; i < 3; ++i)
    {
        lla[i] = m_lla[i];
    }
    return true;
}

bool VnPeAsstPosMgr::GetRefPosAge(u32* seconds) const
{
    *seconds = 0xFFFFFFFFu;
    if (!HasPosition())
    {
        return false;
    }
    if (m_stampLms != VNPE_LMS_NONE)
    {
        *seconds = (m_time->GetCurrentLms() - m_stampLms) / 1000u;
        return true;
    }
    i32 since = 0;
    // The GPS stamp needs current GPS time from the time manager; without it the age is unknown
    // and seconds stays 0xFFFFFFFF.
    if (m_time->TimeSince(&since, m_time->GetCurrentLms(), m_stamp) == VNPE_TIME_UNKNOWN)
    {
        return false;
    }
    // A stamp ahead of now counts as fresh.
    *seconds = since > 0 ? static_cast<u32>(since) : 0;
    return true;
}

u32 VnPeAsstPosMgr::GetUserDyn() const
{
    VNPE_LOG(LOG_DEV01 + LOG_INFO, "VnPeAsstPosMgr::GetUserDyn(%s)\n", VnPeUserDynName(m_dyn));
    return m_dyn;
}

void VnPeAsstPosMgr::SetUserDyn(u32 dyn)
{
    // Values above VNPE_USR_FLYING are ignored, and the class stays unchanged.
    if (dyn > VNPE_USR_FLYING)
    {
        return;
    }
    m_dyn = dyn;
    VNPE_LOG(LOG_DEV01 + LOG_INFO, "VnPeAsstPosMgr::SetUserDyn(%s)\n", VnPeUserDynName(m_dyn));
}
