// Logging of the clock model, the group manager and the clock filters: their levels, over the
// measurement engine's log calls (VnMeLog, VnMeLogAt).
#ifndef VNME_CLKLOG_H
#define VNME_CLKLOG_H

#include "vnmeaseng/vnme_log.h"

// The levels these modules log at.
enum
{
    VNME_CLK_LOG = LOG_DEV02 + LOG_INFO,         // 70: clock state, events, filter aiding
    VNME_CLK_LOG_KF = LOG_DEV02 + LOG_DEBUG,     // 71: filter steps and overrides
    VNME_CLK_LOG_WARN = LOG_DEV02 + LOG_WARNING, // refused inputs
    VNME_GRP_LOG = LOG_DEV07 + LOG_INFO,         // 110: epoch phase
    VNME_CLK_LOG_TRACE = LOG_DEV07 + LOG_DEBUG,  // 111: filter inputs
};

// A value truncated for a %i field; beyond the int range (or not a number) it prints as the
// nearest limit (0).
int VnMeClkLogInt(f64 value);

#endif // VNME_CLKLOG_H
