// Constants shared by the filter's source files.
#ifndef VNPE_KFCONST_H
#define VNPE_KFCONST_H

#include <cmath>

#include "vntypes.h"
#include "vnconst.h"
#include "vn_frame/vnutils/vnutl_utils.h"

// The filter's log lines ("<SKFNAV>"): errors and debug.
const VnLogLevel kSkfErr = LOG_DEV05 + LOG_ERR;
const VnLogLevel kSkfDebug = LOG_DEV05 + LOG_DEBUG;

// Metres of range in one millisecond of signal travel.
constexpr f64 VNPE_M_PER_MS = 299792.458;
// ppb of frequency offset to m/s of range rate (c x 1e-9), and back.
constexpr f64 VNPE_MPS_PER_PPB = 0.299792458;
constexpr f64 VNPE_PPB_PER_MPS = 3.33564095198152;
// Signal level of an unused satellite, dBm.
constexpr i16 VNPE_NO_SIGNAL_DBM = -200;

// Rounds half away from zero to a 32-bit count; saturates, and a value that is not a number
// gives 0, so a diverged state never makes the conversion undefined.
inline i32 VnPeRoundToI32(f64 x)
{
    const f64 r = std::round(x);
    if (!(r == r))
    {
        return 0;
    }
    if (r >= 2147483647.0)
    {
        return 2147483647;
    }
    if (r <= -2147483648.0)
    {
        return -2147483647 - 1;
    }
    return static_cast<i32>(r);
}

#endif // VNPE_KFCONST_H
