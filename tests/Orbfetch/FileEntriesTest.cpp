/*
 * Writes registry values under the fixture's Files and xeo keys, loads them through a
 * CXferManager, and compares each loaded entry's index, remote path, local name, refresh cycle and
 * due time, in list order, with an expected table. Each table row starts from an emptied Vantrel
 * tree and a new manager, so no row sees another's values. A second test checks that LoadEntries
 * reads the key only once, while AddDefaultEntry still adds an entry. A third drives
 * CRegFileEntryList::ParseValue directly to show that values are gathered by their index suffix,
 * whatever order they arrive in.
 */
#include "Orbfetch/RegFileEntry.h"

#include "ScheduleFixture.h"

#include <cstring>

namespace
{

using namespace Vantrel::Orbfetch;

// One registry value as the installation leaves it.
struct Value
{
    const wchar_t* key;
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

const wchar_t* const files = VnTest::ScheduleFixture::filesKey;
const wchar_t* const xeo = VnTest::ScheduleFixture::xeoKey;

Value text(const std::wstring& name, const std::wstring& value, DWORD type = REG_SZ)
{
    // The size counts the terminator: "ab" becomes 3 wide characters, 6 bytes, so the data is
    // written as a terminated string.
    std::vector<BYTE> data((value.size() + 1) * sizeof(wchar_t));
    std::memcpy(data.data(), value.c_str(), data.size());
    return Value{files, name, type, data};
}

template <typename T> Value binary(const wchar_t* key, const std::wstring& name, T value)
{
    // The data is the raw bytes of T, so its size is sizeof T. A float or an int32_t gives 4
    // bytes, which the table uses for values whose size is wrong.
    std::vector<BYTE> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    return Value{key, name, REG_BINARY, data};
}

Value cycle(const std::wstring& name, std::int64_t seconds)
{
    return binary(files, name, seconds);
}

struct Expected
{
    std::int32_t index;
    std::wstring remote;
    std::wstring local;
    std::int64_t cycle;
    std::int64_t due;
};

// The entry expected when no indexed entry loads: index -1, a cycle of 7200 s and nothing due.
const Expected builtIn = {-1, L"2day/latest/xeo.dat", L"xeo.dat", 7200, 0};

class FileEntries : public VnTest::ScheduleFixture
{
protected:
    void write(const std::vector<Value>& values)
    {
        for (const Value& v : values)
        {
            machine.set(v.key, v.name, v.type, v.data.data(), v.data.size());
        }
    }

    // Entries are copied in the manager's list order, so the equality checks order as well as
    // content.
    std::vector<Expected> loaded(CXferManager& manager)
    {
        std::vector<Expected> all;
        for (const auto& e : manager.list().entries())
        {
            all.push_back(
                {e->index(), e->remotePath(), e->localName(), e->refreshCycle(), e->dueIn()});
        }
        return all;
    }
};

// Lets gtest print a failing Expected row field by field instead of as raw bytes.
void PrintTo(const Expected& e, std::ostream* os)
{
    *os << e.index << " " << ::testing::PrintToString(e.remote) << " "
        << ::testing::PrintToString(e.local) << " " << e.cycle << " " << e.due;
}

bool operator==(const Expected& a, const Expected& b)
{
    return a.index == b.index && a.remote == b.remote && a.local == b.local && a.cycle == b.cycle &&
           a.due == b.due;
}

TEST_F(FileEntries, RegistryLayoutsGiveTheirScheduledEntries)
{
    const std::wstring longText(600, L'x'); // 1202 bytes: more than a value may hold
    // A value name of 261 characters. This row expects both it and the long value to be skipped,
    // leaving only LocalPath_2.
    const std::wstring longName = L"LocalPath_" + std::wstring(250, L'0') + L"9";
    // Due times follow from cycle minus age. The built-in entry was downloaded 3600 s ago with a
    // 7200 s cycle, so 3600 remains. Entry 6 has a 4000 s cycle, so 4000 - 3600 = 400 remains.
    const struct
    {
        const char* name;
        bool filesKey;
        std::vector<Value> values;
        std::vector<Expected> entries;
    } table[] = {
        {"no Files key", false, {}, {builtIn}},
        {"built-in entry downloaded an hour ago",
         false,
         {binary(xeo, L"LastDownloadTime", dateBefore(3600))},
         {{-1, L"2day/latest/xeo.dat", L"xeo.dat", 7200, 3600}}},
        {"built-in time of the wrong size",
         false,
         {binary(xeo, L"LastDownloadTime", 3600.0f)},
         {builtIn}},
        {"empty Files key", true, {}, {builtIn}},
        {"entries in descending order of their index",
         true,
         {text(L"LocalPath_2", L"two.dat"), text(L"LocalPath_10", L"ten.dat"),
          text(L"RemotePath_2", L"r/two.dat")},
         {{10, L"ten.dat", L"ten.dat", 7200, 0}, {2, L"r/two.dat", L"two.dat", 7200, 0}}},
        {"prefixes in any case",
         true,
         {text(L"localpath_0", L"data\\xeo.dat"), text(L"REMOTEPATH_0", L"r/xeo.dat"),
          cycle(L"refreshCycle_0", 300)},
         {{0, L"r/xeo.dat", L"data\\xeo.dat", 300, 0}}},
        {"wrong types and sizes are ignored",
         true,
         {text(L"LocalPath_1", L"expand.dat", REG_EXPAND_SZ), text(L"RemotePath_1", L"r/x.dat"),
          binary(files, L"RefreshCycle_1", std::int32_t{300}),
          text(L"LastDownloadTime_1", L"yesterday")},
         {{1, L"r/x.dat", L"r/x.dat", 7200, 0}}},
        {"only a local path",
         true,
         {text(L"LocalPath_4", L"\\data\\x.dat")},
         {{4, L"\\data\\x.dat", L"data\\x.dat", 7200, 0}}},
        {"only a remote path",
         true,
         {text(L"RemotePath_5", L"2day/x.dat")},
         {{5, L"2day/x.dat", L"2day/x.dat", 7200, 0}}},
        {"an index found only in ignored values",
         true,
         {text(L"Other_7", L"x.dat"), cycle(L"RefreshCycle_7", 60)},
         {builtIn}},
        {"an index found only in ignored values, beside a real entry",
         true,
         {text(L"Other_7", L"x.dat"), text(L"LocalPath_3", L"three.dat")},
         {{3, L"three.dat", L"three.dat", 7200, 0}}},
        {"names without an index",
         true,
         {text(L"LocalPath", L"a.dat"), text(L"LocalPath_x", L"b.dat"),
          text(L"LocalPath_-1", L"c.dat"), text(L"LocalPath_99999999999", L"d.dat")},
         {builtIn}},
        {"an oversized value is skipped and the walk goes on",
         true,
         {text(L"LocalPath_1", longText), text(longName, L"n.dat"), text(L"LocalPath_2", L"b.dat")},
         {{2, L"b.dat", L"b.dat", 7200, 0}}},
        {"an entry's own download time",
         true,
         {text(L"LocalPath_6", L"six.dat"), binary(files, L"LastDownloadTime_6", dateBefore(3600)),
          cycle(L"RefreshCycle_6", 4000)},
         {{6, L"six.dat", L"six.dat", 4000, 400}}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        // Deletes the whole tree, so the values and the Files key left by the previous row are
        // gone before this row writes its own.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vantrel");
        if (row.filesKey)
        {
            machine.createKey(files);
        }
        write(row.values);
        // A fresh manager for each row, because a manager reads its entries only once.
        CXferManager manager(events, clock());
        EXPECT_TRUE(manager.LoadEntries());
        EXPECT_EQ(loaded(manager), row.entries);
    }
}

// Adding LocalPath_2 after the first load changes nothing: the second LoadEntries still succeeds
// and leaves one entry. Only AddDefaultEntry makes it two.
TEST_F(FileEntries, EntriesAreReadOnce)
{
    machine.setString(files, L"LocalPath_1", L"one.dat");
    CXferManager manager(events, clock());
    ASSERT_TRUE(manager.LoadEntries());
    machine.setString(files, L"LocalPath_2", L"two.dat");
    ASSERT_TRUE(manager.LoadEntries());
    EXPECT_EQ(manager.list().entries().size(), 1u);
    EXPECT_TRUE(manager.AddDefaultEntry());
    EXPECT_EQ(manager.list().entries().size(), 2u);
}

TEST_F(FileEntries, EntriesAreGatheredByIndexWhateverTheOrderOfTheirValues)
{
    CRegFileEntryList entries;
    const std::wstring local = L"a.dat";
    const std::int64_t seconds = 600;
    const double date = 46000.5;
    // An 8-byte REG_BINARY refresh cycle for index 3 comes before any path for that index, and it
    // still creates the entry.
    entries.ParseValue(L"RefreshCycle_3", REG_BINARY, reinterpret_cast<const BYTE*>(&seconds), 8);
    entries.ParseValue(L"LocalPath_1", REG_SZ, reinterpret_cast<const BYTE*>(local.c_str()),
                       (local.size() + 1) * sizeof(wchar_t));
    entries.ParseValue(L"LastDownloadTime_3", REG_BINARY, reinterpret_cast<const BYTE*>(&date), 8);
    // Without a terminator the whole data counts.
    entries.ParseValue(L"LocalPath_3", REG_SZ, reinterpret_cast<const BYTE*>(L"abc"),
                       2 * sizeof(wchar_t));
    // Null data of size 0 still creates entry 2, with an empty local path.
    entries.ParseValue(L"LocalPath_2", REG_SZ, nullptr, 0);

    std::vector<std::int32_t> order;
    for (auto e = entries.head(); e; e = e->m_next)
    {
        order.push_back(e->m_nIndex);
    }
    // The list runs in descending index, whatever order the values came in.
    EXPECT_EQ(order, (std::vector<std::int32_t>{3, 2, 1}));
    const auto three = entries.FindOrAdd(3);
    EXPECT_EQ(three->m_nRefreshCycle, 600);
    EXPECT_EQ(three->m_lastDownloadTime, date);
    // Only 2 wide characters were passed and there is no terminator, so "abc" is read as "ab".
    EXPECT_EQ(three->m_strLocalPath, L"ab");
    EXPECT_EQ(entries.FindOrAdd(1)->m_strLocalPath, L"a.dat");
    EXPECT_EQ(entries.FindOrAdd(2)->m_strLocalPath, L"");
}

} // namespace
