#pragma once

// A log file of the test's own in the temporary folder, and its lines as written.

#include "Orbfetch/STLogFile.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VnTest
{

inline std::wstring tempFile(const std::wstring& name)
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + name;
}

// The file's lines without their CRLF; the writer keeps it open for writing, so the reader
// shares writing.
inline std::vector<std::string> fileLines(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return {};
    }
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0)
    {
        text.append(chunk, got);
    }
    CloseHandle(file);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(start) + "<no CRLF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The text of a log line after its time, thread and indent ("hh:mm:ss:mmm  0x%08X : ").
inline std::string lineText(const std::string& line)
{
    const std::size_t prefix = 12 + 2 + 10 + 3;
    return line.size() >= prefix ? line.substr(prefix) : std::string();
}

class LogFileFixture : public ::testing::Test
{
protected:
    explicit LogFileFixture(const std::wstring& name) : path(tempFile(name)), log(path)
    {
        DeleteFileW(path.c_str());
    }
    ~LogFileFixture() override
    {
        log.Close();
        DeleteFileW(path.c_str());
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> all;
        for (const std::string& line : fileLines(path))
        {
            all.push_back(lineText(line));
        }
        return all;
    }

    bool hasLine(const std::string& text) const
    {
        for (const std::string& t : texts())
        {
            if (t == text)
            {
                return true;
            }
        }
        return false;
    }

    std::wstring path;
    Vantrel::Orbfetch::CSTLogFile log;
};

} // namespace VnTest
