#include "Navtask/Diagnostics/RegistryPropertyBag.h"

#include "Navtask/Diagnostics/RegistryCheck.h"

#include <cstdio>
#include <cwchar>

namespace Vantrel
{
namespace Navtask
{

namespace
{
const DWORD stringBufferChars = 260;

// Full precision, so the text reads back as the same number.
std::wstring renderDouble(double value)
{
    wchar_t text[64];
    std::swprintf(text, sizeof text / sizeof text[0], L"%.17g", value);
    return text;
}
} // namespace

RegistryPropertyBag::RegistryPropertyBag(HKEY parentKey, const std::wstring& keyName,
                                         REGSAM samDesired)
{
    if (samDesired & KEY_SET_VALUE)
    {
        checkRegistry(
            key.Create(parentKey, keyName.c_str(), nullptr, REG_OPTION_NON_VOLATILE, samDesired),
            "Expression 'key.Create(parentKey, keyName.c_str(), ( 0 ), (0x00000000L), "
            "samDesired)' failed in '.\\RegistryPropertyBag', line: 22");
        return;
    }
    // A missing key is not an error: every read then gives its default.
    key.Open(parentKey, keyName.c_str(), KEY_READ);
}

std::wstring RegistryPropertyBag::readString(const std::wstring& propertyName,
                                             const std::wstring& defaultValue)
{
    if (key.m_hKey == nullptr)
        return defaultValue;
    wchar_t buffer[stringBufferChars];
    DWORD type = REG_NONE;
    DWORD bytes = sizeof buffer;
    if (key.QueryValue(propertyName.c_str(), &type, buffer, &bytes) != ERROR_SUCCESS)
        return defaultValue;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return defaultValue;
    if (bytes == 0)
        return std::wstring();
    if (bytes % sizeof(wchar_t) != 0)
        return defaultValue;
    const DWORD chars = bytes / sizeof(wchar_t);
    if (buffer[chars - 1] != L'\0')
        return defaultValue;
    return std::wstring(buffer, chars - 1);
}

bool RegistryPropertyBag::readBool(const std::wstring& propertyName, bool defaultValue)
{
    if (key.m_hKey == nullptr)
        return defaultValue;
    BYTE value = 0;
    DWORD type = REG_NONE;
    DWORD bytes = sizeof value;
    if (key.QueryValue(propertyName.c_str(), &type, &value, &bytes) != ERROR_SUCCESS)
        return defaultValue;
    if (type != REG_BINARY || bytes != sizeof value)
        return defaultValue;
    return value != 0;
}

std::uint32_t RegistryPropertyBag::readWord(const std::wstring& propertyName,
                                            std::uint32_t defaultValue)
{
    if (key.m_hKey == nullptr)
        return defaultValue;
    // The type is not checked; a shorter value replaces only the low bytes of the default.
    std::uint32_t value = defaultValue;
    DWORD type = REG_NONE;
    DWORD bytes = sizeof value;
    if (key.QueryValue(propertyName.c_str(), &type, &value, &bytes) != ERROR_SUCCESS)
        return defaultValue;
    return value;
}

std::int32_t RegistryPropertyBag::readInt(const std::wstring& propertyName,
                                          std::int32_t defaultValue)
{
    return static_cast<std::int32_t>(
        readWord(propertyName, static_cast<std::uint32_t>(defaultValue)));
}

std::uint32_t RegistryPropertyBag::readUInt(const std::wstring& propertyName,
                                            std::uint32_t defaultValue)
{
    return readWord(propertyName, defaultValue);
}

double RegistryPropertyBag::readDouble(const std::wstring& propertyName, double defaultValue)
{
    const std::wstring text = readString(propertyName, renderDouble(defaultValue));
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    const double value = std::wcstod(begin, &end);
    if (end == begin || value == 0.0)
        return defaultValue;
    return value;
}

void RegistryPropertyBag::writeDouble(const std::wstring& propertyName, double value)
{
    writeString(propertyName, renderDouble(value));
}

void RegistryPropertyBag::writeString(const std::wstring& propertyName, const std::wstring& value)
{
    checkRegistry(key.SetStringValue(propertyName.c_str(), value.c_str()),
                  "Expression 'key.SetStringValue(propertyName.c_str(), value.c_str())' failed in "
                  "'.\\RegistryPropertyBag', line: 129");
}

void RegistryPropertyBag::writeBool(const std::wstring& propertyName, bool value)
{
    const BYTE binaryValue = value ? 1 : 0;
    checkRegistry(key.SetBinaryValue(propertyName.c_str(), &binaryValue, 1),
                  "Expression 'key.SetBinaryValue(propertyName.c_str(), &binaryValue, 1)' failed "
                  "in '.\\RegistryPropertyBag', line: 136");
}

void RegistryPropertyBag::writeUInt(const std::wstring& propertyName, std::uint32_t value)
{
    checkRegistry(key.SetDWORDValue(propertyName.c_str(), value),
                  "Expression 'key.SetDWORDValue(propertyName.c_str(), value)' failed in "
                  "'.\\RegistryPropertyBag', line: 143");
}

void RegistryPropertyBag::writeInt(const std::wstring& propertyName, std::int32_t value)
{
    checkRegistry(key.SetDWORDValue(propertyName.c_str(), static_cast<DWORD>(value)),
                  "Expression 'key.SetDWORDValue(propertyName.c_str(), value)' failed in "
                  "'.\\RegistryPropertyBag', line: 150");
}

} // namespace Navtask
} // namespace Vantrel
