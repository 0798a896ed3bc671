/*
 * Tests the SLOG record codec. A record is built field by field, emitted as text lines through the
 * fake host's NV writes or through the logger, and rebuilt by VnSlogDecoder from those lines. Each
 * line carries the "@^@" marker, a two-letter tag, the Base64 length as two upper-case hex digits,
 * a count letter and a number letter, then the Base64 text. The decoder keeps its partial record
 * between lines until a piece numbered as the count finishes it, or until Reset. The tests also
 * cover the 4096-byte limit, reads past the end, and damaged lines.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"

namespace
{

// The fixture owns one decoder shared by all the lines of a test, so tests reuse it across records
// only after Reset.
class VnSlogTest : public VnTest::EngineTest
{
protected:
    // A record whose data bytes are 0, 1, 2, ... (byte 0 is the version).
    static VnSlogRecord Counting(u32 type, u32 length)
    {
        // The version byte is 0 and data byte i holds i, so Data()[i] equals i modulo 256. Length
        // counts the version byte.
        VnSlogRecord record(type, 0);
        for (u32 i = 1; i < length; ++i)
        {
            record.PutU8(static_cast<u8>(i));
        }
        return record;
    }

    // Only writes made by this Emit are collected, starting at the count before it. Each must be
    // phase 1 with a count equal to its byte string.
    std::vector<std::string> EmitToSink(const VnSlogRecord& record)
    {
        size_t first = host.nvWrites().size();
        record.Emit(&host);
        std::vector<std::string> lines;
        for (size_t i = first; i < host.nvWrites().size(); ++i)
        {
            const VnTest::FakeHost::NvCall& call = host.nvWrites()[i];
            EXPECT_EQ(call.phase, 1u);
            EXPECT_EQ(static_cast<size_t>(call.count), call.bytes.size());
            lines.push_back(call.bytes);
        }
        return lines;
    }

    // Feeds the lines, each in a buffer of its exact size; the record when the last completes it.
    VnSlogRecord* Feed(const std::vector<std::string>& lines)
    {
        VnSlogRecord* record = nullptr;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            // The copy has the exact size plus its terminator, so any read past the line leaves
            // the allocation.
            std::vector<char> line(lines[i].begin(), lines[i].end());
            line.push_back('\0');
            record = decoder.FeedLine(line.data());
            // Every line but the last must return null, and the last must return the finished
            // record.
            EXPECT_EQ(record != nullptr, i + 1 == lines.size()) << lines[i];
        }
        return record;
    }

    static void ExpectSame(const VnSlogRecord* decoded, const VnSlogRecord& original)
    {
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->Type(), original.Type());
        EXPECT_EQ(decoded->Version(), original.Version());
        // A decoded record starts reading at 1, past its version byte.
        EXPECT_EQ(decoded->ReadPosition(), 1);
        ASSERT_EQ(decoded->Length(), original.Length());
        EXPECT_EQ(std::memcmp(decoded->Data(), original.Data(), original.Length()), 0);
    }

    VnSlogDecoder decoder;
};

TEST_F(VnSlogTest, OneLineRecordHasTheExactLineShape)
{
    VnSlogRecord record(VN_SLOG_ST, 3);
    record.PutU32(1);
    record.PutU32(2);
    record.PutU32(3);
    record.PutU32(0xDEADBEEFu);
    // One version byte plus four 4-byte fields make 17.
    ASSERT_EQ(record.Length(), 17);
    std::vector<std::string> lines = EmitToSink(record);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "@^@st18BBAwEAAAACAAAAAwAAAO++rd4=\n");
    // 3 marker + 2 tag + 2 length + 2 letters + 24 Base64 characters + the newline make 34.
    EXPECT_EQ(host.nvWrites()[0].count, 24 + 10);
}

TEST_F(VnSlogTest, LongRecordIsCutInto54BytePieces)
{
    VnSlogRecord record = Counting(VN_SLOG_EF, 120);
    std::vector<std::string> lines = EmitToSink(record);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        "@^@ef48DBAAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\n");
    EXPECT_EQ(
        lines[1],
        "@^@ef48DCNjc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWpr\n");
    EXPECT_EQ(lines[2], "@^@ef10DDbG1ub3BxcnN0dXZ3\n");
    ExpectSame(Feed(lines), record);
}

TEST_F(VnSlogTest, DecoderRebuildsRecordsOfEveryPieceLayout)
{
    for (u32 length : {1u, 2u, 3u, 53u, 54u, 55u, 107u, 108u, 109u, 1000u, 3402u})
    {
        VnSlogRecord record = Counting(VN_SLOG_XE, length);
        std::vector<std::string> lines = EmitToSink(record);
        // (length + 53) / 54 rounds up: 54 bytes make 1 line, 55 make 2, and 3402 make 63.
        EXPECT_EQ(lines.size(), (length + 53) / 54);
        decoder.Reset();
        ExpectSame(Feed(lines), record);
    }
}

TEST_F(VnSlogTest, LogLinesDecodeBehindTheirPrefix)
{
    // Emit(nullptr) sends the lines to the log. With facility bit 2 and INFO enabled, 60 bytes
    // make two lines of 54 and 6 bytes.
    logger.enable(1u << 2, 1u << LOG_INFO);
    VnSlogRecord record = Counting(VN_SLOG_TR, 60);
    record.Emit(nullptr);
    ASSERT_EQ(host.logTexts().size(), 2u);
    // The 9-character log prefix comes before the marker. The decoder finds the marker behind it.
    EXPECT_EQ(host.logTexts()[0].substr(0, 12), "%000000I @^@");
    ExpectSame(Feed(host.logTexts()), record);
}

TEST_F(VnSlogTest, EmptyRecordWritesNothing)
{
    logger.enableAll();
    VnSlogRecord record;
    EXPECT_EQ(record.Length(), 0);
    record.Emit(&host);
    record.Emit(nullptr);
    EXPECT_TRUE(host.nvWrites().empty());
    EXPECT_TRUE(host.logTexts().empty());
}

TEST_F(VnSlogTest, LogOutputFollowsTheRawDataLevels)
{
    struct Case
    {
        u8 priorities;
        u32 type;
        bool written;
        char letter;
    };
    // INFO alone lets EF out at 'I' and DEBUG alone does not. HA needs both INFO and DEBUG and
    // goes out at 'D'. AH is written under none of these masks.
    const Case cases[] = {
        {0, VN_SLOG_EF, false, 0},
        {1u << LOG_INFO, VN_SLOG_EF, true, 'I'},
        {1u << LOG_DEBUG, VN_SLOG_EF, false, 0},
        {1u << LOG_INFO, VN_SLOG_HA, false, 0},
        {1u << LOG_INFO, VN_SLOG_AH, false, 0},
        {1u << LOG_DEBUG, VN_SLOG_AH, false, 0},
        {(1u << LOG_INFO) | (1u << LOG_DEBUG), VN_SLOG_HA, true, 'D'},
    };
    for (const Case& c : cases)
    {
        host.clearLog();
        logger.enable(1u << 2, c.priorities);
        Counting(c.type, 5).Emit(nullptr);
        ASSERT_EQ(host.logTexts().size(), c.written ? 1u : 0u) << c.type;
        if (c.written)
        {
            // Index 7 of the prefix is its priority letter.
            EXPECT_EQ(host.logTexts()[0][7], c.letter);
        }
    }
    // With only another facility enabled, output to the log is off, but output through a host
    // still counts as on.
    logger.enable(1u << 3, 0xFF); // another facility
    EXPECT_FALSE(VnSlogRecord::IsOutputEnabled(nullptr));
    EXPECT_TRUE(VnSlogRecord::IsOutputEnabled(&host));
    logger.enable(1u << 2, 1u << LOG_INFO);
    EXPECT_TRUE(VnSlogRecord::IsOutputEnabled(nullptr));
    logger.enable(1u << 2, 1u << LOG_DEBUG);
    EXPECT_TRUE(VnSlogRecord::IsOutputEnabled(nullptr));
}

TEST_F(VnSlogTest, UnknownTypesGetTheQuestionTag)
{
    EXPECT_STREQ(VnSlogTag(VN_SLOG_DM), "dm");
    EXPECT_STREQ(VnSlogTag(VN_SLOG_OO), "oo");
    EXPECT_STREQ(VnSlogTag(VN_SLOG_NONE), "");
    EXPECT_STREQ(VnSlogTag(38), "??");
    std::vector<std::string> lines = EmitToSink(Counting(38, 3));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 9), "@^@??04BB");
}

TEST_F(VnSlogTest, FieldsRoundTripLittleEndian)
{
    VnSet set;
    set.Add(1);
    set.Add(40);
    const u8 block[3] = {7, 8, 9};
    VnSlogRecord record(VN_SLOG_PS, 2);
    record.PutI8(-2);
    record.PutU16(0x1234);
    record.PutI16(-300);
    record.PutI32(-70000);
    record.PutF32(1.5f);
    record.PutF64(-0.1);
    record.PutSet(set);
    record.PutBytes(block, 3);
    record.PutBytes(nullptr, 0);
    // The sizes are: version 1, i8 1, u16 2, i16 2, i32 4, f32 4, f64 8, set 8. Each byte block
    // has a 2-byte length, so the three bytes take 5 and the empty block takes 2.
    ASSERT_EQ(record.Length(), 1 + 1 + 2 + 2 + 4 + 4 + 8 + 8 + 5 + 2);
    // The u16 follows the version and the i8 at offsets 0 and 1, low byte first.
    EXPECT_EQ(record.Data()[2], 0x34);
    EXPECT_EQ(record.Data()[3], 0x12);
    // The set starts at 1 + 1 + 2 + 2 + 4 + 4 + 8 = 22. Id 1 is bit 1 of the low word, giving
    // 0x02.
    EXPECT_EQ(record.Data()[22], 0x02); // set: low word first
    EXPECT_EQ(record.Data()[27], 0x01); // then the high word (id 40 = bit 8)

    VnSlogRecord* decoded = Feed(EmitToSink(record));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->Version(), 2);
    EXPECT_EQ(decoded->GetI8(), -2);
    EXPECT_EQ(decoded->GetU16(), 0x1234);
    EXPECT_EQ(decoded->GetI16(), -300);
    EXPECT_EQ(decoded->GetI32(), -70000);
    EXPECT_EQ(decoded->GetF32(), 1.5f);
    EXPECT_EQ(decoded->GetF64(), -0.1);
    VnSet got = decoded->GetSet();
    EXPECT_EQ(got.LowWord(), set.LowWord());
    EXPECT_EQ(got.HighWord(), set.HighWord());
    u8 buffer[3] = {};
    EXPECT_EQ(decoded->GetBytes(buffer, sizeof(buffer)), 3);
    EXPECT_EQ(buffer[2], 9);
    // A zero-size buffer on the exhausted block returns 0 without setting the read error.
    EXPECT_EQ(decoded->GetBytes(buffer, 0), 0);
    EXPECT_FALSE(decoded->HasReadError());
}

TEST_F(VnSlogTest, ReadsBeyondTheRecordAreRejected)
{
    VnSlogRecord record(VN_SLOG_XE, 1);
    record.PutU16(0x0102);
    EXPECT_EQ(record.GetU8(), 1); // the version
    // The record holds 3 bytes, so after the version only 2 remain for a 4-byte read. The read
    // returns 0 and the position does not move.
    EXPECT_EQ(record.GetU32(), 0u);
    EXPECT_TRUE(record.HasReadError());
    EXPECT_EQ(record.ReadPosition(), 1);
    EXPECT_EQ(record.GetU16(), 0); // would fit, but the record is already rejected

    // A byte block larger than the buffer, or than the rest of the record.
    u8 big[20] = {};
    VnSlogRecord blocks(VN_SLOG_XE, 1);
    blocks.PutBytes(big, 16);
    blocks.GetU8();
    u8 small[8] = {0x55};
    // The stored block length of 16 exceeds the 8-byte buffer, so nothing is copied and small
    // keeps its first byte.
    EXPECT_EQ(blocks.GetBytes(small, sizeof(small)), 0);
    EXPECT_TRUE(blocks.HasReadError());
    EXPECT_EQ(small[0], 0x55);

    VnSlogRecord truncated(VN_SLOG_XE, 1);
    truncated.PutU16(16);
    truncated.PutU8(0);
    truncated.GetU8();
    // The length field claims 16 bytes but only one follows, so the block is refused even though
    // big could hold it.
    EXPECT_EQ(truncated.GetBytes(big, sizeof(big)), 0);
    EXPECT_TRUE(truncated.HasReadError());
}

// Readers call SkipVersion on records from the decoder and on records built in memory alike.
TEST_F(VnSlogTest, SkipVersionLeavesEveryRecordAtItsFirstField)
{
    VnSlogRecord built(VN_SLOG_TR, 2);
    built.PutU16(0xBEEF);
    built.PutU8(9);
    VnSlogRecord* decoded = Feed(EmitToSink(built));
    ASSERT_NE(decoded, nullptr);
    for (VnSlogRecord* record : {&built, decoded})
    {
        record->SkipVersion();
        record->SkipVersion(); // a second call must not eat a field
        EXPECT_EQ(record->ReadPosition(), 1);
        EXPECT_EQ(record->GetU16(), 0xBEEF);
        record->SkipVersion(); // nor once reading has begun
        EXPECT_EQ(record->GetU8(), 9);
        EXPECT_FALSE(record->HasReadError());
    }

    VnSlogRecord empty;
    empty.SkipVersion();
    // An empty record has no version byte to skip, so SkipVersion sets the read error.
    EXPECT_TRUE(empty.HasReadError());
}

TEST_F(VnSlogTest, PutsBeyond4096BytesAreAssertions)
{
    VnSlogRecord record = Counting(VN_SLOG_XE, 4094);
    // 4094 + 4 would reach 4098, past the 4096-byte limit. The assertion is logged with the module
    // name.
    EXPECT_VN_ASSERT(record.PutU32(0));
    EXPECT_EQ(host.logTexts().back().rfind("Assertion failed in vnutl_slog_codec:", 0), 0u);
    // One byte plus its 2-byte length would make 4097.
    EXPECT_VN_ASSERT(record.PutBytes("ab", 1));
    record.PutU16(0xFFFF);
    // A refused put adds nothing, so the u16 still fits and fills the record to exactly 4096.
    EXPECT_EQ(record.Length(), 4096);
    EXPECT_VN_ASSERT(record.PutU8(0));
    EXPECT_EQ(record.Length(), 4096);

    // More than 63 pieces cannot be numbered with one letter.
    EXPECT_VN_ASSERT(Counting(VN_SLOG_XE, 3403).Emit(&host));
    EXPECT_TRUE(host.nvWrites().empty());
}

// Damaged stored lines: each is fed alone, in a buffer of its exact size, to a fresh decoder.
TEST_F(VnSlogTest, DamagedLinesAreDroppedWithoutReadingBeyondThem)
{
    const std::string kError = "Error decoding SLOG entry\n";
    struct Case
    {
        const char* name;
        std::string line;
        std::string logged; // the error line, "" when nothing is logged
    };
    const std::string good = "AwEAAAACAAAAAwAAAO++rd4=";
    // Until a complete marker and a known tag are found, a line is passed over silently. After
    // that, any fault in the header, the length or the Base64 text logs the error.
    const Case cases[] = {
        {"no marker", "st18BB" + good + "\n", ""},
        {"broken marker", "@^st18BB" + good, ""},
        {"marker only", "@^@", ""},
        {"half a tag", "@^@s", ""},
        {"unknown tag", "@^@zz18BB" + good, ""},
        {"tag only", "@^@st", kError},
        {"cut in the header", "@^@st18B", kError},
        {"lower-case length", "@^@st1aBB" + good, kError},
        {"length beyond the line", "@^@st19BB" + good, kError},
        {"length beyond the line end", "@^@stFFBB" + good + "\n", kError},
        {"bad piece letter", "@^@st18!B" + good, kError},
        {"no Base64 text", "@^@st00BB", kError},
        {"nothing decodable", "@^@st04BB****", kError},
        {"a single letter", "@^@st01BBA", kError},
    };
    for (const Case& c : cases)
    {
        host.clearLog();
        logger.enable(1u, 1u << LOG_ERR);
        VnSlogDecoder fresh;
        std::vector<char> line(c.line.begin(), c.line.end());
        line.push_back('\0');
        EXPECT_EQ(fresh.FeedLine(line.data()), nullptr) << c.name;
        // substr(9) drops the log prefix.
        std::string logged = host.logTexts().empty() ? "" : host.logTexts()[0].substr(9);
        EXPECT_EQ(logged, c.logged) << c.name;
        // The damaged line left nothing behind: a good line still decodes alone.
        VnSlogRecord* record = fresh.FeedLine(("@^@st18BB" + good + "\n").c_str());
        ASSERT_NE(record, nullptr) << c.name;
        EXPECT_EQ(record->Length(), 17) << c.name;
    }
}

TEST_F(VnSlogTest, LinesMayCarryTextAroundThePiece)
{
    VnSlogRecord* record = decoder.FeedLine(
        ("junk @^@st18BBAwEAAAACAAAAAwAAAO++rd4=" + std::string(400, 'x')).c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_ST));
    EXPECT_EQ(record->Length(), 17);
    EXPECT_EQ(record->Version(), 3);
    EXPECT_EQ(record->GetU32(), 1u);
}

TEST_F(VnSlogTest, PiecesAreTakenInLineOrder)
{
    // As stored: the decoder appends pieces as they come and finishes on the piece numbered
    // as the count.
    std::vector<std::string> lines = EmitToSink(Counting(VN_SLOG_EF, 60));
    ASSERT_EQ(lines.size(), 2u);
    // The second piece alone holds bytes 54 to 59. Its number equals the count, so it finishes a
    // 6-byte record whose first byte, 54, is read as the version.
    VnSlogRecord* record = decoder.FeedLine(lines[1].c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Length(), 6);
    EXPECT_EQ(record->Version(), 54);

    // Without a reset the next record's pieces would join the finished one.
    decoder.Reset();
    EXPECT_EQ(decoder.FeedLine(lines[0].c_str()), nullptr);
    record = decoder.FeedLine(lines[1].c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Length(), 60);
}

TEST_F(VnSlogTest, OversizedRecordsAreNotDecoded)
{
    logger.enable(1u, 1u << LOG_ERR);
    // Full pieces that never finish: the 76th would pass 4096 bytes.
    std::vector<std::string> lines = EmitToSink(Counting(VN_SLOG_EF, 108));
    const std::string& piece = lines[0]; // count 2, number 1: never the last
    // Each feed appends 54 bytes, and 75 of them make 4050. The 76th would make 4104, past 4096.
    for (int i = 0; i < 75; ++i)
    {
        EXPECT_EQ(decoder.FeedLine(piece.c_str()), nullptr);
    }
    EXPECT_TRUE(host.logTexts().empty());
    // The oversized piece is dropped and logged, but the record is kept.
    EXPECT_EQ(decoder.FeedLine(piece.c_str()), nullptr);
    ASSERT_EQ(host.logTexts().size(), 1u);
    EXPECT_EQ(host.logTexts()[0].substr(9), "The SLOG entry is too large to be decoded\n");
    // The record kept its 4050 bytes; a short last piece still fits.
    std::vector<std::string> last = EmitToSink(Counting(VN_SLOG_EF, 10));
    VnSlogRecord* record = decoder.FeedLine(last[0].c_str());
    ASSERT_NE(record, nullptr);
    // 4050 + 10 = 4060 fits, and this one-piece line is numbered as its count, so it finishes the
    // record.
    EXPECT_EQ(record->Length(), 4060);
}
} // namespace
