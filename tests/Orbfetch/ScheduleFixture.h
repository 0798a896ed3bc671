#pragma once

// A downloader's file end on its own: HKEY_LOCAL_MACHINE is a scratch key, reports are
// recorded, and the local clock stands where the test puts it.

#include "Orbfetch/OleDate.h"
#include "Orbfetch/XferManager.h"

#include "RecordingEventSink.h"
#include "support/wine/MachineKeyOverride.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VnTest
{

class ScheduleFixture : public ::testing::Test
{
public:
    static constexpr const wchar_t* xeoKey = L"SOFTWARE\\Vantrel\\Xeo Manager";
    static constexpr const wchar_t* filesKey = L"SOFTWARE\\Vantrel\\Xeo Manager\\Files";

protected:
    ScheduleFixture() : machine(L"OrbfetchSchedule")
    {
        now.wYear = 2026;
        now.wMonth = 3;
        now.wDay = 4;
        now.wHour = 9;
        now.wMinute = 5;
        now.wSecond = 7;
    }

    Vantrel::Orbfetch::LocalClock clock()
    {
        return [this] { return now; };
    }

    // The OLE date the given seconds before the clock's time.
    double dateBefore(std::int64_t seconds) const
    {
        using namespace Vantrel::Orbfetch;
        return oleDateFromSeconds(secondsSinceOleEpoch(now) - seconds);
    }

    void advanceClock(std::int64_t seconds)
    {
        FILETIME ft{};
        SystemTimeToFileTime(&now, &ft);
        ULARGE_INTEGER t{};
        t.LowPart = ft.dwLowDateTime;
        t.HighPart = ft.dwHighDateTime;
        t.QuadPart += static_cast<ULONGLONG>(seconds) * 10000000ULL;
        ft.dwLowDateTime = t.LowPart;
        ft.dwHighDateTime = t.HighPart;
        FileTimeToSystemTime(&ft, &now);
    }

    void setDate(const wchar_t* keyPath, const std::wstring& name, double date)
    {
        machine.set(keyPath, name, REG_BINARY, &date, sizeof date);
    }
    void setCycle(const std::wstring& name, std::int64_t cycle)
    {
        machine.set(filesKey, name, REG_BINARY, &cycle, sizeof cycle);
    }

    // The raw bytes of a value, and its type; empty when it is missing.
    std::vector<BYTE> readValue(const wchar_t* keyPath, const std::wstring& name, DWORD& type)
    {
        std::vector<BYTE> data(64);
        HKEY key = nullptr;
        DWORD bytes = static_cast<DWORD>(data.size());
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        {
            return {};
        }
        const LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &bytes);
        RegCloseKey(key);
        if (rc != ERROR_SUCCESS)
        {
            return {};
        }
        data.resize(bytes);
        return data;
    }

    MachineKeyOverride machine;
    RecordingEventSink events;
    SYSTEMTIME now{};
};

} // namespace VnTest
