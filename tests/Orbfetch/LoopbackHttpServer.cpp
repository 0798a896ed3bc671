#include <winsock2.h>

#include "LoopbackHttpServer.h"

#include <ws2tcpip.h>

#include <sstream>

namespace VnTest
{

namespace
{

// Longest request head read.
const int requestBytes = 8192;
// Longest wait for a client's request, or for it to take the reply: a client that connects and
// sends nothing must not hold the one serving thread, and with it the test's end, for ever.
const DWORD clientWaitMs = 10000;

void sendAll(SOCKET s, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size())
    {
        const int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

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
    WSACleanup();
}

void LoopbackHttpServer::put(const std::string& path, const std::string& body)
{
    std::lock_guard<std::mutex> hold(lock);
    files[path] = body;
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
            return;
        answer(client);
        closesocket(client);
    }
}

void LoopbackHttpServer::answer(Socket client)
{
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        setsockopt(client, SOL_SOCKET, option, reinterpret_cast<const char*>(&clientWaitMs),
                   sizeof clientWaitMs);
    std::string head;
    char buffer[requestBytes];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < requestBytes)
    {
        const int n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream line(head);
    std::string method, path;
    line >> method >> path;
    ++served;
    std::string body;
    bool found = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        const auto file = files.find(path);
        if (file != files.end())
        {
            found = true;
            body = file->second;
        }
    }
    std::ostringstream reply;
    reply << (found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n")
          << "Content-Type: application/octet-stream\r\n"
          << "Content-Length: " << (found ? body.size() : 0) << "\r\n"
          << "Connection: close\r\n\r\n";
    sendAll(client, reply.str());
    if (found && method == "GET")
        sendAll(client, body);
    shutdown(client, SD_SEND);
}

} // namespace VnTest
