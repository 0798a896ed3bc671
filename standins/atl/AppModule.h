#pragma once

// The application module's table of message loops, one per thread, under the module's lock.

#include "standins/atl/CriticalSection.h"
#include "standins/atl/MessageLoop.h"

#include <windows.h>

#include <map>

namespace WTL
{

class CAppModule
{
public:
    // One loop per thread: a thread that has one keeps it and the call fails.
    BOOL AddMessageLoop(CMessageLoop* loop)
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_csLoops);
        return m_loops.emplace(GetCurrentThreadId(), loop).second ? TRUE : FALSE;
    }

    BOOL RemoveMessageLoop()
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_csLoops);
        return m_loops.erase(GetCurrentThreadId()) != 0 ? TRUE : FALSE;
    }

    // Removes the thread's registration only while it is still this loop's: an owner that ends
    // on another thread never drops a registration it does not hold.
    BOOL RemoveMessageLoop(DWORD threadId, const CMessageLoop* loop)
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_csLoops);
        const auto found = m_loops.find(threadId);
        if (found == m_loops.end() || found->second != loop)
        {
            return FALSE;
        }
        m_loops.erase(found);
        return TRUE;
    }

    CMessageLoop* GetMessageLoop(DWORD threadId = GetCurrentThreadId())
    {
        ATL::CComCritSecLock<ATL::CComAutoCriticalSection> hold(m_csLoops);
        const auto found = m_loops.find(threadId);
        return found == m_loops.end() ? nullptr : found->second;
    }

private:
    ATL::CComAutoCriticalSection m_csLoops;
    std::map<DWORD, CMessageLoop*> m_loops;
};

// The process's one module object.
inline CAppModule& theModule()
{
    static CAppModule module;
    return module;
}

} // namespace WTL
