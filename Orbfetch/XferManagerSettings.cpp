#include "Orbfetch/XferManager.h"

#include "Orbfetch/ComRef.h"
#include "Orbfetch/ProxyPassword.h"
#include "Orbfetch/StringTable.h"

#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/SharedNames.h"

#include <objbase.h>
#include <shlwapi.h>

#include <boost/make_shared.hpp>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// Longest setting text, without its terminator.
const std::size_t settingChars = 1023;
// Longest address MakeUrl builds, with its terminator.
const DWORD urlChars = 520;

} // namespace

const wchar_t* const stagingSuffix = L".download";

HRESULT createBitsManager(IBackgroundCopyManager** manager)
{
    HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT,
                                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    // Security set earlier in this process (a second manager, or the tests) is kept.
    if (FAILED(hr) && hr != RPC_E_TOO_LATE)
    {
        return hr;
    }
    return CoCreateInstance(CLSID_BackgroundCopyManager, nullptr, CLSCTX_LOCAL_SERVER,
                            IID_IBackgroundCopyManager, reinterpret_cast<void**>(manager));
}

CXferManager::CXferManager(IAppEventSink& events, LocalClock clock, BitsManagerFactory factory,
                           TransferLimits limits)
    : m_events(events), m_factory(std::move(factory)), m_limits(limits),
      m_list(boost::make_shared<CXferList>(events, std::move(clock))), m_callback(events)
{
    m_strServer = loadText(IDS_DEFAULT_SERVER);
    m_strJobName = loadText(IDS_JOB_NAME);
    ATL::CRegKey key;
    if (Registry::openForReading(key, HKEY_LOCAL_MACHINE, Names::RegistryKey::xeoManager))
    {
        std::wstring server;
        // An empty address has no folder to join paths below: the built-in one stays.
        if (Registry::readString(key, loadText(IDS_SERVER_VALUE).c_str(), settingChars, server) &&
            !server.empty())
        {
            m_strServer = server;
        }
        Registry::readString(key, loadText(IDS_PROXY_USER_VALUE).c_str(), settingChars,
                             m_strProxyUser);
    }
    if (m_strServer.empty() || m_strServer.back() != L'/')
    {
        m_strServer += L'/';
    }
    m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_hWatchWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_self = boost::shared_ptr<CXferManager>(this, [](CXferManager*) {});
    m_callback.setManager(m_self);
    ResolveLocalPath(std::wstring());
}

CXferManager::~CXferManager()
{
    Stop();
    m_callback.clearManager();
    // The callback dies with the manager: a service that still holds it (Wine's keeps ended
    // jobs, and their callbacks, until its queue next moves on) must no longer reach it, nor
    // may the apartment's end release it later.
    CoDisconnectObject(static_cast<IBackgroundCopyCallback*>(&m_callback), 0);
    for (HANDLE event : {m_hStopEvent, m_hWatchWake})
    {
        if (event)
        {
            CloseHandle(event);
        }
    }
}

std::wstring CXferManager::MakeUrl(const std::wstring& remotePath) const
{
    wchar_t url[urlChars] = {};
    DWORD chars = urlChars;
    if (FAILED(UrlCombineW(m_strServer.c_str(), remotePath.c_str(), url, &chars, 0)))
    {
        return std::wstring();
    }
    return url;
}

void CXferManager::setCredentials(IBackgroundCopyJob* job)
{
    if (m_strProxyUser.empty())
    {
        return;
    }
    ComRef<IBackgroundCopyJob2> job2;
    if (FAILED(m_link.query(job, IID_IBackgroundCopyJob2, job2.outVoid())) || !job2)
    {
        // A lost service says nothing of what its jobs support.
        if (!m_link.lost())
        {
            ReportAppEvent(m_events, EVENTLOG_ERROR_TYPE, eventAuthUnsupported);
        }
        return;
    }
    ProxyPassword password;
    BG_AUTH_CREDENTIALS credentials{};
    credentials.Target = BG_AUTH_TARGET_PROXY;
    credentials.Scheme = BG_AUTH_SCHEME_BASIC;
    credentials.Credentials.Basic.UserName = const_cast<wchar_t*>(m_strProxyUser.c_str());
    credentials.Credentials.Basic.Password = password.text();
    if (FAILED(m_link.call(job2.get(), &IBackgroundCopyJob2::SetCredentials, &credentials)) &&
        !m_link.lost())
    {
        ReportAppEvent(m_events, EVENTLOG_WARNING_TYPE, eventCredentialsFailed);
    }
}

} // namespace Orbfetch
} // namespace Vantrel
