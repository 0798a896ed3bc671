/*
 * Keeps the first call failure that shows the service's process has gone, and sets a manual-reset
 * event for waiting threads. Calls and queries are refused with that code until restored() clears
 * both.
 */
#include "Orbfetch/ServiceLink.h"

#include <winerror.h>

#include <algorithm>
#include <iterator>

namespace Vantrel
{
namespace Orbfetch
{

namespace
{

// What a call on a proxy returns once its server process has died or is ending.
const HRESULT goneCodes[] = {
    HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
    HRESULT_FROM_WIN32(RPC_S_CALL_FAILED),
    HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE),
    RPC_E_DISCONNECTED,
    RPC_E_SERVER_DIED,
    RPC_E_SERVER_DIED_DNE,
    CO_E_OBJNOTCONNECTED,
    CO_E_SERVER_STOPPING,
};

} // namespace

bool ServiceLink::isGone(HRESULT hr)
{
    return std::find(std::begin(goneCodes), std::end(goneCodes), hr) != std::end(goneCodes);
}

// The event is manual-reset and starts unset. A failed creation leaves it null, which each use
// checks.
ServiceLink::ServiceLink() : m_lostEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ServiceLink::~ServiceLink()
{
    if (m_lostEvent)
    {
        CloseHandle(m_lostEvent);
    }
}

HRESULT ServiceLink::note(HRESULT hr)
{
    HRESULT none = S_OK;
    // The exchange succeeds only from S_OK, so only the first gone failure is kept and sets the
    // event.
    if (isGone(hr) && m_cause.compare_exchange_strong(none, hr))
    {
        if (m_lostEvent)
        {
            SetEvent(m_lostEvent);
        }
    }
    return hr;
}

HRESULT ServiceLink::query(IUnknown* object, REFIID iid, void** out)
{
    *out = nullptr;
    const HRESULT gone = cause();
    if (FAILED(gone))
    {
        return gone;
    }
    return note(object->QueryInterface(iid, out));
}

void ServiceLink::restored()
{
    m_cause = S_OK;
    if (m_lostEvent)
    {
        ResetEvent(m_lostEvent);
    }
}

} // namespace Orbfetch
} // namespace Vantrel
