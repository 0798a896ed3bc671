/*
 * Logging helpers that check the shared logger's level before any formatting is done. State
 * tracing skips empty-signal events, so only real dispatches produce trace lines.
 */
#include "vnmeaseng/vnme_log.h"

#include <cstdarg>

void VnMeLog(VnLogLevel level, const char* format, ...)
{
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(level))
    {
        va_list args;
        va_start(args, format);
        log->WriteLines(level, format, args);
        va_end(args);
    }
}

VnLog* VnMeLogAt(VnLogLevel level)
{
    VnLog* log = VnLog::Get();
    return log && log->IsEnabled(level) ? log : 0;
}

void VnMeTraceState(QHsm* me, const char* state, const VnEvent* e)
{
    if (e->sig != Q_EMPTY_SIG)
    {
        me->Trace().Log(state, e);
    }
}
