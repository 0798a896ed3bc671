#pragma once

// A small HTTP server on 127.0.0.1 for transfer tests: answers GET and HEAD for the files it was
// given, 404 for any other path. Runs on its own thread while the object lives.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace VnTest
{

class LoopbackHttpServer
{
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Serves body at path (which starts with "/").
    void put(const std::string& path, const std::string& body);
    // "http://127.0.0.1:<port>"
    std::wstring base() const;
    int requests() const { return served; }

private:
    void serve();
    // A socket, kept as its integer so this header stays free of the socket headers.
    using Socket = std::uintptr_t;
    void answer(Socket client);

    Socket listener = ~Socket(0);
    unsigned short port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> served{0};
    std::mutex lock;
    std::map<std::string, std::string> files;
    std::thread worker;
};

} // namespace VnTest
