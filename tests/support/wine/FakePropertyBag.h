/*
 * Backs IPropertyBag with four public containers that a test fills directly. Each read checks
 * failOn first, then the matching map, and returns the caller's fallback for an absent name. Every
 * write throws logic_error.
 */
#pragma once

// Settings in memory for code that reads an IPropertyBag. A name listed in failOn throws on
// any read, to exercise the callers' failure paths.

#include "Navtask/Diagnostics/IPropertyBag.h"

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace VnTest
{

class FakePropertyBag : public Vantrel::Navtask::IPropertyBag
{
public:
    std::map<std::wstring, std::wstring> strings;
    std::map<std::wstring, std::uint32_t> numbers;
    std::map<std::wstring, bool> bools;
    std::set<std::wstring> failOn;

    std::wstring readString(const std::wstring& name, const std::wstring& fallback) override
    {
        return find(strings, name, fallback);
    }
    bool readBool(const std::wstring& name, bool fallback) override
    {
        return find(bools, name, fallback);
    }
    // readInt and readUInt share numbers, so one entry answers both. The fallback goes through u32
    // and back, so −1 comes back as −1 when the name is absent.
    std::int32_t readInt(const std::wstring& name, std::int32_t fallback) override
    {
        return static_cast<std::int32_t>(find(numbers, name, static_cast<std::uint32_t>(fallback)));
    }
    std::uint32_t readUInt(const std::wstring& name, std::uint32_t fallback) override
    {
        return find(numbers, name, fallback);
    }
    // Has no map, so apart from a name in failOn it always returns the fallback.
    double readDouble(const std::wstring& name, double fallback) override
    {
        fail(name);
        return fallback;
    }
    void writeDouble(const std::wstring&, double) override { unsupported(); }
    void writeInt(const std::wstring&, std::int32_t) override { unsupported(); }
    void writeUInt(const std::wstring&, std::uint32_t) override { unsupported(); }
    void writeBool(const std::wstring&, bool) override { unsupported(); }
    void writeString(const std::wstring&, const std::wstring&) override { unsupported(); }

private:
    // Throws runtime_error, which failureOf catches and returns as "read failed".
    void fail(const std::wstring& name) const
    {
        if (failOn.count(name))
        {
            throw std::runtime_error("read failed");
        }
    }
    template <typename T>
    T find(const std::map<std::wstring, T>& values, const std::wstring& name, T fallback) const
    {
        // Checked before the lookup, so a name in failOn throws even when a value is stored for
        // it.
        fail(name);
        auto found = values.find(name);
        return found == values.end() ? fallback : found->second;
    }
    [[noreturn]] static void unsupported() { throw std::logic_error("settings are read only"); }
};

} // namespace VnTest
