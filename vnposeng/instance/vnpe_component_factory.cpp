// Component creation, each from its own pool.
#include "vnposeng/instance/vnpe_component_factory.h"

#include <new>

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/settings/vnpe_settings.h"

VnSettingsImpl* VnComponentFactory::CreateSettings()
{
    // Pool memory is constructed in place. When the allocation fails, the answer is null and no
    // constructor runs.
    void* memory = VnMemAlloc(VN_POOL_SETTINGS, sizeof(VnSettingsImpl), m_alloc);
    return memory ? new (memory) VnSettingsImpl() : 0;
}

void VnComponentFactory::FreeSettings(VnSettingsImpl* settings)
{
    if (settings)
    {
        // The destructor runs only for a real object; VnMemFree is reached for null too.
        settings->~VnSettingsImpl(); // wipes the predicted-orbit key
    }
    VnMemFree(VN_POOL_SETTINGS, settings, m_free);
}

VnLog* VnComponentFactory::CreateLog(VnCallBacks* sink)
{
    void* memory = VnMemAlloc(VN_POOL_LOGGER, sizeof(VnLog), m_alloc);
    return memory ? new (memory) VnLog(sink) : 0;
}

void VnComponentFactory::FreeLog(VnLog* log)
{
    VnMemFree(VN_POOL_LOGGER, log, m_free);
}

VnEventPump* VnComponentFactory::CreatePump()
{
    void* memory = VnMemAlloc(VN_POOL_EVENT_PUMP, sizeof(VnEventPump), m_alloc);
    return memory ? new (memory) VnEventPump() : 0;
}

void VnComponentFactory::FreePump(VnEventPump* pump)
{
    VnMemFree(VN_POOL_EVENT_PUMP, pump, m_free);
}

VnPosEng* VnComponentFactory::CreatePosEng(VnEngineImplStd* engine, VnSettingsImpl* settings,
                                           VnEventPump* pump, VnPeEngineCallBacks* callbacks)
{
    void* memory = VnMemAlloc(VN_POOL_PE_INSTANCE, sizeof(VnPosEng), m_alloc);
    // Every instance receives the factory's member source. A null source gives the instance its
    // standard members.
    return memory ? new (memory) VnPosEng(engine, settings, pump, callbacks, m_members) : 0;
}

void VnComponentFactory::DestroyPosEng(VnPosEng* posEng)
{
    if (posEng)
    {
        // Teardown runs while the object is still whole. Its destructor runs next, and only then
        // does the memory go back to its pool. A null pointer does nothing.
        posEng->Teardown();
        posEng->~VnPosEng();
        VnMemFree(VN_POOL_PE_INSTANCE, posEng, m_free);
    }
}
