// Stored record lines are outside input: whatever they hold, the decoder must stay within the
// line and the record, never stop the engine, and hand out records that survive a write and a
// second read unchanged. Input: any bytes, cut into lines at newlines.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "fuzz/FuzzHost.h"
#include "vn_frame/vnutils/vnutl_utils.h"

namespace
{
// Reads the record as a reader of an unknown layout would: fields until one does not fit.
void ReadAll(VnSlogRecord& record)
{
    u8 block[64];
    for (int field = 0; !record.HasReadError(); ++field)
    {
        switch (field % 4)
        {
        case 0:
            record.GetU32();
            break;
        case 1:
            record.GetBytes(block, sizeof(block));
            break;
        case 2:
            record.GetF64();
            break;
        default:
            record.GetSet();
            break;
        }
    }
}

// A finished record, written again and read back, must come out the same.
void CheckRoundTrip(const VnSlogRecord& record)
{
    if (record.Length() > VnSlogRecord::kMaxPieces * VnSlogRecord::kPieceBytes ||
        record.Type() == VN_SLOG_NONE)
    {
        return; // too long for the line form, or a type without a tag
    }
    VnFuzz::FuzzHost& host = VnFuzz::Host();
    host.lines.clear();
    record.Emit(&host);
    VnSlogDecoder again;
    VnSlogRecord* copy = nullptr;
    for (const std::string& line : host.lines)
    {
        copy = again.FeedLine(line.c_str());
    }
    if (!copy || copy->Type() != record.Type() || copy->Length() != record.Length() ||
        std::memcmp(copy->Data(), record.Data(), record.Length()) != 0)
    {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    VnFuzz::Host();
    VnSlogDecoder decoder;
    size_t start = 0;
    while (start < size)
    {
        const u8* newline = static_cast<const u8*>(std::memchr(data + start, '\n', size - start));
        size_t end = newline ? static_cast<size_t>(newline - data) + 1 : size;
        // Each line in a buffer of its exact size, so reading beyond it is caught.
        std::vector<char> line(data + start, data + end);
        line.push_back('\0');
        VnSlogRecord* record = decoder.FeedLine(line.data());
        if (record)
        {
            CheckRoundTrip(*record);
            ReadAll(*record);
            decoder.Reset();
        }
        start = end;
    }
    return 0;
}
