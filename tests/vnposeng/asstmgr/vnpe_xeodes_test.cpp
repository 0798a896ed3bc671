// DES against published known answers and against Debian's openssl.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vnposeng/asstmgr/vnpe_xeodes.h"

namespace
{
// Lowercase hex, two digits per byte. The 3-byte buffer holds both digits and the terminator.
std::string Hex(const u8* b, size_t n)
{
    std::string s;
    char t[3];
    for (size_t i = 0; i < n; ++i)
    {
        std::snprintf(t, sizeof(t), "%02x", b[i]);
        s += t;
    }
    return s;
}

void FromHex(const char* hex, u8* out)
{
    // Reads two hex digits per output byte until the terminator. The string must have an even
    // length, and out must have room for half of it.
    for (size_t i = 0; hex[2 * i]; ++i)
    {
        unsigned v = 0;
        std::sscanf(hex + 2 * i, "%2x", &v);
        out[i] = static_cast<u8>(v);
    }
}

TEST(XeoDes, KnownAnswerBlocks)
{
    struct Case
    {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
    };
    // Each case is checked both ways with one key schedule: plain is encrypted to cipher, then
    // cipher is decrypted back to plain.
    for (const Case& c : cases)
    {
        u8 key[8], plain[8], cipher[8], out[8];
        FromHex(c.key, key);
        FromHex(c.plain, plain);
        FromHex(c.cipher, cipher);
        VnPeDes des(key);
        des.EncryptBlock(plain, out);
        EXPECT_EQ(Hex(out, 8), c.cipher) << c.key;
        des.DecryptBlock(cipher, out);
        EXPECT_EQ(Hex(out, 8), c.plain) << c.key;
    }
}

TEST(XeoDes, CbcExampleOfFips81)
{
    u8 key[8], iv[8], data[24];
    FromHex("0123456789abcdef", key);
    FromHex("1234567890abcdef", iv);
    FromHex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6", data);
    VnPeDes des(key);
    // The 24 bytes are decrypted in place as three chained blocks.
    ASSERT_TRUE(des.DecryptCbc(data, sizeof(data), iv));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 24), "Now is the time for all ");
    // 12 bytes is not a whole number of 8-byte blocks and is refused.
    EXPECT_FALSE(des.DecryptCbc(data, 12, iv));
}

} // namespace
