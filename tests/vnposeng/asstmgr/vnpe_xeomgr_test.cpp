// Predicted-orbit files through the reader into the ephemeris and SBAS stores.

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnpe_xeo_fixture.h"

using namespace VnPeTest;

namespace
{

TEST_F(XeoTest, MethodsZeroAndOtherTakeTheClosestFullSet)
{
    VnAsstEph far = orbits[0];
    far.m0 += 12345;
    // For method 5 PlainFile also writes key entries, but the records are plain either way. The
    // +600 record, 600 s from the reference against 7200 and 9000, must be the one stored.
    for (u32 method : {0u, 5u})
    {
        eph.Reset();
        xeo.Clear();
        std::string file = PlainFile({{kRef - 7200, XeoFullSet({far}, 1)},
                                      {kRef + 600, XeoFullSet(orbits, 1)},
                                      {kRef + 9000, XeoFullSet({far}, 1)}},
                                     1, method);
        EXPECT_EQ(Read(file), file.size());
        for (const VnAsstEph& o : orbits)
        {
            VnAsstEph got{};
            ASSERT_TRUE(Held(o, &got)) << method;
            EXPECT_EQ(got.m0, o.m0);
            EXPECT_EQ(got.sqrtA, o.sqrtA);
            EXPECT_EQ(got.omegaDot, o.omegaDot);
            EXPECT_EQ(got.af0, o.af0);
        }
        EXPECT_TRUE(xeo.HasFileId());
    }
    EXPECT_FALSE(host.logged("XEO error"));
}

TEST_F(XeoTest, EveryChunkingGivesTheSameResult)
{
    std::string file =
        PlainFile({{kRef, XeoFullSet(orbits, 1)}}) + XeoBlock(0x12345678, std::string(3000, 'x'));
    // The digest covers the trailing block too.
    file = XeoFile(file.substr(28));
    Read(file);
    std::string whole = Snapshot();
    ASSERT_EQ(whole.size(), 3 * sizeof(VnAsstEph));
    for (size_t chunk : {1u, 7u, 128u})
    {
        eph.Reset();
        xeo.Clear();
        EXPECT_EQ(Read(file, chunk), file.size());
        EXPECT_EQ(Snapshot(), whole) << chunk;
    }
}

TEST_F(XeoTest, SelectionWindowIsThreeHours)
{
    // 10800 s is exactly three hours after the reference and is still taken. 10801 s before is one
    // second past the window and logs code 6.
    std::string file = PlainFile({{kRef + 10800, XeoFullSet(orbits, 1)}});
    Read(file);
    EXPECT_TRUE(Held(orbits[0]));
    eph.Reset();
    file = PlainFile({{kRef - 10801, XeoFullSet(orbits, 1)}});
    Read(file);
    EXPECT_FALSE(Held(orbits[0]));
    EXPECT_TRUE(host.logged("XEO error code 6\n"));
}

TEST_F(XeoTest, IncompleteOrAlteredFileChangesNothing)
{
    std::string sbas = XeoBlock(kXeoTagSbas, XeoSbasBody({(900u << 16) | 120u}, 1));
    std::string file = XeoFile(
        XeoBlock(kXeoTagOrbits, XeoOrbitBody({1, 0, {}, {}, {{kRef, XeoFullSet(orbits, 1)}}})) +
        sbas);
    // Dropping the last byte leaves the file incomplete, which the test expects to pass silently
    // with nothing stored.
    Read(file.substr(0, file.size() - 1));
    EXPECT_FALSE(Held(orbits[0]));
    EXPECT_FALSE(host.logged("XEO error"));
    std::string altered = file;
    altered[file.size() - 2] ^= 1; // inside the SBAS entry's value
    Read(altered);
    EXPECT_FALSE(Held(orbits[0]));
    EXPECT_NE(waas.TableAt(0).satellite, 33u); // still the SBAS store's default table
    EXPECT_FALSE(xeo.HasFileId());
    // The intact file hands over both parts: the orbit, and the one SBAS entry with number 120
    // mapped to satellite 33.
    Read(file);
    EXPECT_TRUE(Held(orbits[0]));
    ASSERT_EQ(waas.TableCount(), 1u);
    EXPECT_EQ(waas.TableAt(0).satellite, 33u);
}

TEST_F(XeoTest, BadMagicOrVersionIsErrorZero)
{
    std::string body =
        XeoBlock(kXeoTagOrbits, XeoOrbitBody({1, 0, {}, {}, {{kRef, XeoFullSet(orbits, 1)}}}));
    for (auto mv : {std::make_pair(0x00DECAFEu, 1u), std::make_pair(0x00DECAFFu, 2u)})
    {
        host.clearLog();
        Read(XeoFile(body, mv.first, mv.second));
        EXPECT_TRUE(host.logged("XEO error code 0\n"));
        EXPECT_FALSE(Held(orbits[0]));
    }
}

TEST_F(XeoTest, FormatTwoBaseAndDeltas)
{
    std::vector<XeoDelta> d(36);
    // Only flagged words travel in the deltas; word 0, in 6 bits, replaces the base word.
    d[0] = {true, false, false, 6};
    d[19] = {true, true, true, 12};   // M0: added
    d[21] = {true, false, false, 32}; // e: replaced
    VnAsstEph a = orbits[0], b = orbits[1];
    std::vector<u32> da = Words(a);
    // -100 wraps to a u32 here and, added in 12 bits, lowers m0 by 100.
    da[19] = static_cast<u32>(-100);
    da[21] = 777;
    std::vector<XeoRecord> recs = {{kRef - 1800, XeoBaseRecord(orbits, d)},
                                   {kRef + 1800, XeoDeltaSet(d, {Words(b)})},
                                   {kRef + 5400, XeoDeltaSet(d, {da})}};
    // First record selected: the base set as it stands.
    Read(PlainFile(recs, 2), 0, kRef - 1800);
    for (const VnAsstEph& o : orbits)
    {
        VnAsstEph got{};
        ASSERT_TRUE(Held(o, &got));
        EXPECT_EQ(got.m0, o.m0);
    }
    // Third record selected: its deltas applied to the base, the untouched dropped.
    eph.Reset();
    xeo.Clear();
    // kRef + 5000 lies 400 s from the third record, closer than the 3200 and 6800 s of the others.
    Read(PlainFile(recs, 2), 0, kRef + 5000);
    VnAsstEph got{};
    ASSERT_TRUE(Held(a, &got));
    EXPECT_EQ(got.m0, a.m0 - 100);
    EXPECT_EQ(got.e, 777u);
    // sqrtA was not flagged, so it keeps the base value.
    EXPECT_EQ(got.sqrtA, a.sqrtA);
    EXPECT_FALSE(Held(orbits[1]));
    EXPECT_FALSE(Held(orbits[2]));
}

// A file whose digest holds but whose records stop after the base record: the selected set was
// never read, so nothing is handed over, whichever record was selected.
TEST_F(XeoTest, FormatTwoCutAfterItsBaseRecordHandsNothingOver)
{
    std::vector<XeoDelta> d(36);
    d[19] = {true, true, true, 12};
    const std::string base = XeoBaseRecord(orbits, d);
    const std::string delta = XeoDeltaSet(d, {Words(orbits[0])});
    const std::string body = XeoOrbitBody(
        {2, 0, {}, {}, {{kRef - 1800, base}, {kRef + 1800, delta}, {kRef + 5400, delta}}});
    // Cuts 2 × (4 + delta size) bytes, the last two records, so only the base record remains.
    const std::string cut = body.substr(0, body.size() - 2 * (4 + delta.size()));
    // kRef + 5000 selects a record that was cut, and kRef - 1800 selects the base that is still
    // there.
    for (u32 ref : {kRef + 5000, kRef - 1800})
    {
        SCOPED_TRACE(ref);
        host.clearLog();
        Read(XeoFile(XeoBlock(kXeoTagOrbits, cut)), 0, ref);
        EXPECT_FALSE(Held(orbits[0]));
        EXPECT_FALSE(xeo.HasFileId());
        EXPECT_TRUE(host.logged("XEO error code 8\n"));
    }
    // The whole file is taken.
    Read(XeoFile(XeoBlock(kXeoTagOrbits, body)), 0, kRef - 1800);
    EXPECT_TRUE(Held(orbits[0]));
}

TEST_F(XeoTest, BadSatelliteKeptOutForTheSameFileOnly)
{
    std::string file = PlainFile({{kRef, XeoFullSet(orbits, 1)}});
    Read(file);
    u32 prn = orbits[1].svIndex + 1;
    ASSERT_TRUE(Held(orbits[1]));
    // Marking a satellite bad removes its orbit from the store at once.
    xeo.MarkBadSat(prn);
    EXPECT_FALSE(Held(orbits[1]));
    // Re-reading the same file keeps the mark, while the other satellite is stored again.
    Read(file);
    EXPECT_FALSE(Held(orbits[1]));
    EXPECT_TRUE(Held(orbits[0]));
    VnAsstEph changed = orbits[0];
    changed.af0 += 1;
    // Changing af0 makes a different file, which clears the mark and lets the satellite back in.
    Read(PlainFile({{kRef, XeoFullSet({changed, orbits[1]}, 1)}}));
    EXPECT_TRUE(Held(orbits[1]));
    EXPECT_FALSE(xeo.IsBad(prn));
}

TEST_F(XeoTest, SbasListMapping)
{
    // Each entry packs a signed longitude in tenths in the top 16 bits and an SBAS number in the
    // low 16, as the checks show. 900 gives 90.0, 0xFC18 (-1000) gives -100.0, and 5 gives 0.5.
    // Numbers 120 and 138 become satellites 33 and 51, while 7 stays 7.
    std::vector<u32> entries = {(900u << 16) | 120u, (0xFC18u << 16) | 138u, (5u << 16) | 7u,
                                (1u << 16) | 0u, (1u << 16) | 139u};
    Read(XeoFile(XeoBlock(kXeoTagSbas, XeoSbasBody(entries, 5))));
    // Satellite 0 (numbers 0 and 139) is mapped, then left out by the SBAS store.
    ASSERT_EQ(waas.TableCount(), 3u);
    EXPECT_EQ(waas.TableAt(0).satellite, 33u);
    EXPECT_FLOAT_EQ(waas.TableAt(0).longitude, 90.0f);
    EXPECT_EQ(waas.TableAt(1).satellite, 51u);
    EXPECT_FLOAT_EQ(waas.TableAt(1).longitude, -100.0f);
    EXPECT_EQ(waas.TableAt(2).satellite, 7u);
    EXPECT_FLOAT_EQ(waas.TableAt(2).longitude, 0.5f);
    // Twenty entries: ignored, and the reader stores no more than nineteen.
    std::vector<u32> twenty(20, (1u << 16) | 125u);
    Read(XeoFile(XeoBlock(kXeoTagSbas, XeoSbasBody(twenty, 20))));
    EXPECT_EQ(waas.TableCount(), 3u);
}

TEST_F(XeoTest, EncipheredFilesWithoutKeyAreRefused)
{
    // Method 1 with a 64-byte key record but no installation key in the fixture's settings logs
    // code 7. With no key records at all it logs code 8 instead.
    XeoOrbitBlock keyed{1, 1, {{7, 0}}, {std::string(64, 'k')}, {{kRef, XeoFullSet(orbits, 1)}}};
    Read(XeoFile(XeoBlock(kXeoTagOrbits, XeoOrbitBody(keyed))));
    EXPECT_TRUE(host.logged("XEO error code 7\n"));
    XeoOrbitBlock keyless{1, 1, {}, {}, {{kRef, XeoFullSet(orbits, 1)}}};
    Read(XeoFile(XeoBlock(kXeoTagOrbits, XeoOrbitBody(keyless))));
    EXPECT_TRUE(host.logged("XEO error code 8\n"));
    EXPECT_FALSE(Held(orbits[0]));
}

// Hostile sizes: each ends in the error line with its state, nothing taken.
TEST_F(XeoTest, HostileSizesAreRefused)
{
    std::string set = XeoFullSet(orbits, 1);
    std::string base = XeoOrbitBody({1, 0, {}, {}, {{kRef, set}}});
    struct Case
    {
        const char* name;
        std::string body;
        const char* line;
    };
    // The first record's length sits at byte 24 of the orbit body.
    std::string wrap = base;
    wrap.replace(24, 4, XeoU32(0xFFFFFFFEu)); // 4 + length wraps a u32
    std::string big = base;
    // 2313 bytes is more than the reader's buffer.
    big.replace(24, 4, XeoU32(2313u));
    // A record length of 8 with only the first 8 bytes of the set, so decoding runs past the
    // record.
    std::string shortSet = base.substr(0, 24) + XeoU32(8) + set.substr(0, 8);
    std::string badPrn = XeoOrbitBody({1, 0, {}, {}, {{kRef, XeoFullSet({orbits[0]}, 1)}}});
    badPrn[28 + 4 + 3] = static_cast<char>(0xFF); // PRN index 63 in the first word's top bits
    std::vector<XeoDelta> noPrn(36);
    noPrn[19] = {true, true, true, 12};
    // A format-2 body whose flags leave out word 0, so the deltas carry no PRN. The delta record
    // at kRef is the one selected, since the base lies 9000 s away.
    std::string noPrnBase = XeoOrbitBody({2,
                                          0,
                                          {},
                                          {},
                                          {{kRef + 9000, XeoBaseRecord(orbits, noPrn)},
                                           {kRef, XeoDeltaSet(noPrn, {Words(orbits[0])})}}});
    XeoOrbitBlock keyed{1, 1, {{7, 0}}, {std::string(64, 'k')}, {{kRef, set}}};
    std::string keyBig = XeoOrbitBody(keyed);
    // Byte 32 holds the key record's length in this body. 0xFFFFFFFC makes that length wrap.
    keyBig.replace(32, 4, XeoU32(0xFFFFFFFCu));
    const Case cases[] = {
        {"length wraps", wrap, "XEO error code 8\n"},
        {"record over the buffer", big, "XEO error code 8\n"},
        {"bits past the record", shortSet, "XEO error code 8\n"},
        {"PRN index 63", badPrn, "XEO error code 8\n"},
        {"deltas without PRN", noPrnBase, "XEO error code 8\n"},
        {"key record length wraps", keyBig, "XEO error code 7\n"},
    };
    // Stores and manager are reset per case, so each refusal is checked on its own; no case may
    // leave a file id behind.
    for (const Case& c : cases)
    {
        host.clearLog();
        eph.Reset();
        xeo.Clear();
        Read(XeoFile(XeoBlock(kXeoTagOrbits, c.body)), 64);
        EXPECT_TRUE(host.logged(c.line)) << c.name << host.logText();
        EXPECT_FALSE(Held(orbits[0])) << c.name;
        EXPECT_FALSE(xeo.HasFileId()) << c.name;
    }
    // A long SBAS list is read entry by entry, nothing past the nineteenth stored.
    std::vector<u32> many(4000, (1u << 16) | 125u);
    u32 before = waas.TableCount();
    // Fed in 1000-byte chunks, the whole file is taken: 28 + 8 + 4 + 16000 bytes, 4 bytes per
    // entry.
    EXPECT_EQ(Read(XeoFile(XeoBlock(kXeoTagSbas, XeoSbasBody(many, 4000))), 1000),
              28u + 8u + 4u + 16000u);
    EXPECT_EQ(waas.TableCount(), before);
    // Number 125 would map to satellite 38, which must not appear.
    EXPECT_NE(waas.TableAt(0).satellite, 38u);
}

TEST_F(XeoTest, NoManagerMeansNothingRead)
{
    VnPeXeoReader reader(nullptr, kRef);
    u8 byte = 0;
    reader.FeedXeoData(&byte, 1);
    EXPECT_EQ(reader.BytesTaken(), 0u);
    EXPECT_TRUE(host.logged("XEO in initialization\n"));
}

TEST_F(XeoTest, RecordRoundTripAndFileId)
{
    Read(PlainFile({{kRef, XeoFullSet(orbits, 1)}}));
    xeo.MarkBadSat(5);
    u8 id[16];
    // GetFileId copies at most the requested size and returns the count: 16 for the whole id, 4
    // for a prefix.
    ASSERT_EQ(xeo.GetFileId(id, sizeof(id)), 16u);
    u8 small[4];
    EXPECT_EQ(xeo.GetFileId(small, 4), 4u);
    EXPECT_EQ(std::memcmp(small, id, 4), 0);
    logger.enableAll();
    xeo.WriteRecord(&host);
    VnSlogDecoder decoder;
    VnSlogRecord* record = nullptr;
    // record ends up as whatever the last NV write yields, which must be a complete XE record.
    for (const auto& w : host.nvWrites())
    {
        record = decoder.FeedLine(w.bytes.c_str());
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_XE));
    VnSlogRecord copy = *record;

    // Ignored while an identity is valid.
    VnPeXeoMgr other(&eph, &waas);
    u8 otherId[16] = {1};
    other.SetFileId(otherId);
    other.ReadRecord(copy);
    EXPECT_FALSE(other.IsBad(5));

    // A fresh manager has no id, so GetFileId returns 0. From the record it takes both the id and
    // bad satellite 5.
    VnPeXeoMgr restored(&eph, &waas);
    EXPECT_EQ(restored.GetFileId(id, 16), 0u);
    // Each manager gets its own copy of the decoded record.
    copy = *record;
    restored.ReadRecord(copy);
    u8 back[16];
    ASSERT_EQ(restored.GetFileId(back, 16), 16u);
    EXPECT_EQ(std::memcmp(back, id, 16), 0);
    EXPECT_TRUE(restored.IsBad(5));
}

} // namespace
