// What the acquisition manager and its container need of a search object, single or dual. Both
// kinds (vnme_search) implement it; the container builds them in its own slot memory through the
// two placement makers it is given and destroys them in place through the virtual destructor.
#ifndef VNME_SOVIEW_H
#define VNME_SOVIEW_H

#include "vntypes.h"
#include "vn_frame/vnhsm/vnhsm_smtrace.h"

class VnMeEventRouter;
class VnMeWinMgr;
class VnMeMsmtMgr;
class VnMeChanMgr;
class VnMeAsicIf;
class VnMeSoCont;
struct VnMeBitAid;

// A single-satellite object's phase, as the container reads it.
enum VnMeSoPhase
{
    VN_SO_PHASE_CREATED = 0,
    VN_SO_PHASE_SEARCHING = 1,
    VN_SO_PHASE_SYNCHRONIZING = 2,
    VN_SO_PHASE_TRACKING = 3,
    VN_SO_PHASE_REACQUIRING = 4,
};

class VnMeSrchObjView
{
public:
    // Runs in place: unregisters from the router and gives the object's channel back.
    virtual ~VnMeSrchObjView() {}

    // The object's satellite (which 0) or a dual object's second one (which 1).
    virtual u8 GetSvId(u8 which) const = 0;
    virtual u8 GetKind() const = 0;
    // Single objects only; the container never asks a dual object these.
    virtual u8 GetScanFlag() const = 0;
    virtual u32 GetPhase() const = 0;
    virtual bool IsInHacq() = 0;
    // Hands bit aiding to the tracking machine once it runs; before that it does nothing.
    virtual void SetBitAiding(const VnMeBitAid& aid) = 0;
};

// Collaborators every search object keeps.
struct VnMeSoLinks
{
    VnMeEventRouter* router;
    VnMeWinMgr* winMgr;
    VnMeMsmtMgr* msmtMgr;
    VnMeChanMgr* chanMgr;
    VnMeAsicIf* asicIf;
};

// Arguments of a single-satellite object, in the constructor's terms.
struct VnMeSoArgs
{
    void* memory; // the slot's memory, kSlotBytes
    VnSmId id;    // 288 + slot
    VnLogLevel traceLevel;
    u8 channel;
    u8 svId;
    u8 kind;
    u16 slot;               // pump priority 24 + slot
    const u32* firstModes;  // up to 7 modes, ends at 0; the object copies it
    const u32* secondModes; // likewise
    u8 bitFlag;
    i32 level; // 0..2; 2 starts in power-managed tracking
    u8 scan;
    VnMeSoLinks links;
    VnMeSoCont* container;
};

// Arguments of a two-satellite object.
struct VnMeDualSoArgs
{
    void* memory;
    VnSmId id;
    VnLogLevel traceLevel;
    u8 channel;
    u8 svIdA; // the lower id
    u8 svIdB;
    u8 kind;
    u16 slot;
    i32 level; // 0
    VnMeSoLinks links;
};

// Placement makers: build the object in args.memory and return it.
typedef VnMeSrchObjView* (*VnMeMakeSrchObj)(const VnMeSoArgs& args);
typedef VnMeSrchObjView* (*VnMeMakeDualSrchObj)(const VnMeDualSoArgs& args);

// A class whose size the container logs when it is built.
struct VnMeSoSize
{
    const char* name;
    long bytes;
};

struct VnMeSoMakers
{
    VnMeMakeSrchObj single;
    VnMeMakeDualSrchObj dual;
    // The search object's and its channel machines' classes, known only where they are linked.
    const VnMeSoSize* sizes;
    u32 sizeCount;
};

#endif // VNME_SOVIEW_H
