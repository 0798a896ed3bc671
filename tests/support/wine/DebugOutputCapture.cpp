/*
 * Routes debug-print exceptions into the live DebugOutputCapture. The constructor marks the object
 * active and registers handler as the first vectored handler. Under the object's mutex, handler
 * appends wide text directly and converts narrow text from the ANSI code page first. It always
 * lets the exception continue.
 */
#include "DebugOutputCapture.h"

namespace VnTest
{

namespace
{

// Holds a single slot: the most recently constructed capture receives text, and destroying any
// capture clears the slot.
DebugOutputCapture* active = nullptr;
constexpr DWORD printWide = 0x4001000A; // the wide form of DBG_PRINTEXCEPTION_C

} // namespace

DebugOutputCapture::DebugOutputCapture()
{
    active = this;
    registration = AddVectoredExceptionHandler(1, &DebugOutputCapture::handler);
}

DebugOutputCapture::~DebugOutputCapture()
{
    RemoveVectoredExceptionHandler(registration);
    active = nullptr;
}

LONG CALLBACK DebugOutputCapture::handler(EXCEPTION_POINTERS* pointers)
{
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    // The string pointer sits in ExceptionInformation[1], so records with fewer than two
    // parameters are ignored.
    if (active == nullptr || record->NumberParameters < 2)
    {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (record->ExceptionCode == printWide)
    {
        const std::lock_guard<std::mutex> hold(active->lock);
        active->text_ += reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
    }
    else if (record->ExceptionCode == DBG_PRINTEXCEPTION_C)
    {
        const char* narrow = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        // The first call measures the length including the terminator; n of 1 (an empty string) or
        // 0 (a failed conversion) appends nothing.
        int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
        if (n > 1)
        {
            std::wstring wide(static_cast<std::size_t>(n - 1), L'\0');
            MultiByteToWideChar(CP_ACP, 0, narrow, -1, &wide[0], n);
            const std::lock_guard<std::mutex> hold(active->lock);
            active->text_ += wide;
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace VnTest
