// Re-acquisition after a loss: up to 14 one-second dwells of M1 energy detection at 5.115 MHz
// around the expected code time, each strong result reported to the search object.
#ifndef VNDSP_REACQ_H
#define VNDSP_REACQ_H

#include "vnmeaseng/dsp/vndsp_base.h"

class VnDspPm1Reacq : public VnDspBase
{
public:
    enum
    {
        kModeId = 13,
        kPeriodMs = 1000,
        kDwells = 14,
    };

    VnDspPm1Reacq(const VnDspArgs& a, u8 group, u8 altScan);

    u8 m_ucReacqCohMs;
    u16 m_usDwellCount;

private:
    void Begin();
    void OnReport(const VnMeRspPacket& p);
    static VnState Initial(QHsm* me, const VnEvent* e);
    static VnState Pm1ReacqRunning(QHsm* me, const VnEvent* e);
    static VnState Pm1ReacqWaitHereToBeKilled(QHsm* me, const VnEvent* e);
};

#endif // VNDSP_REACQ_H
