/*
 * Tests PersistenceManager, which reads Navtask settings and stored-state paths from
 * HKEY_LOCAL_MACHINE, and the path helpers resolveLocalPath, joinPath and createDirectoryPath. The
 * Persistence fixture redirects this process's HKEY_LOCAL_MACHINE to a scratch key with
 * RegOverridePredefKey. Each test therefore writes its values with set, setString or setLocalPath
 * and then calls the static accessors, which see only those values. Defaults are built from the
 * all-users application data folder plus a Vantrel subfolder. The DirectoryPath fixture names a
 * per-process folder under the temp path and removes its folders in its destructor.
 */
#include "Navtask/Diagnostics/FilePath.h"
#include "Navtask/Diagnostics/LocalPath.h"
#include "Navtask/Diagnostics/PersistenceManager.h"

#include "support/wine/ScratchKey.h"

#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{

using Vantrel::Navtask::PersistenceManager;

// Returns the all-users application data folder, creating it if missing. The buffer starts zeroed,
// so a failed lookup gives an empty string, which the first test asserts against.
std::wstring commonData()
{
    wchar_t folder[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_APPDATA, TRUE);
    return folder;
}

bool isFolder(const std::wstring& path)
{
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out first or a missing path would count as a folder.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// HKEY_LOCAL_MACHINE of this process is a scratch key for the test, so the real settings are
// neither read nor changed.
class Persistence : public ::testing::Test
{
protected:
    // Opens the key that ScratchKey made and installs it as HKEY_LOCAL_MACHINE. From then on,
    // every HKLM path in this process, including the ones PersistenceManager reads, resolves below
    // the scratch key.
    Persistence() : root(L"PersistenceHklm")
    {
        RegOpenKeyExW(root.parent(), root.path().c_str(), 0, KEY_ALL_ACCESS, &rootKey);
        EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, rootKey), ERROR_SUCCESS);
    }
    ~Persistence() override
    {
        // The real HKLM is restored before rootKey is closed, because the override still refers to
        // that handle.
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        RegCloseKey(rootKey);
    }

    // Creates keyPath and any missing parents below the overridden HKLM and stores raw bytes of
    // the given type. An ASSERT failure here returns only from this helper, so the calling test
    // goes on.
    void set(const wchar_t* keyPath, const wchar_t* name, DWORD type, const void* data, DWORD bytes)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void setString(const wchar_t* keyPath, const wchar_t* name, const std::wstring& value)
    {
        set(keyPath, name, REG_SZ, value.c_str(),
            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    void setLocalPath(int entry, const std::wstring& value)
    {
        // Entry 2 becomes the value name "LocalPath_2" under the Files key.
        setString(filesKey, (L"LocalPath_" + std::to_wstring(entry)).c_str(), value);
    }

    const wchar_t* navtaskKey = L"Software\\Vantrel\\Navtask";
    const wchar_t* xeoKey = L"Software\\Vantrel\\Xeo Manager";
    const wchar_t* filesKey = L"Software\\Vantrel\\Xeo Manager\\Files";
    // The folder every default path and every relative local path is expected below.
    const std::wstring maker = commonData() + L"\\Vantrel";
    VnTest::ScratchKey root;
    HKEY rootKey = nullptr;
};

// With the scratch key empty, every accessor falls back to its default, and the install directory
// and executable path are empty.
TEST_F(Persistence, StoredStatePathsDefaultBelowTheCommonDataFolder)
{
    ASSERT_FALSE(commonData().empty());
    EXPECT_EQ(PersistenceManager::makerFolder(), maker);
    EXPECT_EQ(PersistenceManager::nvRamPath(), maker + L"\\Navtask\\vndata.bin");
    EXPECT_EQ(PersistenceManager::eeDataPath(), maker + L"\\Navtask\\eeData.bin");
    EXPECT_EQ(PersistenceManager::wayDataPath(), maker + L"\\\\Wayclient\\waydata.bin");
    EXPECT_EQ(PersistenceManager::nmeaComPort(), L"NAV1:");
    EXPECT_FALSE(PersistenceManager::disableUI());
    EXPECT_EQ(PersistenceManager::installDirectory(), L"");
    EXPECT_EQ(PersistenceManager::executablePath(), L"");
}

TEST_F(Persistence, RegistryValuesAreUsedWhenReadable)
{
    setString(navtaskKey, L"nvRamPath", L"D:\\gps\\state.bin");
    setString(navtaskKey, L"NmeaComPort", L"COM12:");
    setString(L"SOFTWARE\\Apps\\Vantrel Navtask", L"InstallDir", L"C:\\Program Files\\Vn\\");
    EXPECT_EQ(PersistenceManager::nvRamPath(), L"D:\\gps\\state.bin");
    EXPECT_EQ(PersistenceManager::nmeaComPort(), L"COM12:");
    // The trailing backslash of InstallDir is dropped, and executablePath appends Navtask.exe to
    // that trimmed folder.
    EXPECT_EQ(PersistenceManager::installDirectory(), L"C:\\Program Files\\Vn");
    EXPECT_EQ(PersistenceManager::executablePath(), L"C:\\Program Files\\Vn\\Navtask.exe");
}

TEST_F(Persistence, UnreadableStringsGiveTheDefault)
{
    // A REG_DWORD where a string is expected is not read as a string.
    const DWORD number = 5;
    set(navtaskKey, L"nvRamPath", REG_DWORD, &number, sizeof number);
    // 260 characters plus a terminator is refused, while 259 is accepted further down, so 259
    // characters is the longest usable path.
    const std::wstring tooLong(260, L'x');
    setString(navtaskKey, L"eeDataPath", tooLong);
    setString(navtaskKey, L"NmeaComPort", L"COM123:X"); // 8 characters
    // Stored without its terminator (the character after the counted ones is not 0, so the
    // registry does not add one).
    const wchar_t unterminated[] = {L'C', L'O', L'M', L'1', L'X'};
    set(navtaskKey, L"NmeaComPort", REG_SZ, unterminated, 4 * sizeof(wchar_t));
    // Each refused value gives the same path as an empty registry.
    EXPECT_EQ(PersistenceManager::nvRamPath(), maker + L"\\Navtask\\vndata.bin");
    EXPECT_EQ(PersistenceManager::eeDataPath(), maker + L"\\Navtask\\eeData.bin");
    EXPECT_EQ(PersistenceManager::nmeaComPort(), L"NAV1:");

    // 259 characters is returned unchanged.
    setString(navtaskKey, L"eeDataPath", std::wstring(259, L'y'));
    EXPECT_EQ(PersistenceManager::eeDataPath(), std::wstring(259, L'y'));

    // An empty path or port names nothing.
    setString(navtaskKey, L"nvRamPath", L"");
    // Stored as a terminator only (2 bytes); the accessors treat it like an absent value.
    setString(navtaskKey, L"NmeaComPort", L"");
    EXPECT_EQ(PersistenceManager::nvRamPath(), maker + L"\\Navtask\\vndata.bin");
    EXPECT_EQ(PersistenceManager::nmeaComPort(), L"NAV1:");
}

// True only for a REG_BINARY value of exactly one nonzero byte. Two bytes {1, 0} and a REG_DWORD
// of 1 both read false.
TEST_F(Persistence, DisableUiNeedsOneNonZeroBinaryByte)
{
    struct Case
    {
        DWORD type;
        std::vector<BYTE> data;
        bool expected;
    };
    const Case cases[] = {{REG_BINARY, {1}, true},
                          {REG_BINARY, {0}, false},
                          {REG_BINARY, {1, 0}, false},
                          {REG_DWORD, {1, 0, 0, 0}, false}};
    for (const Case& c : cases)
    {
        set(navtaskKey, L"DisableUI", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        // The streamed size tells apart the cases that share a type.
        EXPECT_EQ(PersistenceManager::disableUI(), c.expected) << c.data.size() << " bytes";
    }
}

// XeoFile holds an entry number as text, and the LocalPath_ value with that number is resolved. A
// relative path with a folder goes below the maker folder, and that folder is created. A drive
// path is used as is, and its folder is created too. A bare name goes below the Xeo Manager
// subfolder. A number with no matching entry gives an empty path.
TEST_F(Persistence, TheOrbitFileFollowsTheEntryNamedByXeoFile)
{
    // Without an XeoFile value there is no entry to follow.
    EXPECT_EQ(PersistenceManager::readXeoFilePath(), L""); // no XeoFile

    setString(xeoKey, L"XeoFile", L"2");
    setLocalPath(2, L"xeo\\xeo.dat");
    EXPECT_EQ(PersistenceManager::readXeoFilePath(), maker + L"\\xeo\\xeo.dat");
    EXPECT_TRUE(isFolder(maker + L"\\xeo"));

    setLocalPath(2, L"C:\\vn_test_data\\xeo.dat");
    EXPECT_EQ(PersistenceManager::readXeoFilePath(), L"C:\\vn_test_data\\xeo.dat");
    // Creates C:\vn_test_data on the test machine as a side effect.
    EXPECT_TRUE(isFolder(L"C:\\vn_test_data"));

    // A bare name lands where the downloader puts it.
    setLocalPath(2, L"xeo.dat");
    EXPECT_EQ(PersistenceManager::readXeoFilePath(), maker + L"\\Xeo Manager\\xeo.dat");

    setString(xeoKey, L"XeoFile", L"7");
    EXPECT_EQ(PersistenceManager::readXeoFilePath(), L""); // no such entry
}

// xeoFilePath keeps its first result for the whole process, so a later registry change is not
// seen. The first check holds only if no earlier test in this binary called xeoFilePath;
// readXeoFilePath, used above, reads the registry each time.
TEST_F(Persistence, TheOrbitFilePathIsReadOncePerProcess)
{
    setString(xeoKey, L"XeoFile", L"1");
    setLocalPath(1, L"first\\xeo.dat");
    const std::wstring first = PersistenceManager::xeoFilePath();
    EXPECT_EQ(first, maker + L"\\first\\xeo.dat");
    setLocalPath(1, L"second\\xeo.dat");
    EXPECT_EQ(PersistenceManager::xeoFilePath(), first);
}

// Only LocalPath_<n> values are collected, keyed by n, so RemotePath_2 is skipped. "LocalPath_10"
// is filed under 10. Each path is resolved the same way as readXeoFilePath resolves its entry, and
// localPath of an absent entry gives an empty string.
TEST_F(Persistence, AllLocalPathsAreFiledByEntryNumber)
{
    setLocalPath(10, L"ten.dat");
    setLocalPath(2, L"two\\two.dat");
    setString(filesKey, L"RemotePath_2", L"2day/latest/xeo.dat");
    const auto paths = PersistenceManager::allLocalPaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.at(2), maker + L"\\two\\two.dat");
    EXPECT_EQ(paths.at(10), maker + L"\\Xeo Manager\\ten.dat");
    EXPECT_EQ(PersistenceManager::localPath(10), paths.at(10));
    EXPECT_EQ(PersistenceManager::localPath(3), L"");
}

// The enumeration here never yields ERROR_NO_MORE_ITEMS, so localPathsIn must still return, and
// return nothing.
TEST_F(Persistence, TheEntryWalkEndsOnAnyEnumerationError)
{
    setLocalPath(1, L"one.dat");
    HKEY files = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, filesKey, 0, KEY_READ, &files), ERROR_SUCCESS);
    // Deleted under the open handle: every enumeration index now fails with the same error.
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, filesKey), ERROR_SUCCESS);
    // The count is in characters. The direct call proves the handle is in the deleted state before
    // localPathsIn walks it.
    DWORD chars = 64;
    wchar_t name[64];
    EXPECT_EQ(RegEnumValueW(files, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_TRUE(PersistenceManager::localPathsIn(files).empty());
    RegCloseKey(files);
}

// resolveLocalPath expands environment variables. It keeps drive paths and puts leading-backslash
// and folder-relative names below the maker folder. A bare name goes into the Xeo Manager
// subfolder. If the expanded result is too long, it returns an empty string.
TEST(LocalPath, FullPathsAreExpandedAndRelativeOnesGoBelowTheMakerFolder)
{
    const std::wstring maker = commonData() + L"\\Vantrel";
    wchar_t temp[MAX_PATH];
    // The expected %TEMP% expansion, computed the same way the path is expanded.
    ExpandEnvironmentStringsW(L"%TEMP%", temp, MAX_PATH);
    struct Case
    {
        std::wstring name;
        std::wstring expected;
    };
    // A bare name's folder is left to the downloader to create.
    EXPECT_EQ(Vantrel::resolveLocalPath(L"xeo.dat"), maker + L"\\Xeo Manager\\xeo.dat");
    const Case cases[] = {
        {L"\\xeo.dat", maker + L"\\xeo.dat"},
        {L"data\\xeo.dat", maker + L"\\data\\xeo.dat"},
        {L"a\\b\\xeo.dat", maker + L"\\a\\b\\xeo.dat"},
        {L"C:\\orbits\\xeo.dat", L"C:\\orbits\\xeo.dat"},
        {L"%TEMP%\\vn_xeo\\xeo.dat", std::wstring(temp) + L"\\vn_xeo\\xeo.dat"},
        {L"%TEMP%\\" + std::wstring(300, L'x'), L""},
    };
    for (const Case& c : cases)
    {
        const std::wstring path = Vantrel::resolveLocalPath(c.name);
        EXPECT_EQ(path, c.expected);
        // For every non-empty result, the folder up to the last backslash must exist afterwards,
        // so resolveLocalPath creates the folders of these forms.
        if (!path.empty())
        {
            EXPECT_TRUE(isFolder(path.substr(0, path.rfind(L'\\'))));
        }
    }
}

// A backslash is added only when the first part does not end with one. A leading backslash on the
// second part is kept, which gives a doubled separator.
TEST(FilePath, JoinAddsExactlyOneBackslash)
{
    EXPECT_EQ(Vantrel::joinPath(L"C:\\data", L"x.bin"), L"C:\\data\\x.bin");
    EXPECT_EQ(Vantrel::joinPath(L"C:\\data\\", L"x.bin"), L"C:\\data\\x.bin");
    EXPECT_EQ(Vantrel::joinPath(L"C:\\data", L"\\x.bin"), L"C:\\data\\\\x.bin");
}

class DirectoryPath : public ::testing::Test
{
protected:
    DirectoryPath()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps separate runs of this binary from sharing folders. base has no
        // trailing backslash.
        base = std::wstring(temp) + L"vn_dirpath_" + std::to_wstring(GetCurrentProcessId());
    }
    ~DirectoryPath() override
    {
        // Deepest first, because RemoveDirectoryW removes only empty folders. Failures are
        // ignored, since each test creates a different subset.
        for (const wchar_t* folder : {L"\\a\\b", L"\\a", L""})
        {
            RemoveDirectoryW((base + folder).c_str());
        }
    }
    std::wstring base;
};

TEST_F(DirectoryPath, CreatesEveryFolderButNotTheFileName)
{
    // Zero means success. Everything after the last backslash is taken as a file name and not
    // created, and a second call on existing folders still returns zero.
    EXPECT_EQ(Vantrel::createDirectoryPath(base + L"\\a\\b\\file.txt"), 0u);
    EXPECT_TRUE(isFolder(base + L"\\a\\b"));
    EXPECT_EQ(GetFileAttributesW((base + L"\\a\\b\\file.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Vantrel::createDirectoryPath(base + L"\\a\\b\\file.txt"), 0u); // already there
}

TEST_F(DirectoryPath, ATrailingBackslashCreatesTheLastFolderToo)
{
    // The trailing backslash leaves an empty last part, so b itself is created.
    EXPECT_EQ(Vantrel::createDirectoryPath(base + L"\\a\\b\\"), 0u);
    EXPECT_TRUE(isFolder(base + L"\\a\\b"));
}

TEST_F(DirectoryPath, AFileInTheWayIsReported)
{
    // Creates base itself, so the file below can be made inside it.
    ASSERT_EQ(Vantrel::createDirectoryPath(base + L"\\"), 0u);
    const std::wstring file = base + L"\\a";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);
    // The file named a blocks the folder a, so the call reports a nonzero error.
    EXPECT_NE(Vantrel::createDirectoryPath(file + L"\\b\\file.txt"), 0u);
    // Removes the file so the destructor can remove base.
    DeleteFileW(file.c_str());
}

} // namespace
