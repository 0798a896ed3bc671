/*
 * Reads and writes bit fields of up to 32 bits in a ring of 32-bit words, most significant bit
 * first. A field's ring position is the origin plus the cursor, modulo the capacity. A field can
 * therefore cross a word boundary, and the end of the ring back to its first word. Get and Put
 * advance the cursor and assert against the end. Dump reads with Get and then puts back the cursor
 * and end it found.
 */
#include "vninc_bitbuffer.h"
#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnutl_bitbuffer";

namespace
{
u32 LowMask(u32 n)
{
    // Shifting a 32-bit 1 by 32 is undefined, so the full-width mask is given directly.
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
}
} // namespace

void VnBitBuffer::Init(u32* words, u32 lengthBytes)
{
    u32 capacity = lengthBytes * 8;
    // Whole words keep the ring's wrap point on a word boundary, and the bit capacity must fit the
    // 16-bit field.
    VN_ASSERT(kModule, lengthBytes % 4 == 0 && capacity <= 0xFFFF);
    m_words = words;
    m_capacity = static_cast<u16>(capacity);
    m_mark = 0;
    Reset();
}

void VnBitBuffer::CheckAccess(u32 n) const
{
    VN_ASSERT(kModule, n <= 32 && static_cast<u32>(m_cursor) + n <= m_end);
}

u32 VnBitBuffer::Get(u32 n)
{
    if (n == 0)
    {
        return 0;
    }
    CheckAccess(n);
    u32 result = 0;
    u32 ring = (static_cast<u32>(m_origin) + m_cursor) % m_capacity;
    for (u32 left = n; left > 0;)
    {
        u32 offset = ring & 31;
        u32 take = 32 - offset < left ? 32 - offset : left;
        // Example: at bit offset 28, a read of 8 bits takes the word's low 4 bits, then the top 4
        // bits of the next word, joined as (first << 4) | second.
        u32 bits = (m_words[ring >> 5] >> (32 - offset - take)) & LowMask(take);
        // A 32-bit take happens only at offset 0 with nothing gathered yet, where shifting result
        // by 32 would be undefined.
        result = take == 32 ? bits : (result << take) | bits;
        left -= take;
        ring = (ring + take) % m_capacity;
    }
    m_cursor = static_cast<u16>(m_cursor + n);
    return result;
}

i32 VnBitBuffer::GetSigned(u32 n)
{
    u32 value = Get(n);
    // Example: n = 4 and 0xE has its top bit set, so it becomes 0xFFFFFFFE, that is -2; a 32-bit
    // value needs no extension.
    if (n > 0 && n < 32 && (value >> (n - 1)) & 1u)
    {
        value |= ~LowMask(n);
    }
    return static_cast<i32>(value);
}

void VnBitBuffer::Put(u32 value, u32 n)
{
    if (n == 0)
    {
        return;
    }
    CheckAccess(n);
    u32 ring = (static_cast<u32>(m_origin) + m_cursor) % m_capacity;
    for (u32 left = n; left > 0;)
    {
        u32 offset = ring & 31;
        u32 take = 32 - offset < left ? 32 - offset : left;
        u32 shift = 32 - offset - take;
        u32 mask = LowMask(take) << shift;
        // The highest remaining bits of value go first, so the field's top bit lands at the lowest
        // ring position.
        u32 bits = (value >> (left - take)) & LowMask(take);
        u32& word = m_words[ring >> 5];
        word = (word & ~mask) | (bits << shift);
        left -= take;
        ring = (ring + take) % m_capacity;
    }
    m_cursor = static_cast<u16>(m_cursor + n);
}

// The first piece fills the first word from bit offset b and is printed in its place; the rest
// goes in left-aligned pieces of up to 32 bits, the line prefix before pieces w + 1, 2w + 1, ...
// and the word prefix before the others.
void VnBitBuffer::Dump(VnLogLevel level, u32 firstBitOffset, bool fromStart, u32 wordsPerLine,
                       const char* wordPrefix, const char* linePrefix)
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(level))
    {
        return;
    }
    wordPrefix = wordPrefix ? wordPrefix : "";
    linePrefix = linePrefix ? linePrefix : "";
    u32 savedCursor = m_cursor;
    u32 savedEnd = m_end;
    if (fromStart)
    {
        // From the start, the bits already passed (0 up to the cursor) are dumped instead of those
        // between cursor and end.
        m_end = m_cursor;
        m_cursor = 0;
    }
    u32 offset = firstBitOffset < 32 ? firstBitOffset : 0;
    u32 take = 32 - offset < Remaining() ? 32 - offset : Remaining();
    u32 first = Get(take);
    log->Printf(level, "%08lx",
                static_cast<unsigned long>(take ? first << (32 - offset - take) : 0));
    for (u32 piece = 2; HasMore(); ++piece)
    {
        take = Remaining() < 32 ? Remaining() : 32;
        u32 bits = Get(take) << (32 - take);
        // Example with four words per line: pieces 5, 9 and 13 get the line prefix.
        bool lineStart = wordsPerLine > 0 && (piece - 1) % wordsPerLine == 0;
        log->Printf(level, "%s%08lx", lineStart ? linePrefix : wordPrefix,
                    static_cast<unsigned long>(bits));
    }
    log->Printf(level, "\n");
    // Get advanced the cursor, so both saved positions are put back.
    SetEnd(savedEnd);
    SetCursor(savedCursor);
}
