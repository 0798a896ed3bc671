// Constants shared by the filter's source files.
#ifndef VNPE_KFCONST_H
#define VNPE_KFCONST_H

#include <cmath>

#include "vntypes.h"
#include "vnconst.h"
#include "vninc_intconv.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"
#include "vn_frame/vnutils/vnutl_utils.h"

// The filter's log lines ("<SKFNAV>"): errors and debug.
const VnLogLevel kSkfErr = LOG_DEV05 + LOG_ERR;
const VnLogLevel kSkfDebug = LOG_DEV05 + LOG_DEBUG;

// Range in one millisecond of signal travel.
constexpr f64 VNPE_M_PER_MS = VN_PE_SPEED_OF_LIGHT / 1000.0; // m/ms
// A frequency offset as range rate, and back.
constexpr f64 VNPE_MPS_PER_PPB = VN_PE_SPEED_OF_LIGHT / 1e9; // (m/s)/ppb: c x 1e-9
constexpr f64 VNPE_PPB_PER_MPS = 3.33564095198152;           // ppb/(m/s): 1e9 / c
// A solution's estimated position error is this many sigmas of its horizontal spread.
constexpr f64 VNPE_ERR_PER_SIGMA = 1.5; // sigmas
// Below this speed a receiver counts as slow: no faster than a walker.
constexpr f64 VNPE_SLOW_SPEED_MPS = 2.0; // m/s
// A GPS signal's nominal travel time from the satellite.
constexpr u32 VNPE_NOMINAL_TRAVEL_MS = 77; // ms
// Signal level of an unused satellite.
constexpr i16 VNPE_NO_SIGNAL_DBM = -200; // dBm
// A satellite counts as strong above this level: its range fixes the position to metres.
constexpr i16 VNPE_STRONG_DBM = -143; // dBm

// An angle into [0, 2 pi): headings.
inline f64 VnPeWrapCircle(f64 rad)
{
    return ModWithMode(rad, 2.0 * VN_PE_PI, VN_PE_MOD_FLOOR);
}

#endif // VNPE_KFCONST_H
