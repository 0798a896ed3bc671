#pragma once

// A message loop's filters and idle handlers. The pump itself belongs to the loop's owner.

#include <windows.h>

#include <algorithm>
#include <vector>

namespace WTL
{

class CMessageFilter
{
public:
    // True when the filter has taken the message: it is then neither translated nor dispatched.
    virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;

protected:
    ~CMessageFilter() = default;
};

class CIdleHandler
{
public:
    virtual BOOL OnIdle() = 0;

protected:
    ~CIdleHandler() = default;
};

class CMessageLoop
{
public:
    virtual ~CMessageLoop() = default;

    BOOL AddMessageFilter(CMessageFilter* filter) { return add(m_aMsgFilter, filter); }
    BOOL RemoveMessageFilter(CMessageFilter* filter) { return remove(m_aMsgFilter, filter); }
    BOOL AddIdleHandler(CIdleHandler* handler) { return add(m_aIdleHandler, handler); }
    BOOL RemoveIdleHandler(CIdleHandler* handler) { return remove(m_aIdleHandler, handler); }

    // The filters are asked from the most recently added one backwards; the first that takes
    // the message ends the walk.
    virtual BOOL PreTranslateMessage(MSG* pMsg)
    {
        for (std::size_t i = m_aMsgFilter.size(); i-- > 0;)
        {
            if (m_aMsgFilter[i] != nullptr && m_aMsgFilter[i]->PreTranslateMessage(pMsg))
            {
                return TRUE;
            }
        }
        return FALSE;
    }

    // Every idle handler runs once per idle pass.
    virtual BOOL OnIdle(int /*idleCount*/)
    {
        for (std::size_t i = 0; i < m_aIdleHandler.size(); ++i)
        {
            if (m_aIdleHandler[i] != nullptr)
            {
                m_aIdleHandler[i]->OnIdle();
            }
        }
        return FALSE;
    }

    std::vector<CMessageFilter*> m_aMsgFilter;
    std::vector<CIdleHandler*> m_aIdleHandler;
    MSG m_msg{};

private:
    template <class T> static BOOL add(std::vector<T*>& list, T* item)
    {
        list.push_back(item);
        return TRUE;
    }
    template <class T> static BOOL remove(std::vector<T*>& list, T* item)
    {
        const auto found = std::find(list.begin(), list.end(), item);
        if (found == list.end())
        {
            return FALSE;
        }
        list.erase(found);
        return TRUE;
    }
};

} // namespace WTL
