/*
 * Sends NMEA text as UDP datagrams to a loopback port. The constructor starts Windows Sockets,
 * makes a datagram socket and resolves the loopback host into a fixed destination. All of this is
 * held in a State whose guard members undo each step that succeeded if a later one throws. write
 * then sends each text to that destination.
 */
#include <winsock2.h>

#include "Navtask/Nmea/UdpStringWriter.h"

#include "Navtask/Diagnostics/LogChannels.h"
#include "Navtask/Nmea/SocketException.h"

#include <cstring>
#include <stdexcept>

namespace Vantrel
{
namespace Navtask
{

using WindowsMobile::Net::SocketException;

namespace
{
// Windows Sockets 2.2.
const WORD winsockVersion = MAKEWORD(2, 2);
// The only host the sentences go to.
const char loopbackHost[] = "localhost";

struct WinsockStart
{
    // Both flags are set only after WSAStartup succeeds, so each successful start is paired with
    // exactly one WSACleanup.
    bool owned = false;
    bool started = false;
    ~WinsockStart()
    {
        if (owned && started)
        {
            WSACleanup();
        }
    }
};

struct SocketHolder
{
    bool owned = false;
    SOCKET socket = INVALID_SOCKET;
    ~SocketHolder()
    {
        if (owned && socket != INVALID_SOCKET)
        {
            closesocket(socket);
        }
    }
};

// Logs logText followed by the error number, then throws the number with message. It never
// returns, so callers need no code after it.
[[noreturn]] void fail(int error, const wchar_t* logText, const char* message)
{
    logLine(navtaskLog(), LogLevel::info, [&](std::wostream& line) { line << logText << error; });
    throw SocketException(static_cast<std::uint32_t>(error), message);
}
} // namespace

// Members are released in reverse order: a constructor that throws after Windows Sockets
// started closes the socket first and then cleans up.
struct UdpStringWriter::State
{
    WSADATA wsaData = {};
    WinsockStart winsock;
    SocketHolder holder;
    sockaddr_in destination = {};

    void start(std::uint16_t port);
    // An address that cannot be had would send every sentence nowhere: refused like a socket.
    void resolveDestination(std::uint16_t port);
};

void UdpStringWriter::State::start(std::uint16_t port)
{
    if (WSAStartup(winsockVersion, &wsaData) != 0)
    {
        throw std::runtime_error("unable to start windows sockets");
    }
    // Set only after success, because a start that failed must not be cleaned up.
    winsock.owned = winsock.started = true;

    logLine(navtaskLog(), LogLevel::info,
            [&](std::wostream& line) { line << L"Registering handler NMEA udp port " << port; });
    holder.socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (holder.socket == INVALID_SOCKET)
    {
        fail(WSAGetLastError(), L"Error Setting up udp port ", "Error Setting up udp socket ");
    }
    // Marked owned before resolving, so a resolve failure closes the socket before Windows Sockets
    // is cleaned up.
    holder.owned = true;
    resolveDestination(port);
}

void UdpStringWriter::State::resolveDestination(std::uint16_t port)
{
    const hostent* host = gethostbyname(loopbackHost);
    if (host == nullptr)
    {
        fail(WSAGetLastError(), L"Error resolving udp host ", "Error resolving udp host ");
    }
    // Only a four-byte IPv4 address is copied into sin_addr. Any other answer is reported as
    // WSANO_DATA.
    if (host->h_addrtype != AF_INET ||
        host->h_length != static_cast<int>(sizeof destination.sin_addr) ||
        host->h_addr_list[0] == nullptr)
    {
        fail(WSANO_DATA, L"Error resolving udp host ", "Error resolving udp host ");
    }
    std::memcpy(&destination.sin_addr, host->h_addr_list[0], sizeof destination.sin_addr);
    destination.sin_family = static_cast<ADDRESS_FAMILY>(host->h_addrtype);
    // htons puts the port in network byte order: 10110 (0x277E) goes out as the bytes 0x27 then
    // 0x7E.
    destination.sin_port = htons(port);
}

UdpStringWriter::UdpStringWriter(std::uint16_t port) : state(new State)
{
    state->start(port);
}

UdpStringWriter::~UdpStringWriter() = default;

void UdpStringWriter::write(const std::string& text)
{
    // The result of sendto is not looked at: a failed datagram is dropped and the next sentence
    // goes out as usual.
    sendto(state->holder.socket, text.data(), static_cast<int>(text.size()), 0,
           reinterpret_cast<const sockaddr*>(&state->destination), sizeof state->destination);
}

} // namespace Navtask
} // namespace Vantrel
