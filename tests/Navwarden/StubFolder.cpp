#include "tests/Navwarden/StubFolder.h"

#include "support/wine/ProgramFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace VnTest
{

namespace
{

const wchar_t* const stubCopies[] = {L"Orbfetch.exe", L"Navtask.exe"};
// Pause between two looks at a stub's events.
constexpr DWORD pollMs = 20;
// How long a file may stay held (a loaded machine, a child still going away) before its copy
// or removal counts as failed.
constexpr DWORD fileBusyMs = 5000;
// Folder names tried before giving up: a folder left by an earlier run whose process had the
// same id is not reused.
constexpr int folderTries = 100;

// Calls step until it succeeds or fileBusyMs have passed; the last error stays set.
bool retryWhileBusy(const boost::function<bool()>& step)
{
    const ULONGLONG end = GetTickCount64() + fileBusyMs;
    while (!step())
    {
        const DWORD error = GetLastError();
        if (GetTickCount64() >= end)
        {
            return false;
        }
        Sleep(pollMs);
        SetLastError(error);
    }
    return true;
}

std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string readFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return std::string();
    }
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0)
    {
        text.append(buffer, read);
    }
    CloseHandle(file);
    return text;
}

void endIfOurs(DWORD pid, const std::wstring& program)
{
    const HANDLE process = OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
    {
        return;
    }
    wchar_t image[MAX_PATH];
    DWORD chars = MAX_PATH;
    if (QueryFullProcessImageNameW(process, 0, image, &chars) &&
        _wcsicmp(image, program.c_str()) == 0)
    {
        TerminateProcess(process, 0);
        WaitForSingleObject(process, 5000);
    }
    CloseHandle(process);
}

} // namespace

StubFolder::StubFolder()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    static int serial = 0;
    for (int tries = 0; tries < folderTries; ++tries)
    {
        path_ = std::wstring(temp) + L"navwarden-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++serial) + L"\\";
        if (CreateDirectoryW(path_.c_str(), nullptr))
        {
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS || tries + 1 == folderTries)
        {
            ADD_FAILURE() << "cannot make the stub folder " << narrow(path_) << ": error "
                          << GetLastError();
            break;
        }
    }
    for (const wchar_t* name : stubCopies)
    {
        copyProgram(programFolder() + L"NavwardenStubChild.exe", name);
    }
}

StubFolder::~StubFolder()
{
    // A stub still running is ended: only the last one of each copy can be, and only when the
    // id still names a program of this folder (ids are reused).
    for (const wchar_t* name : stubCopies)
    {
        const std::vector<DWORD> ids = starts(name);
        if (!ids.empty())
        {
            endIfOurs(ids.back(), path_ + name);
        }
    }
    // An ended child's program stays held until the child has fully gone.
    retryWhileBusy([this] { return removeFiles() && RemoveDirectoryW(path_.c_str()); });
}

bool StubFolder::removeFiles() const
{
    bool all = true;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path_ + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return true;
    }
    do
    {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            all = DeleteFileW((path_ + found.cFileName).c_str()) && all;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return all;
}

void StubFolder::copyProgram(const std::wstring& from, const std::wstring& name) const
{
    const std::wstring to = path_ + name;
    if (!retryWhileBusy([&] { return CopyFileW(from.c_str(), to.c_str(), FALSE) != 0; }))
    {
        ADD_FAILURE() << "cannot copy " << narrow(from) << " to " << narrow(to) << ": error "
                      << GetLastError();
    }
}

std::vector<std::string> StubFolder::events(const std::wstring& program) const
{
    std::vector<std::string> lines;
    std::istringstream text(readFile(path_ + program + L".events"));
    std::string line;
    while (std::getline(text, line))
    {
        lines.push_back(line);
    }
    return lines;
}

bool StubFolder::waitFor(const std::wstring& program,
                         const boost::function<bool(const std::vector<std::string>&)>& test,
                         DWORD timeoutMs) const
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;)
    {
        if (test(events(program)))
        {
            return true;
        }
        if (GetTickCount64() >= end)
        {
            return false;
        }
        Sleep(pollMs);
    }
}

std::vector<DWORD> StubFolder::starts(const std::wstring& program) const
{
    std::vector<DWORD> ids;
    for (const std::string& line : events(program))
    {
        unsigned long pid = 0;
        if (std::sscanf(line.c_str(), "start %lu", &pid) == 1)
        {
            ids.push_back(static_cast<DWORD>(pid));
        }
    }
    return ids;
}

void StubFolder::mark(const std::wstring& program, const std::wstring& marker,
                      const std::string& content) const
{
    const HANDLE file = CreateFileW((path_ + program + L"." + marker).c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

int countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

} // namespace VnTest
