/*
 * Stores a failure under the lock, and sets the data-ready event so the main thread wakes up.
 * rethrowPending later takes that failure away and throws it.
 */
#include "Navtask/Hal/HalExceptionRelay.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Hal/Win32Exception.h"

namespace Vantrel
{
namespace Navtask
{
namespace Hal
{

void HalExceptionRelay::setHalException(const HalException& exception, HANDLE dataReady)
{
    // The log, the store and the SetEvent all happen under the lock.
    Lock held(lock_);
    logLine(navtaskLog(), LogLevel::failure,
            [&](std::wostream& line)
            { line << L"IChipset::setHalException, " << exception.what(); });
    // Any failure still pending is dropped for this newer one.
    pending.reset(new HalException(exception));
    if (!SetEvent(dataReady))
    {
        // The failure is already stored, so the next rethrowPending still throws it.
        throw Win32Exception();
    }
}

void HalExceptionRelay::rethrowPending()
{
    boost::shared_ptr<HalException> taken;
    {
        Lock held(lock_);
        // Taking and clearing happen in one locked step, so each stored failure is thrown at most
        // once, and it is thrown outside the lock.
        taken.swap(pending);
    }
    if (taken)
    {
        // Throws a copy by value, because taken frees its own copy during unwinding.
        throw HalException(*taken);
    }
}

} // namespace Hal
} // namespace Navtask
} // namespace Vantrel
