// The signal thresholds that the channel machines and the tracking filters compare against: six
// signal strengths in dBm, then two ratios. SBAS signals are stronger and arrive with a known
// data rate, so they get a table of their own. A machine keeps a pointer to its satellite's table
// and indexes it; nothing writes the tables.
#ifndef VNDSP_THRESH_H
#define VNDSP_THRESH_H

#include "vntypes.h"

enum
{
    VN_DSP_THRESH_COUNT = 8,     // values of one table
    VN_DSP_THRESH_STRENGTHS = 6, // the first six are strengths in dBm, the last two ratios
};

extern const f32 kVnDspThreshGps[VN_DSP_THRESH_COUNT];
extern const f32 kVnDspThreshSbas[VN_DSP_THRESH_COUNT];

// The SBAS table for ids 33..51, the GPS table for every other id.
const f32* VnDspThreshFor(u8 svId);

#endif // VNDSP_THRESH_H
