#pragma once

// SBAS messages for tests: 250 bits written field by field, as the SBAS frame manager hands them
// over.

#include "vntypes.h"
#include "vnwaasmsg.h"

namespace VnPeTest
{

// A 250-bit SBAS message built field by field (bit 0 = first preamble bit).
class SbasMsg
{
public:
    SbasMsg(u16 sat, u8 type) : m_msg()
    {
        m_msg.svId = sat;
        m_msg.type = type;
        Put(0, 8, 0x53); // preamble
        Put(8, 6, type);
    }
    // At most 64 bits at once.
    SbasMsg& Put(u32 offset, u32 width, i64 value)
    {
        for (u32 k = 0; k < width; ++k)
        {
            u32 bit = offset + k;
            u32 v = static_cast<u32>((static_cast<u64>(value) >> (width - 1 - k)) & 1u);
            u32 mask = 1u << (31 - bit % 32);
            m_msg.msg[bit / 32] = v ? m_msg.msg[bit / 32] | mask : m_msg.msg[bit / 32] & ~mask;
        }
        return *this;
    }
    const VnMeWaasMsg& Get() const { return m_msg; }

private:
    VnMeWaasMsg m_msg;
};

} // namespace VnPeTest
