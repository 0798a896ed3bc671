/*
 * Implements the settings bag over one registry key held in an ATL CRegKey. The constructor
 * decides whether the key is created for writing or only opened for reading. Reads go through the
 * Registry helpers and fall back to the caller's default, while writes pass the result code to
 * checkRegistry, which throws. Doubles are kept as decimal text: renderDouble writes them and
 * parseDecimal reads them back.
 */
#include "Navtask/Diagnostics/RegistryPropertyBag.h"

#include "Navtask/Diagnostics/RegistryCheck.h"
#include "Navtask/Diagnostics/RegistryReader.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

namespace Vantrel
{
namespace Navtask
{

namespace
{
// Longest string value, without its terminating zero.
const std::size_t stringChars = 259;

bool isDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

std::size_t skipDigits(const std::wstring& text, std::size_t at)
{
    while (at < text.size() && isDigit(text[at]))
    {
        ++at;
    }
    return at;
}

// The decimal number at the start of text (after blanks): sign, digits, fraction, exponent.
// Hexadecimal, "nan" and "inf" are not decimal numbers, and neither is an overflow.
bool parseDecimal(const std::wstring& text, double& value)
{
    // Leading blanks are skipped; text that is empty or all blank is not a number.
    std::size_t at = text.find_first_not_of(L" \t\r\n\v\f");
    if (at == std::wstring::npos)
    {
        return false;
    }
    const std::size_t begin = at;
    if (text[at] == L'+' || text[at] == L'-')
    {
        ++at;
    }
    const std::size_t whole = at;
    at = skipDigits(text, at);
    bool digits = at > whole;
    if (at < text.size() && text[at] == L'.')
    {
        const std::size_t fraction = at + 1;
        at = skipDigits(text, fraction);
        digits = digits || at > fraction;
    }
    if (!digits)
    {
        return false;
    }
    if (at < text.size() && (text[at] == L'e' || text[at] == L'E'))
    {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == L'+' || text[exponent] == L'-'))
        {
            ++exponent;
        }
        const std::size_t end = skipDigits(text, exponent);
        // An exponent marker with no digits after it is left out, so "1e" and "2E+" read as 1 and
        // 2.
        if (end > exponent)
        {
            at = end;
        }
    }
    // Only the checked text is handed to wcstod, so trailing text is ignored: " -1.5e3kg" reads as
    // -1500.
    const std::wstring number = text.substr(begin, at - begin);
    value = std::wcstod(number.c_str(), nullptr);
    // An overflow such as "1e999" gives infinity from wcstod and is refused here.
    return std::isfinite(value);
}

// Full precision, so the text reads back as the same number.
std::wstring renderDouble(double value)
{
    wchar_t text[64];
    // Seventeen significant digits: 0.1 becomes "0.10000000000000001", which wcstod reads back as
    // the same double.
    std::swprintf(text, sizeof text / sizeof text[0], L"%.17g", value);
    return text;
}
} // namespace

RegistryPropertyBag::RegistryPropertyBag(HKEY parentKey, const std::wstring& keyName,
                                         REGSAM samDesired)
{
    // With write access the key is created if it is missing, or opened if it is present, and any
    // failure throws.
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
    std::wstring value;
    // A value longer than stringChars, or of a type other than a string, gives the default.
    return Registry::readString(key, propertyName.c_str(), stringChars, value) ? value
                                                                               : defaultValue;
}

bool RegistryPropertyBag::readBool(const std::wstring& propertyName, bool defaultValue)
{
    std::uint8_t value = 0;
    return Registry::readByte(key, propertyName.c_str(), value) ? value != 0 : defaultValue;
}

std::int32_t RegistryPropertyBag::readInt(const std::wstring& propertyName,
                                          std::int32_t defaultValue)
{
    // Read as unsigned and cast back, so the bits carry the sign: a default of -1 passes as
    // 0xFFFFFFFF, and a stored 0xFFFFFFFE gives -2.
    return static_cast<std::int32_t>(
        readUInt(propertyName, static_cast<std::uint32_t>(defaultValue)));
}

std::uint32_t RegistryPropertyBag::readUInt(const std::wstring& propertyName,
                                            std::uint32_t defaultValue)
{
    // The type is not checked; a shorter value replaces only the low bytes of the default.
    std::uint32_t value = defaultValue;
    Registry::readRawWord(key, propertyName.c_str(), value);
    return value;
}

double RegistryPropertyBag::readDouble(const std::wstring& propertyName, double defaultValue)
{
    double value = 0.0;
    // The default, rendered as text, is the string read's own default, so a missing value parses
    // back to it; a stored zero or unparseable text also gives the default.
    if (!parseDecimal(readString(propertyName, renderDouble(defaultValue)), value) || value == 0.0)
    {
        return defaultValue;
    }
    return value;
}

void RegistryPropertyBag::writeDouble(const std::wstring& propertyName, double value)
{
    // Written as string text, which readDouble parses back.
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
    // Stored as one binary byte, the only form readBool accepts.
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
    // The cast keeps the bits, so readInt gets the same negative number back.
    checkRegistry(key.SetDWORDValue(propertyName.c_str(), static_cast<DWORD>(value)),
                  "Expression 'key.SetDWORDValue(propertyName.c_str(), value)' failed in "
                  "'.\\RegistryPropertyBag', line: 150");
}

} // namespace Navtask
} // namespace Vantrel
