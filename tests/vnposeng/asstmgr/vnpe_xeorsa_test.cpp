// The public-key operation against a plain modular exponentiation and against openssl's private
// key; the padding removal.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/navdata/vnpe_xeocrypt.h"
#include "vnposeng/asstmgr/vnpe_xeorsa.h"

using namespace VnPeTest;

namespace
{
// Reference arithmetic on bytes, most significant first, all of the modulus's length: bit by
// bit, nothing shared with the engine's Montgomery code.
typedef std::vector<u8> Num;

bool Less(const Num& a, const Num& b)
{
    return a < b; // same length: lexicographic is numeric
}

void Sub(Num* a, const Num& b)
{
    int borrow = 0;
    for (size_t i = a->size(); i-- > 0;)
    {
        int d = (*a)[i] - b[i] - borrow;
        borrow = d < 0;
        (*a)[i] = static_cast<u8>(d + (borrow ? 256 : 0));
    }
}

// r = (r + r or r + a) mod n for r, a < n; one spare leading byte keeps the carry.
void AddMod(Num* r, const Num& a, const Num& n)
{
    int carry = 0;
    for (size_t i = r->size(); i-- > 0;)
    {
        int s = (*r)[i] + a[i] + carry;
        (*r)[i] = static_cast<u8>(s);
        carry = s >> 8;
    }
    if (!Less(*r, n))
    {
        Sub(r, n);
    }
}

Num MulMod(const Num& a, const Num& b, const Num& n)
{
    Num r(n.size(), 0);
    for (size_t i = 0; i < b.size(); ++i)
    {
        for (int bit = 7; bit >= 0; --bit)
        {
            Num twice = r;
            AddMod(&r, twice, n);
            if ((b[i] >> bit) & 1)
            {
                AddMod(&r, a, n);
            }
        }
    }
    return r;
}

Num PowMod(const Num& base, const Num& e, const Num& n)
{
    Num r(n.size(), 0);
    r.back() = 1;
    for (u8 byte : e)
    {
        for (int bit = 7; bit >= 0; --bit)
        {
            r = MulMod(r, r, n);
            if ((byte >> bit) & 1)
            {
                r = MulMod(r, base, n);
            }
        }
    }
    return r;
}

Num Random(std::mt19937* rng, size_t bytes)
{
    Num n(bytes);
    for (u8& b : n)
    {
        b = static_cast<u8>((*rng)());
    }
    return n;
}

// With a spare leading zero byte for the reference arithmetic.
Num Padded(const Num& n)
{
    Num p(1, 0);
    p.insert(p.end(), n.begin(), n.end());
    return p;
}

TEST(XeoRsa, PublicMatchesPlainModularExponentiation)
{
    std::mt19937 rng(36);
    // Modulus lengths in bytes (1 to 17 words, ragged and whole), exponent lengths.
    const std::pair<size_t, size_t> sizes[] = {{1, 1},  {4, 3},  {7, 1},  {8, 2},
                                               {21, 3}, {64, 3}, {68, 3}, {68, 68}};
    for (const auto& size : sizes)
    {
        for (int round = 0; round < 3; ++round)
        {
            Num n = Random(&rng, size.first);
            n[0] = round == 1 ? 0x80 : n[0] | 0x80; // 0x80: barely above 2^(8k-1)
            n.back() |= 1;
            Num e = Random(&rng, size.second);
            e[0] |= 1;
            if (size.second == 3 && round == 0)
            {
                e = {0x01, 0x00, 0x01};
            }
            Num m = Random(&rng, size.first);
            m[0] &= 0x7F;
            VnPeRsa rsa;
            ASSERT_TRUE(rsa.SetKey(n.data(), static_cast<u32>(n.size()), e.data(),
                                   static_cast<u32>(e.size())));
            Num got(n.size());
            ASSERT_TRUE(rsa.Public(m.data(), static_cast<u32>(m.size()), got.data()));
            Num want = PowMod(Padded(m), e, Padded(n));
            EXPECT_EQ(Padded(got), want) << size.first << " " << size.second << " " << round;
        }
    }
}

TEST(XeoRsa, RefusesWhatIsNoKeyOrNoInput)
{
    Num odd(68, 0xFF), even(68, 0xFF), long69(69, 0xFF), one = {1}, e = {3};
    even.back() = 0xFE;
    VnPeRsa rsa;
    EXPECT_FALSE(rsa.SetKey(even.data(), 68, e.data(), 1));
    EXPECT_FALSE(rsa.SetKey(long69.data(), 69, e.data(), 1));
    EXPECT_FALSE(rsa.SetKey(one.data(), 1, e.data(), 1));
    EXPECT_FALSE(rsa.SetKey(odd.data(), 68, long69.data(), 69));
    Num zero(4, 0);
    EXPECT_FALSE(rsa.SetKey(odd.data(), 68, zero.data(), 4));
    Num out(68);
    EXPECT_FALSE(rsa.Public(odd.data(), 68, out.data())); // no key
    // A longer modulus with leading zeros is the same number.
    Num lead(1, 0);
    lead.insert(lead.end(), odd.begin(), odd.end());
    ASSERT_TRUE(rsa.SetKey(lead.data(), 69, e.data(), 1));
    EXPECT_EQ(rsa.ModulusBytes(), 68u);
    EXPECT_FALSE(rsa.Public(odd.data(), 68, out.data()));    // equal to the modulus
    EXPECT_FALSE(rsa.Public(long69.data(), 69, out.data())); // over 68 bytes
    Num small(69, 0);
    small.back() = 2;
    EXPECT_FALSE(rsa.Public(small.data(), 69, out.data())); // over 68 bytes, even as zeros
    ASSERT_TRUE(rsa.Public(small.data() + 1, 68, out.data()));
    EXPECT_EQ(out.back(), 8);
}

TEST(XeoRsa, UndoesOpensslsPrivateKey)
{
    std::string modulus = XeoModulus();
    ASSERT_EQ(modulus.size(), 68u);
    std::string block(68, '\0');
    for (size_t i = 1; i < block.size(); ++i)
    {
        block[i] = static_cast<char>(i * 37);
    }
    std::string signature = XeoSignRaw(block);
    ASSERT_EQ(signature.size(), 68u);
    const u8 e[] = {0x01, 0x00, 0x01};
    VnPeRsa rsa;
    ASSERT_TRUE(rsa.SetKey(reinterpret_cast<const u8*>(modulus.data()), 68, e, 3));
    Num out(68);
    ASSERT_TRUE(rsa.Public(reinterpret_cast<const u8*>(signature.data()), 68, out.data()));
    EXPECT_EQ(std::string(out.begin(), out.end()), block);
}

TEST(XeoRsa, PaddingRemoval)
{
    struct Case
    {
        Num block;
        bool ok;
        u32 dataAt;
    };
    const Case cases[] = {
        {{0, 1, 0xFF, 0xFF, 0, 7, 8}, true, 5},
        {{0, 1, 0, 7}, true, 3},           // no padding bytes
        {{0, 2, 9, 9, 0}, true, 5},        // block type 2, nothing after the zero
        {{0, 0, 0, 7}, true, 3},           // the zero after the type, even a type of 0
        {{1, 1, 0xFF, 0, 7}, false, 0},    // no leading zero
        {{0, 1, 0xFF, 0xFF, 7}, false, 0}, // no zero byte after the type
        {{0, 1}, false, 0},
        {{0}, false, 0},
    };
    for (const Case& c : cases)
    {
        u32 at = 0;
        EXPECT_EQ(VnPeRsaUnpad(c.block.data(), static_cast<u32>(c.block.size()), &at), c.ok)
            << c.block.size();
        if (c.ok)
        {
            EXPECT_EQ(at, c.dataAt);
        }
    }
}

} // namespace
