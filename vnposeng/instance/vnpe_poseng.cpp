// Position-engine instance: member set-up and the forwarding of the engine's and the
// measurement engine's calls.
#include "vnposeng/instance/vnpe_poseng.h"

#include "vnconst.h"
#include "vnmeas.h"
#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnposeng/instance/vnpe_callbacks.h"
#include "vnposeng/req_mgr/vnpe_request.h"

namespace
{
const VnLogLevel kInfo = LOG_VNLAPI + LOG_INFO;
const VnLogLevel kTrace = LOG_DEV07 + LOG_DEBUG;
const VnLogLevel kMeTrace = LOG_DEV01 + LOG_DEBUG;
// Passed to NV SetDataToIgnore when a factory-test request starts.
const u32 kFactTestIgnoreMask = 512;
// Bit of the NV status that selects kAccelFast in ReadNv.
const u32 kNvFastUserBit = 0x40;
const u16 kUserVelocityCode = 70;
const f32 kAccelFast = 10.0f;
const f32 kAccelNormal = 9.8f;

// Returns the log only when that level is enabled, so callers skip formatting otherwise.
VnLog* LogAt(VnLogLevel level)
{
    VnLog* log = VnLog::Get();
    return log && log->IsEnabled(level) ? log : 0;
}
} // namespace

// A null source selects m_std, the standard members built from settings.
VnPosEng::VnPosEng(VnEngineImplStd* engine, VnSettingsImpl* settings, VnEventPump* pump,
                   VnPeEngineCallBacks* callbacks, VnPeMemberSource* source)
    : m_chipDead(0), m_engine(engine), m_settings(settings), m_pump(pump), m_measEng(0),
      m_callbacks(callbacks), m_std(settings), m_source(source ? source : &m_std), m_m(),
      m_cpuUsage(kCpuUsageFull), m_tornDown(0)
{
    // Members exist before the measurement engine is created and handed this instance.
    m_source->Build(*this, m_m);
    // Without a measurement engine the instance still runs; chip bytes are then dropped.
    m_measEng = m_source->CreateMeasEng(m_pump, this, m_callbacks);
    if (VnLog* log = LogAt(kTrace))
    {
        log->Printf(kTrace, "Created VnPosEng\n");
    }
}

// Runs on the engine's path and again from the destructor; the nulled pointer and m_tornDown make
// both steps happen once. m_tornDown is set before Tear, so a callback throwing through Tear does
// not lead the destructor to tear again.
void VnPosEng::Teardown()
{
    if (m_measEng)
    {
        m_source->DestroyMeasEng(m_measEng, m_callbacks);
        m_measEng = 0;
    }
    if (!m_tornDown)
    {
        m_tornDown = 1;
        m_source->Tear(m_m);
    }
}

VnPosEng::~VnPosEng()
{
    Teardown(); // done already on the engine's path
}

// Full usage gives kSatLimitFull, 1..kCpuUsageFull-1 passes through, and 0 or anything above full
// gives 1; e.g. 5 gives 5, 0 gives 1.
u32 VnPosEng::SatLimit(u32 cpuUsage)
{
    if (cpuUsage == kCpuUsageFull)
    {
        return kSatLimitFull;
    }
    return cpuUsage >= 1 && cpuUsage < kCpuUsageFull ? cpuUsage : 1;
}

void VnPosEng::SetSIGMeasuement(const VnMeas& meas)
{
    if (VnLog* log = LogAt(kMeTrace))
    {
        log->Printf(kMeTrace, "VnPosEng::SetSIGMeasuement(VnMeas *pMeMeas)\n");
        LogSatMeas(*log, meas);
    }
    // The time manager gets the set's chip ms before the table takes the set.
    m_m.time->SetCurentAsicLms(m_m.msmt->EpochAsicMs(meas));
    m_m.msmt->SetMeas(meas, SatLimit(m_cpuUsage));
    // With usage 0 the set is still taken, limited to one satellite, but the request machine is
    // not told.
    if (m_cpuUsage != 0)
    {
        m_m.reqSm->NewMeas(m_cpuUsage);
    }
}

// Each entry's Doppler and its uncertainty, up to the end marker.
void VnPosEng::LogSatMeas(VnLog& log, const VnMeas& meas)
{
    for (u32 i = 0; i < VnMeas::kEntries && meas.sv[i].svId != VnMeasSv::kEndId; ++i)
    {
        const VnMeasSv& sv = meas.sv[i];
        log.Printf(kMeTrace, "SATMEAS: <%02d[%f %f]>\n", static_cast<int>(sv.svId),
                   sv.doppler * VN_PPB_PER_UNIT, sv.dopplerUnc * VN_PPB_PER_UNIT);
    }
}

void VnPosEng::SetDataSubFrame(const VnNavSubFrame& subFrame)
{
    // Sampled before the subframe so the reads run only when time turns valid; XEO comes first
    // because it needs valid time.
    const bool timeWasValid = m_m.time->IsTimeValid();
    // During a factory test the time manager and subframe parser skip the subframe; the request
    // machine still gets it.
    if (!m_m.reqSm->IsFactoryTestActive())
    {
        m_m.time->SetDataSubFrmMeas(subFrame);
        m_m.asst->ParseSubFrame(subFrame);
    }
    m_m.reqSm->SetDataSubFrame(subFrame);
    if (!timeWasValid && m_m.time->IsTimeValid())
    {
        RunReads(true);
    }
}

void VnPosEng::SetWaasData(const VnMeWaasMsg& msg)
{
    f64 lla[3];
    if (m_m.asst->GetLla(lla))
    {
        // Latitude and longitude narrowed to f32; altitude is not passed.
        const f32 latLon[2] = {static_cast<f32>(lla[0]), static_cast<f32>(lla[1])};
        m_m.asst->SetWaasData(msg, latLon);
    }
    else
    {
        m_m.asst->SetWaasData(msg, 0);
    }
}

void VnPosEng::AsicStarted(u32 asicMs, u32 counterLow, u16 counterHigh, u8 rtc, u8 rtcValid,
                           f64 value1, f64 value2, u8 flag)
{
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnPosEng::AsicStarted(%lu, %lu, %u, %u, %d, %f, %f, %d)\n",
                    static_cast<unsigned long>(asicMs), static_cast<unsigned long>(counterLow),
                    static_cast<unsigned>(counterHigh), static_cast<unsigned>(rtc),
                    static_cast<int>(rtcValid), value1, value2, flag ? 1 : 0);
    }
    // The RTC byte and chip ms are set before the reads, and the request machine hears MeIsOn only
    // after NV and then XEO were read.
    m_m.time->SetRtcByte(rtc);
    m_m.reqSm->NoteRtcValid(rtcValid != 0);
    m_m.time->SetCurentAsicLms(asicMs);
    m_m.time->SetStartingAsicLms(asicMs, counterLow, counterHigh, rtcValid);
    RunReads(false);
    m_m.reqSm->MeIsOn();
}

void VnPosEng::AsicStopped()
{
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VnPosEng::AsicStopped()\n");
    }
    m_m.reqSm->MeIsOff();
}

void VnPosEng::SetCntinMeas(u32 status, f64 offset, f64 uncertainty)
{
    m_m.cntin->SetCntinMeas(status, offset, uncertainty);
}

void VnPosEng::SetPfmData(const VnMePfmData& data)
{
    m_m.reqSm->SetPfmData(data);
}

void VnPosEng::SetSyncinEvent(u32 event, f64 value)
{
    m_m.reqSm->SetSyncinEvent(event, value);
}

void VnPosEng::AsicDead()
{
    // Marks the chip dead before the request machine is told.
    m_chipDead = 1;
    m_m.reqSm->AsicDead();
}

bool VnPosEng::CbOnFreqUpdate(u32 code)
{
    return m_callbacks->CbOnFreqUpdate(code);
}

void VnPosEng::StartRequest(VnRequest* request)
{
    VnRequestImpl* r = VnRequestImpl::From(request);
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "StartRequest ");
        r->Dump(kInfo); // the dump ends the line
    }
    // NV is told what to ignore before the request machine starts the factory test.
    if (r->m_kind == VN_REQ_FACTORY_TEST)
    {
        m_m.nv->SetDataToIgnore(kFactTestIgnoreMask);
    }
    m_m.reqSm->StartRequest(request);
}

void VnPosEng::StopRequest(VnRequest* request)
{
    m_m.reqSm->StopRequest(request);
}

void VnPosEng::StopAllRequests()
{
    if (VnLog* log = LogAt(kInfo))
    {
        log->Printf(kInfo, "VN_REQ StopAllRequests\n");
    }
    m_m.reqSm->StopAllRequests();
}

void VnPosEng::EnablePowerSave(u8 on)
{
    m_m.reqSm->EnablePowerSave(on);
}

void VnPosEng::SetPps(u8 enable, i32 offsetUs, u32 width)
{
    m_m.reqSm->SetPpsAiding(enable, offsetUs, width);
}

bool VnPosEng::SetAsstEph(const VnAsstEph& eph)
{
    return m_m.reqSm->SetAsstEph(eph);
}

bool VnPosEng::SetAsstAlm(const VnAsstAlm& alm)
{
    return m_m.reqSm->SetAsstAlm(alm);
}

bool VnPosEng::SetAsstIono(const VnAsstIono& iono)
{
    return m_m.reqSm->SetAsstIono(iono);
}

bool VnPosEng::SetAsstUtc(const VnAsstUtc& utc)
{
    return m_m.reqSm->SetAsstUtc(utc);
}

bool VnPosEng::SetAsstAcq(const VnAsstAcq& acq)
{
    return m_m.reqSm->SetAsstAcq(acq);
}

bool VnPosEng::SetAsstPos(const VnAsstPos& pos)
{
    return m_m.reqSm->SetAsstPos(pos);
}

bool VnPosEng::SetAsstTime(const VnAsstTime& time)
{
    return m_m.reqSm->SetAsstTime(time);
}

bool VnPosEng::SetFixStatus(const VN_FIX_STATUS& fix)
{
    return m_m.reqSm->SetFixStatus(&fix);
}

void VnPosEng::RefFreqStatus(const VnRefFreqStatus& status)
{
    // The CNTIN manager gets every status; the request machine only kStatusLoad.
    m_m.cntin->RefFreqStatus(status);
    if (status.status == VnRefFreqStatus::kStatusLoad)
    {
        m_m.reqSm->RefFreqStatus(status);
    }
}

bool VnPosEng::SetGpsTime(const VnGpsTime& time, u32 direction)
{
    return m_m.reqSm->SetGpsTime(time, direction);
}

bool VnPosEng::SetUtcTime(const VnUtcTime& time, u32 direction)
{
    VnGpsTime gps = VnGpsTime();
    // A failed conversion returns false without calling SetGpsTime.
    return VnPeTimeManager::UtcToGpsTime(time, &gps) && SetGpsTime(gps, direction);
}

bool VnPosEng::SetSensorData(i16 count, const VnSensorData* records)
{
    // A null list or a count of zero or less is dropped, yet true is returned.
    if (records && count > 0)
    {
        m_m.dr->SetSensorData(count, records);
    }
    return true;
}

void VnPosEng::RxAsicData(const u8* bytes, u16 count)
{
    // With no measurement engine or no bytes the call does nothing.
    if (!m_measEng || !bytes)
    {
        return;
    }
    // The chip parser takes a bounded piece per call; the host may pass any count.
    while (count > 0)
    {
        // Pieces of at most VN_ME_MAX_RX_BYTES; a count of 2.5 times that makes two full calls and
        // one half-size call.
        const u16 piece = count < VN_ME_MAX_RX_BYTES ? count : VN_ME_MAX_RX_BYTES;
        m_measEng->ProcessAsicData(bytes, static_cast<i16>(piece));
        bytes += piece;
        count = static_cast<u16>(count - piece);
    }
}

void VnPosEng::WriteNv()
{
    m_m.nv->WriteNow();
}

u32 VnPosEng::ReadNv()
{
    VnLog* log = LogAt(kInfo);
    if (log)
    {
        log->Printf(kInfo, " Start reading NVSTORAGE ...\n");
    }
    VnNvStorageReader* reader = m_m.nv->BeginRead();
    // A null reader skips the host callback, but EndRead still ends the read.
    if (reader)
    {
        m_callbacks->NvRead(reader);
    }
    const u32 bytes = m_m.nv->EndRead();
    if (m_measEng)
    {
        // The NV status is read after EndRead, so it reflects what was just loaded; TakeLoadedNv
        // then hands that data to the managers.
        const bool fast = (m_m.nv->Status() & kNvFastUserBit) != 0;
        m_measEng->SetUserDynamics(kUserVelocityCode, fast ? kAccelFast : kAccelNormal);
    }
    m_m.asst->TakeLoadedNv();
    if ((log = LogAt(kInfo)) != 0)
    {
        log->Printf(kInfo, " NVSTORAGE reading complete.\n");
    }
    return bytes;
}

u32 VnPosEng::ReadXeo()
{
    VnGpsTime now = VnGpsTime();
    // Without valid GPS time neither BeginXeoRead nor EndXeoRead is called and 0 is returned.
    if (!m_m.time->IsTimeValid() ||
        m_m.time->GetGpsTime(m_m.time->GetCurrentLms(), &now) == VNPE_TIME_UNKNOWN)
    {
        return 0;
    }
    VnLog* log = LogAt(kInfo);
    if (log)
    {
        log->Printf(kInfo, " Start reading XEO ...\n");
    }
    // Seconds from week zero: week times VNPE_S_PER_WEEK plus ms of week divided by 1000.
    const f64 seconds = static_cast<f64>(now.week) * VNPE_S_PER_WEEK + now.ms / 1000;
    VnXEOFileReader* reader = m_m.asst->BeginXeoRead(seconds);
    if (reader)
    {
        m_callbacks->XeoRead(reader);
    }
    if ((log = LogAt(kInfo)) != 0)
    {
        log->Printf(kInfo, " XEO reading complete.\n");
    }
    return m_m.asst->EndXeoRead();
}

// Each read is reported to the performance monitor as true when it took in any bytes; the caller
// picks the order.
void VnPosEng::RunReads(bool xeoFirst)
{
    if (xeoFirst)
    {
        m_m.reqSm->NoteXeoRead(ReadXeo() != 0);
        m_m.reqSm->NoteNvRead(ReadNv() != 0);
    }
    else
    {
        m_m.reqSm->NoteNvRead(ReadNv() != 0);
        m_m.reqSm->NoteXeoRead(ReadXeo() != 0);
    }
}

void VnPosEng::BeforePump(u32 ms)
{
    m_m.reqSm->PumpStarted(ms);
}

void VnPosEng::AfterPump(u32 ms)
{
    m_m.reqSm->PumpEnded(ms);
}

bool VnPosEng::IsResetRequested()
{
    // Reset is asked of the time manager, restart of the request machine.
    return m_m.time->NeedsReset();
}

bool VnPosEng::IsRestartRequested()
{
    return m_m.reqSm->IsRestartRequested();
}

u8 VnPosEng::GetWakeFlag()
{
    return m_m.reqSm->GetWakeFlag();
}

void VnPosEng::ClearWakeFlag()
{
    m_m.reqSm->ClearWakeFlag();
}

void VnPosEng::TakeInputs(VnPeReqSmInputs& inputs)
{
    m_m.reqSm->TakeInputs(inputs);
}

void VnPosEng::RestoreInputs(const VnPeReqSmInputs& inputs)
{
    m_m.reqSm->RestoreInputs(inputs);
}

// Null when the bag has no plain 1000-ms periodic request.
VnRequest* VnPosEng::TakePlainPeriodic()
{
    return m_m.reqSm->TakePlainPeriodic();
}

bool VnPosEng::GetAsstEph(u32 prnIndex, VnAsstEph& eph)
{
    return m_m.asst->GetAsstEph(prnIndex, eph);
}

bool VnPosEng::GetAsstAlm(u32 prnIndex, VnAsstAlm& alm)
{
    return m_m.asst->GetAsstAlm(prnIndex, alm);
}
