// Engine callbacks: missing host functions, the frequency-update log and the NV-write digest.
#include "EngineHost.h"

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/instance/vnpe_callbacks.h"

using namespace VnTest;

namespace
{
// Collects every code the host's frequency-update function receives, in call order. It is cleared
// for each test.
std::vector<u32> g_freqCodes;
i16 freqUpdate(VnEngine*, u32 code)
{
    g_freqCodes.push_back(code);
    return 0;
}

class VnPeEngineCallBacksTest : public EngineTest
{
protected:
    // Only the time and NV-write host functions are supplied. Every other slot is null, so the
    // missing-function paths can be exercised.
    VnPeEngineCallBacksTest()
        : cb(nullptr, nullptr, nullptr, &HostFns::timeMs, nullptr, nullptr, &HostFns::nvWrite,
             nullptr, nullptr, nullptr)
    {
        // Only host is set, because the two supplied functions use only FakeHost and never
        // HostCalls.
        HostFns::host = &host;
        g_freqCodes.clear();
    }

    void writeLine(const std::string& line)
    {
        // Data lines are written in phase 1, between the phase 0 open and the phase 2 close.
        cb.NvWrite(1, reinterpret_cast<const u8*>(line.data()), static_cast<i16>(line.size()));
    }

    VnPeEngineCallBacks cb;
};

TEST_F(VnPeEngineCallBacksTest, MissingFunctionsAnswerZeroAndDoNothing)
{
    EXPECT_FALSE(cb.HasLogOutput());
    EXPECT_EQ(cb.GetTimeUs(), 0u);
    EXPECT_EQ(cb.ConfigureSettings(nullptr), 0);
    EXPECT_FALSE(cb.CbOnFreqUpdate(VN_FREQ_QUERY));
    EXPECT_EQ(cb.GetMemAlloc(), nullptr);
    // With no wake-up function installed, the call must leave FakeHost's wake-up list empty.
    cb.SetWakeupTimer(10, 1);
    cb.EngineStopped(0);
    cb.WriteAsic(nullptr, 0);
    EXPECT_TRUE(host.wakeups().empty());
}

TEST_F(VnPeEngineCallBacksTest, FreqUpdateLogsNameOrUnknownAndCallsHost)
{
    logger.enableAll();
    cb.SetFreqUpdateFunc(&freqUpdate);
    EXPECT_TRUE(cb.CbOnFreqUpdate(VN_FREQ_FORCE));
    // A code with no name is logged as UNKNOWN but is still passed on to the host.
    EXPECT_TRUE(cb.CbOnFreqUpdate(7));
    // The host receives the raw codes: 3 for VN_FREQ_FORCE, and the unnamed 7 unchanged.
    EXPECT_EQ(g_freqCodes, std::vector<u32>({3u, 7u}));
    EXPECT_NE(host.logText().find("CNTIN:CbOnFreqUpdate(VN_FREQ_FORCE)\n"), std::string::npos);
    EXPECT_NE(host.logText().find("CNTIN:CbOnFreqUpdate(UNKNOWN)\n"), std::string::npos);
}

TEST_F(VnPeEngineCallBacksTest, NvWriteEndsWithDigestOfLinesWithoutNewlines)
{
    cb.NvWrite(0, nullptr, 0);
    writeLine("a\n");
    writeLine("bc\n");
    cb.NvWrite(2, nullptr, 0);

    const auto& w = host.nvWrites();
    // Five writes result: the open, two data lines, one extra phase 1 digest line, and the close.
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0].phase, 0u);
    EXPECT_EQ(w[1].bytes, "a\n");
    EXPECT_EQ(w[2].bytes, "bc\n");
    EXPECT_EQ(w[3].phase, 1u);
    EXPECT_EQ(w[3].bytes.compare(0, 5, "@^@md"), 0);
    EXPECT_EQ(w[4].phase, 2u);

    // The digest line holds version 1 and MD5("abc").
    VnSlogDecoder decoder;
    VnSlogRecord* record = decoder.FeedLine(w[3].bytes.c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_MD));
    EXPECT_EQ(record->Version(), 1);
    // The length is 17, made of one leading byte followed by the 16 digest bytes that the loop
    // compares from index 1.
    ASSERT_EQ(record->Length(), 17);
    const u8 md5abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                           0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ(record->Data()[1 + i], md5abc[i]) << i;
    }
}

TEST_F(VnPeEngineCallBacksTest, NvWriteDigestStartsAfreshAtEveryOpen)
{
    cb.NvWrite(0, nullptr, 0);
    writeLine("stale\n");
    // Reopening with phase 0 restarts the digest, so the stale line written before it is left out.
    cb.NvWrite(0, nullptr, 0);
    writeLine("abc\n");
    writeLine("\n"); // an empty line adds nothing
    cb.NvWrite(2, nullptr, 0);
    VnSlogDecoder decoder;
    // The second-to-last write is the digest line, which comes just before the phase 2 close.
    VnSlogRecord* record =
        decoder.FeedLine(host.nvWrites()[host.nvWrites().size() - 2].bytes.c_str());
    ASSERT_NE(record, nullptr);
    // The first and last bytes match the previous test's digest of the same text. This shows that
    // the empty line and the stale line left the digest unchanged.
    EXPECT_EQ(record->Data()[1], 0x90);
    EXPECT_EQ(record->Data()[16], 0x72);
}
} // namespace
