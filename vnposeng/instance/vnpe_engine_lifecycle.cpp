// Engine creation, loading, stopping, the engine loop, the wake-up and the rebuild.
#include "vnposeng/instance/vnpe_engine_impl.h"

#include <new>

#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/req_mgr/vnpe_request.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const VnLogLevel kInfo = LOG_VNLAPI + LOG_INFO;
const VnLogLevel kDebug = LOG_VNLAPI + LOG_DEBUG;
const VnLogLevel kError = LOG_VNLAPI + LOG_ERR;
const u32 kPrnIndexes = 32;
} // namespace

VnEngine* VnEngine::Create(VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                           VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite, VnNvReadFunc nvRead,
                           VnNvWriteFunc nvWrite, VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc,
                           VnMemFreeFunc memFree)
{
    return VnEngineImplStd::Create(configure, stopped, timeMs, chipWrite, nvRead, nvWrite, xeoRead,
                                   memAlloc, memFree, 0);
}

VnEngineImplStd* VnEngineImplStd::Create(VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                                         VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite,
                                         VnNvReadFunc nvRead, VnNvWriteFunc nvWrite,
                                         VnXeoReadFunc xeoRead, VnMemAllocFunc memAlloc,
                                         VnMemFreeFunc memFree, VnPeMemberSource* members)
{
    void* memory = VnMemAlloc(VN_POOL_ENGINE, sizeof(VnEngineImplStd), memAlloc);
    if (!memory)
    {
        return 0;
    }
    return new (memory) VnEngineImplStd(configure, stopped, timeMs, chipWrite, nvRead, nvWrite,
                                        xeoRead, memAlloc, memFree, members);
}

VnEngineImplStd::VnEngineImplStd(VnConfigureFunc configure, VnEngineStoppedFunc stopped,
                                 VnTimeMsFunc timeMs, VnChipWriteFunc chipWrite,
                                 VnNvReadFunc nvRead, VnNvWriteFunc nvWrite, VnXeoReadFunc xeoRead,
                                 VnMemAllocFunc memAlloc, VnMemFreeFunc memFree,
                                 VnPeMemberSource* members)
    : m_settings(0), m_pump(0), m_posEng(0), m_loaded(0), m_factory(memAlloc, memFree, members),
      m_callbacks(this, configure, stopped, timeMs, chipWrite, nvRead, nvWrite, xeoRead, memAlloc,
                  memFree),
      m_powerSave(0), m_ppsOffsetUs(0), m_ppsWidth(0), m_ppsEnable(0),
      m_cpuUsage(VnPosEng::kCpuUsageFull), m_hostData(0), m_inLoop(0), m_loadBlocked(0), m_log(0)
{
}

void VnEngineImplStd::Destroy(VnMemFreeFunc memFree)
{
    // The object goes away: no host callback from here on may load it again.
    m_loadBlocked = 1;
    // Timer requests go too, loaded or not: their owners wait for the release callback.
    m_timerReqs.StopAll();
    if (m_loaded)
    {
        m_posEng->StopAllRequests();
        // Still loaded, the engine never reached standby, whose write keeps what it learnt: the
        // host is ending it (its chip line failed). The stores are sound; write them.
        m_posEng->WriteNv();
        Stop();
    }
    ReleaseComponents(); // what a load abandoned by an assertion left behind
    this->~VnEngineImplStd();
    VnMemFree(VN_POOL_ENGINE, this, memFree);
}

VnLog* VnEngineImplStd::LogAt(VnLogLevel level) const
{
    VnLog* log = VnLog::Get();
    return m_loaded && log && log->IsEnabled(level) ? log : 0;
}

void VnEngineImplStd::Load()
{
    // A host callback inside a load (configure) or inside Destroy (engine stopped) must not
    // start another load: it would build a second set of components over the first.
    if (m_loaded || m_loadBlocked)
    {
        return;
    }
    m_loadBlocked = 1;
    const LoadResult result = LoadComponents();
    m_loadBlocked = 0;
    if (result != kLoadDone)
    {
        // Nothing to run on: give back what exists and stay unloaded; the next call tries again.
        ReleaseComponents();
        if (result == kLoadRefused)
        {
            m_callbacks.EngineStopped(VN_STOP_ABNORMAL); // the host may load again from here
        }
        return;
    }
    m_loaded = 1;
    if (VnLog* log = LogAt(kDebug))
    {
        log->Printf(kDebug, "VnEngineImplStd::Finished loading components\n");
    }
    m_posEng->SetPps(m_ppsEnable, m_ppsOffsetUs, m_ppsWidth);
    m_posEng->EnablePowerSave(m_powerSave);
    m_posEng->SetCpuUsage(m_cpuUsage);
}

void VnEngineImplStd::Stop()
{
    const bool abnormal = m_posEng && m_posEng->IsChipDead();
    if (abnormal)
    {
        if (VnLog* log = LogAt(kError))
        {
            log->Printf(kError, "Abnormal VnEngine stop. ASIC is DEAD\n");
        }
    }
    else if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine normal shutdown ...\n");
    }
    ReleaseComponents();
    // Unloaded before the host hears of it: it may call in again at once.
    m_loaded = 0;
    m_callbacks.EngineStopped(abnormal ? VN_STOP_ABNORMAL : VN_STOP_NORMAL);
}

VnEngineImplStd::LoadResult VnEngineImplStd::LoadComponents()
{
    m_settings = m_factory.CreateSettings();
    // The logger exists before the host's configure callback runs: an engine assertion inside it
    // (a frequency plan without an entry) then reaches the engine-stopped callback instead of
    // aborting the host's process. Its masks follow once the host has filled the settings.
    m_log = m_settings ? m_factory.CreateLog(&m_callbacks) : 0;
    if (!m_log)
    {
        return kLoadFailed;
    }
    VnLog::Set(m_log);
    if (m_callbacks.ConfigureSettings(m_settings) != 0)
    {
        return kLoadRefused;
    }
    m_log->SetFacilityMask(m_settings->m_logFacMask);
    m_log->SetPriorityMask(static_cast<u8>(m_settings->m_logPriMask));
    m_settings->Dump();
    m_settings->WriteRecord();
    m_pump = m_factory.CreatePump();
    m_posEng = m_pump ? m_factory.CreatePosEng(this, m_settings, m_pump, &m_callbacks) : 0;
    return m_posEng ? kLoadDone : kLoadFailed;
}

void VnEngineImplStd::ReleaseComponents()
{
    m_factory.DestroyPosEng(m_posEng);
    m_posEng = 0;
    m_factory.FreePump(m_pump);
    m_pump = 0;
    if (m_log && VnLog::Get() == m_log)
    {
        VnLog::Set(0);
    }
    m_factory.FreeLog(m_log);
    m_log = 0;
    m_factory.FreeSettings(m_settings);
    m_settings = 0;
}

bool VnEngineImplStd::Enter(bool load)
{
    if (load)
    {
        Load();
    }
    if (!m_loaded)
    {
        ArmWakeup(kNoWakeup);
        return false;
    }
    m_log->UpdateTime();
    return true;
}

bool VnEngineImplStd::Leave()
{
    RunLoop();
    return true;
}

void VnEngineImplStd::RunLoop()
{
    if (m_inLoop || !m_loaded)
    {
        return;
    }
    m_inLoop = 1;
    m_posEng->BeforePump(m_log->UpdateTime());
    u32 wake = m_pump->Run();
    m_posEng->AfterPump(m_log->UpdateTime());
    if (m_posEng->IsResetRequested() || m_posEng->IsRestartRequested())
    {
        Rebuild();
        wake = m_loaded ? m_pump->Run() : static_cast<u32>(kNoWakeup);
    }
    ArmWakeup(wake);
    m_inLoop = 0;
}

void VnEngineImplStd::ArmWakeup(u32 ms)
{
    ms = m_timerReqs.Limit(ms, m_callbacks.GetTimeMs());
    m_callbacks.SetWakeupTimer(ms, m_loaded ? m_posEng->GetWakeFlag() : 0);
}

void VnEngineImplStd::Rebuild()
{
    if (m_posEng->IsResetRequested())
    {
        RebuildForReset();
    }
    else
    {
        RebuildForRestart();
    }
}

void VnEngineImplStd::RebuildForReset()
{
    m_posEng->WriteNv();
    VnRequest* kept = m_posEng->TakePlainPeriodic();
    Stop();
    if (!kept)
    {
        return;
    }
    Load();
    if (m_loaded)
    {
        m_posEng->StartRequest(kept);
    }
    else
    {
        VnRequestImpl::From(kept)->ReleaseAndFree();
    }
}

void VnEngineImplStd::RebuildForRestart()
{
    VnPeReqSmInputs inputs;
    m_posEng->TakeInputs(inputs);
    VnAsstEph ephs[kPrnIndexes];
    VnAsstAlm alms[kPrnIndexes];
    for (u32 i = 0; i < kPrnIndexes; ++i)
    {
        if (inputs.ephPrns.IsMember(i) && !m_posEng->GetAsstEph(i, ephs[i]))
        {
            inputs.ephPrns.Remove(i);
        }
        if (inputs.almPrns.IsMember(i) && !m_posEng->GetAsstAlm(i, alms[i]))
        {
            inputs.almPrns.Remove(i);
        }
    }
    // A dead chip (reset, or silent past the watchdog) ends the host's run, and only standby has
    // written what this run learnt: the stores themselves are sound, so they are kept now.
    if (m_posEng->IsChipDead())
    {
        m_posEng->WriteNv();
    }
    Stop();
    if (inputs.pendingCount == 0 && inputs.flags[0] == 0 && inputs.flags[1] == 0)
    {
        return;
    }
    Load();
    if (!m_loaded)
    {
        for (u16 i = 0; i < inputs.pendingCount && i < VnPeReqSmInputs::kMaxPending; ++i)
        {
            VnRequestImpl::From(inputs.pending[i])->ReleaseAndFree();
        }
        return;
    }
    const VnSet ephPrns = inputs.ephPrns;
    const VnSet almPrns = inputs.almPrns;
    inputs.ephPrns.Clear();
    inputs.almPrns.Clear();
    m_posEng->RestoreInputs(inputs);
    for (u32 i = 0; i < kPrnIndexes; ++i)
    {
        if (ephPrns.IsMember(i))
        {
            m_posEng->SetAsstEph(ephs[i]);
        }
    }
    for (u32 i = 0; i < kPrnIndexes; ++i)
    {
        if (almPrns.IsMember(i))
        {
            m_posEng->SetAsstAlm(alms[i]);
        }
    }
}
