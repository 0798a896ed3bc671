// Request state machine: construction, the pending list and its accept rules, activation, the
// chip configuration, the required-assistance report, the CNTIN result and the rebuild's block.
#include "vnposeng/req_mgr/vnpe_reqsm.h"

#include "vnconst.h"

#include <math.h>

#include "vnme_if.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_raidgen.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_callbacks.h"
#include "vnposeng/req_mgr/vnpe_request.h"
#include "vnposeng/settings/vnpe_settings.h"

namespace
{
const VnLogLevel kTraceLevel = LOG_DEV07 + LOG_DEBUG;
const VnLogLevel kReqLevel = LOG_VNLAPI + LOG_INFO;
const VnLogLevel kCntinLevel = LOG_DEV01 + LOG_INFO;
const f64 kCntinMaxOffset = 1e-5; // 10000 ppb: a larger offset is a measuring fault
const f64 kCntinMargin = 1.0;     // ppb taken off a measured uncertainty
const f64 kCntinSlack = 1e-9;     // an oscillator this close to the CNTIN accuracy is enough
const f64 kFactoryLockUnc = 4e-7; // oscillator good enough to hold still for a factory test
const u32 kQuarnFeatureBit = 2;   // feature bit that switches the chip's quarn mode
const u16 kNoAccuracy = 0xFFFF;   // common parameters without a leading request
const u16 kFirstPrn = 1;          // factory tests serve ids 1..51
const u16 kLastPrn = 51;

// Kinds whose activation makes the required-assistance report due.
bool WantsRqdAsst(u32 kind)
{
    // Activating any of these kinds sets kRqdAsstDue in Activated.
    return kind == VN_REQ_PERIODIC || kind == VN_REQ_SINGLE_SHOT ||
           kind == VN_REQ_MEAS_SINGLE_SHOT || kind == VN_REQ_MEAS_PERIODIC ||
           kind == VN_REQ_QUERY_SYNCIN || kind == VN_REQ_QUERY_RQD_ASST_DATA;
}

u64 ToPpb(f64 fraction)
{
    // Adding 0.5 before the truncating cast rounds a non-negative value to the nearest whole ppb.
    return static_cast<u64>(fraction * VN_PPB_PER_UNIT + 0.5);
}

u32 KindOf(VnRequest* request)
{
    return VnRequestImpl::From(request)->m_kind;
}

u32 EngineMs()
{
    // The engine time used to stamp requests; 0 when no log object exists.
    VnLog* log = VnLog::Get();
    return log ? log->UpdateTime() : 0;
}
} // namespace

VnReqSm::VnReqSm(const VnReqSmLinks& links)
    : VnActive(VN_SMID_REQ_SM, kTraceLevel), m_restart(0), m_wakeFlag(0), m_pump(links.pump),
      m_me(0), m_l(links), m_bagFan(&m_bag), m_fan(&m_bagFan), m_stopTarget(0), m_common(),
      m_aidLookup(links.rangeAid), m_pwr(links.pump, links.filter, &m_aidLookup, 0), m_ppsEnable(0),
      m_ppsPending(0), m_ppsOffsetUs(0), m_ppsWidth(0), m_phaseKnown(0), m_phaseCorrMs(0.0),
      m_phaseSent(0), m_searchMode(0), m_searchStart(0), m_ageCheckStamp(kNoAgeCheck)
{
    // Every aiding list starts empty, and the pending stack holds no pointers.
    m_sigAid.count = 0;
    m_almList.count = 0;
    m_sbasList.count = 0;
    m_searchList.count = 0;
    m_in.flags[0] = 0;
    m_in.flags[1] = 0;
    m_in.ephPrns.Clear();
    m_in.almPrns.Clear();
    m_in.pendingCount = 0;
    for (u16 i = 0; i < VnPeReqSmInputs::kMaxPending; ++i)
    {
        m_in.pending[i] = 0;
    }
    // The handlers get the oscillator manager only when an assistance manager is linked; otherwise
    // that link is null.
    m_bag.SetLinks({links.time, links.asst, links.rangeAid, links.asst ? &links.asst->m_osc : 0,
                    links.quality});
    // The initial state is set before Start, and the machine joins the pump only once it is
    // running.
    SetInitial(&Initial);
    Start(kPriority, m_storage, kRingLength, 0);
    m_pump->Add(this);
}

VnReqSm::~VnReqSm()
{
    // Cancel followed by Update releases every active request, and pending ones are freed next.
    // The timers are disarmed before the machine leaves the pump.
    m_bag.CancelAll();
    m_bag.Update();
    ReleasePending();
    m_t14.Disarm();
    m_t15.Disarm();
    m_t17.Disarm();
    m_t18.Disarm();
    m_pump->Remove(this);
}

void VnReqSm::Send(u8 sig, u8 param)
{
    // Dispatch runs the event's handler now, on the caller's stack, whereas MeIsOff queues its
    // event through PostFifo.
    VnEvent e = {sig, param};
    Dispatch(&e);
}

// --- Pending list -------------------------------------------------------------------------

bool VnReqSm::Push(VnRequest* request)
{
    // At most kMaxPending requests are held; a full list refuses the push rather than overwrite an
    // entry.
    if (m_in.pendingCount >= VnPeReqSmInputs::kMaxPending)
    {
        return false;
    }
    m_in.pending[m_in.pendingCount++] = request;
    return true;
}

VnRequest* VnReqSm::Pop()
{
    if (m_in.pendingCount == 0)
    {
        return 0;
    }
    // The last request pushed is popped first, and its slot is nulled so the array keeps only live
    // pointers.
    VnRequest* request = m_in.pending[--m_in.pendingCount];
    m_in.pending[m_in.pendingCount] = 0;
    return request;
}

void VnReqSm::RemovePending(VnRequest* request)
{
    VnRequest* kept[VnPeReqSmInputs::kMaxPending];
    u16 count = 0;
    // Every copy of the target is released. The others are collected top first and pushed back in
    // reverse, so A,B,C with C on top comes back as A,B,C.
    while (VnRequest* r = Pop())
    {
        if (r == request)
        {
            VnRequestImpl::From(r)->ReleaseAndFree();
        }
        else
        {
            kept[count++] = r;
        }
    }
    while (count > 0)
    {
        Push(kept[--count]);
    }
}

void VnReqSm::ReleasePending()
{
    while (VnRequest* r = Pop())
    {
        VnRequestImpl::From(r)->ReleaseAndFree();
    }
}

bool VnReqSm::IsKindPending(u32 kind) const
{
    for (u16 i = 0; i < m_in.pendingCount; ++i)
    {
        if (KindOf(m_in.pending[i]) == kind)
        {
            return true;
        }
    }
    return false;
}

void VnReqSm::ClearInputs()
{
    m_in.flags[0] = 0;
    m_in.flags[1] = 0;
}

bool VnReqSm::IsFactoryTestActive()
{
    // A pending factory test counts too, so requests arriving before its activation are already
    // refused.
    return m_bag.IsKindActive(VN_REQ_FACTORY_TEST) || IsKindPending(VN_REQ_FACTORY_TEST);
}

// --- Host operations ----------------------------------------------------------------------

void VnReqSm::StartRequest(VnRequest* request)
{
    VnRequestImpl* r = VnRequestImpl::From(request);
    // The time is stamped before the accept test, so refused requests carry a start time as well.
    r->m_startTimeMs = EngineMs();
    const bool refused = Refuses(request);
    // Push is tried only when the request is not refused. A refusal yields REJECTED, and a full
    // list yields NO_ROOM.
    const bool accepted = !refused && Push(request);
    r->CallStatus(refused ? VN_REQ_STATUS_REJECTED
                          : (accepted ? VN_REQ_STATUS_ACCEPTED : VN_REQ_STATUS_NO_ROOM));
    VNPE_LOG(kReqLevel, "VnReqSm: add pend req %s %s\n", VnRequest::KindName(r->m_kind),
             accepted ? "ok" : "err");
    if (accepted)
    {
        Send(US2PE_START_REQUEST, 0);
    }
    else
    {
        // Nothing keeps the request, so it is released here after its status call.
        r->ReleaseAndFree();
    }
}

bool VnReqSm::Refuses(VnRequest* request)
{
    const VnRequestImpl* r = VnRequestImpl::From(request);
    // While a factory test is active or pending, every new request is refused, another factory
    // test included.
    if (IsFactoryTestActive())
    {
        VNPE_LOG(kReqLevel, "VnReqSm: VN_REQ_FACTORY_TEST already started, do not accept other "
                            "requests!\n");
        return true;
    }
    if (r->m_kind == VN_REQ_QUERY_CNTIN)
    {
        if (!m_l.settings->m_refPresent)
        {
            VNPE_LOG(kReqLevel, "VnReqSm: VN_REQ_QUERY_CNTIN incompatible because CNTIN is not "
                                "specified in the freq plan!\n");
            return true;
        }
        // A CNTIN query that passes the reference check arms T14 here, before the push is tried.
        m_t14.FireIn(this, PE2PE_WAIT_FOR_USER_TIMEOUT, 0, kUserWaitMs);
    }
    if (r->m_kind == VN_REQ_FACTORY_TEST)
    {
        // A factory test needs the engine to itself: nothing may be pending or active.
        if (m_in.pendingCount != 0 || m_bag.HasActivity())
        {
            return true;
        }
        // Its satellite could never be served, and its fixed aiding entry would have no key.
        if (r->m_ftPrn < kFirstPrn || r->m_ftPrn > kLastPrn)
        {
            VNPE_LOG(kReqLevel, "VnReqSm: VN_REQ_FACTORY_TEST PRN %u out of range\n", r->m_ftPrn);
            return true;
        }
    }
    return false;
}

void VnReqSm::StopRequest(VnRequest* request)
{
    // Only one stop target is held. Send dispatches at once, so the stop event sees this request.
    m_stopTarget = request;
    Send(US2PE_STOP_REQUEST, 0);
}

void VnReqSm::StopAllRequests()
{
    Send(US2PE_STOP_ALL_REQUESTS, 0);
}

void VnReqSm::NewMeas(u32 cpuUsage)
{
    // The usage is narrowed to the event's u8 parameter, so 300 arrives as 44.
    Send(ME2PE_NEW_MEAS, static_cast<u8>(cpuUsage));
}

void VnReqSm::RaiseInputs(u32 flags)
{
    // The flags are OR-ed into the first word, so repeated raises accumulate until the inputs are
    // cleared.
    m_in.flags[0] |= flags;
    Send(US2PE_ASSTDATA, 0);
}

void VnReqSm::TakeInputs(VnPeReqSmInputs& inputs)
{
    // The copy carries the pending pointers. The list is then emptied without releasing them, so
    // the requests live only in the copy until RestoreInputs.
    inputs = m_in;
    while (Pop())
    {
    }
}

// The rebuilt machine is idle: carried requests wake it as a new request would, carried inputs
// alone as new assistance would.
void VnReqSm::RestoreInputs(const VnPeReqSmInputs& inputs)
{
    m_in = inputs;
    if (m_in.pendingCount != 0)
    {
        Send(US2PE_START_REQUEST, 0);
    }
    else if ((m_in.flags[0] | m_in.flags[1]) != 0)
    {
        Send(US2PE_ASSTDATA, 0);
    }
}

// --- Activation ---------------------------------------------------------------------------

void VnReqSm::ActivatePending()
{
    const u32 now = m_l.time->GetCurrentLms();
    // Popping the stack offers the most recently started request to the bag first. A request the
    // bag refuses is released.
    while (VnRequest* request = Pop())
    {
        const u32 kind = KindOf(request);
        const bool taken = m_bag.AddRequest(request, now);
        VNPE_LOG(kReqLevel, "VnReqSm: add actv req %s %s\n", VnRequest::KindName(kind),
                 taken ? "ok" : "err");
        if (taken)
        {
            Activated(kind);
        }
        else
        {
            VnRequestImpl::From(request)->ReleaseAndFree();
        }
    }
    // This runs once after the whole list has been offered, so the filter sees the final leader.
    PushCommonReqParms();
}

void VnReqSm::Activated(u32 kind)
{
    if (WantsRqdAsst(kind))
    {
        m_in.flags[0] |= kRqdAsstDue;
    }
    if (kind == VN_REQ_TIMER)
    {
        // T15 fires after the shortest period among the bag's timer requests.
        m_t15.FireIn(this, PE2PE_USER_TIMER_REQUEST, 0, m_bag.GetNextTimerMs());
    }
    else if (kind == VN_REQ_QUERY_CNTIN)
    {
        m_l.cntin->Start();
    }
    else if (kind == VN_REQ_QUERY_SYNCIN && m_me)
    {
        // SYNCIN arming needs the measurement engine; without one the request is active but not
        // armed.
        m_me->armSYNCIN(1);
    }
}

void VnReqSm::PushCommonReqParms()
{
    VnRequest* lead = m_bag.LeadingRequest();
    // Defaults without a leader: accuracy 0xFFFF, response time 0, not a single shot.
    m_common.m_sAccuracyMaskM = kNoAccuracy;
    m_common.m_sRespTimeSec = 0;
    m_common.m_singleShot = 0;
    if (lead)
    {
        const VnRequestImpl* r = VnRequestImpl::From(lead);
        // Saturates: 70000 m must not read as 4464 m.
        m_common.m_sAccuracyMaskM =
            r->m_accuracyM > kNoAccuracy ? kNoAccuracy : static_cast<u16>(r->m_accuracyM);
        // The remaining time is truncated to whole seconds, so 2500 ms gives 2. The bag's -1 for
        // "no time-out" gives 0.
        m_common.m_sRespTimeSec = m_bag.LeadingRemainingMs() / 1000;
        // Both single shots: the filter treats a measurement single shot as one too.
        m_common.m_singleShot = m_bag.IsLeadingSingleShot() ? 1 : 0;
    }
    m_common.Serialize();
    if (m_l.filter)
    {
        m_l.filter->SetCommonReqParms(m_common);
    }
}

// --- Chip ---------------------------------------------------------------------------------

void VnReqSm::PushChipConfig()
{
    if (!m_me)
    {
        return;
    }
    const VnSettingsImpl* s = m_l.settings;
    // The oscillator and reference uncertainties go to the chip in whole ppb, narrowed to u16.
    m_me->SetRefClockParams(s->m_oscHz, static_cast<u16>(ToPpb(s->m_oscUnc)),
                            static_cast<u16>(ToPpb(s->m_refUnc)));
    m_me->SetHlvnRFSettings(s->m_hlvnWildBase, s->m_hlvnClockDiv, s->m_hlvnRefHz);
    m_me->SetRfType(s->m_rfType);
    m_me->SetRfDb(s->m_rfAttDb);
    m_me->SetPadNum(s->m_padNum);
    // The CNTIN clock parameters are sent only when the frequency plan has a reference.
    if (s->m_refPresent)
    {
        m_me->SetCntInClockParams(s->m_refHz, static_cast<u16>(ToPpb(s->m_refUnc)),
                                  s->m_cntinParam);
    }
    m_me->EnableQuarnMode(s->m_features.IsMember(kQuarnFeatureBit) ? 1 : 0);
}

void VnReqSm::StartProcessing()
{
    // Order matters here. Assistance, time and position included, is applied first and pending
    // requests are activated next. The CNTIN check then sees any newly active query, and the
    // factory test finds its request in the bag.
    ApplyAsst(true);
    ActivatePending();
    CheckCntinNeed();
    StartFactoryTest();
}

void VnReqSm::CheckCntinNeed()
{
    const VnSettingsImpl* s = m_l.settings;
    if (!s->m_refPresent)
    {
        return;
    }
    f64 offset = 0.0;
    f64 unc = 0.0;
    m_l.asst->m_osc.GetOscOff(&offset, &unc);
    // A measurement starts when the oscillator is no better than the reference minus kCntinSlack.
    // Example: reference 1e-7 and oscillator 1e-7 give 1e-7 > 0.999e-7, so it starts. An active
    // CNTIN query already started one on activation.
    if (unc > s->m_refUnc - kCntinSlack && !m_bag.IsKindActive(VN_REQ_QUERY_CNTIN))
    {
        m_l.cntin->Start();
    }
    VNPE_LOG(kReqLevel, "CNTIN is in frq plan (%f, %f)\n", unc * VN_PPB_PER_UNIT,
             s->m_refUnc * VN_PPB_PER_UNIT);
}

void VnReqSm::StartFactoryTest()
{
    const u16 prn = m_bag.FactoryTestPrn();
    // 0 from the bag means no factory test is held.
    if (prn == 0)
    {
        return;
    }
    VnMeSigAid list;
    list.count = 1;
    list.sv[0].svId = prn;
    list.sv[0].flags = kFactoryTestFlags;
    if (m_me)
    {
        m_me->SetSignalAiding(list);
    }
    f64 offset = 0.0;
    f64 unc = 0.0;
    m_l.asst->m_osc.GetOscOff(&offset, &unc);
    // Below 4e-7 the oscillator is locked, and the range aiding is replaced by one fixed entry for
    // the test's satellite. Otherwise only the signal aiding is sent.
    if (unc < kFactoryLockUnc)
    {
        m_l.asst->m_osc.Lock();
        m_l.rangeAid->ClearAiding(1);
        m_l.rangeAid->AddFixedEntry(prn);
    }
}

void VnReqSm::ReportRqdAsst()
{
    const bool query = m_bag.IsKindActive(VN_REQ_QUERY_RQD_ASST_DATA);
    const bool host = m_l.callbacks && m_l.callbacks->HasAsstRequest();
    if (!query && !host)
    {
        return;
    }
    VnPeRqdAsstData record;
    m_l.asst->GetRqdAsstData(&record);
    // Bit 0 of the requested flags is dropped when range aiding already exists.
    if ((record.flags & 1u) && m_l.rangeAid->HasAiding())
    {
        record.flags &= ~1u;
    }
    VnRequest* lead = m_bag.LeadingRequest();
    record.accuracyM = lead ? VnRequestImpl::From(lead)->m_accuracyM : 0;
    // The bag's -1 becomes 0 s; 2500 ms becomes 2 s.
    record.remainingS = static_cast<u16>(m_bag.LeadingRemainingMs() / 1000);
    record.zero = 0;
    // An active query and the host callback can both receive the same record in one call.
    if (query)
    {
        m_bag.HandRqdAsst(record);
    }
    if (host)
    {
        m_l.callbacks->AsstRequest(&record);
    }
}

void VnReqSm::ReanchorTime()
{
    VnPeTimeManager* time = m_l.time;
    const u32 lms = time->GetCurrentLms();
    VnGpsTime gps;
    // The current GPS time is read before the anchor is forgotten and then set again at the same
    // LMS, so time continues from the new anchor.
    const u32 unc = time->GetGpsTime(lms, &gps);
    time->ForgetAnchor();
    time->SetCurentAsicLms(lms, gps.week, gps.ms, unc);
}

void VnReqSm::ChipDied()
{
    *m_l.chipDead = 1;
}

void VnReqSm::DropPending()
{
    ReleasePending();
    ClearInputs();
}

void VnReqSm::CancelActive()
{
    m_bag.CancelAll();
    ClearInputs();
    m_bag.Update();
}

void VnReqSm::RestartFromIdle()
{
    // The flag is set before the transition, so IsRestartRequested already reports it.
    m_restart = 1;
    Tran(&Idle);
}

void VnReqSm::ArmUserTimer()
{
    m_t14.FireIn(this, PE2PE_WAIT_FOR_USER_TIMEOUT, 0, kUserWaitMs);
}

// --- CNTIN result -------------------------------------------------------------------------

void VnReqSm::SetCntinMeas(u32 status, f64 offset, f64 uncertaintyPpb)
{
    VNPE_LOG(kCntinLevel, "VnReqSm::SetCntinMeas(%d, %f PPB, %f PPB)\n", static_cast<int>(status),
             offset * VN_PPB_PER_UNIT, uncertaintyPpb);
    f64 unc = uncertaintyPpb;
    if (status == VN_CNTIN_OK)
    {
        if (fabs(offset) < kCntinMaxOffset)
        {
            // The margin comes off in ppb, so 50 ppb measured becomes 49. That value is stored
            // only if the oscillator's current uncertainty is at least as large, and it is written
            // back as a fraction.
            unc -= kCntinMargin;
            VnPeOscMgr& osc = m_l.asst->m_osc;
            // The oscillator keeps whole ppb: compare with what it holds.
            const f64 current = osc.GetUncPpb();
            if (current >= unc)
            {
                osc.SetOscOff(offset, unc / VN_PPB_PER_UNIT);
                osc.WriteOsc(0);
            }
            else
            {
                VNPE_LOG(kCntinLevel,
                         "Osc Manager not updated with CNTIN because uncertainty not "
                         "better(%f > %f)\n",
                         unc, current);
            }
        }
        else
        {
            // An offset whose magnitude is 1e-5 or more turns the result NOK; the bag then gets
            // the uncertainty as measured.
            status = VN_CNTIN_NOK;
            VNPE_LOG(kCntinLevel,
                     "Osc Manager not updated with CNTIN because Freq out of range "
                     "(|%f| > 10000PPB)\n",
                     offset * VN_PPB_PER_UNIT);
        }
    }
    // The bag is told in every case, with the final status and the uncertainty after any margin.
    m_bag.HandCntin(status, offset, unc);
}
