// Numbers are arrays of 32-bit words, least significant first, all of the modulus's word count.
#include "vnposeng/asstmgr/vnpe_xeorsa.h"

#include <cstring>

namespace
{
const u32 kWordBits = 32;
// Block padding: the leading zero, the block type, then the padding up to a zero byte.
const u32 kPadTypeAt = 1;

// Bytes, most significant first, into words; false when they do not fit.
bool FromBytes(const u8* bytes, u32 count, u32* words, u32 wordCount)
{
    if (count > 4 * wordCount)
    {
        return false;
    }
    std::memset(words, 0, 4 * wordCount);
    for (u32 i = 0; i < count; ++i)
    {
        u32 pos = count - 1 - i; // byte's rank from the least significant end
        words[pos / 4] |= static_cast<u32>(bytes[i]) << (8 * (pos % 4));
    }
    return true;
}

void ToBytes(const u32* words, u8* bytes, u32 count)
{
    for (u32 i = 0; i < count; ++i)
    {
        u32 pos = count - 1 - i;
        bytes[i] = static_cast<u8>(words[pos / 4] >> (8 * (pos % 4)));
    }
}

// Leading zero bytes dropped: a number's significant length.
u32 Significant(const u8* bytes, u32 count, const u8** start)
{
    while (count > 0 && *bytes == 0)
    {
        ++bytes;
        --count;
    }
    *start = bytes;
    return count;
}

int Compare(const u32* a, const u32* b, u32 words)
{
    for (u32 i = words; i-- > 0;)
    {
        if (a[i] != b[i])
        {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// a -= b; the borrow out.
u32 Subtract(u32* a, const u32* b, u32 words)
{
    u64 borrow = 0;
    for (u32 i = 0; i < words; ++i)
    {
        u64 d = static_cast<u64>(a[i]) - b[i] - borrow;
        a[i] = static_cast<u32>(d);
        borrow = (d >> 32) & 1u;
    }
    return static_cast<u32>(borrow);
}

// r = 2r mod n, for r < n.
void DoubleMod(u32* r, const u32* n, u32 words)
{
    u32 carry = 0;
    for (u32 i = 0; i < words; ++i)
    {
        u32 top = r[i] >> 31;
        r[i] = (r[i] << 1) | carry;
        carry = top;
    }
    if (carry || Compare(r, n, words) >= 0)
    {
        Subtract(r, n, words);
    }
}

// -n0^-1 mod 2^32 for odd n0, by Newton's iteration (each step doubles the correct bits).
u32 NegInverse(u32 n0)
{
    u32 x = n0; // right in the low 3 bits
    for (int i = 0; i < 5; ++i)
    {
        x *= 2u - n0 * x;
    }
    return 0u - x;
}
} // namespace

VnPeRsa::VnPeRsa() : m_words(0), m_bytes(0), m_eWords(0), m_n0(0)
{
    std::memset(m_n, 0, sizeof(m_n));
    std::memset(m_e, 0, sizeof(m_e));
    std::memset(m_r2, 0, sizeof(m_r2));
}

VnPeRsa::~VnPeRsa()
{
    VnPeWipe(this, sizeof(*this));
}

bool VnPeRsa::SetKey(const u8* modulus, u32 modulusBytes, const u8* exponent, u32 exponentBytes)
{
    m_words = 0;
    modulusBytes = Significant(modulus, modulusBytes, &modulus);
    exponentBytes = Significant(exponent, exponentBytes, &exponent);
    if (modulusBytes == 0 || modulusBytes > kMaxBytes || exponentBytes == 0 ||
        exponentBytes > kMaxBytes)
    {
        return false;
    }
    u32 words = (modulusBytes + 3) / 4;
    FromBytes(modulus, modulusBytes, m_n, words);
    // Montgomery needs an odd modulus; 1 would leave no room for a padding block.
    if ((m_n[0] & 1u) == 0 || (words == 1 && m_n[0] < 3))
    {
        return false;
    }
    m_eWords = (exponentBytes + 3) / 4;
    FromBytes(exponent, exponentBytes, m_e, m_eWords);
    m_n0 = NegInverse(m_n[0]);
    // R^2 mod n from 1 by doubling: 2 x 32 x words doublings.
    std::memset(m_r2, 0, sizeof(m_r2));
    m_r2[0] = 1;
    for (u32 i = 0; i < 2 * kWordBits * words; ++i)
    {
        DoubleMod(m_r2, m_n, words);
    }
    m_words = words;
    m_bytes = modulusBytes;
    return true;
}

// CIOS: out = a b R^-1 mod n, for a, b < n.
void VnPeRsa::MontMul(const u32* a, const u32* b, u32* out) const
{
    const u32 s = m_words;
    u32 t[kMaxWords + 2] = {};
    for (u32 i = 0; i < s; ++i)
    {
        u64 c = 0;
        for (u32 j = 0; j < s; ++j)
        {
            u64 v = static_cast<u64>(a[j]) * b[i] + t[j] + c;
            t[j] = static_cast<u32>(v);
            c = v >> 32;
        }
        u64 v = static_cast<u64>(t[s]) + c;
        t[s] = static_cast<u32>(v);
        t[s + 1] = static_cast<u32>(v >> 32);
        u32 m = t[0] * m_n0;
        c = (static_cast<u64>(m) * m_n[0] + t[0]) >> 32;
        for (u32 j = 1; j < s; ++j)
        {
            v = static_cast<u64>(m) * m_n[j] + t[j] + c;
            t[j - 1] = static_cast<u32>(v);
            c = v >> 32;
        }
        v = static_cast<u64>(t[s]) + c;
        t[s - 1] = static_cast<u32>(v);
        t[s] = t[s + 1] + static_cast<u32>(v >> 32);
    }
    // t < 2n: one subtraction at most.
    if (t[s] != 0 || Compare(t, m_n, s) >= 0)
    {
        Subtract(t, m_n, s);
    }
    std::memcpy(out, t, 4 * s);
    VnPeWipe(t, sizeof(t));
}

void VnPeRsa::ToMont(const u32* a, u32* out) const
{
    MontMul(a, m_r2, out);
}

bool VnPeRsa::Public(const u8* in, u32 count, u8* out) const
{
    if (m_words == 0 || count > kMaxBytes)
    {
        return false;
    }
    count = Significant(in, count, &in);
    u32 a[kMaxWords];
    if (!FromBytes(in, count, a, m_words) || Compare(a, m_n, m_words) >= 0)
    {
        VnPeWipe(a, sizeof(a));
        return false;
    }
    u32 base[kMaxWords];
    u32 x[kMaxWords];
    ToMont(a, base);
    std::memcpy(x, base, sizeof(x));
    // Left to right over the exponent's bits, below its top one.
    u32 top = m_eWords * kWordBits;
    while (((m_e[(top - 1) / kWordBits] >> ((top - 1) % kWordBits)) & 1u) == 0)
    {
        --top;
    }
    for (u32 bit = top - 1; bit-- > 0;)
    {
        MontMul(x, x, x);
        if ((m_e[bit / kWordBits] >> (bit % kWordBits)) & 1u)
        {
            MontMul(x, base, x);
        }
    }
    u32 one[kMaxWords] = {1};
    MontMul(x, one, a);
    ToBytes(a, out, m_bytes);
    VnPeWipe(a, sizeof(a));
    VnPeWipe(base, sizeof(base));
    VnPeWipe(x, sizeof(x));
    return true;
}

bool VnPeRsaUnpad(const u8* block, u32 count, u32* dataAt)
{
    if (count <= kPadTypeAt || block[0] != 0)
    {
        return false;
    }
    for (u32 i = kPadTypeAt + 1; i < count; ++i)
    {
        if (block[i] == 0)
        {
            *dataAt = i + 1;
            return true;
        }
    }
    return false;
}

void VnPeWipe(void* data, u32 count)
{
    volatile u8* p = static_cast<volatile u8*>(data);
    for (u32 i = 0; i < count; ++i)
    {
        p[i] = 0;
    }
}
