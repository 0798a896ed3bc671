// The two threshold tables.
#include "vnmeaseng/dsp/vndsp_thresh.h"

#include "vnmeaseng/msmtmmgr/vnme_msmtmgr.h"

// Entries 0 to 5 are strengths in dBm, 6 and 7 ratios; the SBAS table's strength limits lie 3 to 8
// dB above the GPS ones.
const f32 kVnDspThreshGps[VN_DSP_THRESH_COUNT] = {-148.0f, -148.0f, -148.0f, -148.0f,
                                                  -147.0f, -147.0f, 0.05f,   0.05f};
const f32 kVnDspThreshSbas[VN_DSP_THRESH_COUNT] = {-143.0f, -143.0f, -140.0f, -140.0f,
                                                   -143.0f, -143.0f, 0.05f,   0.05f};

// The table is chosen only from VnMeMsmtMgr::IsSbasSv's verdict on the id.
const f32* VnDspThreshFor(u8 svId)
{
    return VnMeMsmtMgr::IsSbasSv(svId) ? kVnDspThreshSbas : kVnDspThreshGps;
}
