// Ring of bits over caller-supplied 32-bit words, read and written most significant bit first.
// Bit position p is ring bit (origin + p) modulo capacity; ring bit r is bit 31 - r % 32 of word
// r / 32. Reading or writing past the end, or more than 32 bits at once, is an assertion failure.
#ifndef VNINC_BITBUFFER_H
#define VNINC_BITBUFFER_H

#include "vntypes.h"
#include "vnassert.h"

#define VNINC_BITBUFFER_MODULE "vninc_bitbuffer"

class VnBitBuffer
{
public:
    VnBitBuffer()
        : m_words(nullptr), m_capacity(0), m_end(0), m_cursor(0), m_mark(0), m_origin(0),
          m_markValid(0)
    {
    }
    VnBitBuffer(u32* words, u32 lengthBytes) : VnBitBuffer() { Init(words, lengthBytes); }

    // Whole words only, at most 65535 bits.
    void Init(u32* words, u32 lengthBytes);

    void Reset()
    {
        m_end = m_capacity;
        m_origin = 0;
        m_cursor = 0;
        m_markValid = 0;
    }
    void Rewind()
    {
        m_cursor = 0;
        m_markValid = 0;
    }
    // The cursor follows the end down when it was beyond it.
    void SetEnd(u32 bits)
    {
        VN_ASSERT(VNINC_BITBUFFER_MODULE, bits <= m_capacity);
        m_end = static_cast<u16>(bits);
        if (m_cursor > m_end)
        {
            m_cursor = m_end;
        }
        CheckMark();
    }
    void SetCursor(u32 bits)
    {
        VN_ASSERT(VNINC_BITBUFFER_MODULE, bits <= m_end);
        m_cursor = static_cast<u16>(bits);
        CheckMark();
    }
    // Moves bit position 0 to the given ring bit.
    void SetOrigin(u32 ringBit)
    {
        VN_ASSERT(VNINC_BITBUFFER_MODULE, ringBit < m_capacity);
        m_origin = static_cast<u16>(ringBit);
    }
    // Remembers the cursor; the mark stays valid while it is not beyond the cursor.
    void SetMark()
    {
        m_mark = m_cursor;
        m_markValid = 1;
    }

    // Reads n (0..32) bits, returned right-aligned; 0 bits read nothing.
    u32 Get(u32 n);
    // As Get, with bit n - 1 as the two's complement sign.
    i32 GetSigned(u32 n);
    // Writes the low n (0..32) bits of value; the other bits of the touched words stay.
    void Put(u32 value, u32 n);

    bool HasMore() const { return m_cursor != m_end; }
    u32 Remaining() const { return static_cast<u32>(m_end - m_cursor); }
    u32 End() const { return m_end; }
    u32 Cursor() const { return m_cursor; }
    u32 Capacity() const { return m_capacity; }
    u32 Origin() const { return m_origin; }
    u32 Mark() const { return m_mark; }
    bool IsMarkValid() const { return m_markValid != 0; }
    u32* Words() const { return m_words; }

    // Logs the bits as hexadecimal words (see the implementation); only when the level is on.
    void Dump(VnLogLevel level, u32 firstBitOffset, bool fromStart, u32 wordsPerLine,
              const char* wordPrefix, const char* linePrefix);

private:
    void CheckMark()
    {
        if (m_markValid && m_mark > m_cursor)
        {
            m_markValid = 0;
        }
    }
    // Checks that n bits fit between the cursor and the end.
    void CheckAccess(u32 n) const;

    u32* m_words;
    u16 m_capacity;
    u16 m_end;
    u16 m_cursor;
    u16 m_mark;
    u16 m_origin;
    u8 m_markValid;
};

#endif // VNINC_BITBUFFER_H
