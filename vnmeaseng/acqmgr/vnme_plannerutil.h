// Small pieces both search planners use: the satellites of a set of search-object slots, the
// first list member of a set, kills sent to objects, and the search modes they pass on.
#ifndef VNME_PLANNERUTIL_H
#define VNME_PLANNERUTIL_H

#include "vntypes.h"
#include "vnset.h"

class VnMeSoCont;
class VnMeEventRouter;

// Search modes of the search objects, as the planners name them.
enum VnMeSrchMode
{
    VNME_MODE_END = 0, // ends a mode list
    VNME_MODE_SCANBIN2000 = 2,
    VNME_MODE_SLOWBIN2000 = 3,
    VNME_MODE_SLOWBIN500 = 4,
    VNME_MODE_FASTBIN5000 = 5,
    VNME_MODE_SLOWBIN5000 = 6,
    VNME_MODE_LSSBIN = 7,
    VNME_MODE_HACQ = 9,
    VNME_MODE_MACQ = 10,
    VNME_MODE_MCHACQ = 11,
    VNME_MODE_MICROBIN = 12,
    VNME_MODE_LACQ = 13,
    VNME_MODE_SECOND_A = 14, // 14..16: the objects' second phase; passed on unchanged
    VNME_MODE_SECOND_B = 15,
    VNME_MODE_SECOND_C = 16,
};

enum
{
    kVnMeSrchKindNormal = 1, // the kind every planner gives its objects
    kVnMeSbasChannel = 8,    // the one channel of the SBAS pool
    kVnMeLastGpsSv = 32,
    kVnMeFirstSbasSv = 33,
    kVnMeLastSbasSv = 51,
};

// The satellites of the objects in the slots; with trackingOnly, of the tracking ones.
VnSet VnMeSatsOf(const VnMeSoCont& cont, const VnSet& slots, bool trackingOnly = false);
// The first member of the list that is in the set; VnIdList::kNone when none is.
u16 VnMeFirstIn(const VnIdList& list, const VnSet& set);
// Ids 1..32.
inline bool VnMeIsGpsSv(u32 id)
{
    return id >= 1 && id <= kVnMeLastGpsSv;
}
inline bool VnMeIsSbasSv(u32 id)
{
    return id >= kVnMeFirstSbasSv && id <= kVnMeLastSbasSv;
}
// Whether the satellite may be searched on the channel when SBAS data is wanted.
inline bool VnMeSuitsChannel(u32 id, u16 channel)
{
    return channel == kVnMeSbasChannel ? VnMeIsSbasSv(id) : VnMeIsGpsSv(id);
}
// Sends the signal (parameter 0) to the object in the slot, synchronously.
void VnMeTellSo(VnMeEventRouter* router, u16 slot, u8 sig);
// Moves the id to the front of the list (it need not be listed yet).
void VnMeMoveToFront(VnIdList* list, u32 id);
// Logs the set's members between two texts, when the level is enabled.
void VnMeLogSet(VnLogLevel level, const char* before, const VnSet& set, const char* after);

#endif // VNME_PLANNERUTIL_H
