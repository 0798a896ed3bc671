#pragma once

// A scratch folder laid out like the service's installation: the stub child copied in as
// Orbfetch.exe and Navtask.exe, and the events each copy logs (see stub/StubChild.cpp).

#include <windows.h>

#include <boost/function.hpp>

#include <string>
#include <vector>

namespace VnTest
{

class StubFolder
{
public:
    // A new folder holding the two copies; failing to make either is a test failure.
    StubFolder();
    // Ends the stubs still running and removes the folder.
    ~StubFolder();
    StubFolder(const StubFolder&) = delete;
    StubFolder& operator=(const StubFolder&) = delete;

    // The folder, ending in a backslash.
    const std::wstring& path() const { return path_; }
    // Where the service's program would be: the children are found beside it.
    std::wstring modulePath() const { return path_ + L"Navwarden.exe"; }

    // Lines logged by the copy named program ("Navtask.exe", "Orbfetch.exe").
    std::vector<std::string> events(const std::wstring& program) const;
    // Waits until the lines satisfy the test; false after timeoutMs.
    bool waitFor(const std::wstring& program,
                 const boost::function<bool(const std::vector<std::string>&)>& test,
                 DWORD timeoutMs) const;
    // The process ids from the copy's "start" lines, in order.
    std::vector<DWORD> starts(const std::wstring& program) const;
    // Writes a marker file beside the copy ("exitcode" with a number, "ignorequit").
    void mark(const std::wstring& program, const std::wstring& marker,
              const std::string& content = "") const;
    // Copies a program into the folder; a copy that fails is a test failure.
    void copyProgram(const std::wstring& from, const std::wstring& name) const;

private:
    // True when every file of the folder could be deleted.
    bool removeFiles() const;

    std::wstring path_;
};

// Counts the lines equal to line.
int countOf(const std::vector<std::string>& lines, const std::string& line);

} // namespace VnTest
