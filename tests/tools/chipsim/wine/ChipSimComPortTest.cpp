// The chip simulator behind a COM port (a pseudo-terminal on COM5 whose peer is the native
// simulator): the identification query as the HAL sends it, and the chip's 10-byte answer.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Handle
{
    HANDLE h;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

TEST(ChipSimComPort, IdentificationQueryIsAnswered)
{
    Handle port{CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr)};
    ASSERT_NE(port.h, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(BuildCommDCBW(L"baud=115200 parity=N data=8 stop=1", &dcb));
    ASSERT_TRUE(SetCommState(port.h, &dcb));
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutConstant = 2000;
    ASSERT_TRUE(SetCommTimeouts(port.h, &timeouts));
    ASSERT_TRUE(PurgeComm(port.h, PURGE_RXCLEAR | PURGE_TXCLEAR));

    std::string query(16, '\x80');
    query += std::string("\xFF\x00\xFD\xC0\x00\xFC", 6);
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(port.h, query.data(), static_cast<DWORD>(query.size()), &written, nullptr));
    ASSERT_EQ(written, query.size());
    FlushFileBuffers(port.h);

    std::string answer;
    for (int attempt = 0; attempt < 10 && answer.size() < 10; ++attempt)
    {
        char buffer[16];
        DWORD got = 0;
        ASSERT_TRUE(
            ReadFile(port.h, buffer, static_cast<DWORD>(10 - answer.size()), &got, nullptr));
        answer.append(buffer, got);
    }
    EXPECT_EQ(answer, std::string("\xFE\x00\xFD\xC0\x00\xF1\x87\x0D\x20\xFC", 10));
}

} // namespace
