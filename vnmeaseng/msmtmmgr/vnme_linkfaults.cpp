// Chip line fault episodes: one warning when the line turns faulty, one when it is clean again,
// a pair at most once a minute.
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

const u32 VnMeLinkFaults::kCleanMs;
const u32 VnMeLinkFaults::kReportMs;

void VnMeLinkFaults::Reset()
{
    m_faulty = 0;
    m_inStretch = 0;
    m_told = 0;
    m_toldEver = 0;
    m_firstKind = kMalformed;
    m_toldMs = 0;
    m_firstMs = 0;
    m_lastMs = 0;
    for (u32 i = 0; i < kKinds; ++i)
    {
        m_counts[i] = 0;
    }
}

bool VnMeLinkFaults::HasCounts() const
{
    return m_counts[kMalformed] + m_counts[kChecksum] + m_counts[kSequence] != 0;
}

void VnMeLinkFaults::Count(Kind kind, u32 nowMs)
{
    if (!HasCounts())
    {
        m_firstKind = static_cast<u8>(kind);
        m_firstMs = nowMs;
    }
    ++m_counts[kind];
}

void VnMeLinkFaults::StreamFault(Kind kind, u32 nowMs)
{
    m_faulty = 1;
    m_lastMs = nowMs;
    if (m_inStretch)
    {
        return;
    }
    m_inStretch = 1;
    Count(kind, nowMs);
    Tell(nowMs, false);
}

void VnMeLinkFaults::WholeFrame(bool seqGood, u32 nowMs)
{
    m_inStretch = 0;
    if (!seqGood)
    {
        m_faulty = 1;
        m_lastMs = nowMs;
        Count(kSequence, nowMs);
    }
    else if (m_faulty && nowMs - m_lastMs >= kCleanMs)
    {
        m_faulty = 0;
    }
    Tell(nowMs, false);
}

void VnMeLinkFaults::Tell(u32 nowMs, bool anyTime)
{
    if (!m_told && HasCounts() && (anyTime || !m_toldEver || nowMs - m_toldMs >= kReportMs))
    {
        m_told = 1;
        m_toldEver = 1;
        m_toldMs = nowMs;
        VnMeLog(kLineLevel, "Chip line faulty: %s\n", kKindTexts[m_firstKind]);
    }
    if (!m_told || m_faulty)
    {
        return;
    }
    m_told = 0;
    VnMeLog(kLineLevel,
            "Chip line clean again after %lu ms: %lu malformed packets, %lu checksum failures, "
            "%lu sequence breaks\n",
            static_cast<unsigned long>(m_lastMs - m_firstMs),
            static_cast<unsigned long>(m_counts[kMalformed]),
            static_cast<unsigned long>(m_counts[kChecksum]),
            static_cast<unsigned long>(m_counts[kSequence]));
    for (u32 i = 0; i < kKinds; ++i)
    {
        m_counts[i] = 0;
    }
}
