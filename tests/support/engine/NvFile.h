#pragma once

// Engine test kit: the stored NV file as a host keeps it in memory, behind the host's NV read and
// write functions, and the digest line that makes any text a file the engine takes.
//
//     NvFile file;                           // the functions act on the latest one
//     VnPeEngineCallBacks cb(nullptr, nullptr, nullptr, nullptr, &NvFile::Read, &NvFile::Write,
//                            nullptr, nullptr, nullptr);
//     file.chunk = 7;                        // fed in 7-byte pieces (0: whole)
//     file.text = NvFile::WithDigest(body);  // lines the engine applies, as the reader splits them
//
// Header-only and free of the test framework: the fuzz targets use it too.

#include <string>
#include <vector>

#include "vncallbacks.h"
#include "vntypes.h"
#include "vn_frame/vnutils/vnutl_md5.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/api/VnStoredReaders.h"

class VnEngine;

namespace VnTest
{

// A sink that keeps the record lines emitted to it.
class NvLineSink : public VnCallBacks
{
public:
    void WriteAsic(const u8*, u16) override {}
    bool HasLogOutput() override { return false; }
    void LogOutput(const char*) override {}
    void SetWakeupTimer(u32, u8) override {}
    u32 GetTimeMs() override { return 0; }
    void NvWrite(u32, const u8* bytes, i16 count) override
    {
        text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    }
    void EngineStopped(u32) override {}
    VnMemAllocFunc GetMemAlloc() override { return nullptr; }
    VnMemFreeFunc GetMemFree() override { return nullptr; }

    std::string text;
};

// The lines of a record as the engine writes them.
inline std::string NvLines(const VnSlogRecord& record)
{
    NvLineSink sink;
    record.Emit(&sink);
    return sink.text;
}

class NvFile
{
public:
    enum
    {
        kOpen = 0,
        kClose = 2,
        kLineMax = 350, // the reader's line buffer
    };

    NvFile() : previous_(current_) { current_ = this; }
    ~NvFile() { current_ = previous_; }
    NvFile(const NvFile&) = delete;
    NvFile& operator=(const NvFile&) = delete;

    // The latest file, null when none exists.
    static NvFile* Current() { return current_; }

    // What a read feeds, and how.
    std::string text;
    bool present = true;
    size_t chunk = 0;
    // Reader settings the host gives at every read call (0: none).
    u32 ignoreMask = 0;
    u32 rtcError = 0;
    u8 posError = 0;
    // When not empty: the text the file holds once the current read call has fed its own (a file
    // that changes between a read's passes).
    std::string thenText;

    // What the engine did.
    int readCalls = 0;
    int writes = 0; // closed writes
    std::vector<u32> phases;
    std::string events;  // 'r' per read call, '0' '1' '2' per write phase
    std::string writing; // lines of the write in progress

    static void Read(VnEngine*, VnNvStorageReader* reader)
    {
        NvFile& f = *current_;
        ++f.readCalls;
        f.events += 'r';
        if (f.ignoreMask)
        {
            reader->SetDataToIgnore(f.ignoreMask);
        }
        if (f.rtcError)
        {
            reader->SetRtcError(f.rtcError);
        }
        if (f.posError)
        {
            reader->SetPosError(f.posError);
        }
        if (!f.present)
        {
            return;
        }
        const size_t step = f.chunk ? f.chunk : f.text.size();
        for (size_t at = 0; at < f.text.size(); at += step)
        {
            const size_t n = f.text.size() - at < step ? f.text.size() - at : step;
            reader->FeedNvData(reinterpret_cast<const u8*>(f.text.data() + at),
                               static_cast<i32>(n));
        }
        if (!f.thenText.empty())
        {
            f.text.swap(f.thenText);
            f.thenText.clear();
        }
    }

    static void Write(VnEngine*, u32 phase, const u8* bytes, i16 count)
    {
        NvFile& f = *current_;
        f.phases.push_back(phase);
        f.events += static_cast<char>('0' + phase);
        if (phase == kOpen)
        {
            f.writing.clear();
        }
        if (bytes && count > 0)
        {
            f.writing.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
        }
        if (phase == kClose)
        {
            f.text = f.writing;
            f.present = true;
            ++f.writes;
        }
    }

    // The text with a line end after its last line and the matching digest line: the MD5 of
    // the lines as the reader splits them (CR or LF ends a line, 350 characters drop what a
    // line held), without their ends.
    static std::string WithDigest(std::string body)
    {
        if (!body.empty() && body.back() != '\n' && body.back() != '\r')
        {
            body += '\n';
        }
        VnMd5 md5;
        std::string line;
        for (char c : body)
        {
            if (c == '\r' || c == '\n')
            {
                md5.Update(reinterpret_cast<const u8*>(line.data()), static_cast<u32>(line.size()));
                line.clear();
                continue;
            }
            line += c;
            if (line.size() >= kLineMax)
            {
                line.clear();
            }
        }
        u8 digest[VnMd5::kDigestSize];
        md5.Final(digest);
        VnSlogRecord record(VN_SLOG_MD, 1);
        for (u8 b : digest)
        {
            record.PutU8(b);
        }
        return body + NvLines(record);
    }

    // The text's lines up to (without) the digest line.
    static std::string Body(const std::string& text)
    {
        const size_t at = text.find(std::string("@^@") + VnSlogTag(VN_SLOG_MD));
        return at == std::string::npos ? text : text.substr(0, at);
    }

private:
    static inline NvFile* current_ = nullptr;
    NvFile* previous_;
};

} // namespace VnTest
