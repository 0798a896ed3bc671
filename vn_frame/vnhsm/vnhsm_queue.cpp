// Bounded event queue: a front event plus a ring over caller storage.
#include "vn_frame/vnhsm/vnhsm_queue.h"

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnhsm_queue";

VnEventQueue::VnEventQueue()
    : m_start(0), m_end(0), m_head(0), m_tail(0), m_length(0), m_count(0), m_highWater(0)
{
    m_front.sig = 0;
    m_front.param = 0;
}

bool VnEventQueue::Init(VnEvent* storage, u16 length)
{
    m_front.sig = 0;
    m_front.param = 0;
    m_start = storage;
    m_end = storage + length;
    m_head = storage;
    m_tail = storage;
    m_length = length;
    m_count = 0;
    m_highWater = 0;
    return true;
}

bool VnEventQueue::Post(u8 sig, u8 param, bool lifo)
{
    VN_ASSERT(kModule, sig != 0);
    // An empty front takes the event directly and is not counted, so m_count and the high-water
    // mark measure the ring only. Before Init the length is 0, so only the front can hold an
    // event.
    if (m_front.sig == 0)
    {
        m_front.sig = sig;
        m_front.param = param;
        return true;
    }
    if (m_count >= m_length)
    {
        return false;
    }
    if (lifo)
    {
        // LIFO steps m_tail back, wrapping from m_start to the last cell, and pushes the old front
        // there. The new event is taken next and the old front right after it.
        m_tail = (m_tail == m_start ? m_end : m_tail) - 1;
        *m_tail = m_front;
        m_front.sig = sig;
        m_front.param = param;
    }
    else
    {
        m_head->sig = sig;
        m_head->param = param;
        if (++m_head == m_end)
        {
            m_head = m_start;
        }
    }
    ++m_count;
    if (m_count > m_highWater)
    {
        m_highWater = m_count;
    }
    return true;
}

bool VnEventQueue::PostFifo(u8 sig, u8 param)
{
    return Post(sig, param, false);
}

bool VnEventQueue::PostLifo(u8 sig, u8 param)
{
    return Post(sig, param, true);
}

VnEvent VnEventQueue::Get()
{
    const VnEvent e = m_front;
    if (e.sig == 0)
    {
        return e;
    }
    if (m_count == 0)
    {
        m_front.sig = 0;
        m_front.param = 0;
        return e;
    }
    // The ring's oldest entry becomes the front. With length 2, posting A, B and C leaves A as the
    // front and B and C in the ring, and a fourth post fails.
    m_front = *m_tail;
    if (++m_tail == m_end)
    {
        m_tail = m_start;
    }
    --m_count;
    return e;
}
