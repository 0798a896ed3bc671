// The rule of each byte of a received frame, field by field, at the edges of each rule.
#include <gtest/gtest.h>

#include "vnmeaseng/asic/vnme_rxframe.h"

namespace
{

// Checks VnMeRxFrame's per-byte rules for a received frame. Check takes the field a byte stands
// in, the byte and the expected CRC, and returns OK, a CRC mismatch, or malformed with a code
// naming the field. The table holds the edge values of each field's rule, and each case runs on
// its own. PayloadBytes turns the length byte into the payload size.
struct ByteCase
{
    const char* name;
    VnMeRxField field;
    u8 byte;
    u8 crc;
    VnMeRxVerdict verdict;
    VnMeMalformedCode code; // read on VN_ME_RX_MALFORMED only
};

TEST(VnMeRxFrameTest, EachFieldKeepsItsRule)
{
    const VnMeMalformedCode none = VN_ME_MALFORMED_START;
    // The length byte is words - 1, up to 39 (40 words). The channel byte is judged by its low
    // nibble: 0-12 and 15 pass, while 13 and 14 fail, with higher bits ignored in these cases.
    const ByteCase cases[] = {
        {"start byte", VN_ME_RX_START, 0xFE, 0, VN_ME_RX_OK, none},
        {"noise for a start", VN_ME_RX_START, 0xFD, 0, VN_ME_RX_MALFORMED, VN_ME_MALFORMED_START},
        {"one word", VN_ME_RX_LENGTH, 0, 0, VN_ME_RX_OK, none},
        {"40 words: 160 bytes", VN_ME_RX_LENGTH, 39, 0, VN_ME_RX_OK, none},
        {"41 words", VN_ME_RX_LENGTH, 40, 0, VN_ME_RX_MALFORMED, VN_ME_MALFORMED_LENGTH},
        {"256 words", VN_ME_RX_LENGTH, 255, 0, VN_ME_RX_MALFORMED, VN_ME_MALFORMED_LENGTH},
        {"marker", VN_ME_RX_MARKER, 0xFD, 0, VN_ME_RX_OK, none},
        {"start byte for a marker", VN_ME_RX_MARKER, 0xFE, 0, VN_ME_RX_MALFORMED,
         VN_ME_MALFORMED_MARKER},
        {"channel 0", VN_ME_RX_CHANNEL, 0x00, 0, VN_ME_RX_OK, none},
        {"nibble 12", VN_ME_RX_CHANNEL, 0x0C, 0, VN_ME_RX_OK, none},
        {"nibble 13", VN_ME_RX_CHANNEL, 0x0D, 0, VN_ME_RX_MALFORMED, VN_ME_MALFORMED_CHANNEL},
        {"nibble 14 above bit 4", VN_ME_RX_CHANNEL, 0x3E, 0, VN_ME_RX_MALFORMED,
         VN_ME_MALFORMED_CHANNEL},
        {"nibble 15", VN_ME_RX_CHANNEL, 0x2F, 0, VN_ME_RX_OK, none},
        {"any id", VN_ME_RX_ID, 0xFC, 0, VN_ME_RX_OK, none},
        {"any sequence", VN_ME_RX_SEQUENCE, 0xFF, 0, VN_ME_RX_OK, none},
        {"any payload", VN_ME_RX_PAYLOAD, 0xFE, 0, VN_ME_RX_OK, none},
        {"crc agrees", VN_ME_RX_CRC, 0x5A, 0x5A, VN_ME_RX_OK, none},
        {"crc one bit off", VN_ME_RX_CRC, 0x5B, 0x5A, VN_ME_RX_BAD_CRC, none},
        {"end byte", VN_ME_RX_END, 0xFC, 0, VN_ME_RX_OK, none},
        {"start byte for an end", VN_ME_RX_END, 0xFE, 0, VN_ME_RX_MALFORMED, VN_ME_MALFORMED_END},
    };
    for (const ByteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The code is preset to a value no case expects, so a malformed verdict that left it
        // unchanged fails the check.
        VnMeMalformedCode code = VN_ME_MALFORMED_NO_CHAN;
        EXPECT_EQ(VnMeRxFrame::Check(c.field, c.byte, c.crc, &code), c.verdict);
        if (c.verdict == VN_ME_RX_MALFORMED)
        {
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST(VnMeRxFrameTest, LengthByteCountsWordsFromOne)
{
    // Words are byte + 1, at four bytes each: 0 gives 4, 39 gives 160 and 255 gives 1024, a value
    // computed wider than u8.
    EXPECT_EQ(VnMeRxFrame::PayloadBytes(0), 4u);
    EXPECT_EQ(VnMeRxFrame::PayloadBytes(39), 160u);
    EXPECT_EQ(VnMeRxFrame::PayloadBytes(255), 1024u); // no u8 overflow before the limit's check
}

} // namespace
