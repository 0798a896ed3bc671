// The group manager fixes the phase of the measurement epochs within the chip's heartbeat
// period. The first heartbeat puts the epoch phase 100 ms before the heartbeat's phase, the host
// may set a 1 Hz phase, and the epoch's target time is the local time nearest to now whose
// position within the period equals that phase.
#ifndef VNME_GROUPMGR_H
#define VNME_GROUPMGR_H

#include "vntypes.h"

class VnMeGroupMgr
{
public:
    explicit VnMeGroupMgr(u16 periodMs);

    // Reduced into [0, period); a phase that is not finite is refused with a log line.
    void Set1HzPhaseMs(f64 phaseMs);
    // Out: the phase the heartbeat set (first one) or was expected at; true on a phase jump.
    bool rcvdHeartbeat(u32 heartbeatMs, u16* newPhase);
    u32 getTargetTimeLms(u32 nowMs) const;

    void ClearHeartbeatFlag() { m_heartbeatSeen = 0; }
    u8 GetHeartbeatFlag() const { return m_heartbeatSeen; }
    // The chip's reference-time counter was captured: the next heartbeat sets the phase afresh.
    void ClearInitialised() { m_initialised = 0; }
    bool IsInitialised() const { return m_initialised != 0; }
    bool IsPhaseSet() const { return m_phaseSet != 0; }
    f64 Get1HzPhaseMs() const { return m_d1HzPhaseMs; }
    u16 GetPeriodMs() const { return m_period; }
    // The oscillator offset at the time the 1 Hz phase was set.
    void SetOscOffset(f32 offset) { m_oscOffset = offset; }
    f32 GetOscOffset() const { return m_oscOffset; }

private:
    // A phase in ms rounded to the nearest whole ms and taken modulo 16 bits.
    static u16 WholeMs(f64 phaseMs);
    // A phase reduced into [0, period).
    f64 Reduced(f64 phaseMs) const;

    f64 m_d1HzPhaseMs;
    u8 m_initialised;
    u16 m_period;
    u8 m_heartbeatSeen;
    u8 m_phaseSet;
    f32 m_oscOffset;
    u32 m_lastHeartbeatMs; // the count of the last heartbeat: where the count wraps
    u8 m_lastHeartbeatKnown;
    u8 m_countWrapped; // a heartbeat came after the count's wrap
};

#endif // VNME_GROUPMGR_H
