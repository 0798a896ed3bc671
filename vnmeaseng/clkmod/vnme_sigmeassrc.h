// Where the clock filter reads one satellite's measurement at a target time: the measurement
// manager implements it (GetSigMeas); tests script it.
#ifndef VNME_SIGMEASSRC_H
#define VNME_SIGMEASSRC_H

#include "vntypes.h"
#include "vnmeas.h"

class VnMeSigMeasSource
{
public:
    // The satellite's entry propagated to the target time; never null. need-nav: bit lock needs
    // navigation-message bits; alternate: take the alternate-scan state.
    virtual const VnMeasSv* GetSigMeas(u16 svId, u32 targetMs, u8 needNav, u8 alternate) = 0;

protected:
    ~VnMeSigMeasSource() {}
};

#endif // VNME_SIGMEASSRC_H
