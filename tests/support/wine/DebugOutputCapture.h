#pragma once

// Collects what this process writes to the debugger output while the object lives. The system
// raises a debug-print exception for every OutputDebugString; a first vectored handler sees it
// and lets it go on to the system's own handler.

#include <windows.h>

#include <mutex>
#include <string>

namespace VnTest
{

class DebugOutputCapture
{
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Only while no other thread writes; snapshot() and contains() may be called at any time.
    const std::wstring& text() const { return text_; }
    std::wstring snapshot() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return text_;
    }
    bool contains(const std::wstring& part) const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return text_.find(part) != std::wstring::npos;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> hold(lock);
        text_.clear();
    }

private:
    static LONG CALLBACK handler(EXCEPTION_POINTERS* pointers);

    PVOID registration;
    // Lines may come from several threads of the code under test.
    mutable std::mutex lock;
    std::wstring text_;
};

} // namespace VnTest
