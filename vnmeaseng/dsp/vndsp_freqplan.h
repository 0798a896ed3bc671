// The chip's frequency plan as the signal arithmetic reads it: exactly the values the NCO words,
// Doppler conversions and noise references depend on. The chip configuration fills one of these
// whenever its plan changes; the DSP objects hand it to VnDspMath.
#ifndef VNDSP_FREQPLAN_H
#define VNDSP_FREQPLAN_H

#include "vntypes.h"

struct VnDspFreqPlan
{
    f64 m_dFreqScale;    // 2^32 / fs: NCO counts per Hz
    f64 m_dCarrNcoScale; // 2^32 / fs x 1575.42e6: carrier NCO counts per unit Doppler ratio
    f64 m_dIfHz;         // intermediate frequency in Hz (negative)
    u32 m_ulCarrNcoWord; // carrier NCO word of the intermediate frequency
    u32 m_ulRfType;      // RF front-end type number
};

#endif // VNDSP_FREQPLAN_H
