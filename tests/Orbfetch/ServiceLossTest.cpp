// The transfer service going away under the manager, and refusing it, through the stand-in
// service: after its loss every call on the objects it gave fails as a dead server's proxies do,
// while a manager made afterwards works (with the jobs it kept, or none).

#include "Orbfetch/XferManager.h"

#include "TransferFixture.h"
#include "standins/bits/BitsStandin.h"

#include "Orbfetch/OleDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace Vantrel::Orbfetch;

namespace
{

using VnTest::TransferFixture;

// Short pauses for a test; no time-out of the program's own meets a slow answer.
TransferLimits lossLimits()
{
    TransferLimits limits;
    limits.watchSeconds = 1;
    limits.firstRetrySeconds = 1;
    limits.firstServicePauseSeconds = 1;
    limits.longestServicePauseSeconds = 4;
    return limits;
}

constexpr DWORD landLimitMs = 30000;
// An answer that takes about three seconds (the server sends 64 KB at a time): a transfer under
// way when the service goes.
const std::size_t slowBytes = 4 << 16;
const VnTest::LoopbackHttpServer::Answer slowAnswer{
    "HTTP/1.1 200 OK\r\nContent-Length: 262144\r\n\r\n", "", slowBytes, false, 1 << 16};

class ServiceLoss : public TransferFixture
{
protected:
    ServiceLoss()
    {
        VnStandin::BitsStandinOptions options;
        options.connectTimeoutMs = 2000;
        options.receiveTimeoutMs = 10000;
        VnStandin::setBitsStandinOptions(options);
        VnStandin::refuseBitsStandinJobs(0);
        VnStandin::resetBitsStandinDeadCalls();
        machine.setString(xeoKey, L"Server", server.base());
    }
    ~ServiceLoss() override
    {
        VnStandin::refuseBitsStandinJobs(0);
        VnStandin::cancelAllBitsStandinJobs();
    }

    // An entry fetching the server's file into the test's folder.
    void entry(int index, const std::wstring& remote)
    {
        machine.setString(filesKey, L"RemotePath_" + std::to_wstring(index), remote);
        machine.setString(filesKey, L"LocalPath_" + std::to_wstring(index),
                          folder + L"\\" + remote);
    }
    // The manager on the stand-in (or the factory given), its entries loaded and their targets
    // cleared of an earlier run's.
    std::unique_ptr<CXferManager> make(BitsManagerFactory factory = VnStandin::createBitsStandin)
    {
        auto manager =
            std::make_unique<CXferManager>(events, systemLocalTime, factory, lossLimits());
        EXPECT_TRUE(manager->LoadEntries());
        for (const auto& each : manager->list().entries())
        {
            DeleteFileW(manager->ResolveLocalPath(each->localName()).c_str());
        }
        return manager;
    }
    std::wstring target(CXferManager& manager, const std::wstring& remote)
    {
        return manager.ResolveLocalPath(folder + L"\\" + remote);
    }
    bool landed(CXferManager& manager, const std::wstring& remote, std::size_t bytes)
    {
        return readAll(target(manager, remote)).size() == bytes;
    }
    // The events reported so far that match.
    template <class Match> int reported(Match match)
    {
        for (VnTest::RecordedEvent& e : events.taken())
        {
            seen.push_back(std::move(e));
        }
        return static_cast<int>(std::count_if(seen.begin(), seen.end(), match));
    }
    // The manager's event 104 lines holding the text.
    int told(const std::wstring& text)
    {
        return reported(
            [&](const VnTest::RecordedEvent& e)
            {
                return e.id == eventDebug && e.texts.size() == 1 &&
                       e.texts[0].find(text) != std::wstring::npos;
            });
    }
    int jobFailures()
    {
        return reported([](const VnTest::RecordedEvent& e) { return e.id == eventJobFailed; });
    }

    std::wstring folder;
    std::vector<VnTest::RecordedEvent> seen;
};

struct Restart
{
    const char* name;
    // As Windows, whose service keeps its queue across a restart; or a queue lost with it.
    bool keepsJobs;
};

class ServiceGoesAway : public ServiceLoss, public testing::WithParamInterface<Restart>
{
};

// The whole manager, its two threads calling the service: each may meet the loss once, and
// then neither calls the lost service's objects again. The loopback server answers one request
// at a time: the quick file waits behind the slow one.
TEST_P(ServiceGoesAway, MidTransferEveryFileLandsAfterTheLossToldOnce)
{
    folder = std::wstring(L"of95_gone_") + (GetParam().keepsJobs ? L"kept" : L"lost");
    server.answer("/slow.dat", slowAnswer);
    server.put("/quick.dat", "quick");
    entry(2, L"slow.dat");
    entry(1, L"quick.dat");
    auto manager = make();
    ASSERT_TRUE(manager->StartTransfers());
    ASSERT_TRUE(waitFor([&] { return server.requestsFor("/slow.dat") > 0; }));
    Sleep(1500);
    VnStandin::killBitsStandin(GetParam().keepsJobs);
    const bool allLanded = waitFor(
        [&]
        { return landed(*manager, L"slow.dat", slowBytes) && landed(*manager, L"quick.dat", 5); },
        {}, landLimitMs);
    const unsigned long deadCalls = VnStandin::bitsStandinDeadCalls();
    manager->Stop();
    EXPECT_TRUE(allLanded) << "the files under way were never fetched again";
    EXPECT_LE(deadCalls, 2u);
    // The first call on the lost service failed as a call that failed, the later ones (of the
    // other thread, which may meet it too) as a server unavailable.
    EXPECT_EQ(told(L"the transfer service went away (error 0x800706B"), 1);
    EXPECT_EQ(told(L"the transfer service answers again"), 1);
    EXPECT_EQ(jobFailures(), 0);
}

INSTANTIATE_TEST_SUITE_P(Orbfetch, ServiceGoesAway,
                         testing::Values(Restart{"KeepingItsJobs", true},
                                         Restart{"LosingItsJobs", false}),
                         [](const testing::TestParamInfo<Restart>& info)
                         { return std::string(info.param.name); });

// The transfer thread's pieces one after another: whichever meets the loss first, it is the
// only call on the lost service; a new manager takes the job back (or, when it is due and was
// never started, starts it at once) and the file lands.
TEST_F(ServiceLoss, NoCallReachesTheLostServiceAfterTheFirstFailure)
{
    const struct
    {
        const char* name;
        bool startedBefore;
        void (*meet)(CXferManager&);
    } cases[] = {
        {"poll", true, [](CXferManager& m) { m.PollJobs(); }},
        {"size watch", true, [](CXferManager& m) { m.WatchSizes(); }},
        {"start", false, [](CXferManager& m) { m.StartDueTransfers(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        folder = L"of95_first_" + std::to_wstring(&c - cases);
        const std::string remote = "/first" + std::to_string(&c - cases) + ".dat";
        server.answer(remote, slowAnswer);
        const std::wstring name(remote.begin() + 1, remote.end());
        // An index of its own: an earlier row's entry is not due again (its download time).
        entry(static_cast<int>(&c - cases) + 1, name);
        auto manager = make();
        ASSERT_TRUE(manager->GetBitsManager());
        if (c.startedBefore)
        {
            ASSERT_TRUE(manager->StartDueTransfers());
            ASSERT_TRUE(waitFor([&] { return server.requestsFor(remote) > 0; }));
        }
        VnStandin::killBitsStandin(true);
        VnStandin::resetBitsStandinDeadCalls();
        c.meet(*manager);
        EXPECT_TRUE(manager->link().lost());
        for (int pass = 0; pass < 2; ++pass)
        {
            manager->PollJobs();
            manager->WatchSizes();
            manager->StartDueTransfers();
        }
        EXPECT_EQ(VnStandin::bitsStandinDeadCalls(), 1u);
        // Nothing of the transfer failed: it waits for the service.
        EXPECT_EQ(manager->list().entries().front()->dueIn(),
                  c.startedBefore ? CXferEntry::inTransfer : 0);
        EXPECT_EQ(jobFailures(), 0);

        ASSERT_TRUE(manager->GetBitsManager());
        EXPECT_FALSE(manager->link().lost());
        EXPECT_EQ(told(L"the transfer service went away"), 1);
        EXPECT_EQ(told(c.startedBefore ? L"answers again: 1 transfer adopted, 0 transfers"
                                       : L"answers again: 0 transfers adopted, 0 transfers"),
                  1);
        if (!c.startedBefore)
        {
            EXPECT_TRUE(manager->StartDueTransfers());
        }
        EXPECT_TRUE(waitFor([&] { return landed(*manager, name, slowBytes); },
                            [&] { manager->PollJobs(); }, landLimitMs));
        EXPECT_EQ(VnStandin::bitsStandinDeadCalls(), 1u);
        manager->Stop();
        seen.clear();
    }
}

// A service that cannot be had at the start is asked for again at doubling pauses; the thread
// waits, and the files land once it answers.
TEST_F(ServiceLoss, AManagerRefusedAtTheStartIsAskedForAgainAndTheFilesLand)
{
    folder = L"of95_refused";
    server.put("/a.dat", "a");
    server.put("/b.dat", "b");
    entry(2, L"a.dat");
    entry(1, L"b.dat");
    std::mutex lock;
    std::vector<ULONGLONG> asked;
    auto manager = make(
        [&](IBackgroundCopyManager** bits)
        {
            std::lock_guard<std::mutex> hold(lock);
            asked.push_back(GetTickCount64());
            return asked.size() <= 2 ? CO_E_SERVER_EXEC_FAILURE
                                     : VnStandin::createBitsStandin(bits);
        });
    ASSERT_TRUE(manager->StartTransfers());
    EXPECT_TRUE(waitFor([&]
                        { return landed(*manager, L"a.dat", 1) && landed(*manager, L"b.dat", 1); },
                        {}, landLimitMs));
    manager->Stop();
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_GE(asked[1] - asked[0], 1000u);
    EXPECT_GE(asked[2] - asked[1], 2000u);
    EXPECT_EQ(told(L"the transfer service cannot be had (error 0x80080005)"), 1);
    EXPECT_EQ(told(L"the transfer service answers again"), 1);
}

// Jobs the service refuses to make: the pass that started nothing is told once, its entries
// are asked again after their pause, and an entry due later is fetched in its turn.
TEST_F(ServiceLoss, JobsThatCannotBeCreatedAreAskedAgainAfterTheirPauseAndTheOthersGoOn)
{
    folder = L"of95_refusedjobs";
    server.put("/a.dat", "a");
    server.put("/b.dat", "b");
    server.put("/later.dat", "later");
    entry(3, L"a.dat");
    entry(2, L"b.dat");
    entry(1, L"later.dat");
    // Due three seconds from now: downloaded a cycle less three seconds ago.
    const std::int64_t cycle = 3600;
    machine.set(filesKey, L"RefreshCycle_1", REG_BINARY, &cycle, sizeof cycle);
    const double downloaded =
        oleDateFromSeconds(secondsSinceOleEpoch(systemLocalTime()) - (cycle - 3));
    machine.set(filesKey, L"LastDownloadTime_1", REG_BINARY, &downloaded, sizeof downloaded);
    VnStandin::refuseBitsStandinJobs(2);
    auto manager = make();
    ASSERT_TRUE(manager->StartTransfers());
    EXPECT_TRUE(waitFor(
        [&]
        {
            return landed(*manager, L"a.dat", 1) && landed(*manager, L"b.dat", 1) &&
                   landed(*manager, L"later.dat", 5);
        },
        {}, landLimitMs));
    manager->Stop();
    EXPECT_EQ(told(L"no due transfer could be started (error 0x80070005)"), 1);
}

} // namespace
