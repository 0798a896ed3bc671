/*
 * Checks the Base64 encoder and decoder against the RFC 4648 vectors, then line breaking, the
 * length-only call, too-small outputs, and how the decoder treats stray characters and padding.
 * Encode and Decode wrap the C-style calls with fixed 256-byte buffers. Encode also checks that a
 * call with null data and null output returns the same length as the real encoding.
 */
#include <string>

#include <gtest/gtest.h>

#include "vn_frame/vnutils/vnutl_base64.h"

namespace
{
// The second call passes no data and no output, so it only reports the size. Matching it to n ties
// that size query to the length actually written. Inputs must encode to at most 256 characters to
// fit out.
std::string Encode(const std::string& data, int lineLength = 0)
{
    char out[256];
    int error = -1;
    u32 n = VnBase64Encode(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()),
                           out, sizeof(out), lineLength, &error);
    // The encoder must overwrite the -1 with 0 on success.
    EXPECT_EQ(error, 0);
    EXPECT_EQ(
        n, VnBase64Encode(nullptr, static_cast<u32>(data.size()), nullptr, 0, lineLength, nullptr));
    return std::string(out, n);
}

// Returns whatever bytes came out, even when an error is reported. error and position are passed
// through unchanged, so the defaults send null.
std::string Decode(const std::string& text, u32 flags = 0, int* error = nullptr,
                   u32* position = nullptr)
{
    u8 out[256];
    u32 n = VnBase64Decode(text.data(), static_cast<u32>(text.size()), out, sizeof(out), flags,
                           error, position);
    return std::string(reinterpret_cast<char*>(out), n);
}

TEST(VnBase64Test, Rfc4648Vectors)
{
    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors)
    {
        EXPECT_EQ(Encode(v[0]), v[1]);
        EXPECT_EQ(Decode(v[1]), v[0]);
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
    {
        all += static_cast<char>(i);
    }
    // 180 bytes are 60 groups of three, so they encode to 240 characters and fit the 256-character
    // buffer. They cover the byte values 0 to 179.
    EXPECT_EQ(Decode(Encode(all.substr(0, 180))), all.substr(0, 180));
    // 0xfb 0xff split into 6-bit groups 111110, 111111 and 1111 padded to 111100. These are 62, 63
    // and 60, giving '+', '/', '8', and one '=' for the missing byte.
    EXPECT_EQ(Encode("\xfb\xff"), "+/8=");
}

TEST(VnBase64Test, LineBreaksAfterEveryFullLineButTheLast)
{
    std::string text = Encode(std::string(54, 'x'), 64);
    // 54 bytes make 18 groups, which is 72 characters. One CRLF after the 64th character brings
    // the text to 74.
    ASSERT_EQ(text.size(), 74u);
    EXPECT_EQ(text.substr(64, 2), "\r\n");
    EXPECT_EQ(text.find('\r', 66), std::string::npos);
    EXPECT_EQ(Encode(std::string(48, 'x'), 64).find('\r'), std::string::npos); // exactly one line
    EXPECT_EQ(Decode(text), std::string(54, 'x'));

    struct Case
    {
        u32 mode;
        int line;
        u32 expected;
    };
    // Mode 0 with width 10 breaks after each of the 7 full lines in 72 characters, so 72 + 14 =
    // 86. Width -1 gives the same 74 as width 64, and width 0 gives no break. With width 10, mode
    // 2 gives 74, and modes 1, 3, 0x13 and 7 give no break.
    const Case cases[] = {
        {0, 10, 72 + 2 * 7}, {0, -1, 74}, {0, 0, 72},    {1, 10, 72},
        {2, 10, 74},         {3, 10, 72}, {0x13, 5, 72}, {7, 10, 72},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(VnBase64EncodeEx(nullptr, 54, nullptr, 0, c.mode, c.line, nullptr), c.expected)
            << c.mode;
    }
    // 60 bytes are 20 groups, which is 80 characters. Mode 3 with width 0 reports two more.
    EXPECT_EQ(VnBase64EncodeEx(nullptr, 60, nullptr, 0, 3, 0, nullptr), 80u + 2);
}

TEST(VnBase64Test, OutputTooSmall)
{
    char out[3];
    int error = 0;
    // "a" needs 4 characters and the buffer holds 3. The encoder writes nothing, returns 0 and
    // sets error 1.
    EXPECT_EQ(VnBase64Encode(reinterpret_cast<const u8*>("a"), 1, out, sizeof(out), 0, &error), 0u);
    EXPECT_EQ(error, 1);
    u8 bytes[5];
    // "Zm9vYmFy" decodes to 6 bytes, one more than the buffer holds.
    EXPECT_EQ(VnBase64Decode("Zm9vYmFy", 8, bytes, sizeof(bytes), 0, &error, nullptr), 0u);
    EXPECT_EQ(error, 1);
    EXPECT_EQ(VnBase64DecodeSimple("Zm9vYmFy", 8, bytes, sizeof(bytes)), 0u);
    EXPECT_EQ(VnBase64DecodeSimple("", 0, bytes, sizeof(bytes)), 0u);
}

TEST(VnBase64Test, InvalidCharactersAreSkippedUnlessStrict)
{
    int error = -1;
    u32 position = 0;
    // With no flags, CR, LF, space, tab and '*' are all passed over.
    EXPECT_EQ(Decode("Zm9v\r\nYm Fy\t*"), "foobar");
    EXPECT_EQ(Decode("Zm9v\r\nYmFy", 0x300, &error), "foobar");
    EXPECT_EQ(error, 0);

    // Under 0x200 the space at index 4 stops decoding. Only "Zm9v" is used, and position reports
    // where the space stood.
    EXPECT_EQ(Decode("Zm9v Ym", 0x200, &error, &position), "foo");
    EXPECT_EQ(error, 3);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(Decode("Zm9v*Ym", 0x200, &error), "foo\x62"); // only blanks are strict
    EXPECT_EQ(error, 0);
    // Under 0x100 the '*' at index 2 is rejected. "Zm" alone still yields 'f'.
    EXPECT_EQ(Decode("Zm*9v", 0x100, &error, &position), "f");
    EXPECT_EQ(error, 3);
    EXPECT_EQ(position, 2u);

    // "=" ends decoding after its group.
    EXPECT_EQ(Decode("Zg==Zm9v"), "f");
    EXPECT_EQ(Decode("Zm8=Zm9v"), "fo");
}
} // namespace
