#pragma once

// The host's one file-handle class: a handle that closes itself, opened and sent control
// requests through the device I/O calls, so tests can stand in for the GPS driver's devices.
// Header-only: the control task and the service both use it.

#include "Navtask/Hal/DeviceIo.h"

#include <windows.h>

namespace ATL
{

class CFileT
{
public:
    CFileT() = default;
    ~CFileT() { Close(); }
    CFileT(const CFileT&) = delete;
    CFileT& operator=(const CFileT&) = delete;

    // Closes what is open, then opens path; false (and nothing held) when the open fails, with
    // the system's error left for GetLastError.
    bool Create(LPCWSTR path, DWORD access, DWORD shareMode, DWORD disposition,
                DWORD flagsAndAttributes = FILE_ATTRIBUTE_NORMAL)
    {
        Close();
        m_h = Vantrel::Navtask::Hal::DeviceIo::calls().open(
            path, access, shareMode, nullptr, disposition, flagsAndAttributes, nullptr);
        return m_h != INVALID_HANDLE_VALUE;
    }

    void Close()
    {
        if (m_h != INVALID_HANDLE_VALUE)
        {
            CloseHandle(m_h);
        }
        m_h = INVALID_HANDLE_VALUE;
    }

    // DeviceIoControl on the handle. With neither a byte count nor an OVERLAPPED the count goes
    // to a word of its own (the system needs one for a synchronous request).
    BOOL IoControl(DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes,
                   DWORD* returned = nullptr, OVERLAPPED* overlapped = nullptr)
    {
        DWORD count = 0;
        if (returned == nullptr && overlapped == nullptr)
        {
            returned = &count;
        }
        return Vantrel::Navtask::Hal::DeviceIo::calls().ioControl(
            m_h, code, const_cast<void*>(in), inBytes, out, outBytes, returned, overlapped);
    }

    operator HANDLE() const { return m_h; }

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

} // namespace ATL
