// Stand-in request bag: slots only.
#include "vnposeng/req_mgr/vnpe_reqbag_standin.h"

#include "vnposeng/req_mgr/vnpe_request.h"

// m_lastCntin starts at 0xFFFFFFFF, which LastCntinStatus reports until the first HandCntin.
VnPeStandinBag::VnPeStandinBag() : m_lastCntin(0xFFFFFFFFu)
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        m_slots[i].request = 0;
        m_slots[i].stopped = 0;
    }
}

VnPeStandinBag::~VnPeStandinBag()
{
    // Marking every slot stopped and then updating releases every held request before the bag goes
    // away.
    CancelAll();
    Update();
}

bool VnPeStandinBag::AddRequest(VnRequest* request, u32)
{
    VnRequestImpl* r = VnRequestImpl::From(request);
    // A second SYNCIN query is refused only while the first is held and not stopped. On refusal
    // the request gets the status call and is not stored.
    if (r->m_kind == VN_REQ_QUERY_SYNCIN && IsKindActive(VN_REQ_QUERY_SYNCIN))
    {
        r->CallStatus(VN_REQ_STATUS_SYNCIN_BUSY);
        return false;
    }
    // The first free slot takes the request. With all five taken, the request gets NO_ROOM and is
    // not stored.
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (!m_slots[i].request)
        {
            m_slots[i].request = request;
            m_slots[i].stopped = 0;
            return true;
        }
    }
    r->CallStatus(VN_REQ_STATUS_NO_ROOM);
    return false;
}

bool VnPeStandinBag::HasActivity()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (m_slots[i].request)
        {
            return true;
        }
    }
    return false;
}

bool VnPeStandinBag::IsKindActive(u32 kind)
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        // A stopped request already counts as inactive here, even though Update has not yet
        // released it.
        if (m_slots[i].request && !m_slots[i].stopped &&
            VnRequestImpl::From(m_slots[i].request)->m_kind == kind)
        {
            return true;
        }
    }
    return false;
}

VnRequest* VnPeStandinBag::LeadingRequest()
{
    // The leader is simply the lowest-numbered live slot; no time-out or accuracy is weighed.
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (m_slots[i].request && !m_slots[i].stopped)
        {
            return m_slots[i].request;
        }
    }
    return 0;
}

i32 VnPeStandinBag::LeadingRemainingMs()
{
    VnRequest* lead = LeadingRequest();
    if (!lead)
    {
        return -1;
    }
    const VnRequestImpl* r = VnRequestImpl::From(lead);
    if (r->m_timeoutS == VnRequestImpl::kNoTimeout)
    {
        return -1;
    }
    // Example: a 30 s time-out after 12000 ms gives 18000. Past the time-out the result clamps to
    // 0, and -1 means no leader or no time-out.
    i32 left = static_cast<i32>(r->m_timeoutS) * 1000 - static_cast<i32>(r->GetReqElapsedTimeMs());
    return left > 0 ? left : 0;
}

void VnPeStandinBag::Terminate(VnRequest* request)
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (m_slots[i].request == request)
        {
            // This only marks the slot; the request stays held until the next Update. Every slot
            // holding the same pointer is marked.
            m_slots[i].stopped = 1;
        }
    }
}

void VnPeStandinBag::CancelAll()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        m_slots[i].stopped = 1;
    }
}

void VnPeStandinBag::Update()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        if (m_slots[i].request && m_slots[i].stopped)
        {
            VnRequest* request = m_slots[i].request;
            // The slot is cleared before the request is freed, so no slot keeps a freed pointer.
            m_slots[i].request = 0;
            VnRequestImpl::From(request)->ReleaseAndFree();
        }
        m_slots[i].stopped = 0;
    }
}

u32 VnPeStandinBag::NextTimerMs()
{
    // Minimum period over held timer requests, stopped ones included; 0xFFFFFFFF when none is
    // held.
    u32 next = 0xFFFFFFFFu;
    for (u32 i = 0; i < kSlots; ++i)
    {
        const VnRequest* request = m_slots[i].request;
        if (request && VnRequestImpl::From(const_cast<VnRequest*>(request))->m_kind == VN_REQ_TIMER)
        {
            u32 period = VnRequestImpl::From(const_cast<VnRequest*>(request))->m_periodMs;
            next = period < next ? period : next;
        }
    }
    return next;
}

u16 VnPeStandinBag::FactoryTestPrn()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        // The first held factory-test request, stopped or not, gives the PRN; 0 is returned when
        // there is none.
        if (m_slots[i].request &&
            VnRequestImpl::From(m_slots[i].request)->m_kind == VN_REQ_FACTORY_TEST)
        {
            return VnRequestImpl::From(m_slots[i].request)->m_ftPrn;
        }
    }
    return 0;
}

VnRequest* VnPeStandinBag::TakePlainPeriodic()
{
    for (u32 i = 0; i < kSlots; ++i)
    {
        VnRequest* request = m_slots[i].request;
        if (!request || m_slots[i].stopped)
        {
            continue;
        }
        const VnRequestImpl* r = VnRequestImpl::From(request);
        // Only a live periodic request of exactly 1000 ms with no valid-fix limit qualifies. Its
        // slot is emptied without releasing the request, so the caller now holds it.
        if (r->m_kind == VN_REQ_PERIODIC && r->m_periodMs == kPlainPeriodMs &&
            r->m_validFixLimit == VnRequestImpl::kNoLimit)
        {
            m_slots[i].request = 0;
            return request;
        }
    }
    return 0;
}
