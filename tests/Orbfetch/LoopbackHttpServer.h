#pragma once

// A small HTTP server on 127.0.0.1 for transfer tests: answers GET and HEAD for the files it was
// given, 404 for any other path, and for chosen paths misbehaves as a faulty server would
// (redirects, bytes that are no HTTP, an answer that stops, one that never comes). Runs on its
// own thread while the object lives, and answers each connection on a thread of its own, as a
// real server does: a client that stops reading holds up only its own answer.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VnTest
{

// The pace of a paced answer: bytesPerSecond a second, and at most 20 ms of it made up at once. A
// sender held up longer (by a busy machine, or a client that stopped reading for a while) goes on
// at the pace from where it is: a burst at loopback speed to catch up is no paced answer.
class SendPace
{
public:
    SendPace(std::size_t bytesPerSecond, std::uint64_t now);
    // How long to wait (ms) before sending on, sent bytes into the answer, at now.
    std::uint64_t waitBefore(std::size_t sent, std::uint64_t now);

private:
    std::size_t bytesPerSecond;
    // The pace counts from here: sentSince bytes had been sent at since.
    std::uint64_t since;
    std::size_t sentSince = 0;
};

class LoopbackHttpServer
{
public:
    // What a path gets: the head as it stands (empty: none), the body, then that many filler
    // bytes, at most bytesPerSecond of them a second (0: as fast as they are taken); with hold,
    // the connection then stays open, silent, until the server ends.
    struct Answer
    {
        std::string head;
        std::string body;
        std::size_t filler = 0;
        bool hold = false;
        std::size_t bytesPerSecond = 0;
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Serves body at path (which starts with "/").
    void put(const std::string& path, const std::string& body);
    void answer(const std::string& path, const Answer& reply);
    // A 302 to location.
    void redirect(const std::string& path, const std::string& location);
    // "http://127.0.0.1:<port>"
    std::wstring base() const;
    int requests() const { return served; }
    // The requests for one path.
    int requestsFor(const std::string& path);
    // When each request for one path came (GetTickCount64), oldest first.
    std::vector<std::uint64_t> requestTimes(const std::string& path);

private:
    void serve();
    // A socket, kept as its integer so this header stays free of the socket headers.
    using Socket = std::uintptr_t;
    // Answers one connection, and closes it unless it is to stay open.
    void serveClient(Socket client);
    // True when the connection is to stay open.
    bool answer(Socket client);

    Socket listener = ~Socket(0);
    unsigned short port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> served{0};
    std::mutex lock;
    std::map<std::string, Answer> answers;
    std::map<std::string, std::vector<std::uint64_t>> times;
    // The connections being answered or held open, which the server's end closes.
    std::vector<Socket> open;
    std::vector<std::thread> clients;
    std::thread worker;
};

} // namespace VnTest
