// Navigation-bit aiding: predicted words against the test encoder's broadcast words, with the
// parity chain, inversions and the breaks where a word cannot be predicted.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/engine/FakeHost.h"
#include "support/navdata/vnpe_navenc.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_bitaidmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
// The 24 data bits D1..D24 of a 30-bit word, held in bits 29..6; parity D25..D30 sits in bits
// 5..0.
const u32 kDataBits = 0x3FFFFFC0u;

// A word as the satellite sends it: the encoder keeps the data upright, the air inverts them
// after a word that ended in 1.
u32 OnAir(const VnNavSubFrame& sf, u32 w)
{
    // Word 1 is taken as following a word that ended in 0, so it is never inverted here.
    u32 previousD30 = w == 0 ? 0u : sf.words[w - 1] & 1u;
    return previousD30 ? sf.words[w] ^ kDataBits : sf.words[w];
}

// Fixture with only an assistance manager and time manager; time is set to kStartS with 1 s
// uncertainty, and eph is the first file record whose toe is kToe.
class BitAidTest : public VnTest::EngineTest
{
protected:
    static constexpr u32 kWeek = 1316;
    static constexpr u32 kToe = 597600;
    static constexpr u32 kLms0 = 5000000;
    // A subframe 1 start (subframe number divisible by 5) 10 minutes before the toe.
    static constexpr u32 kStartS = kToe - 600;

    void SetUp() override
    {
        std::vector<VnChipSim::NavRecord> all =
            VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
        ASSERT_FALSE(all.empty());
        for (const VnChipSim::NavRecord& r : all)
        {
            if (static_cast<u32>(r.toe) == kToe)
            {
                eph = VnPeTest::RinexToAsst(r);
                break;
            }
        }
        // Fails when no record has that toe, since eph then stays zeroed.
        ASSERT_EQ(eph.toe * 16, kToe);
        prn = eph.svIndex + 1;
        time.SetCurentAsicLms(kLms0);
        time.SetCurentAsicLms(kLms0, kWeek, kStartS * 1000u, 1000000);
    }

    void SetItem(u32 itemPrn, u16 tlm = 0, u8 antiSpoof = 0, u8 alert = 0, u16 reserved = 0)
    {
        VnAsstTime t = {};
        t.itemCount = 1;
        // The item's first field is the PRN less one.
        t.items[0] = {static_cast<u8>(itemPrn - 1), 0, tlm, antiSpoof, alert, reserved};
        mgr().SetItems(t);
    }
    VnPeBitAidMgr& mgr() { return asst.m_bitAid; }
    // The single record for msOfWeek.
    VnPeBitAidRecord Build(u32 msOfWeek)
    {
        VnPeBitAidRecord out[VnPeBitAidMgr::kSlots];
        // With a single item set, exactly one record is expected.
        EXPECT_EQ(mgr().BuildBitAiding(msOfWeek, out), 1u);
        return out[0];
    }

    VnAsstEph eph{};
    u32 prn = 0;
    VnSettingsImpl settings;
    VnPeAsstMgr asst{nullptr, &time, nullptr, &settings, nullptr};
    VnPeTimeManager time{nullptr, nullptr, &asst.m_osc};
};

TEST_F(BitAidTest, TelemetryAndHandoverWords)
{
    struct Case
    {
        u16 tlm;
        u8 antiSpoof;
        u8 alert;
        u16 reserved;
        u32 how;
        u32 subframe;
        u32 word1;
        u32 word2;
    };
    // Word 1 holds 0x8B in bits 29..22, the TLM message in 21..8 and reserved bits in 7..6; word 2
    // holds the count in 29..13, alert in 12, anti-spoof in 11 and the subframe ID in 10..8. The
    // six parity bits are zero as GetWord returns them.
    const Case cases[] = {
        {0, 0, 0, 0, 1000, 3, 0x8Bu << 22, 1000u << 13 | 3u << 8},
        {0x1234, 1, 0, 2, 7, 1, (0x8Bu << 16 | 0x1234u << 2 | 2u) << 6,
         7u << 13 | 1u << 11 | 1u << 8},
        {0x3FFF, 0, 1, 3, 100799, 5, (0x8Bu << 16 | 0xFFFFu) << 6,
         100799u << 13 | 1u << 12 | 5u << 8},
        {0xFFFF, 9, 9, 0xFF, 0, 2, (0x8Bu << 16 | 0xFFFCu | 3u) << 6,
         1u << 12 | 1u << 11 | 2u << 8}, // fields wider than their bits are cut
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "TLM " << c.tlm << " HOW " << c.how);
        SetItem(9, c.tlm, c.antiSpoof, c.alert, c.reserved);
        // In the last case 0xFFFF keeps its low 14 bits, 0x3FFF, which shifted by 2 is 0xFFFC;
        // reserved 0xFF keeps 3, and 9 keeps 1 bit.
        EXPECT_EQ(mgr().GetWord(9, c.how, 1, c.subframe, 1), c.word1);
        EXPECT_EQ(mgr().GetWord(9, c.how, 1, c.subframe, 2), c.word2);
    }
    EXPECT_EQ(mgr().GetWord(10, 1, 1, 1, 1), VnPeBitAidMgr::kUnknown); // no item
    // Words are numbered 1..10, so word 11 has no value.
    EXPECT_EQ(mgr().GetWord(9, 1, 1, 1, 11), VnPeBitAidMgr::kUnknown);
    EXPECT_EQ(mgr().GetWord(9, 1, 1, 4, 3), VnPeBitAidMgr::kUnknown); // page 1 carries nothing
}

TEST_F(BitAidTest, ParityMatchesTheEncoderAndCompletedWordsEndInZeros)
{
    const u32 data[] = {0x00000000u, 0x3FFFFFC0u, 0x22C00040u, 0x15555540u,
                        0x2AAAAA80u, 0x12345600u, 0x0ABCDEC0u};
    for (u32 d : data)
    {
        for (u32 prev = 0; prev < 4; ++prev)
        {
            SCOPED_TRACE(testing::Message() << std::hex << d << " prev " << prev);
            // Bits 31 and 30 carry D29* and D30* of the previous word; all four combinations are
            // tried for each data value.
            u32 w = prev << 30 | d;
            EXPECT_EQ(VnPeBitAidMgr::Parity(w), VnPeTest::NavParity(w));
            // Only D23 and D24 (bits 7 and 6) may differ from the input, chosen so D29 and D30
            // come out 0 while the parity over the whole word still holds.
            u32 done = VnPeBitAidMgr::CompleteWord(w);
            EXPECT_EQ(done & 3u, 0u); // D29 = D30 = 0
            EXPECT_EQ(done & 0xFFFFFF00u, w & 0xFFFFFF00u);
            EXPECT_EQ(done & 0x3Fu, VnPeTest::NavParity(done & ~0x3Fu));
        }
    }
}

TEST_F(BitAidTest, EphemerisSubframesEqualTheBroadcastWords)
{
    ASSERT_TRUE(asst.m_eph.SetAsstEph(eph, 1));
    SetItem(prn);
    VnNavSubFrame sf[3];
    const u32 how1 = kStartS / 6 + 1;
    VnPeTest::EncodeEph(eph, kWeek % 1024, how1, sf);
    // Subframes 1 and 2, then 2 and 3.
    for (u32 first = 0; first < 2; ++first)
    {
        // A record holds 20 words, two subframes; a time 599 ms into a subframe still maps back to
        // its start.
        VnPeBitAidRecord r = Build((kStartS + 6 * first) * 1000u + 599u);
        EXPECT_EQ(r.count, 20);
        EXPECT_EQ(r.prn, prn);
        EXPECT_EQ(r.zero[0], 0u);
        EXPECT_EQ(r.zero[1], 0u);
        EXPECT_EQ(r.startMs, (kStartS + 6 * first) * 1000u);
        int inverted = 0;
        for (u32 k = 0; k < 20; ++k)
        {
            // Word k comes from subframe first + k / 10, at word k % 10 in it.
            const VnNavSubFrame& s = sf[first + k / 10];
            SCOPED_TRACE(testing::Message() << "subframe " << s.id << " word " << k % 10 + 1);
            EXPECT_EQ(r.words[k], OnAir(s, k % 10));
            inverted += OnAir(s, k % 10) != s.words[k % 10];
        }
        // Makes sure the inversion path was exercised at least once.
        EXPECT_GT(inverted, 0); // the chain did invert some words
    }
}

TEST_F(BitAidTest, AMissingEphemerisBreaksTheChainUntilTheNextTelemetryWord)
{
    SetItem(prn, 0x155);
    // With no ephemeris loaded, words 3..10 cannot be predicted and come out as 0xC0000000.
    VnPeBitAidRecord r = Build(kStartS * 1000u);
    for (u32 k = 0; k < 20; ++k)
    {
        SCOPED_TRACE(k);
        u32 word = k % 10 + 1;
        if (word >= 3)
        {
            EXPECT_EQ(r.words[k], 0xC0000000u);
        }
        else if (word == 1)
        {
            u32 tlm = (0x8Bu << 16 | 0x155u << 2) << 6;
            // After the gap, word 1 is completed as if the word before ended in 00, so its parity
            // is NavParity of the bare word.
            EXPECT_EQ(r.words[k], tlm | VnPeTest::NavParity(tlm)); // the chain starts again
        }
    }
    // The handover words are chained to their telemetry words: upright again after D30* = 1.
    for (u32 k : {1u, 11u})
    {
        u32 how = r.words[k] ^ ((r.words[k - 1] & 1u) ? kDataBits : 0u);
        // 597000 / 6 + 1 = 99501 for the first subframe and 99502 for the second.
        EXPECT_EQ(how >> 13 & 0x1FFFFu, kStartS / 6 + 1 + k / 10);
        EXPECT_EQ(r.words[k] & 3u, 0u);
        EXPECT_EQ(r.words[k] & 0x3Fu,
                  VnPeTest::NavParity((r.words[k - 1] & 3u) << 30 | (how & ~0x3Fu)));
    }
}

TEST_F(BitAidTest, PageWordsComeFromTheAlmanacIonosphereAndUtcStores)
{
    VnAsstIono iono = {{12, -3, 4, 5}, {80, 16, -96, -64}};
    VnAsstUtc utc = {-5, -3, 15, 36, 13, 137, 5, 14};
    ASSERT_TRUE(asst.m_iono.SetAsstIono(iono));
    ASSERT_TRUE(asst.m_utc.SetAsstUtc(utc));
    u32 data[10];
    VnPeTest::Page18DataWords(iono, utc, data);
    // Page 18 is subframe 4 of frames 17 mod 25.
    u32 frame = 17 + 25 * 700;
    u32 s = frame * 5 + 3;
    VnNavSubFrame page18 = VnPeTest::EncodeSubframe(static_cast<u16>(prn), 4, s + 1, data);
    SetItem(prn);
    VnPeBitAidRecord r = Build(s * 6000u);
    for (u32 w = 0; w < 9; ++w)
    {
        EXPECT_EQ(r.words[w], OnAir(page18, w)) << "word " << w + 1;
    }
    // Word 11 is the next subframe's word 1, whose parity checks against the previous-word bits it
    // carries in bits 31..30.
    EXPECT_EQ(r.words[9], 0xC0000000u); // word 10 is not rebuilt
    EXPECT_EQ(r.words[10] & 0x3Fu, VnPeTest::NavParity(r.words[10] & ~0x3Fu));

    // Page 25 of subframe 5.
    u32 page25[10];
    VnPeTest::Page25DataWords(51, 130, 36, 12, page25);
    VnNavSubFrame sf5 = VnPeTest::EncodeSubframe(static_cast<u16>(prn), 5, 4000, page25);
    // The stored page was encoded with count 4000, yet the rebuilt words must carry the count for
    // s + 1, so only the page data comes from the store.
    asst.m_alm.SetSubframe(sf5);
    // (24 + 25 * 700) * 5 + 4 = 87624, subframe 5 of a frame at 24 mod 25.
    s = (24 + 25 * 700) * 5 + 4;
    VnNavSubFrame expected = VnPeTest::EncodeSubframe(static_cast<u16>(prn), 5, s + 1, page25);
    r = Build(s * 6000u);
    for (u32 w = 0; w < 10; ++w)
    {
        EXPECT_EQ(r.words[w], OnAir(expected, w)) << "page 25 word " << w + 1;
    }
}

TEST_F(BitAidTest, TimesAreAlignedAndTheWeekWraps)
{
    SetItem(prn, 0, 1, 1);
    // startMs is rounded down to a multiple of 600 ms, one 30-bit word at 50 bit/s: 6000059 gives
    // 6000000 and 5999999 gives 5999400.
    EXPECT_EQ(Build(6000059u).startMs, 6000000u);
    EXPECT_EQ(Build(5999999u).startMs, 5999400u);
    // Word 2 of the week's last subframe carries the count of the next week's first.
    VnPeBitAidRecord r = Build(100799u * 6000u + 600u);
    EXPECT_EQ(r.words[0] >> 13 & 0x1FFFFu, 0u);
    // 100799 is 4 mod 5, the fifth subframe of its frame, hence ID 5.
    EXPECT_EQ(r.words[0] >> 8 & 7u, 5u);
    EXPECT_EQ(r.words[0] >> 11 & 3u, 3u); // alert and anti-spoof
    EXPECT_EQ(r.words[10] >> 13 & 0x1FFFFu, 1u);
    EXPECT_EQ(r.words[10] >> 8 & 7u, 1u);

    VnPeBitAidRecord out[VnPeBitAidMgr::kSlots];
    // 604800000 ms is a full week, outside the week, so no record is built; after time.Reset none
    // is built either.
    EXPECT_EQ(mgr().BuildBitAiding(604800000u, out), 0u);
    time.Reset();
    EXPECT_EQ(mgr().BuildBitAiding(6000000u, out), 0u);
}

TEST_F(BitAidTest, ItemsKeepPrns1To32)
{
    VnAsstTime t = {};
    t.itemCount = 0x0103;              // only the low byte counts
    t.items[0] = {255, 0, 0, 0, 0, 0}; // not PRN 0
    t.items[1] = {31, 0, 0, 0, 0, 0};
    t.items[2] = {32, 0, 0, 0, 0, 0};
    t.items[3] = {4, 0, 0, 0, 0, 0};
    mgr().SetItems(t);
    // With a count of 3 only items 0..2 are read, and of these only field 31, PRN 32, is kept;
    // item 3 lies beyond the count.
    EXPECT_EQ(mgr().ItemCount(), 1u);
    EXPECT_NE(mgr().GetWord(32, 1, 1, 1, 1), VnPeBitAidMgr::kUnknown);

    t.itemCount = 40;
    for (u8 k = 0; k < VnAsstTime::kMaxItems; ++k)
    {
        t.items[k] = {k, 0, 0, 0, 0, 0};
    }
    mgr().SetItems(t);
    // Forty items are requested but 16 are kept, and BuildBitAiding gives one record per kept
    // item.
    EXPECT_EQ(mgr().ItemCount(), 16u);
    VnPeBitAidRecord out[VnPeBitAidMgr::kSlots];
    EXPECT_EQ(mgr().BuildBitAiding(6000000u, out), 16u);

    t.itemCount = 0;
    mgr().SetItems(t);
    EXPECT_EQ(mgr().ItemCount(), 0u);
}

} // namespace
