// Chip line fault episodes: one warning when the line turns faulty, one when it is clean again.
#include "vnmeaseng/msmtmmgr/vnme_linkfaults.h"

#include "vnmeaseng/vnme_log.h"

namespace
{
// Logged with the engine's interface lines, which a field job keeps: a line fault is what an
// operator asks about when the fixes stop.
const VnLogLevel kLineLevel = LOG_VNLAPI + LOG_WARNING;

const char* const kKindTexts[VnMeLinkFaults::kKinds] = {
    "bytes dropped (malformed packet)",
    "checksum failed",
    "packets lost (sequence broken)",
};
} // namespace

void VnMeLinkFaults::Reset()
{
    m_faulty = 0;
    m_firstMs = 0;
    m_lastMs = 0;
    for (u32 i = 0; i < kKinds; ++i)
    {
        m_counts[i] = 0;
    }
}

void VnMeLinkFaults::Fault(Kind kind, u32 nowMs)
{
    if (!m_faulty)
    {
        Reset();
        m_faulty = 1;
        m_firstMs = nowMs;
        VnMeLog(kLineLevel, "Chip line faulty: %s\n", kKindTexts[kind]);
    }
    m_lastMs = nowMs;
    ++m_counts[kind];
}

void VnMeLinkFaults::GoodPacket(u32 nowMs)
{
    if (!m_faulty || nowMs - m_lastMs < kCleanMs)
    {
        return;
    }
    m_faulty = 0;
    VnMeLog(kLineLevel,
            "Chip line clean again after %lu ms: %lu malformed packets, %lu checksum failures, "
            "%lu sequence breaks\n",
            static_cast<unsigned long>(m_lastMs - m_firstMs),
            static_cast<unsigned long>(m_counts[kMalformed]),
            static_cast<unsigned long>(m_counts[kChecksum]),
            static_cast<unsigned long>(m_counts[kSequence]));
}
