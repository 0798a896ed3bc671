// The search objects: at most 12 at a time, each built in place in a fixed slot of memory that the
// container owns, so that no search object is ever allocated. The container creates and destroys
// them and answers what the acquisition manager and the planners ask about a slot.
#ifndef VNME_SOCONT_H
#define VNME_SOCONT_H

#include <cstddef>

#include "vntypes.h"
#include "vnset.h"
#include "vnmeaseng/acqmgr/vnme_soview.h"

class VnMeSoCont
{
public:
    enum
    {
        kSlots = 12,
        // Bytes of one slot: the larger of the two object kinds must fit (checked where they are
        // built).
        kSlotBytes = 16384,
        kNoSlot = -1,  // no free slot
        kRefused = -2, // the satellite does not suit the channel
        kNoSecondSv = 0xFFFF,
    };

    VnMeSoCont(const VnMeSoMakers& makers, const VnMeSoLinks& links);
    // Destroys every object.
    ~VnMeSoCont();

    VnMeSoCont(const VnMeSoCont&) = delete;
    VnMeSoCont& operator=(const VnMeSoCont&) = delete;

    // A new single-satellite object on the channel in the lowest free slot: the slot, kNoSlot or
    // kRefused. With sbasCheck, channel 8 takes only SBAS satellites and the others only GPS.
    i16 CreateNormalSrchObj(u8 channel, u8 svId, u8 kind, const u32* firstModes,
                            const u32* secondModes, u8 bitFlag, i32 level, u8 scan, u8 sbasCheck);
    // A two-satellite object for the pair (exactly two ids): the slot, kNoSlot or kRefused.
    i16 CreateDualSvIdSrchObj(u8 channel, u8 kind, const VnSet& pair, i32 level, u8 sbasCheck);
    // Destroys the slot's object in place; a free slot is left alone.
    void Destroy(u16 slot);
    void DestroyAll();

    // Slots are 0..11; any other is an assertion.
    bool IsOccupied(u16 slot) const;
    bool IsDual(u16 slot) const;
    // Null for a free slot.
    VnMeSrchObjView* Get(u16 slot, bool* dual = nullptr) const;
    // (a, b, dual): a single object gives b = kNoSecondSv.
    void GetSvIds(u16 slot, u16* a, u16* b, bool* dual) const;
    VnSet SvSet(u16 slot) const;
    u8 Kind(u16 slot) const;
    bool IsScan(u16 slot) const;
    bool IsInHacq(u16 slot) const;
    // A dual object always tracks.
    bool IsTracking(u16 slot) const;
    bool IsSynchronizing(u16 slot) const;
    // More than one object of an SBAS satellite is tracking or synchronizing.
    bool MoreThanOneActive() const;

    const VnSet& FreeSet() const { return m_free; }

private:
    // The lowest free slot, now taken; -1 when none.
    i16 TakeSlot();
    VnMeSrchObjView* Occupant(u16 slot) const;
    u32 Phase(u16 slot) const;

    struct alignas(std::max_align_t) SlotMemory
    {
        unsigned char bytes[kSlotBytes];
    };

    VnMeSoMakers m_makers;
    VnMeSoLinks m_links;
    VnSet m_free;
    VnSet m_dual;
    VnMeSrchObjView* m_objects[kSlots];
    SlotMemory alUnionSrchObjMem[kSlots];
};

#endif // VNME_SOCONT_H
