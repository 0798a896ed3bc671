#pragma once

// A property bag over one registry key. Reads never fail: anything wrong gives the default.
// Writes throw; the system opens every bag for reading only.

#include "Navtask/Diagnostics/IPropertyBag.h"
#include "standins/atl/RegKey.h"

#include <windows.h>

namespace Vantrel
{
namespace Navtask
{

class RegistryPropertyBag : public IPropertyBag
{
public:
    RegistryPropertyBag(HKEY parentKey, const std::wstring& keyName, REGSAM samDesired);
    RegistryPropertyBag(const RegistryPropertyBag&) = delete;
    RegistryPropertyBag& operator=(const RegistryPropertyBag&) = delete;

    std::wstring readString(const std::wstring& propertyName,
                            const std::wstring& defaultValue) override;
    bool readBool(const std::wstring& propertyName, bool defaultValue) override;
    std::int32_t readInt(const std::wstring& propertyName, std::int32_t defaultValue) override;
    std::uint32_t readUInt(const std::wstring& propertyName, std::uint32_t defaultValue) override;
    double readDouble(const std::wstring& propertyName, double defaultValue) override;
    void writeDouble(const std::wstring& propertyName, double value) override;
    void writeInt(const std::wstring& propertyName, std::int32_t value) override;
    void writeUInt(const std::wstring& propertyName, std::uint32_t value) override;
    void writeBool(const std::wstring& propertyName, bool value) override;
    void writeString(const std::wstring& propertyName, const std::wstring& value) override;

private:
    ATL::CRegKey key;
};

} // namespace Navtask
} // namespace Vantrel
