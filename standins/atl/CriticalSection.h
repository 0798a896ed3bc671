#pragma once

// Critical-section wrappers. Windows critical sections are recursive: the owning thread may
// take one again, and must release it as often as it took it.

#include "standins/atl/AtlException.h"

#include <windows.h>

namespace ATL
{

// Initialised explicitly, so a failure can be reported as a result code.
class CComCriticalSection
{
public:
    CComCriticalSection() = default;
    CComCriticalSection(const CComCriticalSection&) = delete;
    CComCriticalSection& operator=(const CComCriticalSection&) = delete;

    HRESULT Init()
    {
        if (!InitializeCriticalSectionAndSpinCount(&m_sec, 0))
        {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        return S_OK;
    }
    HRESULT Term()
    {
        DeleteCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Lock()
    {
        EnterCriticalSection(&m_sec);
        return S_OK;
    }
    HRESULT Unlock()
    {
        LeaveCriticalSection(&m_sec);
        return S_OK;
    }

    CRITICAL_SECTION m_sec{};
};

// Initialised by its constructor (a failure throws CAtlException) and deleted by its destructor.
class CComAutoCriticalSection : public CComCriticalSection
{
public:
    CComAutoCriticalSection()
    {
        const HRESULT hr = Init();
        if (FAILED(hr))
        {
            AtlThrow(hr);
        }
    }
    ~CComAutoCriticalSection() { Term(); }
};

// Scoped holder: locked on construction, released on destruction unless unlocked before.
template <class TLock> class CComCritSecLock
{
public:
    explicit CComCritSecLock(TLock& cs, bool initialLock = true) : m_cs(cs)
    {
        if (initialLock)
        {
            Lock();
        }
    }
    ~CComCritSecLock()
    {
        if (m_locked)
        {
            Unlock();
        }
    }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

    void Lock()
    {
        m_cs.Lock();
        m_locked = true;
    }
    void Unlock()
    {
        m_cs.Unlock();
        m_locked = false;
    }

private:
    TLock& m_cs;
    bool m_locked = false;
};

} // namespace ATL
