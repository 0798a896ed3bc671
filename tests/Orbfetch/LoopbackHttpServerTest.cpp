#include <winsock2.h>

#include "LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using VnTest::LoopbackHttpServer;
using VnTest::SendPace;

// Chunks sent as soon as the pace lets them, from now on; the time they took (ms).
std::uint64_t sendChunks(SendPace& pace, std::size_t* sent, std::uint64_t* now, int chunks)
{
    const std::uint64_t start = *now;
    for (int i = 0; i < chunks; ++i)
    {
        *now += pace.waitBefore(*sent, *now);
        *sent += 1 << 16;
    }
    return *now - start;
}

// A GET of path sent from a client with a small window, so that the server's sends block soon
// after it stops reading; INVALID_SOCKET when it could not be sent.
SOCKET request(const LoopbackHttpServer& server, const std::string& path)
{
    const std::wstring base = server.base();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(std::stoi(base.substr(base.rfind(L':') + 1))));
    const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const int window = 16384;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&window),
               sizeof window);
    const std::string line = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(client, line.data(), static_cast<int>(line.size()), 0) !=
            static_cast<int>(line.size()))
    {
        closesocket(client);
        return INVALID_SOCKET;
    }
    return client;
}

// 100 chunks of 64 KB at 20 MB/s take about 327 ms, before a hold-up of a second as after it: a
// sender that caught up would send the next 300 chunks at once.
TEST(SendPace, ASenderHeldUpGoesOnAtItsPaceWithoutCatchingUp)
{
    SendPace pace(20'000'000, 5000);
    std::size_t sent = 0;
    std::uint64_t now = 5000;
    EXPECT_GE(sendChunks(pace, &sent, &now, 100), 320u);
    now += 1000;
    EXPECT_GE(sendChunks(pace, &sent, &now, 100), 320u);
}

// A client that takes nothing for 3 s, as on a busy machine, still gets the whole answer and its
// end: cut off, an answer without a length would look whole.
TEST(LoopbackHttpServer, AClientHeldUpForSecondsGetsTheWholeAnswer)
{
    LoopbackHttpServer server;
    const std::size_t filler = 10'000'000;
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    server.answer("/paced", {head, "", filler, false, 10'000'000});
    const SOCKET client = request(server, "/paced");
    ASSERT_NE(client, INVALID_SOCKET);
    std::size_t received = 0;
    char buffer[65536];
    int n = 0;
    bool heldUp = false;
    while ((n = recv(client, buffer, sizeof buffer, 0)) > 0)
    {
        received += static_cast<std::size_t>(n);
        if (!heldUp && received >= 65536)
        {
            heldUp = true;
            Sleep(3000);
        }
    }
    const int error = n < 0 ? WSAGetLastError() : 0;
    closesocket(client);
    EXPECT_EQ(n, 0) << "the answer ended with error " << error;
    EXPECT_EQ(received, head.size() + filler);
}

// A client that takes the start of a large answer and then stops reading, without closing,
// holds up only its own answer: a later request is answered, and the server's end does not wait
// out the send to the stalled client (30 s).
TEST(LoopbackHttpServer, AClientThatStopsReadingHoldsUpNoOtherRequest)
{
    // The stalled client is closed after the server, whose end would otherwise end Winsock.
    WSADATA data{};
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    auto server = std::make_unique<LoopbackHttpServer>();
    server->answer("/large",
                   {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "", 256 << 20, false});
    server->put("/small", "small");
    const SOCKET stalled = request(*server, "/large");
    ASSERT_NE(stalled, INVALID_SOCKET);
    char buffer[4096];
    ASSERT_GT(recv(stalled, buffer, sizeof buffer, 0), 0) << "the large answer never began";

    const SOCKET next = request(*server, "/small");
    ASSERT_NE(next, INVALID_SOCKET);
    const DWORD waitMs = 10000;
    setsockopt(next, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs),
               sizeof waitMs);
    std::string answer;
    int n = 0;
    while ((n = recv(next, buffer, sizeof buffer, 0)) > 0)
    {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(n, 0) << "no whole answer within " << waitMs << " ms (error " << WSAGetLastError()
                    << ")";
    EXPECT_EQ(answer.substr(answer.size() < 5 ? 0 : answer.size() - 5), "small");

    closesocket(next);

    const ULONGLONG ending = GetTickCount64();
    server.reset();
    EXPECT_LT(GetTickCount64() - ending, 10000u) << "the server's end waited out the stalled send";
    closesocket(stalled);
    WSACleanup();
}

} // namespace
