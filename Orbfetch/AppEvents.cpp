/*
 * ReportAppEvent drops null texts and hands the rest to a sink. EventLogSink opens the event
 * source at its first report and reports under a lock it shares with close and isOpen. appEventLog
 * gives the one program-wide sink, and RegisterAppEventSource writes the source's registry key so
 * the log can find the message texts.
 */
#include "Orbfetch/AppEvents.h"

#include "Orbfetch/StringTable.h"
#include "standins/atl/RegKey.h"

#include <string>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Error, warning and information: the types the program reports.
const DWORD typesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// Every event has category 0.
const WORD eventCategory = 0;

} // namespace

void ReportAppEvent(IAppEventSink& sink, WORD type, OrbfetchEvent id, const wchar_t* text1,
                    const wchar_t* text2, const wchar_t* text3)
{
    std::vector<const wchar_t*> texts;
    // Nulls are dropped wherever they stand: (a, null, c) reports two texts, a and c, so c fills
    // the second insertion place.
    for (const wchar_t* text : {text1, text2, text3})
    {
        if (text != nullptr)
        {
            texts.push_back(text);
        }
    }
    sink.reportEvent(type, id, texts);
}

void EventLogSink::reportEvent(WORD type, DWORD id, const std::vector<const wchar_t*>& texts)
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(lock);
    // Opened lazily; a failed open is tried again at the next report.
    if (source == nullptr)
    {
        source = RegisterEventSourceW(nullptr, loadText(IDS_EVENT_SOURCE).c_str());
    }
    if (source == nullptr)
    {
        return;
    }
    // No user identifier and no raw data are passed, and the array is null when there are no
    // texts.
    ReportEventW(source, type, eventCategory, id, nullptr, static_cast<WORD>(texts.size()), 0,
                 texts.empty() ? nullptr : const_cast<const wchar_t**>(texts.data()), nullptr);
}

void EventLogSink::close()
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(lock);
    if (source != nullptr)
    {
        DeregisterEventSource(source);
    }
    // Reset so isOpen is false and the next report opens the source again.
    source = nullptr;
}

bool EventLogSink::isOpen()
{
    ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(lock);
    return source != nullptr;
}

EventLogSink& appEventLog()
{
    // Created at the first call; its destructor closes the source when the program ends.
    static EventLogSink log;
    return log;
}

void ReportAppEvent(WORD type, OrbfetchEvent id, const wchar_t* text1, const wchar_t* text2,
                    const wchar_t* text3)
{
    ReportAppEvent(appEventLog(), type, id, text1, text2, text3);
}

void RegisterAppEventSource()
{
    wchar_t program[MAX_PATH] = {};
    const DWORD chars = GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH)
    {
        return; // a cut path would name another file
    }
    ATL::CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, loadText(IDS_EVENT_SOURCE_KEY).c_str(), nullptr,
                   REG_OPTION_NON_VOLATILE,
                   KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) != ERROR_SUCCESS)
    {
        return;
    }
    key.SetStringValue(L"EventMessageFile", program, REG_EXPAND_SZ);
    key.SetDWORDValue(L"TypesSupported", typesSupported);
}

void DeregisterAppEventSource()
{
    appEventLog().close();
}

} // namespace Orbfetch
} // namespace Vantrel
