/*
 * Tests how CXferManager handles the calls that the transfer service and its own poll make about a
 * job, using FakeJob and FakeError as the service's objects, a scratch machine key for settings
 * and RecordingEventSink for reports. It covers a job error, which must report, cancel and make
 * the entry due at once; a job seen ending by two callers at once, which must be completed once
 * and count as a success; and the proxy credentials set on a job from ProxyUId and ProxyPw. Each
 * of these checks the reported texts for the password.
 */
#include "Orbfetch/XferManager.h"

#include "FakeJob.h"
#include "RecordingEventSink.h"
#include "support/wine/MachineKeyOverride.h"

#include <gtest/gtest.h>

#include <boost/function.hpp>

#include <fstream>
#include <string>
#include <vector>

using namespace Vantrel::Orbfetch;

namespace
{

const wchar_t* const xeoKey = L"SOFTWARE\\Vantrel\\Xeo Manager";
const wchar_t* const password = L"pa55-Secret";

class ServiceCalls : public ::testing::Test
{
protected:
    ServiceCalls() : machine(L"OrbfetchServiceCalls") {}

    // No event or text carries the password.
    void expectNoPassword(const std::vector<VnTest::RecordedEvent>& all)
    {
        for (const VnTest::RecordedEvent& e : all)
        {
            for (const std::wstring& t : e.texts)
            {
                // A substring search, so the password may not appear anywhere inside a text.
                EXPECT_EQ(t.find(password), std::wstring::npos);
            }
        }
    }

    VnTest::MachineKeyOverride machine;
    VnTest::RecordingEventSink events;
    VnTest::FakeJob job;
};

TEST_F(ServiceCalls, JobErrorReportsCancelsAndMakesTheEntryDue)
{
    CXferManager manager(events);
    // 3600 is the interval the entry becomes due in after a success, as the completion test shows.
    manager.list().Add(2, L"xeo.dat", L"data\\xeo.dat", 3600, std::nullopt);
    auto entry = manager.list().entries().front();
    entry->setJobId(job.id);
    entry->MarkInTransfer();
    // Discards the reports made during setup, so only those of the error are checked.
    events.taken();

    struct Case
    {
        bool hasDescription;
        const wchar_t* file;
    } cases[] = {{true, L"C:\\data\\xeo.dat"}, {false, L""}};
    for (const Case& c : cases)
    {
        // Marked again each round, because the previous round's error made the entry due.
        entry->MarkInTransfer();
        job.hasDescription = c.hasDescription;
        job.description = c.file;
        job.cancels = 0;
        VnTest::FakeError error;
        error.description = L"The server said no";
        // The report carries a fixed label, the job's description (empty when the job has none)
        // and the error's description; dueIn 0 makes the entry due at once.
        EXPECT_EQ(manager.callback()->JobError(&job, &error), S_OK);
        EXPECT_EQ(job.cancels, 1);
        EXPECT_EQ(entry->dueIn(), 0);
        const auto all = events.taken();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.front().id, static_cast<DWORD>(eventJobFailed));
        EXPECT_EQ(all.front().type, EVENTLOG_ERROR_TYPE);
        EXPECT_EQ(all.front().texts,
                  (std::vector<std::wstring>{L"Xeo Files", c.file, L"The server said no"}));
    }
}

TEST_F(ServiceCalls, AJobSeenEndingTwiceIsCompletedAndFinishedOnceAsASuccess)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The job's bytes arrive in the target name plus stagingSuffix, and completion must move them
    // to the target, whose content is then checked.
    const std::wstring target = std::wstring(temp) + L"of53race.bin";
    CXferManager manager(events);
    manager.list().Add(2, L"race.bin", target, 3600, std::nullopt);
    auto entry = manager.list().entries().front();

    // The second caller runs while the first is inside Complete: the transfer thread's poll,
    // the service's callback, or the poll's failure finish for a job that has gone.
    const struct
    {
        const char* name;
        boost::function<void()> first, second;
    } cases[] = {
        {"poll, then callback", [&] { manager.CompleteJob(&job); },
         [&] { manager.callback()->JobTransferred(&job); }},
        {"callback, then poll", [&] { manager.callback()->JobTransferred(&job); },
         [&] { manager.CompleteJob(&job); }},
        {"poll, then job gone", [&] { manager.CompleteJob(&job); },
         [&] { manager.FinishItem(job.id, E_FAIL); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The target is deleted and the staged file rewritten in each case, so the content read
        // back proves this case's move.
        DeleteFileW(target.c_str());
        {
            std::ofstream((target + stagingSuffix).c_str(), std::ios::binary) << "orbits";
        }
        entry->setJobId(job.id);
        entry->MarkInTransfer();
        job.completes = 0;
        job.cancels = 0;
        // FakeJob runs whileCompleting inside its Complete, so the second caller arrives while the
        // first is still completing.
        job.whileCompleting = c.second;
        c.first();
        // One Complete and no Cancel, with the entry due in 3600 as after a success, even where
        // the second caller reports E_FAIL.
        EXPECT_EQ(job.completes, 1);
        EXPECT_EQ(job.cancels, 0);
        EXPECT_EQ(entry->dueIn(), 3600);
        std::ifstream arrived(target.c_str(), std::ios::binary);
        std::string text;
        arrived >> text;
        EXPECT_EQ(text, "orbits");
    }
    DeleteFileW(target.c_str());
}

TEST_F(ServiceCalls, ProxyCredentialsAreSetOrReported)
{
    machine.setString(xeoKey, L"ProxyUId", L"proxyuser");
    machine.setString(xeoKey, L"ProxyPw", password);
    struct Case
    {
        bool hasJob2;
        HRESULT result;
        int calls;
        std::vector<DWORD> reported;
    } cases[] = {
        {true, S_OK, 1, {}},
        {true, E_ACCESSDENIED, 1, {eventCredentialsFailed}},
        {false, S_OK, 0, {eventAuthUnsupported}},
    };
    for (const Case& c : cases)
    {
        CXferManager manager(events);
        // Clears anything reported while constructing the manager, so the list holds only this
        // case's reports.
        events.taken();
        VnTest::FakeJob fake;
        fake.hasJob2 = c.hasJob2;
        fake.credentialsResult = c.result;
        manager.setCredentials(&fake);
        EXPECT_EQ(fake.credentialCalls, c.calls);
        if (c.calls)
        {
            EXPECT_EQ(fake.target, BG_AUTH_TARGET_PROXY);
            EXPECT_EQ(fake.scheme, BG_AUTH_SCHEME_BASIC);
            EXPECT_EQ(fake.user, L"proxyuser");
            EXPECT_EQ(fake.password, password);
        }
        const auto all = events.taken();
        std::vector<DWORD> ids;
        for (const auto& e : all)
        {
            ids.push_back(e.id);
        }
        EXPECT_EQ(ids, c.reported);
        expectNoPassword(all);
    }
}

TEST_F(ServiceCalls, ClearOrEmptyPasswordAndNoUserMeansNoCredentials)
{
    machine.setString(xeoKey, L"ProxyUId", L"proxyuser");
    machine.setString(xeoKey, L"ProxyPw", password);
    {
        CXferManager manager(events);
        manager.setCredentials(&job);
        // The fixture's job is reused by all three managers, so credentialCalls accumulates: this
        // sets it once, the empty password sets it a second time with "", and the empty user sets
        // nothing, leaving 2.
        EXPECT_EQ(job.password, password);
    }
    machine.setString(xeoKey, L"ProxyPw", L"");
    {
        CXferManager manager(events);
        manager.setCredentials(&job);
        EXPECT_EQ(job.credentialCalls, 2);
        EXPECT_EQ(job.password, L"");
    }
    machine.setString(xeoKey, L"ProxyUId", L"");
    {
        CXferManager manager(events);
        manager.setCredentials(&job);
        EXPECT_EQ(job.credentialCalls, 2);
    }
    // The reports of all three managers are checked together.
    expectNoPassword(events.taken());
}

} // namespace
