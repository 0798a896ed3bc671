#pragma once

// Collects what this process writes to the debugger output while the object lives. The system
// raises a debug-print exception for every OutputDebugString; a first vectored handler sees it
// and lets it go on to the system's own handler.

#include <windows.h>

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

    const std::wstring& text() const { return text_; }
    bool contains(const std::wstring& part) const { return text_.find(part) != std::wstring::npos; }
    void clear() { text_.clear(); }

private:
    static LONG CALLBACK handler(EXCEPTION_POINTERS* pointers);

    PVOID registration;
    std::wstring text_;
};

} // namespace VnTest
