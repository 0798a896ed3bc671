// NV and log records of the ephemeris manager: 20 (an ephemeris) and 21 (a deletion).
#include "vnposeng/asstmgr/vnpe_ephmgr.h"

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephpack.h"

void VnPeEphMgr::WriteEph(u32 prn, VnCallBacks* sink) const
{
    // Nothing is emitted for an absent PRN; the record is the packed words in order under
    // kEphVersion, which is exactly what ReadNvRecord reads back.
    if (!CheckPrn(prn) || !m_present.IsMember(prn) || !VnSlogRecord::IsOutputEnabled(sink))
    {
        return;
    }
    VnSlogRecord record(VN_SLOG_EF, kEphVersion);
    for (u32 w = 0; w < VnPePackedEph::kWords; ++w)
    {
        record.PutU32(m_packed[prn - 1].words[w]);
    }
    record.Emit(sink);
    // The info line is logged only when an explicit sink is passed.
    if (sink)
    {
        VNPE_LOG(LOG_VNLAPI + LOG_INFO, "Write NVRAM Ephemeris(%d)\n", static_cast<int>(prn));
    }
}

// Each source value selects bit 1 << source of sourceMask, so source 2 needs bit 4 and the default
// mask 7 covers sources 0..2; without force only ephemerides with the week-known flag are written.
void VnPeEphMgr::WriteAll(bool force, u32 sourceMask, VnCallBacks* sink) const
{
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        const VnPePackedEph& p = m_packed[prn - 1];
        bool weekKnown = VnPeEphGet(p, VNPE_EF_WEEK_KNOWN) != 0;
        u32 sourceBit = 1u << VnPeEphGet(p, VNPE_EF_SOURCE);
        if (m_present.IsMember(prn) && (force || weekKnown) && (sourceMask & sourceBit))
        {
            WriteEph(prn, sink);
        }
    }
}

void VnPeEphMgr::ReadNvRecord(VnSlogRecord& record, bool force)
{
    // A deletion record removes only a PRN currently held; one for an absent PRN changes nothing.
    if (record.Type() == VN_SLOG_EB && record.Version() == kDeleteVersion)
    {
        record.SkipVersion();
        u32 prn = record.GetU8();
        // Stored files are outside input: a PRN out of range is dropped, never asserted.
        if (record.HasReadError() || !CheckPrn(prn))
        {
            VNPE_LOG(LOG_VNLAPI + LOG_WARNING, "Ephemeris deletion ignored: PRN %d\n",
                     static_cast<int>(prn));
            return;
        }
        if (m_present.IsMember(prn))
        {
            DeleteEph(prn);
        }
        return;
    }
    if (record.Type() != VN_SLOG_EF || record.Version() != kEphVersion)
    {
        return;
    }
    record.SkipVersion();
    VnPePackedEph p;
    for (u32 w = 0; w < VnPePackedEph::kWords; ++w)
    {
        p.words[w] = record.GetU32();
    }
    // The PRN comes from the record itself, the top six bits of the first word, where the packed
    // layout keeps it at bit 0 with width 6.
    u32 prn = p.words[0] >> 26;
    if (record.HasReadError() || !CheckPrn(prn))
    {
        VNPE_LOG(LOG_VNLAPI + LOG_WARNING, "Ephemeris record ignored: PRN %d\n",
                 static_cast<int>(prn));
        return;
    }
    // Without force an ephemeris already held wins over the stored one.
    if (!force && m_present.IsMember(prn))
    {
        return;
    }
    // The whole record replaces the slot, source and week fields included, and the PRN's cached
    // usability is dropped.
    m_packed[prn - 1] = p;
    m_present.Add(prn);
    ForgetUsability(prn);
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "Read NVRAM Ephemeris(%d)\n", static_cast<int>(prn));
}

void VnPeEphMgr::LogStitchStatus(VnLogLevel level) const
{
    VnLog* log = VnLog::Get();
    if (!log || !log->IsEnabled(level))
    {
        return;
    }
    // One 32-bit mask per status bit 0..2, PRN n setting bit n-1: a stitch for PRN 5 with status
    // 0b101 sets bit 4 in masks[0] and masks[2].
    u32 masks[3] = {0, 0, 0};
    for (VnArrayIter it(m_stitch); it.HasMore();)
    {
        u32 prn = it.Next();
        u8 status = static_cast<const VnPeEphStitch*>(m_stitch.Find(prn))->GetStatus();
        for (u32 k = 0; k < 3; ++k)
        {
            if (status & (1u << k))
            {
                masks[k] |= 1u << (prn - 1);
            }
        }
    }
    log->Printf(level, "VN101 %08lx %08lx %08lx\n", VnLu(masks[0]), VnLu(masks[1]), VnLu(masks[2]));
}
