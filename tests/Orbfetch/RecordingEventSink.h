#pragma once

// Keeps every event reported to it, for tests of the code that reports.

#include "Orbfetch/AppEvents.h"

#include <mutex>
#include <string>
#include <vector>

namespace VnTest
{

struct RecordedEvent
{
    WORD type;
    DWORD id;
    std::vector<std::wstring> texts;
    // When it was reported (GetTickCount64).
    ULONGLONG tick;
};

class RecordingEventSink : public Vantrel::Orbfetch::IAppEventSink
{
public:
    void reportEvent(WORD type, DWORD id, const std::vector<const wchar_t*>& texts) override
    {
        std::lock_guard<std::mutex> hold(lock);
        events.push_back(RecordedEvent{
            type, id, std::vector<std::wstring>(texts.begin(), texts.end()), GetTickCount64()});
    }

    std::vector<RecordedEvent> taken()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<RecordedEvent> all;
        all.swap(events);
        return all;
    }

private:
    std::mutex lock;
    std::vector<RecordedEvent> events;
};

} // namespace VnTest
