// The placeholder that holds a chip channel after its previous machine was destroyed, until the
// chip confirms the channel idle: it repeats the idle command every 3 s and tells its search
// object once when the idle report arrives.
#ifndef VNDSP_WAIT4KILL_H
#define VNDSP_WAIT4KILL_H

#include "vnmeaseng/dsp/vndsp_base.h"

class VnDspWait4Kill : public VnDspBase
{
public:
    enum
    {
        kRetryMs = 3000, // idle command repeated while the chip stays silent
    };

    VnDspWait4Kill(const VnDspArgs& a, u8 altScan);
    ~VnDspWait4Kill() override { m_otKillTimer.Disarm(); }

    VnTimer m_otKillTimer;
    u8 m_bKillConfirmed;

private:
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Idle(QHsm* me, const VnEvent* e);
};

#endif // VNDSP_WAIT4KILL_H
