#pragma once

// Neighbours of the time, oscillator and reference-position stores, and the NV text-line trip.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"

namespace VnPeTest
{

struct RtcCall
{
    u32 refLms;
    u32 counterLow;
    u16 counterHigh;
    u8 rtcByte;
    u8 invalid;
};

class FakeRtc : public VnPeRtcSink
{
public:
    void SetRtc(u32 refLms, u32 counterLow, u16 counterHigh, u8 rtcByte, u8 invalid) override
    {
        calls.push_back({refLms, counterLow, counterHigh, rtcByte, invalid});
    }
    std::vector<RtcCall> calls;
};

// The measurement set: satellites with subframe time lock and their received time.
class FakeMeas : public VnPeTimeMeasSource
{
public:
    bool GetSubframeTiming(u16 prn, u32* setLms, f64* receivedTime) override
    {
        auto it = received.find(prn);
        if (it == received.end())
        {
            return false;
        }
        *setLms = lms;
        *receivedTime = it->second;
        return true;
    }
    u32 lms = 0;
    std::map<u16, f64> received;
};

class FakeRangeAid : public VnPeTransitSource
{
public:
    bool GetCodeDelay(u16 prn, u32, f64* codeDelay) override
    {
        auto it = delays.find(prn);
        if (it == delays.end())
        {
            return false;
        }
        *codeDelay = it->second;
        return true;
    }
    std::map<u16, f64> delays;
};

class FakeFilter : public VnPeInitPosSink
{
public:
    struct Init
    {
        VnAsstPos pos;
        u32 age;
    };
    void SetInitPos(const VnAsstPos& pos, u32 ageS) override { inits.push_back({pos, ageS}); }
    std::vector<Init> inits;
};

// Rebuilds the record from the NV lines the host received from index first on.
inline std::unique_ptr<VnSlogRecord> DecodeNvLines(const VnTest::FakeHost& host, size_t first = 0)
{
    VnSlogDecoder decoder;
    VnSlogRecord* record = nullptr;
    for (size_t i = first; i < host.nvWrites().size(); ++i)
    {
        std::string line = host.nvWrites()[i].bytes;
        record = decoder.FeedLine(line.c_str());
    }
    return record ? std::make_unique<VnSlogRecord>(*record) : nullptr;
}

// A record as written by an older or foreign writer.
inline std::unique_ptr<VnSlogRecord> DecodeRecord(const VnSlogRecord& record,
                                                  VnTest::FakeHost& host)
{
    size_t first = host.nvWrites().size();
    record.Emit(&host);
    return DecodeNvLines(host, first);
}

// The last record of a two-letter tag that went to the engine log, rebuilt from its line; null
// when there is none (one-line records only).
inline std::unique_ptr<VnSlogRecord> LastLoggedRecord(const VnTest::FakeHost& host,
                                                      const std::string& tag)
{
    const std::string text = host.logText();
    const size_t at = text.rfind("@^@" + tag);
    if (at == std::string::npos)
    {
        return nullptr;
    }
    VnSlogDecoder decoder;
    const std::string line = text.substr(at, text.find('\n', at) - at + 1);
    VnSlogRecord* record = decoder.FeedLine(line.c_str());
    return record ? std::make_unique<VnSlogRecord>(*record) : nullptr;
}

// A time manager wired to fakes, with its oscillator store; UTC offset restored afterwards.
class TimeTest : public VnTest::EngineTest
{
protected:
    void SetUp() override { time.SetMeIf(&rtc); }
    void TearDown() override { VnPeTimeManager::SetUtcOffset(15); }

    // Takes (lms, week, ms) as the reference and makes lms the current chip ms.
    void Anchor(u32 lms, u16 week, u32 ms)
    {
        time.SetCurentAsicLms(lms);
        time.SetCurentAsicLms(lms, week, ms, 0);
    }

    FakeMeas meas;
    FakeRangeAid rangeAid;
    FakeRtc rtc;
    VnPeTimeManager time{&meas, &rangeAid, &osc};
    VnPeOscMgr osc{1e-6, &time};
};

} // namespace VnPeTest
