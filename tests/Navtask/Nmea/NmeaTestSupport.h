#pragma once

// Doubles and helpers for the NMEA output tests: recording writers, a scratch folder, files
// read whole, a UDP receiver on the loopback host, and captured "navtask" log lines.

#include "Navtask/Nmea/IStringWriter.h"
#include "standins/logkit/Destinations.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VnTest
{

// What recording writers saw, in order: "<name>:<text>" per write, "<name> closed" at the end.
struct Journal
{
    std::vector<std::string> entries;
};

class RecordingWriter : public Vantrel::Navtask::IStringWriter
{
public:
    RecordingWriter(Journal& journal, const std::string& name) : journal(journal), name(name) {}
    ~RecordingWriter() override { journal.entries.push_back(name + " closed"); }
    void write(const std::string& text) override { journal.entries.push_back(name + ":" + text); }

private:
    Journal& journal;
    std::string name;
};

// An empty folder under the temporary folder, removed with everything in it afterwards.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::wstring& name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's path with a backslash and name appended.
    std::wstring operator/(const std::wstring& name) const { return path + L"\\" + name; }
    // Names of the files directly in the folder, sorted.
    std::vector<std::wstring> files() const;

    const std::wstring path;
};

std::string readFile(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& bytes);

// A UDP socket bound to a free port of 127.0.0.1.
class UdpReceiver
{
public:
    UdpReceiver();
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver&) = delete;
    UdpReceiver& operator=(const UdpReceiver&) = delete;

    std::uint16_t port() const { return port_; }
    // The next datagram whole; false when none came within the time.
    bool receive(std::string& datagram, unsigned timeoutMs = 2000);
    // A datagram is waiting now.
    bool pending();

private:
    std::uintptr_t socket_;
    std::uint16_t port_ = 0;
};

// Windows Sockets is started in this process (a socket can be made without starting it here).
bool socketsStarted();

// The "navtask" channel's lines at every level while the object lives.
class NavtaskLogCapture
{
public:
    NavtaskLogCapture();
    ~NavtaskLogCapture();
    NavtaskLogCapture(const NavtaskLogCapture&) = delete;
    NavtaskLogCapture& operator=(const NavtaskLogCapture&) = delete;

    std::vector<std::wstring> lines() const { return capture.lines(); }

private:
    Vantrel::Logging::MemoryCapture capture;
};

} // namespace VnTest
