// Logging of the clock model, the group manager and the clock filters: the level is tested
// before anything is formatted.
#ifndef VNME_CLKLOG_H
#define VNME_CLKLOG_H

#include "vn_frame/vnutils/vnutl_utils.h"

// The levels these modules log at.
enum
{
    VNME_CLK_LOG = LOG_DEV02 + LOG_INFO,         // 70: clock state, events, filter aiding
    VNME_CLK_LOG_KF = LOG_DEV02 + LOG_DEBUG,     // 71: filter steps and overrides
    VNME_CLK_LOG_WARN = LOG_DEV02 + LOG_WARNING, // refused inputs
    VNME_GRP_LOG = LOG_DEV07 + LOG_INFO,         // 110: epoch phase
    VNME_CLK_LOG_TRACE = LOG_DEV07 + LOG_DEBUG,  // 111: filter inputs
};

bool VnMeClkLogOn(VnLogLevel level);
// A value truncated for a %i field; beyond the int range (or not a number) it prints as the
// nearest limit (0).
int VnMeClkLogInt(f64 value);
void VnMeClkLog(VnLogLevel level, const char* format, ...) VN_PRINTF_FORMAT(2, 3);

#endif // VNME_CLKLOG_H
