// The engine's NV and predicted-orbit callbacks over the HAL's streams: 128-byte chunks, the
// pending NV settings, the write phases, and a stored NV file that no failed write can lose.

#include "Navtask/MainLoopFakes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <boost/make_shared.hpp>

#include <fstream>
#include <iterator>

namespace
{

using namespace LoopFakes;

// Records each callback as one text line, in call order, so a test can compare the whole sequence
// of settings and chunk sizes at once. It also appends the fed bytes, so the joined content can be
// compared with the stored file.
class RecordingNvReader : public VnNvStorageReader
{
public:
    void SetDataToIgnore(u32 mask) override { calls.push_back("ignore " + std::to_string(mask)); }
    void SetRtcError(u32 ms) override { calls.push_back("rtc " + std::to_string(ms)); }
    void SetPosError(u8 error) override { calls.push_back("pos " + std::to_string(error)); }
    void FeedNvData(const u8* data, i32 count) override
    {
        calls.push_back("feed " + std::to_string(count));
        bytes.append(reinterpret_cast<const char*>(data), count);
    }
    std::vector<std::string> calls;
    std::string bytes;
};

// Keeps only the size of each chunk, because the predicted-orbit test checks chunking and not
// content.
class RecordingXeoReader : public VnXEOFileReader
{
public:
    void FeedXeoData(const u8*, u32 count) override { chunks.push_back(count); }
    std::vector<u32> chunks;
};

// Reads the whole file in binary mode. A file that is missing gives an empty string, because the
// stream fails to open and the iterators meet at once.
std::string fileText(const std::wstring& path)
{
    std::ifstream in(Hal::toAnsiPath(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::wstring& path, const std::string& text)
{
    std::ofstream(Hal::toAnsiPath(path), std::ios::binary) << text;
}

// Given to the main loop as its sleep function, so no test ever waits.
void noSleep(std::uint32_t) {}

class HostStreamsTest : public ::testing::Test
{
protected:
    // Points the fake HAL's NV path at a file in the temp folder, then deletes that file and its
    // temporary sibling, so each test starts with no stored NV data and no leftover partial write.
    void SetUp() override
    {
        FakeEngine::journal = &journal;
        FakeEngine::script = EngineScript();
        std::unique_ptr<FakeHal> made(new FakeHal(journal));
        hal = made.get();
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        nvPath = std::wstring(folder) + L"loop49-nv.txt";
        hal->nvPath = nvPath;
        DeleteFileW(hal->nvPath.c_str());
        DeleteFileW(Hal::ReplacingFileStream::temporaryPath(hal->nvPath).c_str());
        // The unique_ptr sits inside a shared_ptr so that the capturing lambda stays copyable,
        // while the HAL is still moved out exactly once when makeHal runs. The raw hal pointer is
        // kept so tests can change the HAL's fields after it has been handed over.
        boost::shared_ptr<std::unique_ptr<FakeHal>> holder(
            new std::unique_ptr<FakeHal>(std::move(made)));
        parts.makeHal = [holder] { return std::unique_ptr<IHalManager>(std::move(*holder)); };
        parts.createEngine = &FakeEngine::Create;
        parts.sleepMs = &noSleep;
        engine = createMainContext(context, parts, "", "", 0, nullptr);
        ASSERT_NE(engine, nullptr);
        // The engine pointer comes from FakeEngine::Create, set as createEngine above; that is why
        // the static_cast holds.
        fake = static_cast<FakeEngine*>(engine);
    }
    void TearDown() override
    {
        // A test that already destroyed the context sets engine to null, which keeps it from being
        // destroyed twice. The file is deleted through the saved nvPath, because hal is gone once
        // the context is destroyed.
        if (engine)
        {
            destroyMainContext(context, engine);
        }
        DeleteFileW(nvPath.c_str());
    }
    bool journalHas(const std::string& line) const
    {
        return std::find(journal.begin(), journal.end(), line) != journal.end();
    }
    // Drives the engine's NV write callback with one phase and the text's bytes. The length is
    // cast to i16, which is enough for the short texts these tests use.
    void nvWrite(u32 phase, const std::string& text)
    {
        fake->nvWrite(engine, phase, reinterpret_cast<const u8*>(text.data()),
                      static_cast<i16>(text.size()));
    }

    Journal journal;
    FakeHal* hal = nullptr; // until the teardown deletes it
    std::wstring nvPath;
    MainLoopParts parts;
    HostContext context;
    VnEngine* engine = nullptr;
    FakeEngine* fake = nullptr;
};

TEST_F(HostStreamsTest, NvFileReachesTheReaderIn128ByteChunksAfterThePendingSettingsOnce)
{
    // 300 bytes give two full 128-byte chunks and a 44-byte tail. The final 'z' shows that the
    // tail carries the file's real end.
    std::string stored(300, 'n');
    stored[299] = 'z';
    writeFile(hal->nvPath, stored);
    context.nvIgnoreMask = 0x40;
    // The pending settings come out as "ignore 64" for 0x40 and "pos 1" for the flag, before any
    // data. The second read gets no settings at all, so they are passed on only once.
    context.nvIgnoreMask2 = 0; // zero: not passed
    context.nvIgnoreFlag = true;
    RecordingNvReader first;
    fake->nvRead(engine, &first);
    EXPECT_EQ(first.calls,
              (std::vector<std::string>{"ignore 64", "pos 1", "feed 128", "feed 128", "feed 44"}));
    EXPECT_EQ(first.bytes, stored);
    EXPECT_TRUE(journalHas("hal releaseNvRam"));
    RecordingNvReader second;
    fake->nvRead(engine, &second);
    EXPECT_EQ(second.calls, (std::vector<std::string>{"feed 128", "feed 128", "feed 44"}));
}

TEST_F(HostStreamsTest, AMissingNvFileFeedsNothingAndIsNotReleased)
{
    // With no stored file, nothing reaches the reader, not even the pending settings, and the
    // HAL's NV RAM is not released.
    RecordingNvReader reader;
    fake->nvRead(engine, &reader);
    EXPECT_TRUE(reader.calls.empty());
    EXPECT_FALSE(journalHas("hal releaseNvRam"));
}

TEST_F(HostStreamsTest, PredictedOrbitFileInChunks)
{
    RecordingXeoReader none;
    fake->xeoRead(engine, &none);
    EXPECT_TRUE(none.chunks.empty());
    EXPECT_FALSE(journalHas("hal releaseXeo"));
    // 256 bytes split into exactly two full chunks, with no empty third chunk after them.
    hal->xeoFile = boost::make_shared<std::string>(256, 'x');
    RecordingXeoReader reader;
    fake->xeoRead(engine, &reader);
    EXPECT_EQ(reader.chunks, (std::vector<u32>{128, 128}));
    EXPECT_TRUE(journalHas("hal releaseXeo"));
}

TEST_F(HostStreamsTest, TheWritePhasesReplaceTheFileOnlyWhenClosed)
{
    // The open phase already carries data. Bytes from OPEN and DATA build up outside the stored
    // file, which keeps "old" until CLOSE swaps in "abcd".
    writeFile(hal->nvPath, "old");
    nvWrite(NV_WRITE_OPEN, "ab");
    EXPECT_TRUE(context.nvWriteOpen);
    nvWrite(NV_WRITE_DATA, "cd");
    EXPECT_EQ(fileText(hal->nvPath), "old");
    nvWrite(NV_WRITE_CLOSE, ""); // length 0: only closes
    EXPECT_FALSE(context.nvWriteOpen);
    EXPECT_EQ(fileText(hal->nvPath), "abcd");
}

TEST_F(HostStreamsTest, AFailedOrAbandonedWriteKeepsTheOldFile)
{
    writeFile(hal->nvPath, "old file");
    nvWrite(NV_WRITE_OPEN, "new");
    // The bad bit makes the next DATA phase see a failed stream. That phase closes the write
    // without replacing the file, and the later CLOSE then finds no open write.
    context.nvWriter->setstate(std::ios::badbit); // the disk fails
    nvWrite(NV_WRITE_DATA, "more");
    EXPECT_FALSE(context.nvWriteOpen);
    nvWrite(NV_WRITE_CLOSE, "end"); // no-op after the failure
    EXPECT_EQ(fileText(hal->nvPath), "old file");

    nvWrite(NV_WRITE_OPEN, "half");
    EXPECT_TRUE(context.nvWriteOpen);
    std::wstring path = nvPath;
    // Destroying the context while a write is open discards it. The journal shows "hal
    // discardNvRam", the old file stays, and no temporary file is left behind.
    destroyMainContext(context, engine); // the write is still open
    engine = nullptr;
    EXPECT_TRUE(journalHas("hal discardNvRam"));
    EXPECT_EQ(fileText(path), "old file");
    EXPECT_EQ(GetFileAttributesW(Hal::ReplacingFileStream::temporaryPath(path).c_str()),
              INVALID_FILE_ATTRIBUTES);
}

} // namespace
