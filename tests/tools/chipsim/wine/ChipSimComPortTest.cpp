// The chip simulator behind a COM port (a pseudo-terminal on COM5 whose peer is the native
// simulator): the identification query as the HAL sends it, and the chip's 10-byte answer; the
// bring-up's link step and the identification packet it gets back.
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
        {
            CloseHandle(h);
        }
    }
};

// COM5 opened and set up as the HAL opens the chip's port.
void OpenPort(Handle* port)
{
    port->h = CreateFileW(L"\\\\.\\COM5", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          0, nullptr);
    ASSERT_NE(port->h, INVALID_HANDLE_VALUE) << GetLastError();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_TRUE(BuildCommDCBW(L"baud=115200 parity=N data=8 stop=1", &dcb));
    ASSERT_TRUE(SetCommState(port->h, &dcb));
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 50;
    timeouts.ReadTotalTimeoutConstant = 2000;
    ASSERT_TRUE(SetCommTimeouts(port->h, &timeouts));
    ASSERT_TRUE(PurgeComm(port->h, PURGE_RXCLEAR | PURGE_TXCLEAR));
}

void Send(const Handle& port, const std::string& bytes)
{
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(port.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
    FlushFileBuffers(port.h);
}

std::string Receive(const Handle& port, size_t count)
{
    std::string answer;
    for (int attempt = 0; attempt < 10 && answer.size() < count; ++attempt)
    {
        char buffer[64];
        DWORD got = 0;
        if (!ReadFile(port.h, buffer, static_cast<DWORD>(count - answer.size()), &got, nullptr))
        {
            break;
        }
        answer.append(buffer, got);
    }
    return answer;
}

const std::string kQuery = std::string(16, '\x80') + std::string("\xFF\x00\xFD\xC0\x00\xFC", 6);

TEST(ChipSimComPort, IdentificationQueryIsAnswered)
{
    Handle port{INVALID_HANDLE_VALUE};
    ASSERT_NO_FATAL_FAILURE(OpenPort(&port));
    ASSERT_NO_FATAL_FAILURE(Send(port, kQuery));
    EXPECT_EQ(Receive(port, 10), std::string("\xFE\x00\xFD\xC0\x00\xF1\x87\x0D\x20\xFC", 10));
}

// The bring-up's link step after the query: the synchronisation run with its link marker, then
// the short frame that reads register 0, which the chip answers with its identification packet.
TEST(ChipSimComPort, LinkStepIsAnsweredWithTheIdentificationPacket)
{
    Handle port{INVALID_HANDLE_VALUE};
    ASSERT_NO_FATAL_FAILURE(OpenPort(&port));
    ASSERT_NO_FATAL_FAILURE(Send(port, kQuery));
    ASSERT_EQ(Receive(port, 10).size(), 10u);

    const std::string sync = std::string(16, '\x80') +
                             std::string("\xFE\x00\xFD\x00\x00\x55\xAA\x00\xFF\xFC", 10) +
                             std::string(10, '\x00');
    const std::string readRegister0("\xFF\x00\xFD\x40\x00\x00\xE6\xFC", 8);
    ASSERT_NO_FATAL_FAILURE(Send(port, sync + readRegister0));
    const std::string frame = Receive(port, 12);
    ASSERT_EQ(frame.size(), 12u);
    // Start, one word, marker, register packet 0, then the id; the sequence and CRC follow the
    // chip's numbering.
    EXPECT_EQ(frame.substr(0, 5), std::string("\xFE\x00\xFD\x40\x00", 5));
    EXPECT_EQ(frame.substr(6, 4), std::string("\xF1\x87\x0D\x20", 4));
    EXPECT_EQ(frame[11], '\xFC');
}

} // namespace
