// The assistance store's predicted-orbit read: a reader over the predicted-orbit manager for the
// time of the read, destroyed (handing its orbits over) when the host has fed the file.
#include "vnposeng/asstmgr/vnpe_asstmgr.h"

#include <new>

#include "vn_frame/vnutils/vnutl_utils.h"

namespace
{
const char kModule[] = "vnpe_asstmgr";
// GPS seconds as the reader counts them: a u32.
const f64 kGpsSecondsLimit = 4294967296.0;
} // namespace

VnXEOFileReader* VnPeAsstMgr::BeginXeoRead(f64 gpsSeconds)
{
    EndXeoRead(); // a read never ended is ended first
    VN_ASSERT(kModule, gpsSeconds >= 0.0 && gpsSeconds < kGpsSecondsLimit);
    m_xeoReader = new (m_xeoReaderRoom) VnPeXeoReader(&m_xeo, static_cast<u32>(gpsSeconds));
    return m_xeoReader;
}

u32 VnPeAsstMgr::EndXeoRead()
{
    if (!m_xeoReader)
    {
        return 0;
    }
    const u32 taken = m_xeoReader->BytesTaken();
    m_xeoReader->~VnPeXeoReader();
    m_xeoReader = 0;
    return taken;
}
