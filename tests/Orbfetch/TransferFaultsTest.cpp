// Transfers that fail, from a loopback server that misbehaves, through the stand-in transfer
// service (which, unlike this Wine's, keeps a failing job in the transient-error state and ends
// it in error only after its no-progress time-out, and knows a job's size as it goes) and, where
// both differ, through this Wine's own (one job at a time, no time-out, no error texts).

// The socket header goes before windows.h, which the others bring in.
#include <winsock2.h>

#include "Orbfetch/XferManager.h"

#include "TransferFixture.h"
#include "WineServiceHost.h"
#include "standins/bits/BitsStandin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Vantrel::Orbfetch;

namespace
{

using VnTest::LoopbackHttpServer;
using VnTest::TransferFixture;

// Short enough for a test: the program's bounds and the service's own times.
TransferLimits testLimits()
{
    TransferLimits limits;
    limits.noProgressTimeoutSeconds = 3;
    limits.watchSeconds = 1;
    limits.firstRetrySeconds = 1;
    return limits;
}

constexpr DWORD failLimitMs = 20000;

// A port on this machine where nothing listens.
unsigned short closedPort()
{
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closesocket(s);
    WSACleanup();
    return ntohs(address.sin_port);
}

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A transfer service the manager is given.
struct Service
{
    const char* name;
    BitsManagerFactory factory;
    // The stand-in as Windows 8 and later, with a maximum download size.
    bool maxDownloadSize = false;
    // The stand-in's time to make a job.
    DWORD createJobMs = 0;
};

const Service standin{"Standin", VnStandin::createBitsStandin};
const Service standinWindows8{"StandinWindows8", VnStandin::createBitsStandin, true};
const Service standinSlowJobs{"StandinSlowJobs", VnStandin::createBitsStandin, false, 300};
const Service wine{"Wine", createBitsManager};

std::string serviceName(const Service& service)
{
    return service.name;
}

void PrintTo(const Service& service, std::ostream* out)
{
    *out << service.name;
}

class TransferFaults : public TransferFixture
{
protected:
    TransferFaults()
    {
        standinOptions.receiveTimeoutMs = 1000;
        standinOptions.connectTimeoutMs = 2000;
        VnStandin::setBitsStandinOptions(standinOptions);
    }
    ~TransferFaults() override
    {
        VnStandin::cancelAllBitsStandinJobs();
        if (usedWine)
        {
            cancelWineJobs();
        }
    }
    // Before the clean-up, which would start Wine's service again: a crash of it during the
    // case is told (wine-cancel-cases runs such a failed case once more). A failed case gives a
    // crash just before its failure the time to end the service's process.
    void TearDown() override
    {
        const std::string ended = wineService ? wineService->ended(HasFailure() ? 10000 : 0) : "";
        if (!ended.empty())
        {
            std::cout << ended << std::endl;
        }
    }

    // Every job this program left with Wine's service, which runs one at a time.
    static void cancelWineJobs(DWORD limitMs = 30000)
    {
        cleanUpWineService(
            [](IBackgroundCopyManager* bits)
            {
                IEnumBackgroundCopyJobs* jobs = nullptr;
                ULONG count = 0;
                if (FAILED(bits->EnumJobs(0, &jobs)))
                {
                    return;
                }
                if (SUCCEEDED(jobs->GetCount(&count)))
                {
                    for (ULONG i = 0; i < count; ++i)
                    {
                        IBackgroundCopyJob* job = nullptr;
                        wchar_t* name = nullptr;
                        if (jobs->Next(1, &job, nullptr) == S_OK &&
                            SUCCEEDED(job->GetDisplayName(&name)))
                        {
                            if (lstrcmpiW(name, L"Xeo Files") == 0)
                            {
                                job->Cancel();
                            }
                            CoTaskMemFree(name);
                        }
                        if (job)
                        {
                            job->Release();
                        }
                    }
                }
                jobs->Release();
            },
            limitMs);
    }

    // The manager on the service with the test's entry, whose target holds "kept", first of
    // its entries; the others fetch small files into the same folder.
    std::unique_ptr<CXferManager> start(const std::wstring& local, const Service& service = standin,
                                        const TransferLimits& limits = testLimits(), int others = 0)
    {
        machine.setString(xeoKey, L"Server", server.base());
        // The entries go in descending order of their index.
        const std::wstring index = std::to_wstring(others + 1);
        machine.setString(filesKey, L"RemotePath_" + index, L"xeo.dat");
        machine.setString(filesKey, L"LocalPath_" + index, local);
        const std::wstring place = local.substr(0, local.find_last_of(L'\\') + 1);
        for (int other = 1; other <= others; ++other)
        {
            const std::wstring name = L"small" + std::to_wstring(other) + L".dat";
            server.put("/" + narrow(name), "small");
            machine.setString(filesKey, L"RemotePath_" + std::to_wstring(other), name);
            machine.setString(filesKey, L"LocalPath_" + std::to_wstring(other), place + name);
        }
        standinOptions.maxDownloadSize = service.maxDownloadSize;
        standinOptions.createJobMs = service.createJobMs;
        VnStandin::setBitsStandinOptions(standinOptions);
        const BitsManagerFactory made = service.factory;
        const BitsManagerFactory factory = [this, made](IBackgroundCopyManager** bits)
        { return managerMade = made(bits); };
        auto manager = std::make_unique<CXferManager>(events, systemLocalTime, factory, limits);
        EXPECT_TRUE(manager->LoadEntries());
        EXPECT_TRUE(manager->GetBitsManager())
            << "the transfer service's manager: error 0x" << std::hex << managerMade;
        if (service.factory == createBitsManager)
        {
            usedWine = true;
            wineService = std::make_unique<VnTest::WineServiceHost>();
        }
        item = manager->list().entries().front();
        target = manager->ResolveLocalPath(item->localName());
        for (const std::wstring& name : leftovers())
        { // of an earlier run
            DeleteFileW((folder() + name).c_str());
        }
        writeAll(target, "kept");
        return manager;
    }
    bool finished() { return item->dueIn() != CXferEntry::inTransfer; }
    // The files beside the target other than the target itself (a staging or service file).
    std::wstring folder() const { return target.substr(0, target.find_last_of(L'\\') + 1); }
    std::vector<std::wstring> leftovers() const
    {
        const std::wstring folder = this->folder();
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
        {
            return names;
        }
        do
        {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L".." && folder + name != target)
            {
                names.push_back(name);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }
    bool eventOf(DWORD id, const std::wstring& text)
    {
        for (const VnTest::RecordedEvent& e : seen)
        {
            for (const std::wstring& t : e.texts)
            {
                if (e.id == id && t.find(text) != std::wstring::npos)
                {
                    return true;
                }
            }
        }
        return false;
    }
    void collectEvents()
    {
        for (VnTest::RecordedEvent& e : events.taken())
        {
            seen.push_back(std::move(e));
        }
    }

    VnStandin::BitsStandinOptions standinOptions;
    std::unique_ptr<VnTest::WineServiceHost> wineService;
    // Whether the case reached Wine's service, whose jobs the case's end then cancels.
    bool usedWine = false;
    // The service's own answer when the manager last asked it for its manager.
    HRESULT managerMade = S_OK;
    boost::shared_ptr<CXferEntry> item;
    std::wstring target;
    std::vector<VnTest::RecordedEvent> seen;
};

struct FaultCase
{
    const char* name;
    // Sets the server up to fail "/xeo.dat".
    void (*serve)(LoopbackHttpServer& server);
    DWORD event;
    const wchar_t* text; // in the event besides the file, nullptr: anything
};

const FaultCase faultCases[] = {
    {"RedirectLoop",
     [](LoopbackHttpServer& s) { s.redirect("/xeo.dat", narrow(s.base()) + "/xeo.dat"); },
     eventJobFailed, nullptr},
    {"RedirectToAClosedPort",
     [](LoopbackHttpServer& s)
     { s.redirect("/xeo.dat", "http://127.0.0.1:" + std::to_string(closedPort()) + "/xeo.dat"); },
     eventJobFailed, nullptr},
    {"GarbageAnswer",
     [](LoopbackHttpServer& s) {
         s.answer("/xeo.dat", {"", std::string("\x16\x03\x01\x00garbage\r\n\r\n", 15), 0, false});
     },
     eventJobFailed, nullptr},
    {"HungServer",
     [](LoopbackHttpServer& s) {
         s.answer("/xeo.dat", {"", "", 0, true});
     },
     eventJobFailed, nullptr},
    {"ErrorBody",
     [](LoopbackHttpServer& s)
     {
         s.answer("/xeo.dat", {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 17\r\n"
                               "Connection: close\r\n\r\n",
                               "<html>busy</html>", 0, false});
     },
     eventJobFailed, L"503"},
    {"AnnouncedTooLarge",
     [](LoopbackHttpServer& s)
     {
         s.answer("/xeo.dat",
                  {"HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n", "", 5 << 20, true});
     },
     eventJobFailed, L"passes 4194304 bytes"},
    {"UnannouncedTooLarge",
     [](LoopbackHttpServer& s) {
         s.answer("/xeo.dat", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "", 5 << 20, true});
     },
     eventJobFailed, L"passes 4194304 bytes"},
    {"ArrivedWholeTooLarge",
     [](LoopbackHttpServer& s) { s.put("/xeo.dat", std::string((4 << 20) + 1, 'x')); },
     eventJobFailed, L"passes 4194304 bytes"},
};

void PrintTo(const FaultCase& fault, std::ostream* out)
{
    *out << fault.name;
}

class FailedTransfer : public TransferFaults,
                       public testing::WithParamInterface<std::tuple<Service, FaultCase>>
{
protected:
    const Service& service() const { return std::get<0>(GetParam()); }
    const FaultCase& fault() const { return std::get<1>(GetParam()); }
};

TEST_P(FailedTransfer, IsLoggedWithItsCauseCancelledWithNothingLeftAndAskedAgainAfterItsPause)
{
    fault().serve(server);
    const std::string folder = std::string("of75_") + service().name + "_" + fault().name;
    auto manager = start(std::wstring(folder.begin(), folder.end()) + L"\\xeo.dat", service());
    ASSERT_TRUE(manager->StartDueTransfers());
    ASSERT_TRUE(waitFor([&] { return finished(); }, [&] { manager->PollJobs(); }, failLimitMs))
        << "the failed transfer was never ended";
    EXPECT_EQ(item->dueIn(), 0);
    collectEvents();
    ASSERT_TRUE(eventOf(fault().event, target));
    // Job, file and a cause: the service's text, or the code and the address it fetched.
    for (const VnTest::RecordedEvent& e : seen)
    {
        if (e.id == fault().event)
        {
            ASSERT_EQ(e.texts.size(), 3u);
            EXPECT_NE(e.texts[2], L"") << "no cause for " << narrow(e.texts[1]);
        }
    }
    if (fault().text != nullptr)
    {
        EXPECT_TRUE(eventOf(fault().event, fault().text));
    }
    EXPECT_EQ(readAll(target), "kept");
    EXPECT_TRUE(waitFor([&] { return leftovers().empty(); }, {}, 5000))
        << "left beside the target: " << testing::PrintToString(leftovers());

    const int asked = server.requestsFor("/xeo.dat");
    Sleep(static_cast<DWORD>(testLimits().firstRetrySeconds) * 1000 + 200);
    ASSERT_TRUE(manager->StartDueTransfers());
    EXPECT_TRUE(waitFor([&] { return server.requestsFor("/xeo.dat") > asked; }, {}, 5000))
        << "not asked again";
}

INSTANTIATE_TEST_SUITE_P(
    Orbfetch, FailedTransfer,
    testing::Combine(testing::Values(standin, wine), testing::ValuesIn(faultCases)),
    [](const testing::TestParamInfo<FailedTransfer::ParamType>& info)
    { return serviceName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// The most bytes the service has written for a download while it lives: the largest file that
// appears in the folders (its temporary file, beside the target for the stand-in and in the
// temporary folder for Wine's; the staging file), looked at every few milliseconds, and when
// each new most was seen.
class WrittenBytes
{
public:
    explicit WrittenBytes(std::vector<std::wstring> folders) : watched(std::move(folders))
    {
        for (const std::wstring& folder : watched)
        {
            forEachFile(folder,
                        [this](const std::wstring& name, UINT64) { earlier.push_back(name); });
        }
        sampler = std::thread(
            [this]
            {
                while (!stopping)
                {
                    sample();
                    Sleep(2);
                }
            });
    }
    ~WrittenBytes()
    {
        stopping = true;
        sampler.join();
    }
    UINT64 most() const { return largest; }
    // The most seen by the time (GetTickCount64).
    UINT64 mostBy(ULONGLONG tick)
    {
        std::lock_guard<std::mutex> hold(lock);
        UINT64 most = 0;
        for (const auto& seen : history)
        {
            if (seen.first <= tick)
            {
                most = seen.second;
            }
        }
        return most;
    }

    static std::wstring tempFolder()
    {
        wchar_t path[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, path);
        return path;
    }

private:
    template <class Visit> static void forEachFile(const std::wstring& folder, Visit visit)
    {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
        {
            return;
        }
        do
        {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            {
                visit(folder + found.cFileName,
                      (UINT64(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    void sample()
    {
        for (const std::wstring& folder : watched)
        {
            forEachFile(folder,
                        [this](const std::wstring& name, UINT64 size)
                        {
                            if (std::find(earlier.begin(), earlier.end(), name) == earlier.end() &&
                                size > largest)
                            {
                                largest = size;
                                std::lock_guard<std::mutex> hold(lock);
                                history.emplace_back(GetTickCount64(), size);
                            }
                        });
        }
    }

    const std::vector<std::wstring> watched;
    std::vector<std::wstring> earlier;
    std::atomic<UINT64> largest{0};
    std::mutex lock;
    std::vector<std::pair<ULONGLONG, UINT64>> history;
    std::atomic<bool> stopping{false};
    std::thread sampler;
};

struct OversizeCase
{
    const char* name;
    // The answer's head: with or without its length.
    const char* head;
    std::size_t bytes;
    std::size_t bytesPerSecond; // 0: as fast as the service takes them
};

const char* const announcedHead = "HTTP/1.1 200 OK\r\nContent-Length: 314572800\r\n\r\n";
const char* const unannouncedHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
constexpr std::size_t twentyMBps = 20'000'000;

const OversizeCase oversizeCases[] = {
    {"Announced300MB", announcedHead, 314572800, 0},
    {"Announced300MBAt20MBps", announcedHead, 314572800, twentyMBps},
    {"Unannounced40MB", unannouncedHead, 40'000'000, 0},
    {"Unannounced40MBAt20MBps", unannouncedHead, 40'000'000, twentyMBps},
};

// The oversize answer on a service, its entry first of a number of entries that come due
// together: the others' jobs are made while it arrives.
struct OversizeRun
{
    Service service;
    OversizeCase answer;
    int entries;
};

void PrintTo(const OversizeRun& run, std::ostream* out)
{
    *out << run.service.name << " " << run.answer.name << " of " << run.entries;
}

std::vector<OversizeRun> oversizeRuns()
{
    std::vector<OversizeRun> runs;
    for (const Service& service : {standin, standinWindows8, wine})
    {
        for (const OversizeCase& answer : oversizeCases)
        {
            runs.push_back({service, answer, 1});
        }
    }
    // Wine's service spends about 0.1 s of calls on each job made; the stand-in is made slower
    // still (0.3 s), as its answers arrive slower: the bound holds however long the others take.
    for (const Service& service : {standinSlowJobs, wine})
    {
        for (const OversizeCase& answer : oversizeCases)
        {
            if (answer.bytesPerSecond == 0)
            {
                runs.push_back({service, answer, 12});
            }
        }
    }
    return runs;
}

class OversizeAnswer : public TransferFaults, public testing::WithParamInterface<OversizeRun>
{
};

// The transfer thread with the program's own limits bounds what the service writes: a service
// with a maximum download size refuses the answer itself, another is watched. The program is
// judged by what was written when it reported the failure: a service may write on after the
// cancel (Wine's now and then does), which is printed.
TEST_P(OversizeAnswer, IsEndedWithinAFewMBOfTheBoundWhileItArrives)
{
    const Service& service = GetParam().service;
    const OversizeCase& answer = GetParam().answer;
    server.answer("/xeo.dat", {answer.head, "", answer.bytes, false, answer.bytesPerSecond});
    const std::string folder = std::string("of102_") + service.name + "_" + answer.name + "_" +
                               std::to_string(GetParam().entries);
    const TransferLimits limits;
    auto manager = start(std::wstring(folder.begin(), folder.end()) + L"\\xeo.dat", service, limits,
                         GetParam().entries - 1);
    WrittenBytes written({this->folder(), WrittenBytes::tempFolder()});
    ASSERT_TRUE(manager->StartTransfers());
    EXPECT_TRUE(waitFor(
        [&]
        {
            collectEvents();
            return eventOf(eventJobFailed, target);
        },
        {}, failLimitMs));
    ULONGLONG reported = GetTickCount64();
    for (const VnTest::RecordedEvent& e : seen)
    {
        if (e.id == eventJobFailed && e.texts.size() == 3 && e.texts[1] == target)
        {
            reported = std::min(reported, e.tick);
        }
    }
    const UINT64 atFailure = written.mostBy(reported);
    manager->Stop();
    std::cout << "most bytes written: " << written.most() << ", " << atFailure
              << " when the failure was reported, " << written.most() - atFailure
              << " after the cancel" << std::endl;
    RecordProperty("mostBytesWritten", std::to_string(written.most()));
    RecordProperty("bytesWrittenAtFailure", std::to_string(atFailure));
    if (service.maxDownloadSize)
    {
        EXPECT_LE(written.most(), limits.maxBytes);
        EXPECT_TRUE(eventOf(eventJobFailed, L"maximum download size"));
    }
    else
    {
        // A few MB past the bound at most: what arrives between two looks at the size, more when
        // the loopback answer comes as fast as a busy machine takes it.
        const UINT64 slack = answer.bytesPerSecond ? (4 << 20) : (8 << 20);
        EXPECT_LE(atFailure, limits.maxBytes + slack);
        EXPECT_TRUE(eventOf(eventJobFailed, L"passes 4194304 bytes"));
    }
    EXPECT_EQ(readAll(target), "kept");
}

INSTANTIATE_TEST_SUITE_P(Orbfetch, OversizeAnswer, testing::ValuesIn(oversizeRuns()),
                         [](const testing::TestParamInfo<OversizeRun>& info)
                         {
                             const OversizeRun& run = info.param;
                             return serviceName(run.service) + "_" + run.answer.name +
                                    (run.entries > 1 ? "_Of" + std::to_string(run.entries) : "");
                         });

class HungServer : public TransferFaults, public testing::WithParamInterface<Service>
{
};

// Wine's service runs one job at a time and has no time-out of its own: a server that never
// answers would hold every other file behind it.
TEST_P(HungServer, IsEndedAfterItsTimeOutAndLoggedWhileTheOtherFilesGoOn)
{
    // The stand-in waits for an answer longer than the program's time-out, as the real service
    // does (WinHTTP's 30 s), yet short enough for the test's end.
    VnStandin::BitsStandinOptions service;
    service.receiveTimeoutMs = 8000;
    VnStandin::setBitsStandinOptions(service);
    server.answer("/hung.dat", {"", "", 0, true});
    server.put("/good.dat", "good");
    server.answer("/busy.dat", {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n"
                                "Connection: close\r\n\r\n",
                                "busy", 0, false});
    machine.setString(xeoKey, L"Server", server.base());
    const std::wstring folder =
        std::wstring(L"of102_hung_") +
        std::wstring(GetParam().name, GetParam().name + std::strlen(GetParam().name));
    // Started in the order 3, 2, 1: whichever end the service begins with, a file waits
    // behind the hung one.
    machine.setString(filesKey, L"RemotePath_3", L"good.dat");
    machine.setString(filesKey, L"LocalPath_3", folder + L"\\good.dat");
    machine.setString(filesKey, L"RemotePath_2", L"hung.dat");
    machine.setString(filesKey, L"LocalPath_2", folder + L"\\hung.dat");
    machine.setString(filesKey, L"RemotePath_1", L"busy.dat");
    machine.setString(filesKey, L"LocalPath_1", folder + L"\\busy.dat");
    TransferLimits limits;
    limits.noProgressTimeoutSeconds = 2;
    limits.watchSeconds = 1;
    usedWine = GetParam().factory == createBitsManager;
    CXferManager manager(events, systemLocalTime, GetParam().factory, limits);
    const std::wstring good = manager.ResolveLocalPath(folder + L"\\good.dat");
    const std::wstring hung = manager.ResolveLocalPath(folder + L"\\hung.dat");
    const std::wstring busy = manager.ResolveLocalPath(folder + L"\\busy.dat");
    DeleteFileW(good.c_str());

    const ULONGLONG begun = GetTickCount64();
    ASSERT_TRUE(manager.StartTransfers());
    const bool othersDone =
        waitFor([&] { return readAll(good) == "good" && server.requestsFor("/busy.dat") > 0; }, {},
                failLimitMs);
    const ULONGLONG othersWaited = GetTickCount64() - begun;
    EXPECT_TRUE(waitFor(
        [&]
        {
            collectEvents();
            return eventOf(eventJobFailed, hung) && eventOf(eventJobFailed, busy);
        },
        {}, 5000));
    manager.Stop();
    std::cout << "the other files waited " << othersWaited << " ms" << std::endl;
    RecordProperty("othersWaitedMs", std::to_string(othersWaited));
    EXPECT_TRUE(othersDone) << "the good file or the 503 was never asked";
    // The time-out, one look at the jobs and the transfers themselves.
    EXPECT_LE(othersWaited, (limits.noProgressTimeoutSeconds + 2 * limits.watchSeconds + 2) * 1000);
    bool hungNamed = false;
    bool busyNamed = false;
    for (const VnTest::RecordedEvent& e : seen)
    {
        if (e.id == eventJobFailed && e.texts.size() == 3)
        {
            hungNamed =
                hungNamed || (e.texts[1] == hung && e.texts[2].find(L"No progress for") == 0 &&
                              e.texts[2].find(L"/hung.dat") != std::wstring::npos);
            busyNamed =
                busyNamed || (e.texts[1] == busy && e.texts[2].find(L"503") != std::wstring::npos);
        }
    }
    EXPECT_TRUE(hungNamed) << "the hung transfer's line names no cause";
    EXPECT_TRUE(busyNamed) << "the 503's line names no cause";
}

INSTANTIATE_TEST_SUITE_P(Orbfetch, HungServer, testing::Values(standin, wine),
                         [](const testing::TestParamInfo<Service>& info)
                         { return serviceName(info.param); });

// A failed file waits out its pause (a minute here) while another runs: the running one is still
// looked at every watch period, so its stall ends it after the time-out, not after the pause.
// The missing file fails at once (its answer is a 404), before the transfer thread's first wait.
TEST_F(TransferFaults, ARunningTransferIsWatchedWhileAFailedFileWaitsOutItsPause)
{
    VnStandin::BitsStandinOptions service;
    service.receiveTimeoutMs = 8000;
    VnStandin::setBitsStandinOptions(service);
    server.answer("/hung.dat", {"", "", 0, true});
    machine.setString(xeoKey, L"Server", server.base());
    machine.setString(filesKey, L"RemotePath_2", L"hung.dat");
    machine.setString(filesKey, L"LocalPath_2", L"of102_paused\\hung.dat");
    machine.setString(filesKey, L"RemotePath_1", L"missing.dat");
    machine.setString(filesKey, L"LocalPath_1", L"of102_paused\\missing.dat");
    TransferLimits limits;
    limits.noProgressTimeoutSeconds = 2;
    limits.watchSeconds = 1;
    CXferManager manager(events, systemLocalTime, standin.factory, limits);
    const std::wstring hung = manager.ResolveLocalPath(L"of102_paused\\hung.dat");
    const std::wstring missing = manager.ResolveLocalPath(L"of102_paused\\missing.dat");

    const ULONGLONG begun = GetTickCount64();
    ASSERT_TRUE(manager.StartTransfers());
    EXPECT_TRUE(waitFor(
        [&]
        {
            collectEvents();
            return eventOf(eventJobFailed, hung) && eventOf(eventJobFailed, missing);
        },
        {}, failLimitMs));
    const ULONGLONG hungEndedMs = GetTickCount64() - begun;
    manager.Stop();
    std::cout << "the stalled transfer was ended after " << hungEndedMs << " ms" << std::endl;
    EXPECT_GE(limits.firstRetrySeconds * 1000, 30000)
        << "the pause must be far longer than the bound below";
    // The time-out, two looks and the transfers themselves.
    EXPECT_LE(hungEndedMs, (limits.noProgressTimeoutSeconds + 2 * limits.watchSeconds + 2) * 1000);
}

class SlowFailure : public TransferFaults, public testing::WithParamInterface<Service>
{
};

// The pause before a failed entry is asked again counts from its failure: a transfer that failed
// only after its time-out is not asked again at once, which under Wine's service (one job at a
// time) would hold every other file behind a hung server for another time-out.
TEST_P(SlowFailure, IsAskedAgainAFullPauseAfterItFailed)
{
    standinOptions.receiveTimeoutMs = 5000; // longer than the program's time-out
    server.answer("/xeo.dat", {"", "", 0, true});
    TransferLimits limits = testLimits();
    limits.noProgressTimeoutSeconds = 3;
    limits.firstRetrySeconds = 2; // shorter than the time-out
    auto manager =
        start(std::wstring(L"of102_slow_") +
                  std::wstring(GetParam().name, GetParam().name + std::strlen(GetParam().name)) +
                  L"\\xeo.dat",
              GetParam(), limits);
    ASSERT_TRUE(manager->StartTransfers());
    ULONGLONG failed = 0;
    ASSERT_TRUE(waitFor(
        [&]
        {
            collectEvents();
            for (const VnTest::RecordedEvent& e : seen)
            {
                if (e.id == eventJobFailed && e.texts.size() == 3 && e.texts[1] == target)
                {
                    failed = e.tick;
                    return true;
                }
            }
            return false;
        },
        {}, failLimitMs))
        << "the hung transfer was never ended";
    const bool askedAgain =
        waitFor([&] { return server.requestsFor("/xeo.dat") >= 2; }, {},
                static_cast<DWORD>(limits.firstRetrySeconds + 2 * limits.watchSeconds + 3) * 1000);
    manager->Stop();
    ASSERT_TRUE(askedAgain) << "not asked again";
    const std::vector<std::uint64_t> asked = server.requestTimes("/xeo.dat");
    const std::int64_t afterFailureMs =
        static_cast<std::int64_t>(asked[1]) - static_cast<std::int64_t>(failed);
    std::cout << "asked again " << afterFailureMs << " ms after the failure, "
              << asked[1] - asked[0] << " ms after the first ask" << std::endl;
    RecordProperty("askedAgainAfterFailureMs", std::to_string(afterFailureMs));
    EXPECT_GE(afterFailureMs, limits.firstRetrySeconds * 1000);
}

INSTANTIATE_TEST_SUITE_P(Orbfetch, SlowFailure, testing::Values(standin, wine),
                         [](const testing::TestParamInfo<Service>& info)
                         { return serviceName(info.param); });

// Without polling, the service itself ends a job without progress and says so.
TEST_F(TransferFaults, AStalledJobEndsInErrorAfterTheNoProgressTimeOut)
{
    server.answer("/xeo.dat", {"", "", 0, true});
    VnStandin::BitsStandinOptions service;
    service.receiveTimeoutMs = 500;
    VnStandin::setBitsStandinOptions(service); // retries only after its 600-s default delay
    auto manager = start(L"of75_stalled\\xeo.dat");
    ASSERT_TRUE(manager->StartDueTransfers());
    ASSERT_TRUE(waitFor([&] { return finished(); }, {}, failLimitMs));
    EXPECT_EQ(item->dueIn(), 0);
    collectEvents();
    EXPECT_TRUE(eventOf(eventJobFailed, target));
}

// The transfer thread alone: it watches the running job, ends it when it fails, and asks again
// after each pause.
TEST_F(TransferFaults, TheTransferThreadAsksAgainAfterEachFailure)
{
    server.redirect("/xeo.dat", "http://127.0.0.1:" + std::to_string(closedPort()) + "/xeo.dat");
    auto manager = start(L"of75_thread\\xeo.dat");
    ASSERT_TRUE(manager->StartTransfers());
    EXPECT_TRUE(waitFor([&] { return server.requestsFor("/xeo.dat") >= 3; }, {}, failLimitMs));
    manager->Stop();
    collectEvents();
    EXPECT_TRUE(eventOf(eventJobFailed, target));
    EXPECT_EQ(readAll(target), "kept");
}

// A clean-up that Wine's service does not answer is given up at its limit: the program goes on
// to its next case instead of waiting for its time-out, and says why.
TEST_F(TransferFaults, AWineCleanUpThatDoesNotReturnIsGivenUpAtItsLimit)
{
    const DWORD limitMs = 2000;
    testing::internal::CaptureStdout();
    const ULONGLONG begun = GetTickCount64();
    // As a call that the service never answers holds it.
    cleanUpWineService([](IBackgroundCopyManager*) { Sleep(60000); }, limitMs);
    const ULONGLONG took = GetTickCount64() - begun;
    const std::string said = testing::internal::GetCapturedStdout();
    std::cout << said << "the clean-up took " << took << " ms" << std::endl;
    EXPECT_LE(took, limitMs + 3000);
    EXPECT_NE(said.find("did not answer within 2 s: the clean-up is left behind"),
              std::string::npos);
}

} // namespace
