/*
 * Maps a small key range to element slots, all held in caller storage. m_keyMap gives each key
 * index its slot or kAbsent. m_slotStack holds the free slots at positions up to m_top and the
 * indices of present keys above it, which is the part VnArrayIter walks. Add and Remove swap
 * entries across the m_top boundary so both parts stay packed.
 */
#include "vninc_array.h"

static const char kModule[] = "vnutl_array";

VnArray::VnArray(void* elements, u32 elementSize, u32 firstKey, u8* keyMap, u32 keyRange,
                 u8* slotStack, u32 capacity)
    : m_elements(static_cast<u8*>(elements)), m_keyMap(keyMap), m_slotStack(slotStack),
      m_elementSize(elementSize), m_firstKey(0), m_range(0), m_capacity(0), m_top(kNoSlot)
{
    // 255 marks an absent key and an empty stack, so slots and keys must stay below it.
    VN_ASSERT(kModule, firstKey < 256 && keyRange < 256 && capacity < 256);
    m_firstKey = static_cast<u8>(firstKey);
    m_range = static_cast<u8>(keyRange);
    m_capacity = static_cast<u8>(capacity);
    Clear();
}

void VnArray::Clear()
{
    for (u32 k = 0; k < m_range; ++k)
    {
        m_keyMap[k] = kAbsent;
    }
    for (u32 p = 0; p < m_capacity; ++p)
    {
        m_slotStack[p] = static_cast<u8>(p);
    }
    m_top = static_cast<u8>(m_capacity - 1);
}

void* VnArray::Add(u32 key)
{
    CheckKey(key);
    u8 index = static_cast<u8>(key - m_firstKey);
    u8 slot = m_keyMap[index];
    if (slot != kAbsent)
    {
        return Element(slot);
    }
    if (m_top == kNoSlot)
    {
        return nullptr;
    }
    slot = m_slotStack[m_top];
    m_keyMap[index] = slot;
    // The popped position now records the key index. With capacity 3 after Clear, adding index 5
    // takes slot 2, stores 5 at position 2 and leaves m_top at 1.
    m_slotStack[m_top] = index;
    --m_top; // wraps to kNoSlot after the last free slot
    return Element(slot);
}

void VnArray::Remove(u32 key)
{
    CheckKey(key);
    u8 index = static_cast<u8>(key - m_firstKey);
    u8 slot = m_keyMap[index];
    if (slot == kAbsent)
    {
        return;
    }
    ++m_top;
    // Moves the key index found at the new top into the removed key's position, then puts the
    // freed slot at the top.
    for (u32 p = m_top; p < m_capacity; ++p)
    {
        if (m_slotStack[p] == index)
        {
            m_slotStack[p] = m_slotStack[m_top];
            break;
        }
    }
    m_slotStack[m_top] = slot;
    m_keyMap[index] = kAbsent;
}

u32 VnArrayIter::Next()
{
    VN_ASSERT(kModule, HasMore());
    u32 key = m_array.m_firstKey + static_cast<u32>(m_array.m_slotStack[m_position++]);
    VN_ASSERT(kModule, m_array.Find(key) != nullptr);
    return key;
}
