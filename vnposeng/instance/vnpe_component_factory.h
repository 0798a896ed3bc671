// Creates and frees the engine's components, each from its pool, through the host's memory
// functions. Freeing runs no destructor; the owner destroys what needs it first. The factory is
// the composition root of the position-engine instance: it hands every instance its member
// source (null: the instance's standard members; tests pass doubles).
#ifndef VNPE_COMPONENT_FACTORY_H
#define VNPE_COMPONENT_FACTORY_H

#include "vncallbacks.h"

class VnSettingsImpl;
class VnLog;
class VnEventPump;
class VnPosEng;
class VnEngineImplStd;
class VnPeEngineCallBacks;
class VnPeMemberSource;

class VnComponentFactory
{
public:
    VnComponentFactory(VnMemAllocFunc alloc, VnMemFreeFunc free, VnPeMemberSource* members)
        : m_alloc(alloc), m_free(free), m_members(members)
    {
    }

    VnSettingsImpl* CreateSettings();
    void FreeSettings(VnSettingsImpl* settings);
    VnLog* CreateLog(VnCallBacks* sink);
    void FreeLog(VnLog* log);
    VnEventPump* CreatePump();
    void FreePump(VnEventPump* pump);
    VnPosEng* CreatePosEng(VnEngineImplStd* engine, VnSettingsImpl* settings, VnEventPump* pump,
                           VnPeEngineCallBacks* callbacks);
    // Tears the instance down, runs its destructor, then frees it.
    void DestroyPosEng(VnPosEng* posEng);

private:
    VnMemAllocFunc m_alloc;
    VnMemFreeFunc m_free;
    VnPeMemberSource* m_members;
};

#endif // VNPE_COMPONENT_FACTORY_H
