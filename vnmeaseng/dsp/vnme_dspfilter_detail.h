// Shared by the tracking filters' source files only.
#ifndef VNME_DSPFILTER_DETAIL_H
#define VNME_DSPFILTER_DETAIL_H

#include "vnmeaseng/vnme_log.h"

namespace VnMeDspFiltDetail
{
const VnLogLevel kWarnLog = LOG_DEV02 + LOG_DEBUG;   // tracking-filter warnings
const VnLogLevel kFilterLog = LOG_DEV03 + LOG_DEBUG; // tracking debug lines
const VnLogLevel kModeLog = LOG_DEV09 + LOG_DEBUG;   // mode changes of tracked satellites
} // namespace VnMeDspFiltDetail

#endif // VNME_DSPFILTER_DETAIL_H
