#pragma once

// A registry key that owns its handle: the few operations the host's settings code uses.

#include <windows.h>

namespace ATL
{

class CRegKey
{
public:
    CRegKey() = default;
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    LONG Create(HKEY parent, LPCWSTR name, LPWSTR keyClass, DWORD options, REGSAM sam)
    {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExW(parent, name, 0, keyClass, options, sam, nullptr, &key, nullptr);
        if (rc == ERROR_SUCCESS)
        {
            Attach(key);
        }
        return rc;
    }

    LONG Open(HKEY parent, LPCWSTR name, REGSAM sam)
    {
        HKEY key = nullptr;
        LONG rc = RegOpenKeyExW(parent, name, 0, sam, &key);
        if (rc == ERROR_SUCCESS)
        {
            Attach(key);
        }
        return rc;
    }

    void Close()
    {
        if (m_hKey != nullptr)
        {
            RegCloseKey(m_hKey);
        }
        m_hKey = nullptr;
    }

    // Raw query: type and byte count come back as the registry reports them.
    LONG QueryValue(LPCWSTR name, DWORD* type, void* data, DWORD* bytes) const
    {
        return RegQueryValueExW(m_hKey, name, nullptr, type, static_cast<BYTE*>(data), bytes);
    }

    // type: REG_SZ, or REG_EXPAND_SZ for a text whose variables the reader expands.
    LONG SetStringValue(LPCWSTR name, LPCWSTR value, DWORD type = REG_SZ)
    {
        const DWORD bytes = static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(WCHAR));
        return RegSetValueExW(m_hKey, name, 0, type, reinterpret_cast<const BYTE*>(value), bytes);
    }

    LONG SetBinaryValue(LPCWSTR name, const void* data, ULONG bytes)
    {
        return RegSetValueExW(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), bytes);
    }

    LONG SetDWORDValue(LPCWSTR name, DWORD value)
    {
        return RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value);
    }

    operator HKEY() const { return m_hKey; }

    HKEY m_hKey = nullptr;

private:
    void Attach(HKEY key)
    {
        Close();
        m_hKey = key;
    }
};

} // namespace ATL
