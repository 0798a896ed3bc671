// A data word that passes for a hand-over word, 60 bits into a subframe, behind a data word that
// begins with the preamble: the pair looks like a subframe start two words late with a count
// days off. Whether the preamble-like word is another satellite's or the satellite's own, the
// hand-over-like word must not frame the satellite; its true telemetry and hand-over words frame
// it with the right count.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "RecordingPeIf.h"
#include "support/navdata/NavBitStream.h"
#include "support/navdata/vnpe_navenc.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"

namespace
{

const u32 kFirstCount = 86452; // count at the end of the first subframe sent
const u32 kFalseCount = 28475; // what the hand-over-like word reads
const u32 kSubframes = 4;
const u32 kStartMs = 3000000; // local ms of the first bit
const u32 kSubframeMs = 6000;
const u32 kBitsPerSubframe = 300;
const u32 kHowEndBit = 60;  // the hand-over word ends 60 bits into its subframe
const u32 kWindowBits = 32; // a word is read with the two bits before it
const u32 kReportBits = 50;
const u32 kPreambleWord = 0x8B1234u; // data of word 3: begins with the preamble
const u8 kWatched = 9;
const u8 kOther = 3;

// Data of word 4 that reads as a hand-over word with a count: its last two bits are chosen, as a
// real hand-over word's are, so that the word ends in 00.
VnNavSubFrame WithFalseHow(u32 towCount, u32 data[10])
{
    const u32 id = VnMeNavWord::SubframeIdOf(towCount);
    const u32 how = kFalseCount << 7 | VnMeNavWord::SubframeIdOf(kFalseCount) << 2;
    for (u32 t = 0; t < 4; ++t)
    {
        data[3] = how | t;
        const VnNavSubFrame sf = VnPeTest::EncodeSubframe(kWatched, id, towCount, data);
        if ((sf.words[3] & 3u) == 0)
        {
            return sf;
        }
    }
    ADD_FAILURE() << "no hand-over-like word 4";
    return VnPeTest::EncodeSubframe(kWatched, id, towCount, data);
}

// kSubframes subframes from kFirstCount on, the first with the given words 3 and 4.
VnPeTest::NavBitStream Stream(bool preambleWord, bool howWord)
{
    std::vector<VnNavSubFrame> subframes;
    for (u32 k = 0; k < kSubframes; ++k)
    {
        const u32 count = kFirstCount + k;
        u32 data[10] = {};
        if (k == 0 && preambleWord)
        {
            data[2] = kPreambleWord;
        }
        subframes.push_back(k == 0 && howWord
                                ? WithFalseHow(count, data)
                                : VnPeTest::EncodeSubframe(
                                      kWatched, VnMeNavWord::SubframeIdOf(count), count, data));
    }
    // The words as sent really read as a telemetry word and a hand-over word.
    EXPECT_EQ(VnMeNavWord::IsTlm(subframes[0].words[2]), preambleWord);
    const VnMeNavWord::How how = VnMeNavWord::DecodeHow(subframes[0].words[3]);
    EXPECT_EQ(how.valid && how.towCount == kFalseCount, howWord);
    return VnPeTest::NavBitStream(subframes, kStartMs);
}

struct Case
{
    const char* name;
    bool preambleOnOther; // else on the watched satellite, after the word 4 that reads as a HOW
    u32 otherJoin;        // first bit the tracking hands over, of the other satellite
    u32 watchedJoin;      // and of the watched one
};

void RunCase(const Case& c)
{
    SCOPED_TRACE(c.name);
    const VnPeTest::NavBitStream watched = Stream(!c.preambleOnOther, true);
    const VnPeTest::NavBitStream other = Stream(c.preambleOnOther, false);
    VnMeTest::RecordingPeIf pe;
    VnMeLinkStats stats;
    VnMeFrameMgr mgr(&pe, &stats);
    VnMeFrameState fsWatched{};
    VnMeFrameState fsOther{};
    mgr.InitSv(&fsWatched, kWatched, &mgr, nullptr);
    mgr.InitSv(&fsOther, kOther, &mgr, nullptr);

    bool rightLock = false;
    for (size_t b = c.watchedJoin, o = c.otherJoin; b < watched.size();
         b += kReportBits, o += kReportBits)
    {
        if (o < other.size())
        {
            const u32 n = static_cast<u32>(std::min<size_t>(other.size() - o, kReportBits));
            mgr.AddBits(&fsOther, other.report(kOther, o, n, true));
        }
        const u32 n = static_cast<u32>(std::min<size_t>(watched.size() - b, kReportBits));
        mgr.AddBits(&fsWatched, watched.report(kWatched, b, n, true));
        VnMeFrameSync sync;
        const u8 lock = mgr.GetSync(&fsWatched, &sync);
        SCOPED_TRACE(testing::Message() << "report ending at bit " << b + n);
        if (b + n < kBitsPerSubframe + kHowEndBit)
        {
            EXPECT_EQ(lock, 0) << "framed before the true telemetry and hand-over words, count "
                               << sync.towS / 6;
        }
        if (lock != 0)
        {
            const u32 sinceStart = sync.boundaryMs - kStartMs;
            EXPECT_EQ(sinceStart % kSubframeMs, 0u) << "subframe phase";
            EXPECT_EQ(sync.towS, (kFirstCount + sinceStart / kSubframeMs - 1) * 6u) << "count";
            rightLock = true;
        }
    }
    EXPECT_TRUE(rightLock) << "never framed";
    for (const VnNavSubFrame& s : pe.subframes)
    {
        EXPECT_NE(s.tow, (kFalseCount + 1) * 6u) << "a subframe went out on the false count";
    }
}

TEST(FrameFalseHow, DataWordsThatReadAsTelemetryAndHowFrameNothing)
{
    const Case cases[] = {
        // Another satellite's preamble-like word gives the timing a telemetry word at the
        // false phase; the watched satellite joined inside its own word 3, so nothing of its
        // own stream shows the false subframe start.
        {"preamble-like word on another satellite", true, kHowEndBit - 2, kHowEndBit + 10},
        // The satellite's own pair, after its hand-over word that another satellite's agrees
        // with.
        {"both words on the satellite, after its hand-over word", false, kHowEndBit - kWindowBits,
         kHowEndBit - kWindowBits},
    };
    for (const Case& c : cases)
    {
        RunCase(c);
    }
}

// A satellite that joined after its telemetry word has only its hand-over word: alone it
// frames nothing, and as soon as another satellite's words agree it frames on that subframe.
TEST(FrameFalseHow, HowWithoutItsTelemetryWordFramesOnceAnotherSatelliteAgrees)
{
    const VnPeTest::NavBitStream watched = Stream(false, false);
    const VnPeTest::NavBitStream other = Stream(false, false);
    VnMeTest::RecordingPeIf pe;
    VnMeLinkStats stats;
    VnMeFrameMgr mgr(&pe, &stats);
    VnMeFrameState fsWatched{};
    VnMeFrameState fsOther{};
    mgr.InitSv(&fsWatched, kWatched, &mgr, nullptr);
    mgr.InitSv(&fsOther, kOther, &mgr, nullptr);
    // In the second subframe: the watched satellite from its hand-over word on, the other
    // satellite from the end of the word before its telemetry word.
    const u32 join = kBitsPerSubframe + kHowEndBit - kWindowBits;
    const u32 otherJoin = kBitsPerSubframe - 2;
    VnMeFrameSync sync{};

    // The watched satellite's report of the interval comes before the other's.
    mgr.AddBits(&fsOther, other.report(kOther, otherJoin, join - otherJoin, true));
    mgr.AddBits(&fsWatched, watched.report(kWatched, join, kReportBits, true));
    EXPECT_EQ(mgr.GetSync(&fsWatched, &sync), 0);
    mgr.AddBits(&fsOther, other.report(kOther, join, kReportBits, true));
    ASSERT_NE(mgr.GetSync(&fsOther, &sync), 0);

    mgr.AddBits(&fsWatched, watched.report(kWatched, join + kReportBits, kReportBits, true));
    ASSERT_EQ(mgr.GetSync(&fsWatched, &sync), 1);
    EXPECT_EQ(sync.boundaryMs, kStartMs + 2 * kSubframeMs);
    EXPECT_EQ(sync.towS, (kFirstCount + 1) * 6u);
}

} // namespace
