// Transfers that fail, through the stand-in transfer service (which, unlike this Wine's, keeps a
// failing job in the transient-error state and ends it in error only after its no-progress
// time-out, and knows a job's size as it goes) from a loopback server that misbehaves.

// The socket header goes before windows.h, which the others bring in.
#include <winsock2.h>

#include "Orbfetch/XferManager.h"

#include "TransferFixture.h"
#include "standins/bits/BitsStandin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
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

class TransferFaults : public TransferFixture
{
protected:
    TransferFaults()
    {
        VnStandin::BitsStandinOptions service;
        service.receiveTimeoutMs = 1000;
        service.connectTimeoutMs = 2000;
        VnStandin::setBitsStandinOptions(service);
    }
    ~TransferFaults() override { VnStandin::cancelAllBitsStandinJobs(); }

    // The manager on the stand-in service with the test's one entry, whose target holds
    // "kept".
    std::unique_ptr<CXferManager> start(const std::wstring& local)
    {
        machine.setString(xeoKey, L"Server", server.base());
        entry(L"xeo.dat", local);
        auto manager = std::make_unique<CXferManager>(events, systemLocalTime,
                                                      VnStandin::createBitsStandin, testLimits());
        EXPECT_TRUE(manager->LoadEntries());
        EXPECT_TRUE(manager->GetBitsManager());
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

class FailedTransfer : public TransferFaults, public testing::WithParamInterface<FaultCase>
{
};

TEST_P(FailedTransfer, IsLoggedCancelledWithNothingLeftAndAskedAgainAfterItsPause)
{
    GetParam().serve(server);
    auto manager = start(
        L"of75_" + std::wstring(GetParam().name, GetParam().name + std::strlen(GetParam().name)) +
        L"\\xeo.dat");
    ASSERT_TRUE(manager->StartDueTransfers());
    ASSERT_TRUE(waitFor([&] { return finished(); }, [&] { manager->PollJobs(); }, failLimitMs))
        << "the failed transfer was never ended";
    EXPECT_EQ(item->dueIn(), 0);
    collectEvents();
    EXPECT_TRUE(eventOf(GetParam().event, target));
    if (GetParam().text != nullptr)
    {
        EXPECT_TRUE(eventOf(GetParam().event, GetParam().text));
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

INSTANTIATE_TEST_SUITE_P(Orbfetch, FailedTransfer, testing::ValuesIn(faultCases),
                         [](const testing::TestParamInfo<FaultCase>& info)
                         { return std::string(info.param.name); });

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

} // namespace
