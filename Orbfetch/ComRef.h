#pragma once

// Holds one reference to a COM object and releases it on leaving scope.

namespace Vantrel
{
namespace Orbfetch
{

template <class T> class ComRef
{
public:
    ComRef() = default;
    explicit ComRef(T* held) : p(held) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    void reset()
    {
        if (p)
        {
            p->Release();
        }
        p = nullptr;
    }
    T** out()
    {
        reset();
        return &p;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* get() const { return p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    T* detach()
    {
        T* held = p;
        p = nullptr;
        return held;
    }

private:
    T* p = nullptr;
};

} // namespace Orbfetch
} // namespace Vantrel
