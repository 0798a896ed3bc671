/*
 * Tests the transfer schedule. It covers how CXferList::Add normalizes paths, picks the refresh
 * cycle and sets the first countdown from a stored download time. It also covers how elapsed
 * seconds and finished transfers change countdowns, how download times are stored in the registry
 * and read back, and lookups by job id. The fixture's events, clock, dateBefore and registry
 * helpers let each case build a fresh list against a controlled time.
 */
#include "ScheduleFixture.h"

#include <cstring>
#include <limits>
#include <optional>

namespace
{

using namespace Vantrel::Orbfetch;

class Schedule : public VnTest::ScheduleFixture
{
protected:
    // An entry whose countdown is due seconds (CXferEntry::inTransfer: under way).
    boost::shared_ptr<CXferEntry> addDueIn(CXferList& list, std::int64_t due)
    {
        // The next index is the current entry count, so each added entry gets a distinct index.
        const auto index = static_cast<std::int32_t>(list.entries().size());
        // A positive countdown comes from a download made due seconds ago with a cycle of due
        // seconds. Zero and the in-transfer marker start from an entry with no stored time, which
        // is due at once.
        if (due > 0)
        {
            list.Add(index, L"r", L"l", due, dateBefore(0));
        }
        else
        {
            list.Add(index, L"r", L"l", 100, std::nullopt);
        }
        auto entry = list.entries().back();
        // In-transfer is a state set afterward; Add itself never produces it as a countdown.
        if (due == CXferEntry::inTransfer)
        {
            entry->MarkInTransfer();
        }
        return entry;
    }

    std::vector<std::int64_t> countdowns(const CXferList& list)
    {
        std::vector<std::int64_t> all;
        for (const auto& entry : list.entries())
        {
            all.push_back(entry->dueIn());
        }
        return all;
    }
};

TEST_F(Schedule, EntriesTakeTheirPathsCycleAndFirstCountdown)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty local path takes the remote one, an empty remote path takes the local one, and one
    // leading separator is dropped from the local path. A cycle of 0 falls back to 7200 s, so a
    // download 3600 s ago leaves 7200 − 3600 = 3600 s. A download 101 s ago with a 100 s cycle is
    // overdue and clamps to 0, while one 1000 s in the future gives 100 + 1000 = 1100. Stored
    // times that are NaN, zero or beyond any date all start the entry due at once.
    const struct
    {
        const char* name;
        const wchar_t* remote;
        const wchar_t* local;
        std::int64_t cycle;
        std::optional<double> downloaded;
        const wchar_t* wantRemote;
        const wchar_t* wantLocal;
        std::int64_t wantCycle;
        std::int64_t wantDue;
    } table[] = {
        {"both paths, no time", L"a/x.dat", L"x.dat", 300, std::nullopt, L"a/x.dat", L"x.dat", 300,
         0},
        {"no local path", L"a/x.dat", L"", 300, std::nullopt, L"a/x.dat", L"a/x.dat", 300, 0},
        {"no remote path", L"", L"\\data\\x.dat", 300, std::nullopt, L"\\data\\x.dat",
         L"data\\x.dat", 300, 0},
        {"one leading slash dropped", L"r", L"//x.dat", 300, std::nullopt, L"r", L"/x.dat", 300, 0},
        {"cycle 0 is the default", L"r", L"l", 0, std::nullopt, L"r", L"l", 7200, 0},
        {"negative cycle is the default", L"r", L"l", -5, std::nullopt, L"r", L"l", 7200, 0},
        {"downloaded an hour ago", L"r", L"l", 0, dateBefore(3600), L"r", L"l", 7200, 3600},
        {"downloaded longer ago than the cycle", L"r", L"l", 100, dateBefore(101), L"r", L"l", 100,
         0},
        {"downloaded in the future", L"r", L"l", 100, dateBefore(-1000), L"r", L"l", 100, 1100},
        {"stored time not a number", L"r", L"l", 100, nan, L"r", L"l", 100, 0},
        {"zeroed stored time", L"r", L"l", 100, 0.0, L"r", L"l", 100, 0},
        {"stored time beyond any date", L"r", L"l", 100, -1e300, L"r", L"l", 100, 0},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        CXferList list(events, clock());
        EXPECT_TRUE(list.Add(7, row.remote, row.local, row.cycle, row.downloaded));
        const auto entry = list.entries().at(0);
        EXPECT_EQ(entry->remotePath(), row.wantRemote);
        EXPECT_EQ(entry->localName(), row.wantLocal);
        EXPECT_EQ(entry->refreshCycle(), row.wantCycle);
        EXPECT_EQ(entry->dueIn(), row.wantDue);
        EXPECT_EQ(entry->index(), 7);
        // A new entry has no job yet, which compares equal to a value-initialized GUID.
        EXPECT_EQ(entry->jobId(), GUID());
    }
}

TEST_F(Schedule, TheNextDueIsTheSmallestCountdownOfEntriesNotInTransfer)
{
    const std::int64_t T = CXferEntry::inTransfer;
    // An empty list, or one whose entries are all in transfer, gives 60 s. Otherwise the result is
    // the smallest waiting countdown, for example {300, 200, 500} gives 200.
    const struct
    {
        std::vector<std::int64_t> countdowns;
        std::int64_t next;
    } table[] = {
        {{}, 60},         {{T, T}, 60},
        {{100, T}, 100}, // one due in 100 s and one in transfer, in either order
        {{T, 100}, 100},  {{300, 200, 500}, 200},
        {{300, 0, 5}, 0},
    };
    for (const auto& row : table)
    {
        CXferList list(events, clock());
        for (std::int64_t due : row.countdowns)
        {
            addDueIn(list, due);
        }
        // Confirms the helper built the intended countdowns before the minimum is asked for.
        ASSERT_EQ(countdowns(list), row.countdowns);
        EXPECT_EQ(list.SecondsToNextDue(), row.next) << ::testing::PrintToString(row.countdowns);
    }
}

TEST_F(Schedule, ElapsedSecondsCountOnlyWaitingEntriesDownToZero)
{
    const std::int64_t T = CXferEntry::inTransfer;
    CXferList list(events, clock());
    for (std::int64_t due : {std::int64_t{100}, std::int64_t{0}, T, std::int64_t{30}})
    {
        addDueIn(list, due);
    }
    // Zero and negative elapsed times leave every countdown as it was.
    list.Elapse(0);
    list.Elapse(-20);
    EXPECT_EQ(countdowns(list), (std::vector<std::int64_t>{100, 0, T, 30}));
    // 50 s takes 100 down to 50 and 30 down to 0 rather than −20. The entry already at 0 and the
    // one in transfer keep their values.
    list.Elapse(50);
    EXPECT_EQ(countdowns(list), (std::vector<std::int64_t>{50, 0, T, 0}));
    // Even the largest int64 only clamps each waiting countdown to 0.
    list.Elapse(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(countdowns(list), (std::vector<std::int64_t>{0, 0, T, 0}));
}

TEST_F(Schedule, AFinishReschedulesOnlyAnEntryInTransfer)
{
    // Finishing an entry in transfer with S_OK or S_FALSE saves the download time and restarts the
    // 500 s cycle. With E_FAIL the entry is due at once and nothing is saved. An entry not in
    // transfer keeps its countdown and only reports an error event.
    const std::int64_t T = CXferEntry::inTransfer;
    const struct
    {
        std::int64_t before;
        long result;
        std::int64_t after;
        const wchar_t* text;
        bool saved;
    } table[] = {
        {T, S_OK, 500, L"CXferEntry::Finish done", true},
        {T, S_FALSE, 500, L"CXferEntry::Finish done", true},
        {T, E_FAIL, 0, L"CXferEntry::Finish reschedule", false},
        {200, S_OK, 200, L"CXferEntry::Finish error", false},
        {0, E_FAIL, 0, L"CXferEntry::Finish error", false},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(::testing::PrintToString(row.text) + " from " + std::to_string(row.before));
        // Clears stored times so the saved check sees only this row's finish.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vantrel");
        CXferList list(events, clock());
        // Rows that start at 200 get a download 300 s ago with a 500 s cycle: 500 − 300 = 200.
        list.Add(3, L"r", L"l", 500,
                 row.before > 0 ? std::optional<double>(dateBefore(300)) : std::nullopt);
        const auto entry = list.entries().at(0);
        if (row.before == T)
        {
            entry->MarkInTransfer();
        }
        ASSERT_EQ(entry->dueIn(), row.before);

        entry->Finish(row.result);
        EXPECT_EQ(entry->dueIn(), row.after);
        const auto reported = events.taken();
        // Each finish reports exactly one information event with id 104, and its text tells which
        // branch ran.
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].type, EVENTLOG_INFORMATION_TYPE);
        EXPECT_EQ(reported[0].id, 104u);
        EXPECT_EQ(reported[0].texts, std::vector<std::wstring>{row.text});
        DWORD type = 0;
        // Whether LastDownloadTime_3 exists shows whether this finish saved a time.
        EXPECT_EQ(!readValue(filesKey, L"LastDownloadTime_3", type).empty(), row.saved);
    }
}

TEST_F(Schedule, DownloadTimesAreStoredAsEightByteDatesUnderTheEntrysName)
{
    // 2026-03-04 09:05:07 local time, correctly rounded.
    const std::vector<BYTE> expected = {0x99, 0xaf, 0x1b, 0x1d, 0xac, 0x80, 0xe6, 0x40};
    // The built-in entry saves under the xeo key with no index suffix. Other entries save under
    // the files key with their index appended, as in LastDownloadTime_12, so no unsuffixed value
    // appears there.
    CXferList list(events, clock());
    list.Add(CXferEntry::builtInIndex, L"r", L"xeo.dat", 0, std::nullopt);
    list.Add(12, L"r", L"l", 0, std::nullopt);
    for (const auto& entry : list.entries())
    {
        entry->SaveDownloadTime();
    }

    DWORD type = 0;
    EXPECT_EQ(readValue(xeoKey, L"LastDownloadTime", type), expected);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(readValue(filesKey, L"LastDownloadTime_12", type), expected);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_TRUE(readValue(filesKey, L"LastDownloadTime", type).empty());
}

TEST_F(Schedule, AFinishedDownloadIsReadBackAsTheCycleLessItsAge)
{
    // Configures one entry, index 3, with a 900 s cycle for LoadEntries to read.
    machine.setString(filesKey, L"LocalPath_3", L"data\\xeo.dat");
    setCycle(L"RefreshCycle_3", 900);
    {
        // The first manager is destroyed at the end of this scope, before the clock moves and the
        // second manager loads the saved time.
        CXferManager manager(events, clock());
        ASSERT_TRUE(manager.LoadEntries());
        const auto entry = manager.list().entries().at(0);
        EXPECT_EQ(entry->dueIn(), 0);
        entry->MarkInTransfer();
        entry->Finish(S_OK);
    }
    // 250 s later, the reloaded entry is due in 900 − 250 = 650 s.
    advanceClock(250);
    CXferManager next(events, clock());
    ASSERT_TRUE(next.LoadEntries());
    EXPECT_EQ(next.list().entries().at(0)->dueIn(), 650);
}

TEST_F(Schedule, JobsAreFoundByTheirIdInListOrder)
{
    const GUID job = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID other = {0x87654321, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    CXferList list(events, clock());
    for (int i = 0; i < 3; ++i)
    {
        addDueIn(list, 0);
    }
    const auto entries = list.entries();
    EXPECT_EQ(list.FindByJobId(job), nullptr);
    // FindByJobId returns null when no entry holds the id asked for.
    EXPECT_EQ(list.FindByJobId(GUID()), nullptr); // entries without a job hold the zero id
    entries[1]->setJobId(job);
    entries[2]->setJobId(job);
    // When two entries hold the same id, the first one in list order is returned.
    EXPECT_EQ(list.FindByJobId(job), entries[1]);
    EXPECT_EQ(list.FindByJobId(other), nullptr);
}

} // namespace
