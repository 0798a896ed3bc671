/*
 * Holds helpers the planners share. Each works only through the container, id list, router or log
 * passed in, and keeps no state of its own.
 */
#include "vnmeaseng/acqmgr/vnme_plannerutil.h"

#include "vnmeaseng/acqmgr/vnme_socont.h"
#include "vnmeaseng/event_router/vnme_evtrtr.h"
#include "vnmeaseng/vnme_log.h"

VnSet VnMeSatsOf(const VnMeSoCont& cont, const VnSet& slots, bool trackingOnly)
{
    VnSet sats;
    for (VnSetIter it(slots); !it.AtEnd(); it.Next())
    {
        if (!trackingOnly || cont.IsTracking(it.Index()))
        {
            sats = sats.Or(cont.SvSet(it.Index()));
        }
    }
    return sats;
}

u16 VnMeFirstIn(const VnIdList& list, const VnSet& set)
{
    // Scans in list order, so the earliest listed member wins. For example, list (5, 12, 7) with
    // set {7, 12} gives 12.
    for (i16 i = 0; i < list.Count(); ++i)
    {
        if (set.IsMember(list.At(i)))
        {
            return list.At(i);
        }
    }
    return VnIdList::kNone;
}

void VnMeTellSo(VnMeEventRouter* router, u16 slot, u8 sig)
{
    const VnEvent e = {sig, 0};
    router->DispatchToSo(static_cast<u8>(slot), &e);
}

void VnMeMoveToFront(VnIdList* list, u32 id)
{
    // An id that was already listed is removed first, so pushing it to the front does not leave
    // its earlier entry behind.
    list->Remove(id);
    list->PushFront(id);
}

void VnMeLogSet(VnLogLevel level, const char* before, const VnSet& set, const char* after)
{
    VnLog* log = VnMeLogAt(level);
    // A null log means the level is off, so nothing is printed, not even the two texts.
    if (!log)
    {
        return;
    }
    log->Printf(level, "%s", before);
    set.Print(level);
    log->Printf(level, "%s", after);
}
