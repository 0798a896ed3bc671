#include "vnmeaseng/clkmod/vnme_clklog.h"

#include <cstdarg>
#include <climits>

bool VnMeClkLogOn(VnLogLevel level)
{
    VnLog* log = VnLog::Get();
    return log && log->IsEnabled(level);
}

void VnMeClkLog(VnLogLevel level, const char* format, ...)
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(level))
    {
        return;
    }
    va_list args;
    va_start(args, format);
    log->WriteLines(level, format, args);
    va_end(args);
}

int VnMeClkLogInt(f64 value)
{
    if (!(value == value))
    {
        return 0;
    }
    if (value >= static_cast<f64>(INT_MAX))
    {
        return INT_MAX;
    }
    if (value <= static_cast<f64>(INT_MIN))
    {
        return INT_MIN;
    }
    return static_cast<int>(value);
}
