#include "tests/Navwarden/StubFolder.h"

#include "support/wine/ProgramFolder.h"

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

std::string readFile(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

void endIfOurs(DWORD pid, const std::wstring& program)
{
    const HANDLE process = OpenProcess(
        PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr)
        return;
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
    path_ = std::wstring(temp) + L"navwarden-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
    for (const wchar_t* name : stubCopies)
        copyProgram(programFolder() + L"NavwardenStubChild.exe", name);
}

StubFolder::~StubFolder()
{
    // A stub still running is ended: only the last one of each copy can be, and only when the
    // id still names a program of this folder (ids are reused).
    for (const wchar_t* name : stubCopies)
    {
        const std::vector<DWORD> ids = starts(name);
        if (!ids.empty())
            endIfOurs(ids.back(), path_ + name);
    }
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((path_ + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
            DeleteFileW((path_ + found.cFileName).c_str());
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(path_.c_str());
}

void StubFolder::copyProgram(const std::wstring& from, const std::wstring& name) const
{
    CopyFileW(from.c_str(), (path_ + name).c_str(), FALSE);
}

std::vector<std::string> StubFolder::events(const std::wstring& program) const
{
    std::vector<std::string> lines;
    std::istringstream text(readFile(path_ + program + L".events"));
    std::string line;
    while (std::getline(text, line))
        lines.push_back(line);
    return lines;
}

bool StubFolder::waitFor(const std::wstring& program,
                         const std::function<bool(const std::vector<std::string>&)>& test,
                         DWORD timeoutMs) const
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;)
    {
        if (test(events(program)))
            return true;
        if (GetTickCount64() >= end)
            return false;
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
            ids.push_back(static_cast<DWORD>(pid));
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
