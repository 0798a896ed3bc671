// The engine's operations: each loads when it needs to, logs, forwards to the position-engine
// instance and ends with the engine loop. A setter answers what the instance answered: a record
// the request machine refused is the host's false.
#include "vnposeng/instance/vnpe_engine_impl.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const VnLogLevel kInfo = LOG_VNLAPI + LOG_INFO;
const VnLogLevel kDebug = LOG_VNLAPI + LOG_DEBUG;

// Turns an on/off value into 'T' or 'F' for the log lines.
char Flag(u32 on)
{
    return on ? 'T' : 'F';
}
} // namespace

void VnEngineImplStd::TimerExpired()
{
    // Timer requests fire even on an unloaded engine, because they live here and not in the
    // instance. The call never loads the engine.
    m_timerReqs.FireDue(m_callbacks.GetTimeMs());
    if (!Enter(false))
    {
        return;
    }
    // The wake flag is cleared before the loop, so ArmWakeup at the end of RunLoop sends whatever
    // flag this run sets.
    m_posEng->ClearWakeFlag();
    Leave();
}

void VnEngineImplStd::RxAsicData(const u8* bytes, u16 count)
{
    // Chip data never loads the engine. On an unloaded engine it is dropped and only the idle
    // wake-up is armed.
    if (!Enter(false))
    {
        return;
    }
    m_posEng->RxAsicData(bytes, count);
    Leave();
}

void VnEngineImplStd::RefFreqStatus(const VnRefFreqStatus& status)
{
    // Only a status of kStatusLoad may load the engine. Any other status is acted on only when the
    // engine is already loaded.
    if (!Enter(status.status == VnRefFreqStatus::kStatusLoad))
    {
        return;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::RefFreqStatus(%ld, %d)[%d, 0x%x]\n",
                    static_cast<long>(status.offsetPpb), static_cast<int>(status.uncertaintyPpb),
                    static_cast<int>(status.status), static_cast<unsigned>(status.flags));
    }
    m_posEng->RefFreqStatus(status);
    Leave();
}

void VnEngineImplStd::EnablePowerSave(u8 on)
{
    // The value is kept before Enter, so Load applies it to the next instance even when this call
    // finds the engine unloaded.
    m_powerSave = on;
    if (!Enter(false))
    {
        return;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::EnablePowerSave(%c)\n", Flag(on));
        log->Printf(kInfo, "\tPWM %s\n", on ? "ON" : "OFF");
    }
    m_posEng->EnablePowerSave(on);
    Leave();
}

void VnEngineImplStd::SetCpuUsage(u32 usage)
{
    // Kept for every later load; an unloaded engine calls no host function for it.
    m_cpuUsage = usage;
    if (!m_loaded)
    {
        return;
    }
    // m_loaded is already known true here, so Enter only refreshes the logger's time and its
    // answer is not needed.
    Enter(false);
    if (VnLog* log = LogAt(kDebug))
    {
        // The letter is 'N' for any non-zero usage and 'L' for zero.
        log->Printf(kDebug, "VnEngine::SetCpuUsage(%c)\n", usage ? 'N' : 'L');
        log->Printf(kDebug, "\tCPU %s\n", usage ? "NORM" : "LOW");
    }
    m_posEng->SetCpuUsage(usage);
    Leave();
}

bool VnEngineImplStd::StartRequest(VnRequest* request)
{
    if (!request)
    {
        return false;
    }
    VnRequestImpl* r = VnRequestImpl::From(request);
    // Timer requests are held by m_timerReqs and never reach the instance. The answer is Start's
    // answer whether or not the engine is loaded; the loop runs only when loaded.
    if (r->m_kind == VN_REQ_TIMER)
    {
        const bool taken = m_timerReqs.Start(r, m_callbacks.GetTimeMs());
        if (Enter(false))
        {
            Leave();
        }
        return taken;
    }
    // Any other request loads the engine. If loading fails, the request is released and freed
    // here, and Enter then answers false.
    Load();
    if (!m_loaded)
    {
        r->ReleaseAndFree();
    }
    if (!Enter(false))
    {
        return false;
    }
    m_posEng->StartRequest(request);
    // Leave always answers true, so a request passed to a loaded engine reports true.
    return Leave();
}

bool VnEngineImplStd::StopRequest(VnRequest* request)
{
    // A timer request ends here; the position engine never saw it.
    const bool wasTimer = m_timerReqs.Stop(VnRequestImpl::From(request));
    // Stopping answers true whether or not the engine is loaded or the request was known.
    if (!Enter(false))
    {
        return true;
    }
    // Only a request the timer requests did not hold, and that is not null, goes to the instance.
    if (!wasTimer && request)
    {
        m_posEng->StopRequest(request);
    }
    Leave();
    return true;
}

bool VnEngineImplStd::StopAllRequests()
{
    // Timer requests are stopped before the load check, so an unloaded engine still ends them.
    m_timerReqs.StopAll();
    if (!Enter(false))
    {
        return true;
    }
    m_posEng->StopAllRequests();
    Leave();
    return true;
}

bool VnEngineImplStd::SetAsstTime(const VnAsstTime& time)
{
    // Assistance and time setters load the engine on demand. False means the load failed or the
    // host's configure callback refused it.
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::SetAsstTime(%d, %lu", static_cast<int>(time.week),
                    static_cast<unsigned long>(time.msOfWeek));
        // Only the low byte of itemCount counts; 0x0105 prints as 5. The printed list stops at
        // kMaxItems even when the count is larger.
        const u32 count = time.itemCount & 0xFF;
        if (count != 0)
        {
            log->Printf(kInfo, ", %d [ ", static_cast<int>(count));
            for (u32 i = 0; i < count && i < VnAsstTime::kMaxItems; ++i)
            {
                log->Printf(kInfo, "%d ", static_cast<int>(time.items[i].prnIndex));
            }
            log->Printf(kInfo, "]");
        }
        log->Printf(kInfo, ")\n");
    }
    // The answer is the instance's own, and the loop runs whether the record was taken or not.
    const bool taken = m_posEng->SetAsstTime(time);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetUtcTime(const VnUtcTime& time, u32 direction)
{
    if (!Enter(true))
    {
        return false;
    }
    const bool taken = m_posEng->SetUtcTime(time, direction);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetGpsTime(const VnGpsTime& time, u32 direction)
{
    if (!Enter(true))
    {
        return false;
    }
    const bool taken = m_posEng->SetGpsTime(time, direction);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetAsstPos(const VnAsstPos& pos)
{
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::SetAsstPos(%g, %g, %g, %g, %g)\n", pos.latitudeDeg,
                    pos.longitudeDeg, pos.altitudeM, pos.horizontalUncM, pos.verticalUncM);
    }
    const bool taken = m_posEng->SetAsstPos(pos);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetAsstEph(const VnAsstEph& eph)
{
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        // The index is logged one higher than svIndex (index 0 shows as 1), while SetAsstAlm logs
        // svIndex as it is.
        log->Printf(kInfo, "VnEngine::SetAsstEph(%lu, %lu)\n",
                    static_cast<unsigned long>(eph.svIndex + 1),
                    static_cast<unsigned long>(eph.toe));
    }
    const bool taken = m_posEng->SetAsstEph(eph);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetAsstAlm(const VnAsstAlm& alm)
{
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::SetAsstAlm(%d, %d)\n", static_cast<int>(alm.svIndex),
                    static_cast<int>(alm.toa));
    }
    const bool taken = m_posEng->SetAsstAlm(alm);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetAsstIono(const VnAsstIono& iono)
{
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::SetAsstIono\n");
    }
    const bool taken = m_posEng->SetAsstIono(iono);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetAsstUtc(const VnAsstUtc& utc)
{
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::SetAsstUtc\n");
    }
    const bool taken = m_posEng->SetAsstUtc(utc);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetAsstAcq(const VnAsstAcq& acq)
{
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::SetAsstAcq\n");
    }
    const bool taken = m_posEng->SetAsstAcq(acq);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetSensorData(i16 count, const VnSensorData* records)
{
    // No time refresh and no engine loop: samples come often and change nothing to run.
    if (!m_loaded)
    {
        // Sensor data never loads the engine. When unloaded, it arms the idle wake-up and answers
        // false.
        ArmWakeup(kNoWakeup);
        return false;
    }
    return m_posEng->SetSensorData(count, records);
}

bool VnEngineImplStd::SetFixStatus(const VN_FIX_STATUS& fix)
{
    if (!Enter(true))
    {
        return false;
    }
    if (VnLog* log = LogAt(kDebug))
    {
        log->Printf(kDebug, "VnEngine::SetFixStatus\n");
    }
    const bool taken = m_posEng->SetFixStatus(fix);
    Leave();
    return taken;
}

bool VnEngineImplStd::SetPpsSettings(u8 enable, i32 offsetUs, u32 width)
{
    // The range is checked only when enabling: offset within ±500000 µs and width up to 500000000.
    // For example, offset 600000 answers false and stores nothing. Disabling stores zero offset
    // and width whatever is passed.
    if (enable && (offsetUs < -kPpsMaxOffsetUs || offsetUs > kPpsMaxOffsetUs ||
                   width > static_cast<u32>(kPpsMaxWidth)))
    {
        return false;
    }
    m_ppsEnable = enable;
    m_ppsOffsetUs = enable ? offsetUs : 0;
    m_ppsWidth = enable ? width : 0;
    // The settings are already kept, so an unloaded engine answers true and Load applies them
    // through SetPps later.
    if (!Enter(false))
    {
        return true;
    }
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnEngine::SetPpsSettings(%c %d %lu)\n", Flag(enable),
                    static_cast<int>(m_ppsOffsetUs), static_cast<unsigned long>(m_ppsWidth));
    }
    m_posEng->SetPps(m_ppsEnable, m_ppsOffsetUs, m_ppsWidth);
    return Leave();
}
