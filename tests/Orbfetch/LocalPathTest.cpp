/*
 * Checks how CXferManager::ResolveLocalPath turns a local name into a full path. A bare name lands
 * in a Xeo Manager folder under the common application-data Vantrel folder. A relative name with
 * folders keeps them under Vantrel, and those folders are created. A full path has its environment
 * variables expanded. A leading separator from a registry entry is dropped. A path that cannot be
 * formed yields an empty string, an empty lastLocalPath and one warning event.
 */
#include "ScheduleFixture.h"

#include <shlobj.h>

namespace
{

using namespace Vantrel::Orbfetch;

// The create flag is TRUE, so the common application-data folder is made if it is missing.
std::wstring commonData()
{
    wchar_t folder[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE);
    return folder;
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

class LocalPaths : public VnTest::ScheduleFixture
{
protected:
    // The manager is built in the fixture. The first test expects that construction has already
    // made the Vantrel folder.
    LocalPaths() : manager(events, clock()) {}

    const std::wstring maker = commonData() + L"\\Vantrel";
    CXferManager manager;
};

TEST_F(LocalPaths, NamesBelowTheDataFolderKeepTheirFolder)
{
    ASSERT_TRUE(isFolder(maker)); // made by the manager
    const struct
    {
        const wchar_t* name;
        std::wstring path;
        std::wstring folder;
    } table[] = {
        {L"xeo.dat", maker + L"\\Xeo Manager\\xeo.dat", L""},
        {L"of53data\\xeo.dat", maker + L"\\of53data\\xeo.dat", maker + L"\\of53data"},
        {L"of53a\\b\\xeo.dat", maker + L"\\of53a\\b\\xeo.dat", maker + L"\\of53a\\b"},
    };
    for (const auto& row : table)
    {
        EXPECT_EQ(manager.ResolveLocalPath(row.name), row.path);
        EXPECT_EQ(manager.lastLocalPath(), row.path);
        if (!row.folder.empty())
        {
            EXPECT_TRUE(isFolder(row.folder)) << ::testing::PrintToString(row.folder);
        }
    }
    // Removes the test's folders deepest first, because RemoveDirectoryW removes only empty
    // folders.
    RemoveDirectoryW((maker + L"\\of53data").c_str());
    RemoveDirectoryW((maker + L"\\of53a\\b").c_str());
    RemoveDirectoryW((maker + L"\\of53a").c_str());
    EXPECT_TRUE(events.taken().empty());
}

TEST_F(LocalPaths, AFullPathHasItsVariablesExpandedAndItsFoldersMade)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"of53paths";
    // The variable is set for this process only, which is where the manager expands it.
    SetEnvironmentVariableW(L"OF53_BASE", base.c_str());
    EXPECT_EQ(manager.ResolveLocalPath(L"%OF53_BASE%\\orbits\\xeo.dat"),
              base + L"\\orbits\\xeo.dat");
    EXPECT_TRUE(isFolder(base + L"\\orbits"));
    RemoveDirectoryW((base + L"\\orbits").c_str());
    RemoveDirectoryW(base.c_str());
}

TEST_F(LocalPaths, AnEntrysLeadingSeparatorIsDroppedBeforeItsPathIsMade)
{
    // With its leading backslash dropped, the name is resolved under Vantrel rather than as a
    // rooted path.
    machine.setString(filesKey, L"LocalPath_0", L"\\of53lead\\xeo.dat");
    ASSERT_TRUE(manager.LoadEntries());
    const auto entry = manager.list().entries().at(0);
    EXPECT_EQ(manager.ResolveLocalPath(entry->localName()), maker + L"\\of53lead\\xeo.dat");
    RemoveDirectoryW((maker + L"\\of53lead").c_str());
}

TEST_F(LocalPaths, ANameWithoutAPathIsReported)
{
    // A 300-character folder name pushes the path past MAX_PATH. The test expects an empty result
    // and exactly one warning, with id 104 and a text naming the path.
    const std::wstring name = L"C:\\" + std::wstring(300, L'n') + L"\\xeo.dat";
    EXPECT_EQ(manager.ResolveLocalPath(name), L"");
    EXPECT_EQ(manager.lastLocalPath(), L"");
    const auto reported = events.taken();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(reported[0].id, 104u);
    EXPECT_EQ(reported[0].texts, std::vector<std::wstring>{
                                     L"CXferManager::ResolveLocalPath no local path for " + name});
}

} // namespace
