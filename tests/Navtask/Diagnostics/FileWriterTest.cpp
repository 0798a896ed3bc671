/*
 * Tests FileWriter, which writes wide text to a file through operator() or write. Its copies can
 * be used from separate threads, and each call's text reaches the file whole. It opens the file
 * shared, so it can be read and appended to by others while open. Without the append flag it
 * starts the file empty. A file that cannot be opened drops text and does not throw. The helpers
 * clear a file in the temp folder and read it back as bytes, then as lines.
 */
#include "Navtask/Diagnostics/FileWriter.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Vantrel::Log::FileWriter;

std::wstring scratchFile(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + name;
    // Any file left by an earlier run is removed so each test starts from nothing.
    DeleteFileW(path.c_str());
    return path;
}

std::string contents(const std::wstring& path)
{
    // Reading with both share flags lets this open succeed while a writer still holds the file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return "<cannot open>";
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    {
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    // getline strips the '\n', so a whole line compares equal to its text without the ending.
    for (std::string line; std::getline(in, line);)
    {
        result.push_back(line);
    }
    return result;
}

TEST(FileWriter, CopiesWritingFromTwoThreadsNeverInterleaveInsideALine)
{
    const std::wstring path = scratchFile(L"vn_filewriter_threads.log");
    const FileWriter writer(path, std::ios_base::out | std::ios_base::app);
    // The copy and the original write to one file from separate threads, one through operator()
    // and one through write.
    const FileWriter copy = writer;
    const std::wstring lineA = L"A" + std::wstring(300, L'a') + L"\n";
    const std::wstring lineB = L"B" + std::wstring(300, L'b') + L"\n";
    const int perThread = 400;
    std::thread first(
        [&]
        {
            for (int i = 0; i < perThread; ++i)
            {
                writer(lineA);
            }
        });
    std::thread second(
        [&]
        {
            for (int i = 0; i < perThread; ++i)
            {
                copy.write(lineB);
            }
        });
    first.join();
    second.join();

    int countA = 0, countB = 0;
    // The wide text reaches the file as single-byte characters, so plain strings are compared.
    for (const std::string& line : lines(contents(path)))
    {
        if (line == "A" + std::string(300, 'a'))
        {
            ++countA;
        }
        else if (line == "B" + std::string(300, 'b'))
        {
            ++countB;
        }
        else
        {
            // Any line that is not exactly one of the two shapes is a mix of two writes.
            ADD_FAILURE() << "torn line of " << line.size() << " characters";
        }
    }
    EXPECT_EQ(countA, perThread);
    EXPECT_EQ(countB, perThread);
}

TEST(FileWriter, TheFileStaysOpenForOtherReadersAndWriters)
{
    const std::wstring path = scratchFile(L"vn_filewriter_shared.log");
    const FileWriter writer(path, std::ios_base::out | std::ios_base::app);
    ASSERT_TRUE(writer.isOpen());
    writer(L"first\n");
    // The text is already in the file when the call returns, with the writer still open.
    EXPECT_EQ(contents(path), "first\n"); // readable while open, and already written

    // A second, separately opened writer (another channel or process) appends to the same file.
    const FileWriter other(path, std::ios_base::out | std::ios_base::app);
    ASSERT_TRUE(other.isOpen());
    other(L"second\n");
    writer(L"third\n");
    // Both writers append in call order, so neither overwrites the other.
    EXPECT_EQ(contents(path), "first\nsecond\nthird\n");
}

TEST(FileWriter, WithoutAppendTheFileStartsEmpty)
{
    const std::wstring path = scratchFile(L"vn_filewriter_trunc.log");
    // The temporary writer is destroyed at the end of this statement, closing the file before the
    // truncating open.
    FileWriter(path, std::ios_base::out | std::ios_base::app)(L"old text\n");
    const FileWriter writer(path, std::ios_base::out);
    writer(L"new");
    EXPECT_EQ(contents(path), "new");
}

TEST(FileWriter, AFileThatCannotBeOpenedDropsTextsSilently)
{
    // The folder does not exist, so opening the file fails.
    const std::wstring path = scratchFile(L"vn_no_such_folder\\x.log");
    const FileWriter writer(path, std::ios_base::out | std::ios_base::app);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_NO_THROW(writer(L"lost\n"));
    // Failing to open creates no file.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
