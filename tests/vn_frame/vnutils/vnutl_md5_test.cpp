/*
 * Checks the MD5 class against the RFC 1321 suite and at its padding boundaries, and checks that
 * Init restarts a hash. Md5 feeds text through Update in chunks of a given size, then calls Final.
 * Hex turns the kDigestSize digest bytes into lowercase hex for comparison.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "vn_frame/vnutils/vnutl_md5.h"

namespace
{
std::string Hex(const u8* digest)
{
    std::string text;
    for (int i = 0; i < VnMd5::kDigestSize; ++i)
    {
        char b[3];
        // Three bytes hold two hex digits and the terminator.
        std::snprintf(b, sizeof(b), "%02x", digest[i]);
        text += b;
    }
    return text;
}

// Empty text makes no Update call, so only Final runs. A chunk larger than the text feeds it
// whole, and a chunk of 0 would never advance.
std::string Md5(const std::string& text, size_t chunk)
{
    VnMd5 md5;
    for (size_t at = 0; at < text.size(); at += chunk)
    {
        std::string part = text.substr(at, chunk);
        md5.Update(reinterpret_cast<const u8*>(part.data()), static_cast<u32>(part.size()));
    }
    u8 digest[VnMd5::kDigestSize];
    md5.Final(digest);
    return Hex(digest);
}

// The test suite of RFC 1321, fed whole and in chunks that straddle the 64-byte blocks.
TEST(VnMd5Test, Rfc1321TestSuite)
{
    const char* suite[][2] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& entry : suite)
    {
        // 1000 feeds each text whole. Sizes 1, 7, 63 and 64 make pieces that end before, on or
        // after a 64-byte block boundary.
        for (size_t chunk : {size_t(1000), size_t(1), size_t(7), size_t(63), size_t(64)})
        {
            EXPECT_EQ(Md5(entry[0], chunk), entry[1]) << '"' << entry[0] << "\" by " << chunk;
        }
    }
}

TEST(VnMd5Test, PaddingBoundariesAndRestart)
{
    // 55 and 56 bytes: the length fits in the last block or needs one more.
    EXPECT_EQ(Md5(std::string(55, 'a'), 1000), "ef1772b6dff9a122358552954ad0df65");
    // 56 bytes plus the 0x80 byte and the 8 length bytes come to 65. That is one past a block, so
    // the padding runs into a second block.
    EXPECT_EQ(Md5(std::string(56, 'a'), 1000), "3b0c8ac703f828b04c6c197006d17218");

    VnMd5 md5;
    md5.Update(reinterpret_cast<const u8*>("junk"), 4);
    // Init drops the four bytes already fed, so the digest is that of "abc" alone.
    md5.Init();
    md5.Update(reinterpret_cast<const u8*>("abc"), 3);
    u8 digest[VnMd5::kDigestSize];
    md5.Final(digest);
    EXPECT_EQ(Hex(digest), "900150983cd24fb0d6963f7d28e17f72");
}
} // namespace
