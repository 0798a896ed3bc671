// Request bag: slots, done test, leading request and the fan-outs.
#include "vnposeng/req_mgr/vnpe_reqbag.h"

#include <new>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/req_mgr/vnpe_cntinmgr.h"
#include "vnposeng/req_mgr/vnpe_request.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_colleph.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_facttest.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_meas.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_pos.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_query.h"
#include "vnposeng/req_mgr/vnpe_rqhdlr_syncin.h"

// Holds the active location requests in a fixed number of slots, each with a handler built in
// place for its kind. AddRequest takes the first free slot. Update cleans up handlers, frees the
// requests of finished ones and empties their slots, and m_occupied and m_activeKinds follow these
// changes. After each change, FindLeading picks the leading request, whose time-out, elapsed and
// remaining time and accuracy the getters report. The remaining methods pass each engine event to
// every live handler in slot order.
static const char kModule[] = "vnpe_reqbag";

namespace
{
const VnLogLevel kBagLevel = LOG_VNLAPI + LOG_INFO; // request life lines
const u32 kMsPerS = 1000;                           // time-outs are given in seconds
const u32 kUnlimited = 0xFFFFFFFFu;                 // no time limit / no accuracy asked

// Every handler is built in a slot: it must fit.
template <typename... H> constexpr bool FitSlots()
{
    // This fold over the handler types is true only when each one fits a slot's size and
    // alignment.
    return ((sizeof(H) <= VnPeReqBag::kSlotBytes && alignof(H) <= VnPeReqBag::kSlotAlign) && ...);
}
static_assert(
    FitSlots<VnPeRqHdlrPosPeriodic, VnPeRqHdlrPosSigleShot, VnPeRqHdlrCntin,
             VnPeRqHdlrTimerPeriodic, VnPeRqHdlrFactTest, VnPeRqHdlrAsstStat, VnPeRqHdlrGpsData>(),
    "a handler outgrows its slot");

const char* const kCntinNames[] = {"VN_CNTIN_NOT_USED",  "VN_CNTIN_OK",
                                   "VN_CNTIN_NOK",       "VN_CNTIN_NO_INPUT",
                                   "VN_CNTIN_USER_DEAD", "VN_CNTIN_USER_CANCEL"};

const char* CntinName(u32 status)
{
    // Status values beyond the six names print as "UNKNOWN".
    return status < sizeof(kCntinNames) / sizeof(kCntinNames[0]) ? kCntinNames[status] : "UNKNOWN";
}

// The kinds whose accuracy and response time steer the filter.
bool Steers(u32 kind)
{
    return kind == VN_REQ_PERIODIC || kind == VN_REQ_SINGLE_SHOT ||
           kind == VN_REQ_MEAS_SINGLE_SHOT || kind == VN_REQ_MEAS_PERIODIC ||
           kind == VN_REQ_FACTORY_TEST;
}

// Time-out less elapsed time in 32 bits, 0 when negative: no time-out counts as 0.
i32 Remaining(const VnRequestImpl* r)
{
    // A 30 s time-out with 12000 ms elapsed leaves 18000. A time-out of 0 gives a negative value
    // and so 0, which ties with an expired request and ranks ahead of any request with time left.
    const i32 left = static_cast<i32>(static_cast<u32>(static_cast<i32>(r->m_timeoutS) * 1000) -
                                      r->GetReqElapsedTimeMs());
    return left < 0 ? 0 : left;
}

u32 KindOf(const VnPeRqHdlr* h)
{
    return h->Impl()->m_kind;
}
} // namespace

VnPeReqBag::VnPeReqBag() : m_leading(kNoLeader), m_links()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        m_handlers[i] = 0;
    }
}

template <typename Op> void VnPeReqBag::ForEach(Op op)
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (m_handlers[i])
        {
            // Empty slots are skipped, and handlers are visited in slot order.
            op(m_handlers[i]);
        }
    }
}

VnPeReqBag::~VnPeReqBag()
{
    // Stopping every handler and then running Update frees those that report done before the bag
    // goes.
    CancelAll();
    Update();
}

bool VnPeReqBag::AddRequest(VnRequest* request, u32 nowMs)
{
    VnRequestImpl* r = VnRequestImpl::From(request);
    VN_ASSERT(kModule, r->m_kind < VN_REQ_KIND_COUNT);
    // Only one sync-in query may run at a time: a second one is refused with a busy status and
    // takes no slot.
    if (r->m_kind == VN_REQ_QUERY_SYNCIN && IsKindActive(VN_REQ_QUERY_SYNCIN))
    {
        r->CallStatus(VN_REQ_STATUS_SYNCIN_BUSY);
        return false;
    }
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (!m_handlers[i])
        {
            m_activeKinds.Add(r->m_kind);
            m_occupied.Add(i);
            // The handler is built before FindLeading, which reads every occupied slot.
            m_handlers[i] = Build(i, request, nowMs);
            FindLeading();
            return true;
        }
    }
    // When all slots are full, the caller learns of it through the request's status and a false
    // return.
    r->CallStatus(VN_REQ_STATUS_NO_ROOM);
    return false;
}

VnPeRqHdlr* VnPeReqBag::Build(u32 slot, VnRequest* request, u32 nowMs)
{
    // Each handler is constructed in its slot's own storage rather than on the heap.
    void* room = m_store[slot];
    switch (VnRequestImpl::From(request)->m_kind)
    {
    case VN_REQ_PERIODIC:
        return new (room) VnPeRqHdlrPosPeriodic(request, nowMs);
    case VN_REQ_SINGLE_SHOT:
        return new (room) VnPeRqHdlrPosSigleShot(request, nowMs, m_links);
    case VN_REQ_MEAS_SINGLE_SHOT:
        return new (room) VnPeRqHdlrMeasSingleShot(request, nowMs, m_links, &m_avg);
    case VN_REQ_MEAS_PERIODIC:
        return new (room) VnPeRqHdlrMeasPeriodic(request, nowMs, m_links, &m_avg);
    case VN_REQ_COLLECT_EPH:
        return new (room) VnPeRqHdlrCollectEph(request, nowMs, m_links);
    case VN_REQ_QUERY_CNTIN:
        return new (room) VnPeRqHdlrCntin(request, nowMs);
    case VN_REQ_QUERY_SYNCIN:
        return new (room) VnPeRqHdlrSyncin(request, nowMs, m_links);
    case VN_REQ_TIMER:
        return new (room) VnPeRqHdlrTimerPeriodic(request, nowMs);
    case VN_REQ_FACTORY_TEST:
        return new (room) VnPeRqHdlrFactTest(request, nowMs);
    case VN_REQ_QUERY_RQD_ASST_DATA:
        return new (room) VnPeRqHdlrAsstStat(request, nowMs);
    case VN_REQ_QUERY_GPS_DATA:
        return new (room) VnPeRqHdlrGpsData(request, nowMs, m_links);
    default:
        VN_ASSERT(kModule, false); // AddRequest checked the kind
    }
}

VnRequest* VnPeReqBag::LeadingRequest()
{
    return m_leading == kNoLeader ? 0 : m_handlers[m_leading]->Request();
}

void VnPeReqBag::Terminate(VnRequest* request)
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        // Only the first handler of that request is stopped; its slot is freed later by Update,
        // once the handler reports done.
        if (m_handlers[i] && m_handlers[i]->Request() == request)
        {
            VnLog* log = VnLog::Get();
            if (log)
            {
                log->Printf(kBagLevel, "VnPeReqBag: terminate request %s\n",
                            VnRequest::KindName(KindOf(m_handlers[i])));
            }
            m_handlers[i]->Stop();
            return;
        }
    }
}

void VnPeReqBag::CancelAll()
{
    ForEach([](VnPeRqHdlr* h) { h->Stop(); });
}

void VnPeReqBag::Update()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (!m_handlers[i])
        {
            continue;
        }
        // Cleanup runs before the done test on each pass, and the leader is recomputed once after
        // all releases.
        m_handlers[i]->Cleanup();
        if (m_handlers[i]->IsDone())
        {
            Release(i);
        }
    }
    FindLeading();
}

// Frees a finished handler's request; its kind stays active while another handler serves one.
void VnPeReqBag::Release(u32 slot)
{
    VnRequestImpl* r = m_handlers[slot]->Impl();
    VnLog* log = VnLog::Get();
    if (log)
    {
        log->Printf(kBagLevel, "RequestDone ");
    }
    // The request is dumped and the slot emptied before Free, because Empty reads the kind through
    // the request.
    r->Dump(kBagLevel);
    Empty(slot);
    r->Free();
}

void VnPeReqBag::Empty(u32 slot)
{
    const u32 kind = KindOf(m_handlers[slot]);
    m_occupied.Remove(slot);
    m_handlers[slot] = 0;
    m_activeKinds.Remove(kind);
    // The kind leaves the active set only if no other slot still holds it: freeing one of two
    // timer handlers keeps the timer kind active.
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (m_handlers[i] && KindOf(m_handlers[i]) == kind)
        {
            m_activeKinds.Add(kind);
        }
    }
}

void VnPeReqBag::FindLeading()
{
    m_leading = LeastRemaining(true);
    if (m_leading == kNoLeader)
    {
        // Non-steering requests lead only when no steering request is present.
        m_leading = LeastRemaining(false);
    }
}

// Slot with the least remaining time among the steering kinds (or among all others); first
// slot on ties.
i32 VnPeReqBag::LeastRemaining(bool steering) const
{
    i32 best = kNoLeader;
    i32 bestLeft = 0;
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (!m_handlers[i] || Steers(KindOf(m_handlers[i])) != steering)
        {
            continue;
        }
        const i32 left = Remaining(m_handlers[i]->Impl());
        if (best == kNoLeader || left < bestLeft)
        {
            best = static_cast<i32>(i);
            bestLeft = left;
        }
    }
    return best;
}

i16 VnPeReqBag::GetRespTimeSec()
{
    // Reports -1 when there is no leader.
    return m_leading == kNoLeader ? -1 : m_handlers[m_leading]->Impl()->m_timeoutS;
}

u32 VnPeReqBag::GetElapsedMs()
{
    return m_leading == kNoLeader ? 0 : m_handlers[m_leading]->Impl()->GetReqElapsedTimeMs();
}

u32 VnPeReqBag::GetRemainingMs()
{
    if (m_leading == kNoLeader)
    {
        return kUnlimited;
    }
    const VnRequestImpl* r = m_handlers[m_leading]->Impl();
    // Unlike Remaining, a time-out of 0 or less means no limit here, and an overrun clamps to 0:
    // 10 s with 12500 ms elapsed gives 0.
    if (r->m_timeoutS <= 0)
    {
        return kUnlimited;
    }
    const u32 limit = static_cast<u32>(r->m_timeoutS) * kMsPerS;
    const u32 elapsed = r->GetReqElapsedTimeMs();
    return elapsed > limit ? 0 : limit - elapsed;
}

u32 VnPeReqBag::GetAccuracy()
{
    return m_leading == kNoLeader ? kUnlimited : m_handlers[m_leading]->Impl()->m_accuracyM;
}

bool VnPeReqBag::IsLeadingSingleShot()
{
    if (m_leading == kNoLeader)
    {
        return false;
    }
    const u32 kind = KindOf(m_handlers[m_leading]);
    return kind == VN_REQ_SINGLE_SHOT || kind == VN_REQ_MEAS_SINGLE_SHOT;
}

void VnPeReqBag::SetTime(u32 chipMs)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetTime(chipMs); });
}

void VnPeReqBag::SetFixStatus(const VN_FIX_STATUS& fix)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetFixStatus(fix); });
}

void VnPeReqBag::SetHostFixStatus(const VN_FIX_STATUS& fix)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetHostFixStatus(fix); });
}

void VnPeReqBag::OnNmea(u32 kind, const VN_FIX_STATUS& fix, const char* text, i16 length)
{
    ForEach([&](VnPeRqHdlr* h) { h->OnNmea(kind, fix, text, length); });
}

void VnPeReqBag::SetMeas(const VnPeMsmtMgr& msmt)
{
    if (IsKindActive(VN_REQ_MEAS_SINGLE_SHOT))
    {
        // Averaging is done once for the bag, not per handler, and only while a measurement
        // single-shot is active. It is given the leader's remaining time.
        m_avg.Average(msmt, static_cast<i32>(GetRemainingMs()));
    }
    ForEach([&](VnPeRqHdlr* h) { h->SetMeas(msmt); });
}

void VnPeReqBag::SetDataSubFrame(const VnNavSubFrame& subframe)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetDataSubFrame(subframe); });
}

void VnPeReqBag::SetPfm(const VnPePfmReport& pfm)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetPfm(pfm); });
}

void VnPeReqBag::SetSyncinEvent(u32 event, f64 value)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetSyncinEvent(event, value); });
}

void VnPeReqBag::SetGpsTime(const VnGpsTime& time, u32 direction)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetGpsTime(time, direction); });
}

// Every timer handler may fire; the least time to a further expiry.
u32 VnPeReqBag::GetNextTimerMs()
{
    VnLog* log = VnLog::Get();
    // Without a log, now is taken as 0; with no timer handler, the result stays kUnlimited.
    const u32 now = log ? log->UpdateTime() : 0;
    u32 next = kUnlimited;
    ForEach(
        [&](VnPeRqHdlr* h)
        {
            if (KindOf(h) == VN_REQ_TIMER)
            {
                // NextExpiry's result is taken as the time to that handler's expiry, and the
                // minimum over all timer handlers wins.
                const u32 left = static_cast<VnPeRqHdlrTimerPeriodic*>(h)->NextExpiry(now);
                next = left < next ? left : next;
            }
        });
    return next;
}

void VnPeReqBag::HandCntin(u32 status, f64 offset, f64 uncertainty)
{
    VnLog* log = VnLog::Get();
    if (log)
    {
        // The offset is printed scaled by 1e9, and the uncertainty as passed.
        log->Printf(kBagLevel, "CNTIN:SetCntinMeas(%s, %f, %f)[PPB]\n", CntinName(status),
                    offset * 1e9, uncertainty);
    }
    ForEach([&](VnPeRqHdlr* h) { h->SetCntinMeas(status, offset, uncertainty); });
}

void VnPeReqBag::HandRqdAsst(const VnPeRqdAsstData& record)
{
    ForEach([&](VnPeRqHdlr* h) { h->SetAsstStatus(record); });
}

u16 VnPeReqBag::FactoryTestPrn()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (m_handlers[i] && KindOf(m_handlers[i]) == VN_REQ_FACTORY_TEST)
        {
            // With several factory tests, the first slot's PRN is returned; 0 means there is none.
            return m_handlers[i]->Impl()->m_ftPrn;
        }
    }
    return 0;
}

VnRequest* VnPeReqBag::TakePlainPeriodic()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (!m_handlers[i])
        {
            continue;
        }
        const VnRequestImpl* r = m_handlers[i]->Impl();
        // Only a periodic request with the plain period and no valid-fix limit is taken, from the
        // first such slot.
        if (r->m_kind == VN_REQ_PERIODIC && r->m_periodMs == kPlainPeriodMs &&
            r->m_validFixLimit == VnRequestImpl::kNoLimit)
        {
            VnRequest* request = m_handlers[i]->Request();
            // Empty drops the handler without stopping it or freeing the request, so the request
            // passes to the caller; the leader is then recomputed without it.
            Empty(i);
            FindLeading();
            return request;
        }
    }
    return 0;
}

void VnPeReqBag::LogLeading(VnCallBacks* sink)
{
    if (!VnSlogRecord::IsOutputEnabled(sink))
    {
        return;
    }
    const bool leading = m_leading != kNoLeader;
    VnSlogRecord record(VN_SLOG_RB, kLeadingLogVersion);
    // Marks -2 when there is a leader and -1 when there is none.
    record.PutI8(leading ? -2 : -1);
    record.PutI16(GetRespTimeSec());
    // Without a leader, the record carries 0 remaining rather than kUnlimited; the other fields
    // take the getters' no-leader values.
    record.PutU32(leading ? GetRemainingMs() : 0);
    record.PutU32(GetElapsedMs());
    record.PutU32(GetAccuracy());
    record.PutU8(IsLeadingSingleShot() ? 1 : 0);
    record.Emit(sink);
}
