// The engine's enciphered public key, key records and enciphered records, against what openssl
// makes with the project's key pair.

#include <gtest/gtest.h>

#include <string>

#include "support/navdata/vnpe_xeocrypt.h"
#include "vnposeng/asstmgr/vnpe_xeokey.h"

using namespace VnPeTest;

namespace
{
const u8* Bytes(const std::string& s)
{
    return reinterpret_cast<const u8*>(s.data());
}

u32 LoadLe(const std::string& s, size_t at)
{
    // Little-endian load of four bytes. The top byte is widened to u32 before the 24-bit shift, so
    // it never lands in a signed int's sign bit.
    return static_cast<u8>(s[at]) | (static_cast<u8>(s[at + 1]) << 8) |
           (static_cast<u8>(s[at + 2]) << 16) |
           (static_cast<u32>(static_cast<u8>(s[at + 3])) << 24);
}

const std::string kFileKey = XeoFromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

TEST(XeoKey, BlobHoldsTheProjectsPublicKey)
{
    std::string blob(reinterpret_cast<const char*>(kXeoPublicKeyBlob), kXeoBlobSize);
    std::string key = XeoBlobKey();
    // The installation key splits into an 8-byte DES key and the IV that follows it.
    std::string plain = XeoOpenssl("enc -d -des-cbc -provider legacy -provider default -K " +
                                       XeoHex(key.substr(0, 8)) + " -iv " + XeoHex(key.substr(8)),
                                   blob);
    ASSERT_EQ(plain.size(), 272u);
    // The plain text starts with two little-endian lengths, the modulus's and the exponent's,
    // followed by those bytes in that order.
    u32 m = LoadLe(plain, 0), x = LoadLe(plain, 4);
    ASSERT_EQ(m, 68u);
    EXPECT_EQ(plain.substr(8, m), XeoModulus());
    EXPECT_EQ(XeoHex(plain.substr(8 + m, x)), "010001");
}

TEST(XeoKey, OpensKeyRecordsSignedByOpenssl)
{
    std::string blobKey = XeoBlobKey();
    u8 out[kXeoKeySize] = {};
    // A 16-byte file key signed with the private key gives a 68-byte record, as long as the
    // modulus.
    std::string record = XeoSign(kFileKey);
    ASSERT_EQ(record.size(), 68u);
    ASSERT_TRUE(VnPeXeoOpenKeyRecord(Bytes(blobKey), Bytes(record), 68, out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), kFileKey);

    // One flipped bit in the installation key is enough to make the record unreadable.
    std::string wrongKey = blobKey;
    wrongKey[3] ^= 0x10;
    // 68 bytes: the block header followed by padding bytes that never reach a zero separator.
    std::string tooFull = XeoFromHex("0001") + std::string(66, '\xff');
    std::string modulus = XeoModulus();
    struct Case
    {
        const char* name;
        std::string blobKey;
        std::string record;
    };
    const Case cases[] = {
        {"wrong installation key", wrongKey, record},
        {"15 bytes", blobKey, XeoSign(kFileKey.substr(0, 15))},
        {"17 bytes", blobKey, XeoSign(kFileKey + "x")},
        {"no zero byte after the padding", blobKey, XeoSignRaw(tooFull)},
        {"69 bytes", blobKey, std::string(1, '\0') + record},
        {"equal to the modulus", blobKey, modulus},
        {"empty", blobKey, ""},
    };
    // A refused record must leave the output buffer all zero.
    for (const Case& c : cases)
    {
        u8 got[kXeoKeySize] = {};
        EXPECT_FALSE(VnPeXeoOpenKeyRecord(Bytes(c.blobKey), Bytes(c.record),
                                          static_cast<u32>(c.record.size()), got))
            << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 16), std::string(16, '\0')) << c.name;
    }
}

TEST(XeoKey, DeciphersRecordsAndChecksTheirPadding)
{
    // Lengths around the 8-byte block: empty, under one block, exactly one, just over one, and
    // many.
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 100u})
    {
        std::string plain(n, '\0');
        for (size_t i = 0; i < n; ++i)
        {
            plain[i] = static_cast<char>(i * 13 + 1);
        }
        std::string data = XeoDesCbc(kFileKey, plain);
        u32 length = 0;
        ASSERT_TRUE(VnPeXeoDecipherRecord(Bytes(kFileKey), reinterpret_cast<u8*>(&data[0]),
                                          static_cast<u32>(data.size()), &length))
            << n;
        EXPECT_EQ(data.substr(0, length), plain);
    }
    struct Case
    {
        const char* name;
        std::string data;
        bool ok;
        u32 plain;
    };
    // Unpadded encipherment ending in a 0 byte counts as no padding, so all 16 bytes are plain.
    // Counts 9 and 255 exceed a block and are refused.
    const Case cases[] = {
        {"pad count 0: all plain", XeoDesCbc(kFileKey, std::string(16, '\0'), false), true, 16},
        {"pad count 9", XeoDesCbc(kFileKey, std::string(15, '\0') + "\x09", false), false, 0},
        {"pad count 255", XeoDesCbc(kFileKey, std::string(15, '\0') + "\xff", false), false, 0},
        {"12 bytes", XeoDesCbc(kFileKey, "0123456789").substr(0, 12), false, 0},
        {"empty", "", false, 0},
    };
    for (const Case& c : cases)
    {
        std::string data = c.data;
        data.reserve(1);
        u32 length = 0;
        EXPECT_EQ(VnPeXeoDecipherRecord(Bytes(kFileKey), reinterpret_cast<u8*>(&data[0]),
                                        static_cast<u32>(data.size()), &length),
                  c.ok)
            << c.name;
        // length stays 0 whenever the record is refused.
        EXPECT_EQ(length, c.plain) << c.name;
    }
}

} // namespace
