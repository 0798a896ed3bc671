// Bit store with three quality flags per 32-bit slot, over a ring VnBitBuffer.
//
// Each slot holds 3 flag bits (positions 0..2) and 29 data bits (positions 3..31), so logical
// bit i is at slot i / 29, position 3 + i % 29. A flag bit set means "not": the first write to a
// slot sets flag k when its flag k is false, and any later write with a false flag sets it too;
// nothing clears a flag but a new start of the slot. When a write would pass the end, whole
// slots are dropped from the start.
#ifndef VNME_FLAGBITS_H
#define VNME_FLAGBITS_H

#include "vntypes.h"

// The storage, kept in the owner's record (it is copied and cleared with it).
struct VnMeFlagStore
{
    enum
    {
        kSlots = 8, // 256 bits of storage
    };
    u32 words[kSlots];
    u16 count; // logical bits held
    u8 origin; // ring slot of logical bit 0
};

class VnMeFlagBits
{
public:
    enum
    {
        kFlagCount = 3,
        kSlotBits = 29,
        kCapacity = VnMeFlagStore::kSlots * kSlotBits,
    };

    explicit VnMeFlagBits(VnMeFlagStore* store) : m_store(store) {}

    // Slot position (bits from the start of the storage) of logical bit i, and back.
    static u32 PositionOf(u32 i) { return 32u * (i / kSlotBits) + kFlagCount + i % kSlotBits; }
    static u32 IndexOf(u32 p);

    void Clear();
    u32 Count() const { return m_store->count; }

    // Appends the low n (0..32) bits of value, most significant first, with the three flags.
    void Write(u32 value, u32 n, bool a, bool b, bool c);
    // Reads n (0..32) bits from logical bit first (right-aligned) and, per bit, the masks of
    // the slot flags that were clear; any of the outputs may be null.
    u32 Read(u32 first, u32 n, u32* clear = nullptr) const;

private:
    void DropFirstSlot();

    VnMeFlagStore* m_store;
};

#endif // VNME_FLAGBITS_H
