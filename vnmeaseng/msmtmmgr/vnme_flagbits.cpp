/*
 * Stores logical bits in a ring of 32-bit slots, each a 3-bit flag header followed by 29 data
 * bits, seen through a VnBitBuffer whose origin is the store's first slot. Write fills slots in
 * order, setting or merging the header flags and dropping the oldest slot when the store is full.
 * Read maps each logical bit back through PositionOf and collects its slot's flags with it.
 */
#include "vnmeaseng/msmtmmgr/vnme_flagbits.h"

#include <cstring>

#include "vninc_bitbuffer.h"

static const char kModule[] = "vnme_flagbits";

namespace
{
const u32 kSlotWordBits = 32;

// A ring view of the store's words with bit 0 at its origin slot.
VnBitBuffer RingOf(VnMeFlagStore* store)
{
    VnBitBuffer ring(store->words, sizeof(store->words));
    ring.SetOrigin(store->origin * kSlotWordBits);
    return ring;
}
} // namespace

u32 VnMeFlagBits::IndexOf(u32 p)
{
    // Inverse of PositionOf; the flag positions map to the slot's first data bit. Example: p = 70
    // is slot 2, position 6, giving 2 * 29 + 3 = 61, and PositionOf(61) is 70 again.
    u32 inSlot = p & 31u;
    return kSlotBits * (p >> 5) + (inSlot > kFlagCount ? inSlot - kFlagCount : 0);
}

void VnMeFlagBits::Clear()
{
    std::memset(m_store, 0, sizeof(*m_store));
}

void VnMeFlagBits::DropFirstSlot()
{
    // Write calls this only at capacity, so count drops from 232 to 203, a slot boundary, and the
    // next bit opens a fresh slot.
    m_store->origin = static_cast<u8>((m_store->origin + 1) % VnMeFlagStore::kSlots);
    m_store->count = static_cast<u16>(m_store->count - kSlotBits);
}

void VnMeFlagBits::Write(u32 value, u32 n, bool a, bool b, bool c)
{
    VN_ASSERT(kModule, n <= 32);
    const u32 notFlags = (a ? 0u : 4u) | (b ? 0u : 2u) | (c ? 0u : 1u); // positions 0, 1, 2
    while (n > 0)
    {
        if (m_store->count >= kCapacity)
        {
            DropFirstSlot();
        }
        const u32 i = m_store->count;
        const u32 room = kSlotBits - i % kSlotBits;
        const u32 take = n < room ? n : room;
        VnBitBuffer ring = RingOf(m_store);
        const u32 slotStart = PositionOf(i) - i % kSlotBits - kFlagCount;
        ring.SetCursor(slotStart);
        // Opening a slot replaces its stale flags; later writes only OR theirs in, so a flag once
        // set stays set until the slot is opened again.
        const u32 flags = i % kSlotBits == 0 ? notFlags : ring.Get(kFlagCount) | notFlags;
        ring.SetCursor(slotStart);
        ring.Put(flags, kFlagCount);
        ring.SetCursor(PositionOf(i));
        ring.Put(take == 32 ? value : (value >> (n - take)) & ((1u << take) - 1u), take);
        m_store->count = static_cast<u16>(i + take);
        n -= take;
    }
}

u32 VnMeFlagBits::Read(u32 first, u32 n, u32* clear) const
{
    VN_ASSERT(kModule, n <= 32 && first + n <= m_store->count);
    u32 value = 0;
    u32 masks[kFlagCount] = {0, 0, 0};
    VnBitBuffer ring = RingOf(m_store);
    for (u32 k = 0; k < n; ++k)
    {
        const u32 i = first + k;
        ring.SetCursor(PositionOf(i) - i % kSlotBits - kFlagCount);
        const u32 flags = ring.Get(kFlagCount);
        ring.SetCursor(PositionOf(i));
        value = value << 1 | ring.Get(1);
        for (u32 f = 0; f < kFlagCount; ++f)
        {
            const u32 notSet = (flags >> (kFlagCount - 1 - f)) & 1u;
            // A mask bit is 1 where the flag was clear in that bit's slot; masks[0] follows a, the
            // header's first position.
            masks[f] = masks[f] << 1 | (notSet ^ 1u);
        }
    }
    if (clear)
    {
        for (u32 f = 0; f < kFlagCount; ++f)
        {
            clear[f] = masks[f];
        }
    }
    return value;
}
