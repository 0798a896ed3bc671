// The bookkeeping's debug line, after set updates and channel events.
#include "vnmeaseng/acqmgr/vnme_acqsets.h"

#include "vnmeaseng/acqmgr/vnme_plannerview.h"
#include "vnmeaseng/acqmgr/vnme_socont.h"

namespace
{
// This level gates the whole debug line.
const VnLogLevel kDumpLevel = LOG_DEV07 + LOG_DEBUG; // 111
} // namespace

// Prints the satellites of each slot in turn, not the slot numbers, inside one bracket pair.
void VnMeAcqSets::PrintSats(const char* name, const VnSet& slots) const
{
    VnLog::Get()->Printf(kDumpLevel, "%s:[", name);
    for (VnSetIter it(slots); !it.AtEnd(); it.Next())
    {
        m_cont->SvSet(it.Index()).Print(kDumpLevel);
    }
    VnLog::Get()->Printf(kDumpLevel, "] ");
}

void VnMeAcqSets::Dump() const
{
    VnLog* log = VnLog::Get();
    // Returning early means no set or queue is walked when the level is off.
    if (!log || !log->IsEnabled(kDumpLevel))
    {
        return;
    }
    // Empty set and queue printed where the assisted planner's scan set and queue would go when it
    // does not exist, so the line keeps its layout.
    const VnSet noScans;
    const VnIdList noQueue;
    PrintSats("ASO", m_book.aso);
    // The number after ASSO is the alternate-scan limit, 0 without an assisted planner.
    log->Printf(kDumpLevel, "ASSO%i:[", m_asst ? m_asst->GetAltScanLimit() : 0);
    (m_asst ? m_asst->GetAltScanSet() : noScans).Print(kDumpLevel);
    log->Printf(kDumpLevel, "] ");
    PrintSats("BSO", m_book.bso);
    PrintSats("W2K", m_book.w2k);
    log->Printf(kDumpLevel, "AQ:[");
    m_book.aq.Print(kDumpLevel);
    log->Printf(kDumpLevel, "] ASQ:[");
    (m_asst ? m_asst->GetAltScanQueue() : noQueue).Print(kDumpLevel);
    log->Printf(kDumpLevel, "] BQ:[");
    m_book.bq.Print(kDumpLevel);
    log->Printf(kDumpLevel, "]\n");
}
