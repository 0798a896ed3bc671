// Links a member keeps to a neighbour that is built after it (or created later): the member holds
// the relay's address from its own construction, the relay forwards once its target is set and
// drops the call before that or after the target is gone.
#ifndef VNPE_RELAYS_H
#define VNPE_RELAYS_H

#include "vnposeng/asstmgr/vnpe_timelinks.h"
#include "vnposeng/poscomp/vnpe_kf.h"

class VnMeIf;
class VnPeXeoMgr;

// The assistance store's initial positions, for the filter built after it.
class VnPeInitPosRelay : public VnPeInitPosSink
{
public:
    VnPeInitPosRelay() : m_target(0) {}
    void SetTarget(VnPeInitPosSink* target) { m_target = target; }
    VnPeInitPosSink* Target() const { return m_target; }
    void SetInitPos(const VnAsstPos& pos, u32 ageS) override;

private:
    VnPeInitPosSink* m_target;
};

// The time manager's clock updates, for the measurement engine the instance creates last.
class VnPeRtcRelay : public VnPeRtcSink
{
public:
    VnPeRtcRelay() : m_me(0) {}
    void SetMeIf(VnMeIf* me) { m_me = me; }
    void SetRtc(u32 refLms, u32 counterLow, u16 counterHigh, u8 rtcByte, u8 invalid) override;

private:
    VnMeIf* m_me;
};

// The filter's predicted-orbit check on the predicted-orbit manager: the file in use as the first
// four bytes of its id (little-endian), and the satellites whose predicted orbits failed.
class VnPeXeoCheckLink : public VnPeXeoLink
{
public:
    explicit VnPeXeoCheckLink(VnPeXeoMgr* xeo) : m_xeo(xeo) {}
    bool GetFileId(u32* id) override;
    void MarkBadSat(u16 svId) override;

private:
    VnPeXeoMgr* m_xeo;
};

#endif // VNPE_RELAYS_H
