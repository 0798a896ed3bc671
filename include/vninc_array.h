// Keyed bounded array over caller-supplied storage: small keys (satellite ids) map to at most
// `capacity` fixed-size elements. Free slots sit on a stack; the positions above its top hold the
// key indexes in use, which is what the iterator walks. A key out of range is an assertion
// failure.
#ifndef VNINC_ARRAY_H
#define VNINC_ARRAY_H

#include "vntypes.h"
#include "vnassert.h"

#define VNINC_ARRAY_MODULE "vninc_array"

class VnArray
{
public:
    enum
    {
        kAbsent = 255, // key map entry of an absent key
        kNoSlot = 255, // top when no slot is free
    };

    // keyMap holds keyRange bytes, slotStack capacity bytes, elements capacity * elementSize.
    VnArray(void* elements, u32 elementSize, u32 firstKey, u8* keyMap, u32 keyRange, u8* slotStack,
            u32 capacity);

    void Clear();

    // The key's element, or null when absent.
    void* Find(u32 key) const
    {
        CheckKey(key);
        u8 slot = m_keyMap[key - m_firstKey];
        return slot == kAbsent ? nullptr : Element(slot);
    }
    // The key's element, taking a free slot when the key is absent (the slot keeps its old
    // contents); null when no slot is free.
    void* Add(u32 key);
    void Remove(u32 key);

    u8 FirstKey() const { return m_firstKey; }
    u8 KeyRange() const { return m_range; }
    u8 Capacity() const { return m_capacity; }
    // Number of keys in use.
    u8 Count() const { return static_cast<u8>(m_capacity - static_cast<u8>(m_top + 1)); }

private:
    friend class VnArrayIter;

    void CheckKey(u32 key) const
    {
        VN_ASSERT(VNINC_ARRAY_MODULE, key >= m_firstKey && key - m_firstKey < m_range);
    }
    void* Element(u8 slot) const { return m_elements + static_cast<u32>(slot) * m_elementSize; }

    u8* m_elements;
    u8* m_keyMap;
    u8* m_slotStack;
    u32 m_elementSize;
    u8 m_firstKey;
    u8 m_range;
    u8 m_capacity;
    u8 m_top;
};

// Walks the keys in use; adding or removing keys during the walk is not supported.
class VnArrayIter
{
public:
    explicit VnArrayIter(const VnArray& array)
        : m_array(array), m_position(static_cast<u8>(array.m_top + 1))
    {
    }

    bool HasMore() const { return m_position < m_array.m_capacity; }
    u32 Next();

private:
    const VnArray& m_array;
    u8 m_position;
};

#endif // VNINC_ARRAY_H
