/*
 * Computes MD5 digests incrementally. Init loads the starting state and clears the bit count.
 * Update copies input into a 64-byte buffer and runs Transform on each full block, taking whole
 * blocks straight from the input. Final feeds the padding and the 64-bit little-endian bit count
 * through Update, so the last block takes the same path, then writes the four state words as
 * little-endian bytes. Final leaves the state spent, so Init must run again before reuse.
 */
#include "vn_frame/vnutils/vnutl_md5.h"

#include <cstring>

namespace
{
// Per-step shift amounts and the sine-derived constants of RFC 1321, round by round.
const u8 kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                       5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                       4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                       6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const u32 kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

u32 RotateLeft(u32 x, u32 n)
{
    // Every shift in kShift lies between 4 and 23, so neither shift here reaches 32.
    return (x << n) | (x >> (32 - n));
}

void PutLe32(u8* out, u32 value)
{
    for (int i = 0; i < 4; ++i)
    {
        out[i] = static_cast<u8>(value >> (8 * i));
    }
}
} // namespace

void VnMd5::Init()
{
    m_auState[0] = 0x67452301;
    m_auState[1] = 0xefcdab89;
    m_auState[2] = 0x98badcfe;
    m_auState[3] = 0x10325476;
    m_uBitCount = 0;
    std::memset(m_auBuffer, 0, sizeof(m_auBuffer));
}

void VnMd5::Transform(const u8 block[64])
{
    u32 x[16];
    for (int i = 0; i < 16; ++i)
    {
        // Each block holds 16 words, the first byte of each being its lowest.
        x[i] = static_cast<u32>(block[4 * i]) | (static_cast<u32>(block[4 * i + 1]) << 8) |
               (static_cast<u32>(block[4 * i + 2]) << 16) |
               (static_cast<u32>(block[4 * i + 3]) << 24);
    }
    u32 a = m_auState[0];
    u32 b = m_auState[1];
    u32 c = m_auState[2];
    u32 d = m_auState[3];
    for (u32 i = 0; i < 64; ++i)
    {
        u32 f;
        u32 g;
        switch (i / 16)
        {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            // Each round reads the message words in its own order: at step 17, 5 × 17 + 1 = 86,
            // and 86 & 15 = 6.
            g = (5 * i + 1) & 15;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
            break;
        }
        // The four registers rotate one place each step, and the new value goes to b.
        u32 next = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding the state from before the block chains each block to the previous ones.
    m_auState[0] += a;
    m_auState[1] += b;
    m_auState[2] += c;
    m_auState[3] += d;
}

void VnMd5::Update(const u8* data, u32 count)
{
    if (count == 0)
    {
        return;
    }
    // The buffered byte count comes from the bit count before this input is added.
    u32 used = static_cast<u32>((m_uBitCount >> 3) & 63);
    m_uBitCount += static_cast<u64>(count) << 3;
    u32 i = 0;
    // Example: with 60 bytes buffered and 10 new, 4 bytes complete the block, it is transformed,
    // and the remaining 6 start a new buffer.
    if (used + count >= 64)
    {
        u32 fill = 64 - used;
        std::memcpy(m_auBuffer + used, data, fill);
        Transform(m_auBuffer);
        for (i = fill; i + 64 <= count; i += 64)
        {
            Transform(data + i);
        }
        used = 0;
    }
    if (i < count)
    {
        std::memcpy(m_auBuffer + used, data + i, count - i);
    }
}

void VnMd5::Final(u8 digest[kDigestSize])
{
    u8 length[8];
    for (int i = 0; i < 8; ++i)
    {
        // The length is captured before padding, because the padding's Update calls also raise the
        // bit count.
        length[i] = static_cast<u8>(m_uBitCount >> (8 * i));
    }
    // Pad with 0x80 and zeros to 56 bytes modulo 64, then the bit count.
    static const u8 kPadding[64] = {0x80};
    u32 used = static_cast<u32>((m_uBitCount >> 3) & 63);
    // Example: 55 bytes used need 1 padding byte and 56 need 64, so the data always ends 56 bytes
    // past a block boundary before the 8 length bytes.
    u32 padCount = used < 56 ? 56 - used : 120 - used;
    Update(kPadding, padCount);
    Update(length, 8);
    for (int i = 0; i < 4; ++i)
    {
        PutLe32(digest + 4 * i, m_auState[i]);
    }
}
