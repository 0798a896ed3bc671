#pragma once

// Transfers through this machine's background-transfer service from a loopback server. The
// settings are a scratch HKEY_LOCAL_MACHINE; the files land below the common application-data
// folder, in a folder of the test's own. Every job the test makes is cancelled at its end.

#include "Orbfetch/XferManager.h"

#include "LoopbackHttpServer.h"
#include "RecordingEventSink.h"
#include "support/wine/MachineKeyOverride.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace VnTest
{

class TransferFixture : public ::testing::Test
{
public:
    static constexpr const wchar_t* xeoKey = L"SOFTWARE\\Vantrel\\Xeo Manager";
    static constexpr const wchar_t* filesKey = L"SOFTWARE\\Vantrel\\Xeo Manager\\Files";

protected:
    TransferFixture() : machine(L"OrbfetchTransfer")
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // The file check's cryptographic provider is found through HKEY_LOCAL_MACHINE.
        HKEY copy = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, cryptoKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &copy, nullptr) == ERROR_SUCCESS)
        {
            RegCopyTreeW(realCrypto.key, nullptr, copy);
            RegCloseKey(copy);
        }
    }
    ~TransferFixture() override
    {
        IBackgroundCopyManager* bits = nullptr;
        if (SUCCEEDED(Vantrel::Orbfetch::createBitsManager(&bits)))
        {
            for (const GUID& id : madeJobs)
            {
                IBackgroundCopyJob* job = nullptr;
                if (SUCCEEDED(bits->GetJob(id, &job)))
                {
                    job->Cancel();
                    job->Release();
                }
            }
            bits->Release();
        }
        CoUninitialize();
    }

    // One entry: index 1, the remote path below the server, the local name.
    void entry(const std::wstring& remote, const std::wstring& local)
    {
        machine.setString(filesKey, L"RemotePath_1", remote);
        machine.setString(filesKey, L"LocalPath_1", local);
    }

    static std::string testFile(const char* name)
    {
        std::ifstream in(std::string(VN_ORBFETCH_TEST_FILES) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::string readAll(const std::wstring& path)
    {
        std::ifstream in(path.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void writeAll(const std::wstring& path, const std::string& data)
    {
        std::ofstream(path.c_str(), std::ios::binary | std::ios::trunc) << data;
    }

    // Waits up to the limit for the condition, calling poll between looks.
    static bool waitFor(const boost::function<bool()>& done,
                        const boost::function<void()>& poll = {}, DWORD limitMs = 30000)
    {
        for (DWORD waited = 0; waited < limitMs; waited += 100)
        {
            if (done())
            {
                return true;
            }
            if (poll)
            {
                poll();
            }
            Sleep(100);
        }
        return done();
    }

    bool eventWith(const std::wstring& text)
    {
        for (const RecordedEvent& e : events.taken())
        {
            for (const std::wstring& t : e.texts)
            {
                if (t.find(text) != std::wstring::npos)
                {
                    return true;
                }
            }
        }
        return false;
    }

    static constexpr const wchar_t* cryptoKey = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults";
    // The machine's own provider settings, opened before the override.
    struct RealKey
    {
        RealKey() { RegOpenKeyExW(HKEY_LOCAL_MACHINE, cryptoKey, 0, KEY_READ, &key); }
        ~RealKey() { RegCloseKey(key); }
        HKEY key = nullptr;
    } realCrypto;
    MachineKeyOverride machine;
    RecordingEventSink events;
    LoopbackHttpServer server;
    std::vector<GUID> madeJobs;
};

} // namespace VnTest
