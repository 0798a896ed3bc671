// Working bits of both streams from the start of the current word slot, while frame-lock
// processing consumes them slot by slot. Bit 0 is the first bit of the slot (the previous word's
// D29*).
#ifndef VNME_FRAMELANES_H
#define VNME_FRAMELANES_H

#include "vntypes.h"
#include "vnmeaseng/msmtmmgr/vnme_framestate.h"
#include "vnmeaseng/msmtmmgr/vnme_softcomb.h"

class VnMeFrameLanes
{
public:
    enum
    {
        kWords = 4,
        kBits = kWords * 32, // a partial slot, a gap of less than a slot and a full report
        kSlotBits = 32,
        kWordBits = 30,
    };

    VnMeFrameLanes();

    void Load(u32 stream, const VnMePartialWord& partial);
    VnMePartialWord Partial(u32 stream) const;
    // Places one received bit; an index beyond the lanes is ignored.
    void Put(u32 stream, u32 index, u32 bit, bool good);
    // The first 32 bits of a stream.
    VnMeSlotInput Slot(u32 stream) const;
    // Drops the first bits of both lanes.
    void Drop(u32 bits);
    bool Empty() const;

private:
    struct Lane
    {
        u32 data[kWords];
        u32 present[kWords];
        u32 good[kWords];
    } m_lane[VNME_STREAMS];
};

#endif // VNME_FRAMELANES_H
