#pragma once

// Transfers through this machine's background-transfer service from a loopback server. The
// settings are a scratch HKEY_LOCAL_MACHINE; the files land below the common application-data
// folder, in a folder of the test's own. Every job the test makes is cancelled at its end, within
// a time limit.

#include "Orbfetch/XferManager.h"

#include "LoopbackHttpServer.h"
#include "RecordingEventSink.h"
#include "support/wine/MachineKeyOverride.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
        const std::vector<GUID> made = madeJobs;
        if (!made.empty())
        {
            cancelMadeJobs(made);
        }
        CoUninitialize();
    }

    static void cancelMadeJobs(const std::vector<GUID>& made)
    {
        cleanUpWineService(
            [made](IBackgroundCopyManager* bits)
            {
                for (const GUID& id : made)
                {
                    IBackgroundCopyJob* job = nullptr;
                    if (SUCCEEDED(bits->GetJob(id, &job)))
                    {
                        job->Cancel();
                        job->Release();
                    }
                }
            });
    }

    // Runs a clean-up with Wine's transfer service on a thread of its own: a call into that
    // service has no time limit, and a hung or busy one would hold the rest of the program.
    // Past the limit the clean-up is left behind, and the output says so.
    static void cleanUpWineService(const boost::function<void(IBackgroundCopyManager*)>& cleanUp,
                                   DWORD limitMs = 30000)
    {
        struct Progress
        {
            std::mutex lock;
            std::condition_variable changed;
            bool done = false;
        };
        const auto progress = std::make_shared<Progress>();
        std::thread worker(
            [progress, cleanUp]
            {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                IBackgroundCopyManager* bits = nullptr;
                if (SUCCEEDED(Vantrel::Orbfetch::createBitsManager(&bits)))
                {
                    cleanUp(bits);
                    bits->Release();
                }
                CoUninitialize();
                const std::lock_guard<std::mutex> hold(progress->lock);
                progress->done = true;
                progress->changed.notify_all();
            });
        const auto doneWithin = [&progress](DWORD ms)
        {
            std::unique_lock<std::mutex> hold(progress->lock);
            return progress->changed.wait_for(hold, std::chrono::milliseconds(ms),
                                              [&progress] { return progress->done; });
        };
        if (doneWithin(limitMs))
        {
            worker.join();
            return;
        }
        std::cout << "clean-up: Wine's transfer service did not answer within " << limitMs / 1000
                  << " s: the clean-up is left behind" << std::endl;
        worker.detach();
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
