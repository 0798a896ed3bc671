/*
 * Reads the 16-byte key-and-vector value from the control task's key and hands its two halves to
 * the engine settings, then wipes the local copy.
 */
#include "Navtask/XeoKeySetting.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Diagnostics/RegistryReader.h"
#include "Navtask/SharedNames.h"
#include "standins/atl/RegKey.h"

namespace Vantrel
{
namespace Navtask
{

const wchar_t kXeoKeyValue[] = L"XeoKey";

XeoKeyRead readXeoKey(HKEY key, std::uint8_t (&keyAndVector)[kXeoKeyBytes])
{
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    // A failed size query counts as missing; only a value that exists but cannot be read as 16
    // binary bytes counts as unusable.
    if (key == nullptr ||
        Registry::query(key, kXeoKeyValue, &type, nullptr, &bytes) != ERROR_SUCCESS)
    {
        return XeoKeyRead::missing;
    }
    return Registry::readBinary(key, kXeoKeyValue, keyAndVector, kXeoKeyBytes)
               ? XeoKeyRead::found
               : XeoKeyRead::unusable;
}

void configureXeoKey(VnSettings& settings)
{
    ATL::CRegKey key;
    if (!Registry::openForReading(key, HKEY_LOCAL_MACHINE, Names::RegistryKey::navtask))
    {
        return;
    }
    std::uint8_t keyAndVector[kXeoKeyBytes] = {};
    const XeoKeyRead read = readXeoKey(key, keyAndVector);
    if (read == XeoKeyRead::found)
    {
        // The first half is the key and the second the vector: with 16 bytes, bytes 0-7 and 8-15.
        settings.SetXeoKey(keyAndVector, keyAndVector + kXeoKeyBytes / 2);
    }
    else if (read == XeoKeyRead::unusable)
    {
        logLine(navtaskLog(), LogLevel::warning,
                [](std::wostream& line)
                { line << kXeoKeyValue << L" is not a 16-byte REG_BINARY value: ignored"; });
    }
    // Zeroed whatever the read returned, so the key bytes do not stay on the stack.
    SecureZeroMemory(keyAndVector, sizeof(keyAndVector));
}

} // namespace Navtask
} // namespace Vantrel
