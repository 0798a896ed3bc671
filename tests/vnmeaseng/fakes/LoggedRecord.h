#pragma once

// The record that the last record line in the host's log completes; null when that line leaves
// it incomplete or no line carries one. A line's record starts at its "@^@".

#include <memory>
#include <string>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"

namespace VnMeTest
{

inline std::unique_ptr<VnSlogRecord> lastLoggedRecord(const VnTest::FakeHost& host)
{
    VnSlogDecoder decoder;
    VnSlogRecord* record = nullptr;
    for (const std::string& line : host.logTexts())
    {
        const size_t at = line.find("@^@");
        if (at != std::string::npos)
        {
            record = decoder.FeedLine(line.c_str() + at);
        }
    }
    return record ? std::make_unique<VnSlogRecord>(*record) : nullptr;
}

// The last complete record of a type in the host's log; null when there is none. Only the
// type's own lines are read: the pieces of other records in between are not its concern.
inline std::unique_ptr<VnSlogRecord> lastLoggedRecordOf(const VnTest::FakeHost& host, u32 type)
{
    VnSlogDecoder decoder;
    std::unique_ptr<VnSlogRecord> found;
    const std::string marker = std::string("@^@") + VnSlogTag(type);
    for (const std::string& line : host.logTexts())
    {
        const size_t at = line.find(marker);
        if (at == std::string::npos)
        {
            continue;
        }
        VnSlogRecord* r = decoder.FeedLine(line.c_str() + at);
        if (r)
        {
            found = std::make_unique<VnSlogRecord>(*r);
            decoder.Reset();
        }
    }
    return found;
}

} // namespace VnMeTest
