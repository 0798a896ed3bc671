// Logging shorthand of the assistance stores: the level is tested before anything is formatted.
#ifndef VNPE_ASSTLOG_H
#define VNPE_ASSTLOG_H

#include "vn_frame/vnutils/vnutl_utils.h"

#define VNPE_LOG(level, ...)                                                                       \
    do                                                                                             \
    {                                                                                              \
        VnLog* vnpeLog_ = VnLog::Get();                                                            \
        if (vnpeLog_ && vnpeLog_->IsEnabled(level))                                                \
        {                                                                                          \
            vnpeLog_->Printf((level), __VA_ARGS__);                                                \
        }                                                                                          \
    } while (0)

// The log formats print counts with %lu.
inline unsigned long VnLu(u32 value)
{
    return value;
}

#endif // VNPE_ASSTLOG_H
