// The string writers on their real targets: files, a UDP socket on the loopback host, and the
// NMEA sink device through the device fake.

#include "Navtask/Nmea/BufferedFileStringWriter.h"
#include "Navtask/Nmea/FileStringWriter.h"
#include "Navtask/Hal/GpsDeviceDriver.h"
#include "Navtask/Nmea/UdpStringWriter.h"
#include "support/wine/FailureOf.h"
#include "tests/Navtask/Hal/DeviceIoFake.h"
#include "tests/Navtask/Nmea/NmeaTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Vantrel::Navtask;
using VnTest::failureOf;
using VnTest::readFile;

// Request input is held as bytes, so a sentence is compared byte by byte, an embedded zero
// included.
typedef std::vector<std::uint8_t> Bytes;

// The length constructor keeps all 12 characters, the zero and the trailing 'x' included, so a
// writer that stopped at the zero would fail the tests.
const std::string withZero("$PVNOR,ANT\0x", 12);

// GetHandleInformation fails on a handle that has been closed, which is what the test uses to tell
// whether a handle is still open.
bool isOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) != FALSE;
}

// The file starts with 20 bytes; the writes add 3 bytes, then 0, then 12, so bytes 0 to 14 are
// replaced and the last 5, "FGHIJ", stay, which shows the file is neither truncated nor appended
// to.
TEST(FileStringWriter, WritesAnExistingFileFromItsStartAndKeepsTheLongerTail)
{
    VnTest::ScratchFolder folder(L"FileStringWriter");
    const std::wstring path = folder / L"port.txt";
    VnTest::writeFile(path, "0123456789ABCDEFGHIJ");
    {
        FileStringWriter writer(path, OPEN_EXISTING);
        writer.write("$GP");
        writer.write("");
        writer.write(withZero);
        EXPECT_EQ(readFile(path), "$GP" + withZero + "FGHIJ") << "each write flushed at once";
    }
}

TEST(FileStringWriter, AMissingTargetFailsWithTheOpenExpression)
{
    VnTest::ScratchFolder folder(L"FileStringWriterMissing");
    // With OPEN_EXISTING a missing file is not created, so the folder stays empty after the
    // failure.
    EXPECT_EQ(failureOf([&] { FileStringWriter(folder / L"none", OPEN_EXISTING); }),
              "\nExpression 'file.Create( path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | "
              "FILE_SHARE_WRITE, flags)' failed in 'FileStringWriter', line: 23");
    EXPECT_TRUE(folder.files().empty());
}

TEST(FileStringWriter, LogsThePathItOpened)
{
    VnTest::ScratchFolder folder(L"FileStringWriterLog");
    const std::wstring path = folder / L"port.txt";
    VnTest::writeFile(path, "");
    VnTest::NavtaskLogCapture log;
    FileStringWriter writer(path, OPEN_EXISTING);
    // The only line logged is the opened path followed by a newline.
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{path + L"\n"});
}

// Opening truncates the longer old log at once, and each write is flushed, so readFile sees the
// text while the writer is still open.
TEST(BufferedFileStringWriter, TruncatesAndFlushesEverySentenceForOtherReaders)
{
    VnTest::ScratchFolder folder(L"BufferedFileStringWriter");
    const std::wstring path = folder / L"nmea.log";
    VnTest::writeFile(path, "an older and longer log");
    BufferedFileStringWriter writer(path);
    EXPECT_EQ(readFile(path), "");
    writer.write("$GPGGA");
    writer.write("");
    writer.write(withZero);
    EXPECT_EQ(readFile(path), "$GPGGA" + withZero);
}

TEST(BufferedFileStringWriter, AFileThatCannotBeMadeFailsWithTheStreamExpression)
{
    VnTest::ScratchFolder folder(L"BufferedFileStringWriterFails");
    // The folder "missing" does not exist, so the stream cannot create the file and its good()
    // check fails.
    EXPECT_EQ(failureOf([&] { BufferedFileStringWriter(folder / L"missing\\nmea.log"); }),
              "\nExpression 'file.good()' failed in 'BufferedFileStringWriter', line: 26");
}

// An empty sentence still goes out as a zero-length datagram, and a 200-byte one arrives whole.
TEST(UdpStringWriter, EachSentenceIsOneDatagramByteForByteInOrder)
{
    VnTest::UdpReceiver receiver;
    UdpStringWriter writer(receiver.port());
    const std::vector<std::string> sentences = {"$GPGGA,1*00\r\n", "", withZero,
                                                std::string(200, 'x')};
    for (const std::string& sentence : sentences)
    {
        writer.write(sentence);
    }
    for (const std::string& sentence : sentences)
    {
        // The placeholder shows whether receive really replaced the text, above all for the empty
        // datagram.
        std::string datagram = "(none)";
        EXPECT_TRUE(receiver.receive(datagram));
        EXPECT_EQ(datagram, sentence);
    }
    // Nothing is left over, so no write was split into more than one datagram.
    EXPECT_FALSE(receiver.pending());
}

TEST(UdpStringWriter, LogsThePortAndHoldsWindowsSocketsWhileItLives)
{
    VnTest::NavtaskLogCapture log;
    {
        UdpStringWriter writer(10110);
        EXPECT_TRUE(VnTest::socketsStarted());
    }
    // Windows Sockets is not started any more once the writer is gone, so its start and its
    // cleanup come in pairs.
    EXPECT_FALSE(VnTest::socketsStarted());
    EXPECT_EQ(log.lines(), std::vector<std::wstring>{L"Registering handler NMEA udp port 10110\n"});
}

TEST(IoctlFileStringWriter, SendsOneRequestPerSentenceAndAllowsTheCloseWhenItGoes)
{
    VnTest::DeviceIoFake devices;
    VnTest::NavtaskLogCapture log;
    {
        IoctlFileStringWriter writer(L"\\\\.\\NmeaSink", OPEN_EXISTING);
        writer.write("$GPGGA");
        writer.write("");
        writer.write(withZero);
    }
    ASSERT_EQ(devices.opens.size(), 1u);
    const VnTest::DeviceIoFake::Open& open = devices.opens[0];
    EXPECT_EQ(open.name, L"\\\\.\\NmeaSink");
    EXPECT_EQ(open.access, static_cast<DWORD>(GENERIC_WRITE));
    EXPECT_EQ(open.share, static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_EQ(open.disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(open.flags, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

    // Three writes give three requests, and destroying the writer adds a fourth,
    // IOCTL_ALLOW_COM_CLOSE, sent before the handle is closed.
    ASSERT_EQ(devices.requests.size(), 4u);
    const std::vector<std::string> sent = {"$GPGGA", "", withZero};
    for (std::size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(devices.requests[i].code, Hal::IOCTL_WRITE_NMEA);
        EXPECT_EQ(devices.requests[i].input, Bytes(sent[i].begin(), sent[i].end()));
        // Every write request asks for no output bytes.
        EXPECT_EQ(devices.requests[i].outBytes, 0u);
    }
    EXPECT_EQ(devices.requests[3].code, Hal::IOCTL_ALLOW_COM_CLOSE);
    EXPECT_TRUE(devices.requests[3].input.empty());
    EXPECT_FALSE(isOpen(open.handle));
    EXPECT_EQ(log.lines(),
              (std::vector<std::wstring>{L"\\\\.\\NmeaSink\n",
                                         L"driver().IoControl(IOCTL_ALLOW_COM_CLOSE);\n"}));
}

TEST(IoctlFileStringWriter, FailedRequestsAreIgnored)
{
    VnTest::DeviceIoFake devices;
    devices.requestsFail = true;
    {
        IoctlFileStringWriter writer(L"\\\\.\\NmeaSink", OPEN_EXISTING);
        writer.write("$GPGGA");
        writer.write("$GPRMC");
    }
    // Two writes and the request sent on closing make three, even though each of them failed.
    EXPECT_EQ(devices.requests.size(), 3u);
}

} // namespace
