// What the acquisition manager asks of its two search planners besides their events (which it
// dispatches through the router): the assisted planner's wish for a channel and its alternate-scan
// state, and where the blind planner reads the signal-aiding list.
#ifndef VNME_PLANNERVIEW_H
#define VNME_PLANNERVIEW_H

#include "vntypes.h"
#include "vnset.h"

struct VnMeSigAid;

class VnMeAsstView
{
public:
    virtual ~VnMeAsstView() {}

    // A queued satellite (or a queued pair) waits for a channel.
    virtual bool WantsChannel() = 0;
    // The most alternate scans that may run at once; the acquisition manager sets it too.
    virtual u8 GetAltScanLimit() const = 0;
    virtual void SetAltScanLimit(u8 limit) = 0;
    // Satellites under an alternate scan, and those waiting for one.
    virtual const VnSet& GetAltScanSet() const = 0;
    virtual const VnIdList& GetAltScanQueue() const = 0;
};

class VnMeBlndView
{
public:
    virtual ~VnMeBlndView() {}

    // The list the next AM2BL_NEW_SIG_AID refers to; it stays valid until the next call.
    virtual void SetAidList(const VnMeSigAid* list) = 0;
};

#endif // VNME_PLANNERVIEW_H
