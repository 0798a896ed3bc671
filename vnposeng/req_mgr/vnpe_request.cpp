// Request objects: factories, parameters, the engine-side calls and the dump line.
#include "vnposeng/req_mgr/vnpe_request.h"

#include <new>

// Module tag passed to VN_ASSERT.
static const char kModule[] = "vnpe_request";

namespace
{

// Indexed directly by kind in KindName, so the order must match the VN_REQ_ kind values, and the
// entry count must equal VN_REQ_KIND_COUNT.
const char* const kKindNames[VN_REQ_KIND_COUNT] = {
    "VN_REQ_PERIODIC",         "VN_REQ_SINGLE_SHOT",
    "VN_REQ_MEAS_SINGLE_SHOT", "VN_REQ_MEAS_PERIODIC",
    "VN_REQ_COLLECT_EPH",      "VN_REQ_QUERY_CNTIN",
    "VN_REQ_QUERY_SYNCIN",     "VN_REQ_TIMER",
    "VN_REQ_FACTORY_TEST",     "VN_REQ_QUERY_RQD_ASST_DATA",
    "VN_REQ_QUERY_GPS_DATA"};

// Default accuracy per kind, in metres, used by the constructor until a factory or SetAccuracy
// replaces it.
const u32 kAccuracyPeriodic = 50;
const u32 kAccuracyCollectEph = 400;
const u32 kAccuracyOther = 100;

// Both periodic kinds get 50, COLLECT_EPH gets 400, and every other kind gets 100. For example,
// VN_REQ_TIMER starts at 100.
u32 DefaultAccuracy(u32 kind)
{
    if (kind == VN_REQ_PERIODIC || kind == VN_REQ_MEAS_PERIODIC)
    {
        return kAccuracyPeriodic;
    }
    return kind == VN_REQ_COLLECT_EPH ? kAccuracyCollectEph : kAccuracyOther;
}

// Allocation and construction shared by every factory; the caller fills the kind's fields.
VnRequestImpl* Make(u32 kind, VnReqStatusFunc status, VnMemAllocFunc alloc, VnMemFreeFunc free)
{
    // On allocation failure the host hears of it twice: its status callback gets a null request
    // with VN_REQ_STATUS_NO_ROOM, and the factory returns null.
    void* memory = VnMemAlloc(VN_POOL_REQUEST, sizeof(VnRequestImpl), alloc);
    if (!memory)
    {
        if (status)
        {
            status(0, VN_REQ_STATUS_NO_ROOM);
        }
        return 0;
    }
    // Placement construction in pool memory. Free therefore has to call the destructor by hand and
    // return the block through the same pool and free function.
    return new (memory) VnRequestImpl(kind, status, alloc, free);
}

// Uppercase when the callback is set and lowercase when it is absent: 'S' becomes 's'. Only valid
// for upper in 'A'..'Z'.
char Letter(bool set, char upper)
{
    return set ? upper : static_cast<char>(upper - 'A' + 'a');
}

// Satellite ids 33..51 print as their SBAS PRN, unknown ids as 255.
int PrintedPrn(u16 prn)
{
    // GPS ids 1..32 print unchanged. Id 33 prints as 120 and 51 as 138, each 87 higher. Zero and
    // ids above 51 print as 255.
    if (prn >= 1 && prn <= 32)
    {
        return prn;
    }
    return prn >= 33 && prn <= 51 ? prn + 87 : 255;
}
} // namespace

// Defaults: no timeout, no fix limits, stop flag 1, an NMEA rate of 1 and the kind's default
// accuracy. All callbacks other than status start null.
VnRequestImpl::VnRequestImpl(u32 kind, VnReqStatusFunc status, VnMemAllocFunc alloc,
                             VnMemFreeFunc free)
    : m_kind(kind), m_status(status), m_nmea(0), m_fix(0), m_meas(0), m_cntin(0), m_timer(0),
      m_syncinTime(0), m_syncinStatus(0), m_syncinPulse(0), m_rqdAsst(0), m_gpsData(0),
      m_factTest(0), m_release(0), m_gpsDataMask(0), m_userData(0), m_timeoutS(kNoTimeout),
      m_accuracyM(DefaultAccuracy(kind)), m_maxAgeS(0), m_periodMs(0), m_timerId(0), m_ftPrn(0),
      m_ftItems(0), m_ftMode(0), m_ftParam(0), m_validFixLimit(kNoLimit), m_fixLimit(kNoLimit),
      m_stopFlag(1), m_startTimeMs(0), m_nmeaRate(1), m_alloc(alloc), m_free(free)
{
}

// Every factory returns null when Make fails, and sets its kind's fields only on success.
VnRequest* VnRequest::CreatePeriodic(u32 periodMs, VnReqStatusFunc status, VnMemAllocFunc alloc,
                                     VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_PERIODIC, status, alloc, free);
    if (r)
    {
        r->m_periodMs = periodMs;
    }
    return r;
}

// The u16 timeout is narrowed to i16, so 65535 becomes -1, the same value as kNoTimeout.
VnRequest* VnRequest::CreateSingleShot(u16 timeoutS, u32 accuracyM, u16 maxAgeS,
                                       VnReqStatusFunc status, VnMemAllocFunc alloc,
                                       VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_SINGLE_SHOT, status, alloc, free);
    if (r)
    {
        r->m_timeoutS = static_cast<i16>(timeoutS);
        r->m_accuracyM = accuracyM;
        r->m_maxAgeS = maxAgeS;
    }
    return r;
}

VnRequest* VnRequest::CreateMeasSingleShot(u16 timeoutS, u32 accuracyM, VnReqStatusFunc status,
                                           VnReqMeasFunc meas, VnMemAllocFunc alloc,
                                           VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_MEAS_SINGLE_SHOT, status, alloc, free);
    if (r)
    {
        r->m_timeoutS = static_cast<i16>(timeoutS);
        r->m_accuracyM = accuracyM;
        r->SetMeasCallBack(meas);
    }
    return r;
}

VnRequest* VnRequest::CreateMeasPeriodic(u32 periodMs, VnReqStatusFunc status, VnReqMeasFunc meas,
                                         VnMemAllocFunc alloc, VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_MEAS_PERIODIC, status, alloc, free);
    if (r)
    {
        r->m_periodMs = periodMs;
        r->SetMeasCallBack(meas);
    }
    return r;
}

VnRequest* VnRequest::CreateCollectEph(VnReqStatusFunc status, VnMemAllocFunc alloc,
                                       VnMemFreeFunc free)
{
    return Make(VN_REQ_COLLECT_EPH, status, alloc, free);
}

VnRequest* VnRequest::CreateQueryCntin(VnReqStatusFunc status, VnMemAllocFunc alloc,
                                       VnMemFreeFunc free)
{
    return Make(VN_REQ_QUERY_CNTIN, status, alloc, free);
}

// Only this kind sets the three SYNCIN callbacks; they have no setter in the base VnRequest
// interface.
VnRequest* VnRequest::CreateQuerySyncin(u16 timeoutS, VnReqSyncinTimeFunc time,
                                        VnReqSyncinStatusFunc statusEvent,
                                        VnReqSyncinPulseFunc pulse, VnReqStatusFunc status,
                                        VnMemAllocFunc alloc, VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_QUERY_SYNCIN, status, alloc, free);
    if (r)
    {
        r->m_timeoutS = static_cast<i16>(timeoutS);
        r->SetSyncinTimeCallBack(time);
        r->SetSyncinStatusCallBack(statusEvent);
        r->SetSyncinPulseCallBack(pulse);
    }
    return r;
}

VnRequest* VnRequest::CreateTimer(u32 timerId, u32 periodMs, VnReqTimerFunc timer,
                                  VnReqStatusFunc status, VnMemAllocFunc alloc, VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_TIMER, status, alloc, free);
    if (r)
    {
        r->m_timerId = timerId;
        r->m_periodMs = periodMs;
        r->SetTimerCallBack(timer);
    }
    return r;
}

// The maximum duration is kept in m_timeoutS, which Dump prints as max_duration.
VnRequest* VnRequest::CreateFactoryTest(u16 prn, u32 items, u32 mode, u16 maxDurationS, u16 param,
                                        VnReqStatusFunc status, VnMemAllocFunc alloc,
                                        VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_FACTORY_TEST, status, alloc, free);
    if (r)
    {
        r->m_ftPrn = prn;
        r->m_ftItems = items;
        r->m_ftMode = mode;
        r->m_timeoutS = static_cast<i16>(maxDurationS);
        r->m_ftParam = param;
    }
    return r;
}

VnRequest* VnRequest::CreateQueryRqdAsstData(VnReqStatusFunc status, VnMemAllocFunc alloc,
                                             VnMemFreeFunc free, VnReqRqdAsstFunc rqdAsst)
{
    VnRequestImpl* r = Make(VN_REQ_QUERY_RQD_ASST_DATA, status, alloc, free);
    if (r)
    {
        r->m_rqdAsst = rqdAsst;
    }
    return r;
}

VnRequest* VnRequest::CreateQueryGpsData(u32 kindMask, VnReqStatusFunc status,
                                         VnReqGpsDataFunc gpsData, VnMemAllocFunc alloc,
                                         VnMemFreeFunc free)
{
    VnRequestImpl* r = Make(VN_REQ_QUERY_GPS_DATA, status, alloc, free);
    if (r)
    {
        r->m_gpsDataMask = kindMask;
        r->m_gpsData = gpsData;
    }
    return r;
}

// The assertion guards the array index against out-of-range kinds.
const char* VnRequest::KindName(u32 kind)
{
    VN_ASSERT(kModule, kind < VN_REQ_KIND_COUNT);
    return kKindNames[kind];
}

// The fix limits and stop flag always change, but a single shot keeps the timeout given to
// CreateSingleShot.
void VnRequestImpl::SetStopCriteria(u32 validFixLimit, u32 fixLimit, u16 timeoutS, u16 stopFlag)
{
    m_validFixLimit = validFixLimit;
    m_fixLimit = fixLimit;
    m_stopFlag = stopFlag;
    if (m_kind != VN_REQ_SINGLE_SHOT)
    {
        m_timeoutS = static_cast<i16>(timeoutS);
    }
}

// Only plain periodic requests take a new accuracy. Every other kind silently keeps its factory or
// default value.
void VnRequestImpl::SetAccuracy(u32 accuracyM)
{
    if (m_kind == VN_REQ_PERIODIC)
    {
        m_accuracyM = accuracyM;
    }
}

// CallStatus, CallTimer and CallRelease each do nothing when the host left that callback null.
void VnRequestImpl::CallStatus(u32 status)
{
    if (m_status)
    {
        m_status(this, status);
    }
}

void VnRequestImpl::CallTimer(u32 engineMs)
{
    if (m_timer)
    {
        m_timer(this, engineMs);
    }
}

void VnRequestImpl::CallRelease()
{
    if (m_release)
    {
        m_release(this);
    }
}

// m_free is copied first because members cannot be read once the destructor has run.
void VnRequestImpl::Free()
{
    VnMemFreeFunc free = m_free;
    this->~VnRequestImpl();
    VnMemFree(VN_POOL_REQUEST, this, free);
}

// The release callback runs while the request is still valid, before its memory goes back.
void VnRequestImpl::ReleaseAndFree()
{
    CallRelease();
    Free();
}

// Unsigned subtraction gives the right elapsed time even when the millisecond counter wraps
// between start and now. Without a log, now counts as 0.
u32 VnRequestImpl::GetReqElapsedTimeMs() const
{
    VnLog* log = VnLog::Get();
    return (log ? log->UpdateTime() : 0) - m_startTimeMs;
}

// The line holds the kind, the low 32 bits of the address and ten callback letters, uppercase when
// set. The two 'T' letters, factory test and timer, are told apart only by position. Nothing is
// printed when there is no log or the level is off.
void VnRequestImpl::Dump(VnLogLevel level) const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(level))
    {
        return;
    }
    log->Printf(level, "%s(%08X) cb=(%c%c%c%c%c%c %c%c%c%c) ", KindName(m_kind),
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this) & 0xFFFFFFFFu),
                Letter(m_status != 0, 'S'), Letter(m_nmea != 0, 'N'), Letter(m_fix != 0, 'R'),
                Letter(m_cntin != 0, 'C'), Letter(m_factTest != 0, 'T'),
                Letter(m_release != 0, 'P'), Letter(m_syncinStatus != 0, 'Y'),
                Letter(m_syncinTime != 0, 'D'), Letter(m_syncinPulse != 0, 'L'),
                Letter(m_timer != 0, 'T'));
    switch (m_kind)
    {
    // Only the single-shot kinds print accuracy and timeout, and only this one prints maximum age.
    case VN_REQ_SINGLE_SHOT:
        // Through i32: the text must not depend on the width of long.
        log->Printf(level, " acc=%ld tout=%hd age=%hu",
                    static_cast<long>(static_cast<i32>(m_accuracyM)), m_timeoutS, m_maxAgeS);
        break;
    case VN_REQ_MEAS_SINGLE_SHOT:
        log->Printf(level, " acc=%ld tout=%hd", static_cast<long>(static_cast<i32>(m_accuracyM)),
                    m_timeoutS);
        break;
    case VN_REQ_PERIODIC:
    case VN_REQ_MEAS_PERIODIC:
    case VN_REQ_TIMER:
        log->Printf(level, " per=%lu", static_cast<unsigned long>(m_periodMs));
        break;
    // The factory test's PRN goes through PrintedPrn, so an SBAS id shows as its SBAS PRN.
    case VN_REQ_FACTORY_TEST:
        log->Printf(level, "PRN=%d items=%d mode=%d max_duration=%d", PrintedPrn(m_ftPrn),
                    static_cast<int>(m_ftItems), static_cast<int>(m_ftMode),
                    static_cast<int>(m_timeoutS));
        break;
    default:
        break;
    }
    log->Printf(level, "\n");
}
