/*
 * Runs CXferManager against the local transfer service and the fixture's HTTP server. The cases
 * are: building URLs from the configured server, a due download that is checked and moved into
 * place, a corrupt download that keeps the previous file, and a missing file that polling ends. A
 * further case adopts a job left by an earlier run. Helpers start a manager with its entries and
 * service, record each created job id in madeJobs, and wait for an entry to leave the in-transfer
 * state.
 */
#include "Orbfetch/ComRef.h"
#include "Orbfetch/XferManager.h"

#include "TransferFixture.h"

#include <gtest/gtest.h>

using namespace Vantrel::Orbfetch;

namespace
{

using VnTest::TransferFixture;

class Transfers : public TransferFixture
{
protected:
    // The manager with its service, its entries loaded, and the test's one entry.
    std::unique_ptr<CXferManager> start()
    {
        // Failures here are recorded with EXPECT, so the test goes on with whatever manager it
        // gets.
        auto manager = std::make_unique<CXferManager>(events);
        EXPECT_TRUE(manager->LoadEntries());
        EXPECT_TRUE(manager->GetBitsManager());
        return manager;
    }
    boost::shared_ptr<CXferEntry> only(CXferManager& manager)
    {
        // Each test configures exactly one entry, so the first entry is the only one.
        return manager.list().entries().front();
    }
    void remember(CXferEntry& entry) { madeJobs.push_back(entry.jobId()); }
    // An entry counts as finished once its countdown is no longer the in-transfer marker, whether
    // the transfer succeeded or failed.
    bool finished(CXferEntry& entry) { return entry.dueIn() != CXferEntry::inTransfer; }
    // Waits for the entry's job to arrive, then delivers the service's transferred call (this
    // Wine does not always make it); one the service made already finds the entry done.
    bool transferFinished(CXferManager& manager, CXferEntry& entry)
    {
        // A separate reference to the service is used to look up the entry's job by its id.
        IBackgroundCopyManager* bits = nullptr;
        if (FAILED(createBitsManager(&bits)))
        {
            return false;
        }
        ComRef<IBackgroundCopyManager> hold(bits);
        ComRef<IBackgroundCopyJob> job;
        if (FAILED(bits->GetJob(entry.jobId(), job.out())))
        {
            return false;
        }
        // Stops waiting once the manager has finished the entry or the job has reached the
        // transferred state.
        waitFor(
            [&]
            {
                BG_JOB_STATE state{};
                return finished(entry) ||
                       (SUCCEEDED(job->GetState(&state)) && state == BG_JOB_STATE_TRANSFERRED);
            });
        // JobTransferred is called here only if the entry is still in transfer after the wait.
        if (!finished(entry))
        {
            manager.callback()->JobTransferred(job.get());
        }
        return finished(entry);
    }
};

TEST_F(Transfers, MakeUrlJoinsBelowTheServerWithOrWithoutItsSlash)
{
    // Both forms of the server value, with and without a trailing slash, must give the same base
    // with exactly one slash and the same joined URL.
    for (const wchar_t* server : {L"http://127.0.0.1:8000/base", L"http://127.0.0.1:8000/base/"})
    {
        machine.setString(xeoKey, L"Server", server);
        CXferManager manager(events);
        EXPECT_EQ(manager.server(), L"http://127.0.0.1:8000/base/");
        EXPECT_EQ(manager.MakeUrl(L"2day/latest/xeo.dat"),
                  L"http://127.0.0.1:8000/base/2day/latest/xeo.dat");
    }
}

TEST_F(Transfers, EmptyServerKeepsTheBuiltInAddress)
{
    machine.setString(xeoKey, L"Server", L"");
    CXferManager manager(events);
    EXPECT_EQ(manager.server(), L"http://orbits.example.com/");
}

TEST_F(Transfers, DueEntryIsDownloadedCheckedMovedAndTimed)
{
    const std::string good = testFile("method0.dat");
    ASSERT_FALSE(good.empty());
    server.put("/orbits/2day/xeo.dat", good);
    machine.setString(xeoKey, L"Server", server.base() + L"/orbits");
    entry(L"2day/xeo.dat", L"of54_good\\xeo.dat");
    auto manager = start();
    auto item = only(*manager);
    const std::wstring target = manager->ResolveLocalPath(item->localName());
    // Deleting the target first means reading it back proves this download put it there.
    DeleteFileW(target.c_str());

    ASSERT_TRUE(manager->StartDueTransfers());
    remember(*item);
    ASSERT_TRUE(transferFinished(*manager, *item));
    EXPECT_GT(item->dueIn(), 0);
    EXPECT_EQ(readAll(target), good);
    // The staging file, named as target plus stagingSuffix, must be gone after the move.
    EXPECT_EQ(GetFileAttributesW((target + stagingSuffix).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(eventWith(target + L" validated!"));
    DWORD type = 0, bytes = 0;
    HKEY files = nullptr;
    // The finished entry's time is stored under LastDownloadTime_1 as an 8-byte value.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, filesKey, 0, KEY_READ, &files), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(files, L"LastDownloadTime_1", nullptr, &type, nullptr, &bytes),
              ERROR_SUCCESS);
    RegCloseKey(files);
    EXPECT_EQ(bytes, 8u);
}

TEST_F(Transfers, CorruptFileKeepsThePreviousOneAndWaitsBeforeRetrying)
{
    server.put("/xeo.dat", testFile("changed_byte.dat"));
    machine.setString(xeoKey, L"Server", server.base());
    entry(L"xeo.dat", L"of54_bad\\xeo.dat");
    auto manager = start();
    auto item = only(*manager);
    const std::wstring target = manager->ResolveLocalPath(item->localName());
    // Writing a previous file lets the test show that a failed check leaves it unchanged.
    writeAll(target, "previous");

    ASSERT_TRUE(manager->StartDueTransfers());
    remember(*item);
    ASSERT_TRUE(transferFinished(*manager, *item));
    // A corrupt answer leaves the entry due at once, with countdown 0, instead of starting a full
    // cycle.
    EXPECT_EQ(item->dueIn(), 0);
    EXPECT_EQ(readAll(target), "previous");
    EXPECT_TRUE(
        eventWith(L"CXferManager::FinishItem 671:" + target + stagingSuffix + L" invalid!"));
    EXPECT_EQ(GetFileAttributesW((target + stagingSuffix).c_str()), INVALID_FILE_ATTRIBUTES)
        << "the invalid answer is deleted";
    // Still due, but held back: this pass starts nothing and the next waits.
    const int before = server.requests();
    // The second pass succeeds but sends no request, and the 300 ms sleep shows that no delayed
    // request arrives either.
    EXPECT_TRUE(manager->StartDueTransfers());
    EXPECT_EQ(item->dueIn(), 0);
    Sleep(300);
    EXPECT_EQ(server.requests(), before);
}

TEST_F(Transfers, MissingFileIsCancelledByPollingWithTheTargetIntact)
{
    machine.setString(xeoKey, L"Server", server.base());
    entry(L"absent/xeo.dat", L"of54_404\\xeo.dat");
    auto manager = start();
    auto item = only(*manager);
    const std::wstring target = manager->ResolveLocalPath(item->localName());
    writeAll(target, "kept");

    ASSERT_TRUE(manager->StartDueTransfers());
    remember(*item);
    // The missing file is noticed only through PollJobs, which is handed to waitFor to run while
    // it waits.
    ASSERT_TRUE(waitFor([&] { return finished(*item); }, [&] { manager->PollJobs(); }));
    EXPECT_EQ(item->dueIn(), 0);
    EXPECT_EQ(readAll(target), "kept");
}

class Adoption : public Transfers
{
protected:
    // A job as a run would leave it, transferred when wanted.
    GUID leaveJob(const wchar_t* name, const std::wstring& url, const std::wstring& local,
                  bool waitTransferred)
    {
        // Creates and resumes a download job directly through the service, as an earlier run would
        // have left it, and records its id in madeJobs.
        IBackgroundCopyManager* bits = nullptr;
        EXPECT_TRUE(SUCCEEDED(createBitsManager(&bits)));
        ComRef<IBackgroundCopyManager> hold(bits);
        GUID id{};
        ComRef<IBackgroundCopyJob> job;
        EXPECT_TRUE(SUCCEEDED(bits->CreateJob(name, BG_JOB_TYPE_DOWNLOAD, &id, job.out())));
        madeJobs.push_back(id);
        EXPECT_TRUE(SUCCEEDED(job->AddFile(url.c_str(), local.c_str())));
        // Resume's result is not checked; only the transferred wait below shows the job ran.
        job->Resume();
        if (waitTransferred)
        {
            EXPECT_TRUE(waitFor([&] { return state(job.get()) == BG_JOB_STATE_TRANSFERRED; }));
        }
        return id;
    }
    static BG_JOB_STATE state(IBackgroundCopyJob* job)
    {
        BG_JOB_STATE s{};
        job->GetState(&s);
        return s;
    }
    BG_JOB_STATE stateOf(const GUID& id)
    {
        IBackgroundCopyManager* bits = nullptr;
        EXPECT_TRUE(SUCCEEDED(createBitsManager(&bits)));
        ComRef<IBackgroundCopyManager> hold(bits);
        ComRef<IBackgroundCopyJob> job;
        // A job the service no longer knows is reported as cancelled.
        if (FAILED(bits->GetJob(id, job.out())))
        {
            return BG_JOB_STATE_CANCELLED;
        }
        return state(job.get());
    }
};

TEST_F(Adoption, TransferredJobOfAnEarlierRunIsAdoptedOthersUntouched)
{
    const std::string good = testFile("method0.dat");
    server.put("/xeo.dat", good);
    server.put("/other.dat", good);
    machine.setString(xeoKey, L"Server", server.base());
    entry(L"xeo.dat", L"of54_adopt\\xeo.dat");
    auto manager = start();
    auto item = only(*manager);
    const std::wstring target = manager->ResolveLocalPath(item->localName());
    const std::wstring staging = target + stagingSuffix;
    const std::wstring url = manager->MakeUrl(L"xeo.dat");
    const std::wstring elsewhere = manager->ResolveLocalPath(L"of54_adopt\\elsewhere.dat");

    // Each of the three decoys differs from the entry in one respect: the job name, the URL or the
    // local path. The fourth job differs from the decoys' name only in letter case and fetches the
    // entry's URL into its staging file.
    const GUID otherName = leaveJob(L"Other Files", url, elsewhere + L"1", true);
    const GUID otherUrl =
        leaveJob(L"Xeo Files", manager->MakeUrl(L"other.dat"), elsewhere + L"2", true);
    const GUID otherPath = leaveJob(L"Xeo Files", url, elsewhere + L"3", true);
    const GUID earlier = leaveJob(L"XEO files", url, staging, true);
    DeleteFileW(target.c_str());

    // StartTransfer must take over the earlier job instead of creating one, so the entry takes
    // that job's id and the file is validated and moved.
    EXPECT_TRUE(manager->StartTransfer(*item));
    EXPECT_EQ(item->jobId(), earlier);
    EXPECT_GT(item->dueIn(), 0);
    EXPECT_EQ(readAll(target), good);
    EXPECT_TRUE(eventWith(L" validated!"));
    // The decoys must still be in the transferred state, neither completed nor cancelled by the
    // manager.
    for (const GUID& untouched : {otherName, otherUrl, otherPath})
    {
        EXPECT_EQ(stateOf(untouched), BG_JOB_STATE_TRANSFERRED);
    }
}

} // namespace
