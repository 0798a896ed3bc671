#pragma once

// Carries a failure from the thread that met it (the reader thread) to the main thread: it is
// stored, the main thread is woken, and the next guarded chipset operation throws it, once.
// The lock is the chipset's recursive lock, also held by its pin operations.

#include "Navtask/Hal/HalException.h"
#include "standins/atl/CriticalSection.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

class HalExceptionRelay
{
public:
    typedef ATL::CComCritSecLock<ATL::CComAutoCriticalSection> Lock;

    HalExceptionRelay() = default;
    HalExceptionRelay(const HalExceptionRelay&) = delete;
    HalExceptionRelay& operator=(const HalExceptionRelay&) = delete;

    ATL::CComAutoCriticalSection& lock() { return lock_; }

    // Stores a copy (the newest failure wins) and sets dataReady so the main thread's wait
    // returns. Throws Win32Exception when the event cannot be set.
    void setHalException(const HalException& exception, HANDLE dataReady);

    // Throws what is pending, once; returns when nothing is.
    void rethrowPending();

private:
    ATL::CComAutoCriticalSection lock_;
    boost::shared_ptr<HalException> pending;
};

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
