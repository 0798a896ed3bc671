/*
 * Test helpers shared by the NMEA tests: a scratch folder, whole-file reading and writing, a
 * loopback UDP receiver, a check on whether Windows Sockets is still started, and a log capture.
 * ScratchFolder empties and recreates its temp folder when built and removes it when destroyed.
 * UdpReceiver starts Windows Sockets in its constructor and cleans it up in its destructor, so the
 * library stays started while a receiver exists. NavtaskLogCapture resets the logging kit and
 * sends only the navtask channel to its capture. winsock2.h is included first so its declarations
 * come before any windows.h pulled in by the header.
 */
#include <winsock2.h>

#include "tests/Navtask/Nmea/NmeaTestSupport.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "standins/logkit/Kit.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace VnTest
{

namespace
{
std::wstring scratchPath(const std::wstring& name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // Names get a "vn-" prefix in the temp folder; GetTempPathW's result already ends in a
    // backslash.
    return std::wstring(folder) + L"vn-" + name;
}

// Removes files, recurses into subfolders, skips "." and "..", and then removes the folder itself;
// for a missing folder the search fails, and only the ignored RemoveDirectoryW call is made.
void removeTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..")
            {
                continue;
            }
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            {
                removeTree(path);
            }
            else
            {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}
} // namespace

ScratchFolder::ScratchFolder(const std::wstring& name) : path(scratchPath(name))
{
    // Clears anything left from an earlier run, because CreateDirectoryW fails if the folder still
    // exists.
    removeTree(path);
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
}

ScratchFolder::~ScratchFolder()
{
    removeTree(path);
}

std::vector<std::wstring> ScratchFolder::files() const
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return names;
    }
    do
    {
        // Only files are listed, not subfolders or the dot entries; sorting makes files()[0] the
        // same file on every run.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::wstring& path)
{
    // Shares write access, so a file that the code under test still holds open for writing can be
    // read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        // Returns a marker instead of failing, so a comparison shows that the file was missing.
        return "(missing)";
    }
    std::string bytes;
    char buffer[4096];
    DWORD read = 0;
    // Reads until a zero-byte read marks the end of the file.
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0)
    {
        bytes.append(buffer, read);
    }
    CloseHandle(file);
    return bytes;
}

void writeFile(const std::wstring& path, const std::string& bytes)
{
    // CREATE_ALWAYS truncates an existing file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // In a void helper, a failed ASSERT returns only from this function.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

UdpReceiver::UdpReceiver() : socket_(INVALID_SOCKET)
{
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_NE(socket_, INVALID_SOCKET);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    // Binding port 0 on loopback lets the system choose a free port, which getsockname then
    // reports.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
}

UdpReceiver::~UdpReceiver()
{
    closesocket(socket_);
    WSACleanup();
}

bool UdpReceiver::receive(std::string& datagram, unsigned timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    // Splits the milliseconds into whole seconds and microseconds, for example 1500 ms into 1 s
    // and 500000 µs.
    timeval wait = {static_cast<long>(timeoutMs / 1000),
                    static_cast<long>(timeoutMs % 1000) * 1000};
    // Windows ignores select's first argument; a result of exactly 1 means this socket has a
    // datagram waiting.
    if (select(0, &readable, nullptr, nullptr, &wait) != 1)
    {
        return false;
    }
    char buffer[2048];
    // Datagrams longer than 2048 bytes are cut to the buffer.
    const int got = recv(socket_, buffer, sizeof buffer, 0);
    if (got < 0)
    {
        return false;
    }
    // A zero-length datagram gives an empty string and true.
    datagram.assign(buffer, static_cast<std::size_t>(got));
    return true;
}

bool UdpReceiver::pending()
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    // A zero timeout makes select poll without waiting.
    timeval now = {0, 0};
    return select(0, &readable, nullptr, nullptr, &now) == 1;
}

bool socketsStarted()
{
    const SOCKET probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (probe == INVALID_SOCKET)
    {
        // Creating a socket fails with WSANOTINITIALISED when no WSAStartup is in force; any other
        // failure still counts as started.
        return WSAGetLastError() != WSANOTINITIALISED;
    }
    closesocket(probe);
    return true;
}

NavtaskLogCapture::NavtaskLogCapture()
{
    using namespace Vantrel;
    Logging::Kit& kit = Logging::Kit::instance();
    // Drops any configuration left by earlier tests before the capture is set up.
    kit.reset();
    Navtask::navtaskLog();
    kit.setLevel("*", Logging::levelOff);
    kit.setLevel("navtask", Navtask::LogLevel::detail);
    // The capture gets navtask messages at detail level, while every other channel is switched
    // off.
    kit.addDestination("navtask", 100, capture.destination());
    kit.endStartupCache();
}

NavtaskLogCapture::~NavtaskLogCapture()
{
    // Resets the kit so later tests do not inherit this capture.
    Vantrel::Logging::Kit::instance().reset();
}

} // namespace VnTest
