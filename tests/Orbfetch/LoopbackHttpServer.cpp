#include <winsock2.h>

#include "LoopbackHttpServer.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <sstream>

namespace VnTest
{

namespace
{

// Longest request head read.
const int requestBytes = 8192;
// Longest wait for a client's request: a client that connects and sends nothing must not hold
// its thread for ever.
const DWORD clientWaitMs = 10000;
// Longest wait for a client to take more of an answer: one that cancelled its transfer may
// leave its connection open without reading. A client on a busy machine may take nothing for
// seconds and still be reading; cut off then, an answer without a length would look whole.
const DWORD sendWaitMs = 30000;
// Behind its pace by more than this, a sender goes on at the pace from where it is.
const std::uint64_t mostBehindMs = 20;
// A wait on a client looks this often whether the server is ending. Sockets do not block: a send
// that waits in Wine is ended neither by a shutdown (held back until the send is done) nor by a
// close, only by its time-out or the client's reset.
const ULONGLONG sliceMs = 100;

// Waits until s can be read (or written); false when until passed first, or the server ends.
bool ready(SOCKET s, bool write, ULONGLONG until, const std::atomic<bool>& stopping)
{
    while (!stopping)
    {
        const ULONGLONG now = GetTickCount64();
        if (now >= until)
        {
            return false;
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval wait{0, static_cast<long>(std::min(until - now, sliceMs) * 1000)};
        const int n = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &wait);
        if (n != 0)
        {
            return n > 0;
        }
    }
    return false;
}

bool wouldBlock(int result)
{
    return result == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
}

// False when the client is gone, took nothing for sendWaitMs, or the server ends.
bool sendAll(SOCKET s, const std::string& data, const std::atomic<bool>& stopping)
{
    std::size_t sent = 0;
    ULONGLONG until = GetTickCount64() + sendWaitMs;
    while (sent < data.size())
    {
        const int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n > 0)
        {
            sent += static_cast<std::size_t>(n);
            until = GetTickCount64() + sendWaitMs;
        }
        else if (!wouldBlock(n) || !ready(s, true, until, stopping))
        {
            return false;
        }
    }
    return true;
}

// The filler bytes, paced to bytesPerSecond when it is not 0; stops when the client stops.
bool sendFiller(SOCKET s, std::size_t bytes, std::size_t bytesPerSecond,
                const std::atomic<bool>& stopping)
{
    const std::string chunk(std::min<std::size_t>(bytes, 1 << 16), 'x');
    SendPace pace(bytesPerSecond, GetTickCount64());
    for (std::size_t sent = 0; sent < bytes; sent += chunk.size())
    {
        if (bytesPerSecond != 0)
        {
            const std::uint64_t wait = pace.waitBefore(sent, GetTickCount64());
            if (wait > 0)
            {
                Sleep(static_cast<DWORD>(wait));
            }
        }
        if (!sendAll(s, chunk.substr(0, std::min(chunk.size(), bytes - sent)), stopping))
        {
            return false;
        }
    }
    return true;
}

} // namespace

SendPace::SendPace(std::size_t bytesPerSecond, std::uint64_t now)
    : bytesPerSecond(bytesPerSecond), since(now)
{
}

std::uint64_t SendPace::waitBefore(std::size_t sent, std::uint64_t now)
{
    const std::uint64_t due = since + (sent - sentSince) * 1000ULL / bytesPerSecond;
    if (now > due + mostBehindMs)
    {
        since = now;
        sentSince = sent;
        return 0;
    }
    return due > now ? due - now : 0;
}

LoopbackHttpServer::LoopbackHttpServer()
{
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    listen(listener, 16);
    worker = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopping = true;
    closesocket(listener);
    worker.join();
    // Each answer under way sees the end within a wait's slice.
    for (std::thread& client : clients)
    {
        client.join();
    }
    for (Socket client : open)
    {
        closesocket(client);
    }
    WSACleanup();
}

void LoopbackHttpServer::put(const std::string& path, const std::string& body)
{
    std::ostringstream head;
    head << "HTTP/1.1 200 OK\r\n"
         << "Content-Type: application/octet-stream\r\n"
         << "Content-Length: " << body.size() << "\r\n"
         << "Connection: close\r\n\r\n";
    answer(path, Answer{head.str(), body, 0, false});
}

void LoopbackHttpServer::answer(const std::string& path, const Answer& reply)
{
    std::lock_guard<std::mutex> hold(lock);
    answers[path] = reply;
}

void LoopbackHttpServer::redirect(const std::string& path, const std::string& location)
{
    answer(path, Answer{"HTTP/1.1 302 Found\r\nLocation: " + location +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                        "", 0, false});
}

int LoopbackHttpServer::requestsFor(const std::string& path)
{
    std::lock_guard<std::mutex> hold(lock);
    return static_cast<int>(times[path].size());
}

std::vector<std::uint64_t> LoopbackHttpServer::requestTimes(const std::string& path)
{
    std::lock_guard<std::mutex> hold(lock);
    return times[path];
}

std::wstring LoopbackHttpServer::base() const
{
    return L"http://127.0.0.1:" + std::to_wstring(port);
}

void LoopbackHttpServer::serve()
{
    while (!stopping)
    {
        SOCKET client = accept(listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
        {
            return;
        }
        std::lock_guard<std::mutex> hold(lock);
        open.push_back(client);
        clients.emplace_back([this, client] { serveClient(client); });
    }
}

void LoopbackHttpServer::serveClient(Socket client)
{
    if (answer(client))
    {
        return;
    }
    std::lock_guard<std::mutex> hold(lock);
    open.erase(std::find(open.begin(), open.end(), client));
    closesocket(client);
}

bool LoopbackHttpServer::answer(Socket client)
{
    u_long nonBlocking = 1;
    ioctlsocket(client, FIONBIO, &nonBlocking);
    std::string head;
    char buffer[requestBytes];
    const ULONGLONG until = GetTickCount64() + clientWaitMs;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < requestBytes)
    {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n > 0)
        {
            head.append(buffer, static_cast<std::size_t>(n));
        }
        else if (!wouldBlock(n) || !ready(client, false, until, stopping))
        {
            return false;
        }
    }
    std::istringstream line(head);
    std::string method, path;
    line >> method >> path;
    ++served;
    Answer reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "", 0,
                 false};
    {
        std::lock_guard<std::mutex> hold(lock);
        times[path].push_back(GetTickCount64());
        const auto found = answers.find(path);
        if (found != answers.end())
        {
            reply = found->second;
        }
    }
    sendAll(client, reply.head, stopping);
    if (method == "GET" && (!sendAll(client, reply.body, stopping) ||
                            !sendFiller(client, reply.filler, reply.bytesPerSecond, stopping)))
    {
        // Cut off: reset, so that the client cannot take what came for the whole answer.
        const linger reset{1, 0};
        setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                   sizeof reset);
        return false;
    }
    if (reply.hold)
    {
        return true;
    }
    shutdown(client, SD_SEND);
    return false;
}

} // namespace VnTest
