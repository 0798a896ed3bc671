/*
 * A request machine that only holds requests. StartRequest appends a request to a fixed pending
 * list inside a VnPeReqSmInputs block and reports it accepted, or refuses it for lack of room and
 * frees it. StopRequest and StopAllRequests free what they remove. TakeInputs hands the whole
 * block to the caller and empties the list. RestoreInputs starts each handed-back request again.
 * TakePlainPeriodic removes the first periodic request with a 1000 ms period and no fix limit. The
 * destructor frees whatever is still held.
 */
#include "HoldingReqSm.h"

#include "vnposeng/req_mgr/vnpe_request.h"

namespace VnTest
{

HoldingReqSm::HoldingReqSm()
{
    m_inputs.flags[0] = 0;
    m_inputs.flags[1] = 0;
    m_inputs.pendingCount = 0;
    for (u16 i = 0; i < VnPeReqSmInputs::kMaxPending; ++i)
    {
        m_inputs.pending[i] = 0;
    }
}

HoldingReqSm::~HoldingReqSm()
{
    StopAllRequests();
}

void HoldingReqSm::StartRequest(VnRequest* request)
{
    VnRequestImpl* r = VnRequestImpl::From(request);
    // When the list is full, the request gets NO_ROOM and is freed at once, so the caller never
    // keeps ownership of a refused request.
    if (m_inputs.pendingCount >= VnPeReqSmInputs::kMaxPending)
    {
        r->CallStatus(VN_REQ_STATUS_NO_ROOM);
        r->ReleaseAndFree();
        return;
    }
    m_inputs.pending[m_inputs.pendingCount++] = request;
    r->CallStatus(VN_REQ_STATUS_ACCEPTED);
}

void HoldingReqSm::StopRequest(VnRequest* request)
{
    if (Take(request))
    {
        VnRequestImpl::From(request)->ReleaseAndFree();
    }
}

bool HoldingReqSm::Take(VnRequest* request)
{
    for (u16 i = 0; i < m_inputs.pendingCount; ++i)
    {
        if (m_inputs.pending[i] == request)
        {
            // Later entries shift down one place, so the pending list keeps its start order.
            for (u16 j = i; j + 1 < m_inputs.pendingCount; ++j)
            {
                m_inputs.pending[j] = m_inputs.pending[j + 1];
            }
            m_inputs.pending[--m_inputs.pendingCount] = 0;
            return true;
        }
    }
    return false;
}

VnRequest* HoldingReqSm::TakePlainPeriodic()
{
    for (u16 i = 0; i < m_inputs.pendingCount; ++i)
    {
        VnRequest* request = m_inputs.pending[i];
        const VnRequestImpl* r = VnRequestImpl::From(request);
        if (r->m_kind == VN_REQ_PERIODIC && r->m_periodMs == kPlainPeriodMs &&
            r->m_validFixLimit == VnRequestImpl::kNoLimit)
        {
            Take(request);
            return request;
        }
    }
    // Returns null when no pending request qualifies.
    return 0;
}

void HoldingReqSm::StopAllRequests()
{
    while (m_inputs.pendingCount > 0)
    {
        // Requests are freed from the end, so they are released in the reverse of their start
        // order.
        VnRequest* request = m_inputs.pending[--m_inputs.pendingCount];
        m_inputs.pending[m_inputs.pendingCount] = 0;
        VnRequestImpl::From(request)->ReleaseAndFree();
    }
}

bool HoldingReqSm::IsFactoryTestActive()
{
    for (u16 i = 0; i < m_inputs.pendingCount; ++i)
    {
        if (VnRequestImpl::From(m_inputs.pending[i])->m_kind == VN_REQ_FACTORY_TEST)
        {
            return true;
        }
    }
    return false;
}

void HoldingReqSm::TakeInputs(VnPeReqSmInputs& inputs)
{
    inputs = m_inputs;
    // After the hand-off this machine no longer holds the requests, and the destructor will not
    // free them.
    m_inputs.pendingCount = 0;
}

void HoldingReqSm::RestoreInputs(const VnPeReqSmInputs& inputs)
{
    for (u16 i = 0; i < inputs.pendingCount; ++i)
    {
        // The requests go through the virtual StartRequest, so an overriding machine records each
        // one. Each gets a fresh ACCEPTED or NO_ROOM status.
        StartRequest(inputs.pending[i]);
    }
}

} // namespace VnTest
