// A false frame lock: a data word that begins with the preamble syncs the frame search as well
// as a telemetry word does. PRN 22 of the test data broadcasts IODE 139 (0x8B, the preamble), so
// word 3 of its subframes 2 and 3 begins with it; with subframe 2's real preamble damaged and the
// stream joined after subframe 1's hand-over word, the search syncs two words late on a word 4
// that happens to read as a hand-over word. Only a second, later hand-over word may verify a
// lock, and one that disagrees drops it; no subframe of a lock reaches the position engine before
// the lock is verified.
#include <gtest/gtest.h>

#include <vector>

#include "RecordingPeIf.h"
#include "support/navdata/NavBitStream.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"

namespace
{

const u16 kPrn = 22;
const double kIode = 139;      // 0x8B: the preamble
const u32 kWeek = 1316;        // the file's week
const u32 kFirstCount = 86401; // subframe 1 ending at 518406 s, Saturday 00:00:06
const u32 kSubframes = 10;     // two frames
const u32 kStartMs = 3000000;  // local ms of the first bit
const u32 kBitsPerSubframe = 300;
const u32 kSubframeMs = 6000;
const u32 kReportBits = 50;

std::vector<VnNavSubFrame> Prn22Stream()
{
    VnAsstEph eph{};
    bool found = false;
    for (const VnChipSim::NavRecord& r :
         VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n")))
    {
        if (r.prn == kPrn && r.iode == kIode)
        {
            eph = VnPeTest::RinexToAsst(r);
            found = true;
            break;
        }
    }
    EXPECT_TRUE(found) << "PRN 22 with IODE 139";
    u32 data[3][10];
    VnPeTest::EphDataWords(eph, kWeek % 1024, data);
    std::vector<VnNavSubFrame> out;
    for (u32 c = kFirstCount; c < kFirstCount + kSubframes; ++c)
    {
        const u32 id = VnMeNavWord::SubframeIdOf(c);
        out.push_back(id <= 3 ? VnPeTest::EncodeSubframe(kPrn, id, c, data[id - 1])
                              : VnPeTest::EncodePage(kPrn, id, c, 25));
    }
    return out;
}

struct Case
{
    const char* name;
    u32 joinBit;            // the first bit the tracking hands over
    std::vector<u32> flips; // bits received wrong
};

const u32 kWordBits = 30;

// Checks one subframe handed to the position engine against what was sent: it ends on a real
// boundary with that boundary's time of week, and each word is missing, as sent, or (when a
// flipped bit lies in it) as received and marked.
void CheckHandedOn(const VnNavSubFrame& got, const std::vector<VnNavSubFrame>& frames,
                   const Case& c)
{
    SCOPED_TRACE(testing::Message()
                 << "subframe ending at " << got.localTime << " tow " << got.tow);
    const i32 sinceStart = static_cast<i32>(got.localTime - kStartMs);
    ASSERT_TRUE(sinceStart > 0 && sinceStart % kSubframeMs == 0) << "off a real boundary";
    const u32 k = static_cast<u32>(sinceStart / kSubframeMs) - 1;
    ASSERT_LT(k, frames.size());
    EXPECT_EQ(got.tow, (kFirstCount + k) * VnMeNavWord::kSubframeS);
    EXPECT_EQ(got.prn, kPrn);
    EXPECT_EQ(got.id, VnMeNavWord::SubframeIdOf(kFirstCount + k));
    for (u32 w = 0; w < VNME_SUBFRAME_WORDS; ++w)
    {
        const u32 sent = VnPeTest::DeliveredWord(frames[k], w);
        const u32 first = k * kBitsPerSubframe + w * kWordBits;
        u32 flipped = 0;
        for (u32 b : c.flips)
        {
            if (b >= first && b < first + kWordBits)
            {
                flipped |= 1u << (kWordBits - 1 - (b - first));
            }
        }
        const u32 word = got.words[w];
        const bool asSent = word == sent;
        const bool missing = word == VnMeNavWord::kErasure;
        const bool asReceived = flipped != 0 && (word & VnMeNavWord::kParityFailed) &&
                                (word & ~VnMeNavWord::kStatusBits) == (sent ^ flipped);
        EXPECT_TRUE(asSent || missing || asReceived)
            << "word " << w + 1 << " 0x" << std::hex << word << " sent 0x" << sent;
    }
}

// Feeds the stream from the join on and checks every frame sync on the way: a verified lock
// always has the right TOW at its boundary, and the right TOW is verified within two subframes
// of the first right sync. Every subframe that reaches the position engine is one that was sent.
void RunCase(const Case& c)
{
    SCOPED_TRACE(c.name);
    const std::vector<VnNavSubFrame> frames = Prn22Stream();
    VnPeTest::NavBitStream stream(frames, kStartMs);
    for (u32 b : c.flips)
    {
        stream.flip(b);
    }
    VnMeTest::RecordingPeIf pe;
    VnMeLinkStats stats;
    VnMeFrameMgr mgr(&pe, &stats);
    VnMeFrameState fs{};
    mgr.InitSv(&fs, static_cast<u8>(kPrn), &mgr, nullptr);

    i64 rightSyncMs = -1, verifiedMs = -1;
    for (size_t b = c.joinBit; b < stream.size(); b += kReportBits)
    {
        const u32 n =
            static_cast<u32>(stream.size() - b < kReportBits ? stream.size() - b : kReportBits);
        const VnMeNavBits r = stream.report(kPrn, b, n, true);
        mgr.AddBits(&fs, r);
        VnMeFrameSync sync;
        const u8 lock = mgr.GetSync(&fs, &sync);
        if (lock == 0)
        {
            continue;
        }
        // The subframe ending at the boundary carries this count when the lock is right.
        const i64 sinceFirst = static_cast<i32>(sync.boundaryMs - (kStartMs + kSubframeMs));
        const bool right = sinceFirst % kSubframeMs == 0 &&
                           sync.towS == (kFirstCount + sinceFirst / kSubframeMs) * 6u;
        SCOPED_TRACE(testing::Message() << "report ending at bit " << b + n << " tow " << sync.towS
                                        << " boundary " << sync.boundaryMs);
        EXPECT_TRUE(lock == 1 || right) << "a verified lock with the wrong time";
        if (right && rightSyncMs < 0)
        {
            rightSyncMs = r.timeMs;
        }
        if (lock == 2 && right && verifiedMs < 0)
        {
            verifiedMs = r.timeMs;
        }
    }
    ASSERT_GE(rightSyncMs, 0) << "never synced right";
    ASSERT_GE(verifiedMs, 0) << "never verified";
    EXPECT_LE(verifiedMs - rightSyncMs, 2 * static_cast<i64>(kSubframeMs));
    EXPECT_FALSE(pe.subframes.empty());
    for (const VnNavSubFrame& s : pe.subframes)
    {
        CheckHandedOn(s, frames, c);
    }
}

TEST(FrameFalseLock, Prn22WithIode139NeverVerifiesTheShiftedLock)
{
    // Subframe 2's preamble with one bit wrong and the first subframe's TLM and HOW missed:
    // word 3 of subframe 2 (the preamble) and word 4 (a valid HOW) sync 60 bits late.
    RunCase({"preamble bit flipped, join at 60", 60, {kBitsPerSubframe + 3}});
}

TEST(FrameFalseLock, JoinsAndFlippedBits)
{
    const Case cases[] = {
        {"clean, join at 0", 0, {}},
        {"clean, join at 60", 60, {}},
        {"clean, join inside word 3", 75, {}},
        {"first preamble bit of subframe 2 flipped", 60, {kBitsPerSubframe}},
        {"preamble bit 5 of subframe 2 flipped", 60, {kBitsPerSubframe + 5}},
        {"last preamble bit of subframe 2 flipped", 60, {kBitsPerSubframe + 7}},
        {"subframe 2's HOW flipped too", 60, {kBitsPerSubframe + 2, kBitsPerSubframe + 40}},
        {"subframes 2 and 3 preambles flipped",
         60,
         {kBitsPerSubframe + 1, 2 * kBitsPerSubframe + 5}},
        {"join in subframe 2 after its HOW", kBitsPerSubframe + 60, {}},
        {"join at subframe 2's HOW, subframe 3's preamble flipped",
         kBitsPerSubframe + 30,
         {2 * kBitsPerSubframe + 2}},
        {"join in subframe 3, subframe 4's preamble flipped",
         2 * kBitsPerSubframe + 10,
         {3 * kBitsPerSubframe + 2}},
    };
    for (const Case& c : cases)
    {
        RunCase(c);
    }
}

} // namespace
