// The chip's 12 search and tracking channels: which are free. Planners and search objects reserve
// a channel from one or more pools before they program it and release it when done; nothing else
// ever frees a channel, so every reservation has exactly one owner.
#ifndef VNME_CHANMGR_H
#define VNME_CHANMGR_H

#include "vntypes.h"
#include "vnset.h"

class VnMeChanMgr
{
public:
    enum
    {
        kChannels = 12,
        kNone = 0xFFFF, // Reserve found no free channel
        // Class bits of Reserve and their pools.
        kClassSbas = 1,   // channel 8
        kClassSearch = 2, // channels 0..7
        kClassTrack = 4,  // channels 9..11
    };

    VnMeChanMgr();

    // The lowest free channel of the pools whose class bits are set (other bits ignored), now
    // taken; kNone when none is free.
    u16 Reserve(u32 classBits);
    // Gives a channel back; releasing a free channel changes nothing.
    void Release(u16 channel);

    bool IsFree(u16 channel) const { return m_free.IsMember(channel); }
    const VnSet& FreeSet() const { return m_free; }

private:
    VnSet m_free;
};

#endif // VNME_CHANMGR_H
