// Sets of ids 0..63 (satellites, channels, slots) as two words, their iterator, and the ordered
// id lists of the acquisition planners. Plain values: no allocation. An id out of range is an
// assertion failure.
#ifndef VNSET_H
#define VNSET_H

#include "vntypes.h"
#include "vnassert.h"

#define VNSET_MODULE "vnset"

class VnSet
{
public:
    enum
    {
        kMaxIds = 64,
    };

    VnSet() { Clear(); }

    void Clear()
    {
        m_words[0] = 0;
        m_words[1] = 0;
    }
    bool IsEmpty() const { return (m_words[0] | m_words[1]) == 0; }
    bool IsNonEmpty() const { return !IsEmpty(); }

    bool IsMember(u32 id) const
    {
        CheckId(id);
        return (m_words[id >> 5] >> (id & 31)) & 1u;
    }
    void Add(u32 id)
    {
        CheckId(id);
        m_words[id >> 5] |= 1u << (id & 31);
    }
    void Remove(u32 id)
    {
        CheckId(id);
        m_words[id >> 5] &= ~(1u << (id & 31));
    }

    u32 Count() const { return CountBits(m_words[0]) + CountBits(m_words[1]); }
    bool IsDisjoint(const VnSet& other) const
    {
        return ((m_words[0] & other.m_words[0]) | (m_words[1] & other.m_words[1])) == 0;
    }
    VnSet And(const VnSet& other) const
    {
        VnSet result(*this);
        result.AndAssign(other);
        return result;
    }
    void AndAssign(const VnSet& other)
    {
        m_words[0] &= other.m_words[0];
        m_words[1] &= other.m_words[1];
    }
    VnSet Or(const VnSet& other) const
    {
        return FromWords(m_words[0] | other.m_words[0], m_words[1] | other.m_words[1]);
    }
    // The members not in other.
    VnSet Minus(const VnSet& other) const { return And(other.Not()); }
    bool IsSubsetOf(const VnSet& other) const { return Minus(other).IsEmpty(); }
    bool Equals(const VnSet& other) const
    {
        return m_words[0] == other.m_words[0] && m_words[1] == other.m_words[1];
    }
    VnSet Not() const
    {
        VnSet result;
        result.m_words[0] = ~m_words[0];
        result.m_words[1] = ~m_words[1];
        return result;
    }

    // The stored form: low word (ids 0..31) and high word (ids 32..63).
    u32 LowWord() const { return m_words[0]; }
    u32 HighWord() const { return m_words[1]; }
    static VnSet FromWords(u32 low, u32 high)
    {
        VnSet result;
        result.m_words[0] = low;
        result.m_words[1] = high;
        return result;
    }

    // Logs "%02d " for each member in increasing order, without a line end.
    void Print(VnLogLevel level) const;
    // Writes "1" or "0" for ids 0..n-1 and a terminator (n + 1 characters); n <= 64.
    void ToText(char* buffer, u32 n) const;

private:
    static void CheckId(u32 id) { VN_ASSERT(VNSET_MODULE, id < kMaxIds); }
    static u32 CountBits(u32 word)
    {
        u32 count = 0;
        for (; word; word &= word - 1)
        {
            ++count;
        }
        return count;
    }

    u32 m_words[2];
};

class VnSetIter
{
public:
    enum
    {
        kEnd = 64,
    };

    explicit VnSetIter(const VnSet& set) : m_set(set), m_index(kEnd), m_saved(kEnd) { First(); }

    void First()
    {
        m_index = 0;
        Seek();
    }
    void Next()
    {
        if (m_index < kEnd)
        {
            ++m_index;
            Seek();
        }
    }
    bool AtEnd() const { return m_index == kEnd; }
    // The current id (kEnd at the end).
    u16 Index() const { return m_index; }
    void Save() { m_saved = m_index; }
    u16 Saved() const { return m_saved; }

private:
    void Seek()
    {
        u32 words[2] = {m_set.LowWord(), m_set.HighWord()};
        while (m_index < kEnd && !((words[m_index >> 5] >> (m_index & 31)) & 1u))
        {
            ++m_index;
        }
    }

    VnSet m_set;
    u16 m_index;
    u16 m_saved;
};

// Ordered list of unique satellite ids (1..51) with the set of its members; the two always hold
// the same ids.
class VnIdList
{
public:
    enum
    {
        kCapacity = 51,
        kFirstId = 1,
        kLastId = 51,
        kNone = 65535,
    };

    typedef int (*CompareFunc)(const void* a, const void* b);

    VnIdList() : m_count(0) {}

    void Append(u32 id);
    // Appends the members 1..51 not yet listed, in increasing order, while room is left.
    void AppendSet(const VnSet& set);
    void PushFront(u32 id);
    // Inserts the new members in increasing order ahead of the list, all or none.
    void PushFrontSet(const VnSet& set);
    void Remove(u32 id);
    void RemoveSet(const VnSet& set);
    u16 PopFront();
    u16 Front() const { return m_count > 0 ? m_ids[0] : static_cast<u16>(kNone); }

    const VnSet& GetSet() const { return m_set; }
    i16 Count() const { return m_count; }
    // The id at a list position (0..Count()-1).
    u8 At(i16 position) const
    {
        VN_ASSERT(VNSET_MODULE, position >= 0 && position < m_count);
        return m_ids[position];
    }

    // Sorts in place with a qsort comparison of two id bytes.
    void Sort(CompareFunc compare);
    // Logs "%02d " for each id in list order.
    void Print(VnLogLevel level) const;

private:
    u8 m_ids[kCapacity];
    i16 m_count;
    VnSet m_set;
};

#endif // VNSET_H
