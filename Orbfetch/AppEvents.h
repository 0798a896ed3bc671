#pragma once

// Event reports. The program has no user interface: what it does goes to the event log under
// its own source, whose texts are the program's message table. Reports go through a sink, so
// the code that reports can be given another one (tests record them).

#include "OrbfetchMessages.h"

#include "standins/atl/CriticalSection.h"

#include <windows.h>

#include <vector>

namespace Vantrel
{
namespace Orbfetch
{

// The event ids of the message table.
enum OrbfetchEvent : DWORD
{
    eventInitFailed = MSG_INIT_FAILED,
    eventStarted = MSG_APP_STARTED,
    eventDebug = MSG_DEBUG,
    eventExited = MSG_APP_EXITED,
    eventJobFailed = MSG_JOB_FAILED,
    eventAuthUnsupported = MSG_AUTH_UNSUPPORTED,
    eventCredentialsFailed = MSG_CREDENTIALS_FAILED,
};

class IAppEventSink
{
public:
    virtual ~IAppEventSink() = default;
    // type: EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE or EVENTLOG_INFORMATION_TYPE. None of the
    // texts is null.
    virtual void reportEvent(WORD type, DWORD id, const std::vector<const wchar_t*>& texts) = 0;
};

// Reports the event with the texts that are not null, in their order.
void ReportAppEvent(IAppEventSink& sink, WORD type, OrbfetchEvent id,
                    const wchar_t* text1 = nullptr, const wchar_t* text2 = nullptr,
                    const wchar_t* text3 = nullptr);

// The event log. The source is opened at the first report; a report that cannot open it is lost,
// and the next one tries again.
class EventLogSink : public IAppEventSink
{
public:
    EventLogSink() = default;
    ~EventLogSink() override { close(); }
    EventLogSink(const EventLogSink&) = delete;
    EventLogSink& operator=(const EventLogSink&) = delete;

    void reportEvent(WORD type, DWORD id, const std::vector<const wchar_t*>& texts) override;
    void close();
    bool isOpen();

private:
    // Reports arrive from the main thread, the transfer thread and the transfer service's
    // threads: the source is opened once and never closed under a report.
    ATL::CComAutoCriticalSection lock;
    HANDLE source = nullptr;
};

// The program's one event log.
EventLogSink& appEventLog();

// The same as ReportAppEvent to the program's event log.
void ReportAppEvent(WORD type, OrbfetchEvent id, const wchar_t* text1 = nullptr,
                    const wchar_t* text2 = nullptr, const wchar_t* text3 = nullptr);

// Makes the program's own file the source's message file (error, warning and information
// types); a failure is ignored.
void RegisterAppEventSource();
// Closes the program's event source if a report opened it.
void DeregisterAppEventSource();

} // namespace Orbfetch
} // namespace Vantrel
