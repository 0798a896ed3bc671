#pragma once

// A kernel handle that closes itself. Null and INVALID_HANDLE_VALUE both mean none.

#include <windows.h>

namespace Vantrel
{
namespace Navwarden
{

class OwnedHandle
{
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle(handle) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    void reset(HANDLE replacement = nullptr)
    {
        if (isSet())
        {
            CloseHandle(handle);
        }
        handle = replacement;
    }

    bool isSet() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }

private:
    HANDLE handle = nullptr;
};

} // namespace Navwarden
} // namespace Vantrel
