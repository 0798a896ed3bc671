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
// the one serving thread, and with it the test's end, for ever.
const DWORD clientWaitMs = 10000;
// Longest wait for a client to take more of an answer: one that cancelled its transfer may
// leave its connection open without reading. A client on a busy machine may take nothing for
// seconds and still be reading; cut off then, an answer without a length would look whole.
const DWORD sendWaitMs = 30000;
// Behind its pace by more than this, a sender goes on at the pace from where it is.
const std::uint64_t mostBehindMs = 20;

// False when the client is gone or stopped taking the data.
bool sendAll(SOCKET s, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        const int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n <= 0)
        {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The filler bytes, paced to bytesPerSecond when it is not 0; stops when the client stops.
bool sendFiller(SOCKET s, std::size_t bytes, std::size_t bytesPerSecond)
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
        if (!sendAll(s, chunk.substr(0, std::min(chunk.size(), bytes - sent))))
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
    for (Socket client : held)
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
        if (answer(client))
        {
            held.push_back(client);
        }
        else
        {
            closesocket(client);
        }
    }
}

bool LoopbackHttpServer::answer(Socket client)
{
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&clientWaitMs),
               sizeof clientWaitMs);
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendWaitMs),
               sizeof sendWaitMs);
    std::string head;
    char buffer[requestBytes];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < requestBytes)
    {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
        {
            return false;
        }
        head.append(buffer, static_cast<std::size_t>(n));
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
    sendAll(client, reply.head);
    if (method == "GET" &&
        (!sendAll(client, reply.body) || !sendFiller(client, reply.filler, reply.bytesPerSecond)))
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
