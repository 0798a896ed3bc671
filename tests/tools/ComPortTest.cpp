// The test COM port (a pseudo-terminal behind COM5, echoing) behaves like a serial port for the
// calls the GPS port code makes.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

// Closes the port when the test returns, including when an ASSERT leaves it early.
struct Handle
{
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
        {
            CloseHandle(h);
        }
    }
};

TEST(ComPort, ConfiguresWritesAndReadsBack)
{
    Handle port{CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr)};
    ASSERT_NE(port.h, INVALID_HANDLE_VALUE) << GetLastError();

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(BuildCommDCBW(L"baud=115200 parity=N data=8 stop=1", &dcb));
    ASSERT_TRUE(SetCommState(port.h, &dcb));
    ASSERT_TRUE(SetupComm(port.h, 4096, 4096));
    COMMTIMEOUTS timeouts{};
    // Each ReadFile returns when 50 ms pass between bytes, when 2 s pass in all, or when the
    // buffer fills, whichever comes first.
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutConstant = 2000;
    ASSERT_TRUE(SetCommTimeouts(port.h, &timeouts));
    // Drops bytes left from earlier use, so only the echo is read back.
    ASSERT_TRUE(PurgeComm(port.h, PURGE_RXCLEAR | PURGE_TXCLEAR));

    // The length is given explicitly because the bytes include zeros, which would otherwise end
    // the copy of the literal.
    const std::string sent("\xFE\x01\xFD\x40\x10\x00 binary \x00\xFC", 16);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(port.h, sent.data(), static_cast<DWORD>(sent.size()), &written, nullptr));
    ASSERT_EQ(written, sent.size());

    std::string received;
    // The echo may arrive in pieces, so reads repeat; 20 tries of up to 2 s each bound the wait.
    for (int attempt = 0; attempt < 20 && received.size() < sent.size(); ++attempt)
    {
        char buffer[64];
        DWORD got = 0;
        ASSERT_TRUE(ReadFile(port.h, buffer, sizeof buffer, &got, nullptr));
        received.append(buffer, got);
    }
    EXPECT_EQ(received, sent);
}

} // namespace
