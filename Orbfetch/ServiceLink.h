#pragma once

// Whether the background-transfer service is still there. Its process goes away now and then (a
// restart by an update, an administrator, or the service manager after a crash; under Wine, a
// crash of its own): every object it gave then fails each call, at once, for good. The first
// such failure marks the service lost; from then on no call reaches those objects (a loop of
// them would spin), until the program has a new manager and says so.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

struct IBackgroundCopyFile;

namespace Vantrel
{
namespace Orbfetch
{

// Interfaces whose calls the link makes one at a time, whichever thread asks. Under Wine each
// call made while another on the same interface is under way opens a new connection to the
// service, which starts a thread for it; while an answer arrives at full speed on a busy machine
// that thread starts only once the answer has ended. The size watch's looks are file calls.
template <class Interface> struct OneCallAtATime : std::false_type
{
};
template <> struct OneCallAtATime<IBackgroundCopyFile> : std::true_type
{
};

class ServiceLink
{
public:
    // The failures of a call whose server process has gone: the RPC "server unavailable" and
    // "call failed" family, a disconnected or dead server, an object no longer connected.
    static bool isGone(HRESULT hr);

    ServiceLink();
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Calls the method on the service's object unless the service is lost; the loss's own code
    // when it is, without a call. A failure of the gone family marks it lost.
    template <class Object, class Interface, class... Params, class... Args>
    HRESULT call(Object* object, HRESULT (STDMETHODCALLTYPE Interface::*method)(Params...),
                 Args&&... args)
    {
        const HRESULT gone = cause();
        if (FAILED(gone))
        {
            return gone;
        }
        std::unique_lock<std::mutex> alone(m_oneCall, std::defer_lock);
        if (OneCallAtATime<Interface>::value)
        {
            alone.lock();
        }
        return note((object->*method)(std::forward<Args>(args)...));
    }

    // QueryInterface the same way (its overloads defeat call()); the pointer is null after a
    // failure.
    HRESULT query(IUnknown* object, REFIID iid, void** out);
    // The call's result, after marking the service lost when it failed as a gone one.
    HRESULT note(HRESULT hr);
    bool lost() const { return FAILED(m_cause.load()); }
    // The failure that marked the loss; S_OK while there is none.
    HRESULT cause() const { return m_cause.load(); }
    // Set while the service is lost, so that a waiting thread wakes to it.
    HANDLE lostEvent() const { return m_lostEvent; }
    // A new manager: calls reach the service again.
    void restored();

private:
    std::atomic<HRESULT> m_cause{S_OK};
    std::mutex m_oneCall;
    HANDLE m_lostEvent;
};

} // namespace Orbfetch
} // namespace Vantrel
