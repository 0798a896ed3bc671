// The time record of the NV storage (record 19) and the recovery of GPS time after a sleep, from
// that record and the chip's extended millisecond counter.
#include "vnposeng/asstmgr/vnpe_timemgr.h"

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"

namespace
{
const u8 kTimeVersion = 3;
// Growth of the time uncertainty over a sleep, microseconds per second slept.
const f64 kSleepUncPerS = 0.0001;
const f64 kMaxUnc = 4294967295.0;
} // namespace

void VnPeTimeManager::WriteTime(VnCallBacks* sink) const
{
    if (VnSlogRecord::IsOutputEnabled(sink))
    {
        VnSlogRecord record(VN_SLOG_TR, kTimeVersion);
        record.PutI32(static_cast<i32>(m_unc));
        record.PutI32(static_cast<i32>(m_refLms));
        record.PutI32(static_cast<i32>(m_refMs));
        record.PutU16(m_refWeek);
        record.PutI32(static_cast<i32>(m_counterLow));
        record.PutU16(m_counterHigh);
        // The chip's unit byte before this write's own reaches it: a file written as the line
        // fails still names the byte the chip kept.
        if (m_chipByteKnown)
        {
            record.PutU8(m_chipByte);
        }
        record.Emit(sink);
    }
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "Write NVRAM Time([%u %lu],%lu) (%lu, %u)\n", m_refWeek,
             VnLu(m_refMs), VnLu(m_unc), VnLu(m_counterLow), m_counterHigh);
}

bool VnPeTimeManager::ReadTime(VnSlogRecord& record, VnPeSavedTime* saved)
{
    u8 version = record.Version();
    if (record.Type() != VN_SLOG_TR || version < 1 || version > 3)
    {
        return false;
    }
    record.SkipVersion();
    VnPeSavedTime read;
    read.unc = static_cast<u32>(record.GetI32());
    if (version <= 2)
    {
        record.GetU32(); // a word the older layouts carry after the uncertainty
    }
    read.refLms = static_cast<u32>(record.GetI32());
    read.refMs = static_cast<u32>(record.GetI32());
    read.refWeek = record.GetU16();
    read.counterLow = 0;
    read.counterHigh = 0xFFFF;
    if (version >= 2)
    {
        read.counterLow = static_cast<u32>(record.GetI32());
        read.counterHigh = record.GetU16();
    }
    if (record.HasReadError())
    {
        return false;
    }
    *saved = read;
    return true;
}

bool VnPeTimeManager::ReadChipByte(VnSlogRecord& record, u8* byte)
{
    VnPeSavedTime fields;
    if (!ReadTime(record, &fields) || record.Version() != kTimeVersion ||
        record.ReadPosition() >= record.Length())
    {
        return false;
    }
    const u8 read = record.GetU8();
    if (record.HasReadError())
    {
        return false;
    }
    *byte = read;
    return true;
}

void VnPeTimeManager::RecoverFromSleep(const VnPeSavedTime& saved)
{
    if (!m_startingCounter)
    {
        return;
    }
    m_startingCounter = 0;
    i64 elapsed = (static_cast<i64>(m_counterHigh) - saved.counterHigh) * 4294967296LL +
                  (static_cast<i64>(m_counterLow) - saved.counterLow);
    f64 seconds = elapsed / 1000.0;
    f64 unc = saved.unc + seconds * kSleepUncPerS;
    u64 weeks = elapsed >= 0 ? static_cast<u64>(elapsed) / VNPE_MS_PER_WEEK : 0;
    // A stored millisecond outside the week or a week past the u16 range is no usable time.
    bool ok = elapsed >= 0 && unc <= kMaxUnc && saved.refMs < VNPE_MS_PER_WEEK &&
              saved.refWeek + weeks + 1 < 65535;
    VNPE_LOG(LOG_VNLAPI + LOG_INFO,
             "--VnPeTimeManager::RecoverFromSleep[(%u - %u)2^32+[%lu-%lu] (%luUs)](%f s) %s\n",
             m_counterHigh, saved.counterHigh, VnLu(m_counterLow), VnLu(saved.counterLow),
             elapsed >= 0 && unc <= kMaxUnc ? VnLu(static_cast<u32>(unc)) : VnLu(0xFFFFFF), seconds,
             ok ? "OK" : "NOK");
    if (!ok)
    {
        return;
    }
    u32 ms = saved.refMs + static_cast<u32>(static_cast<u64>(elapsed) % VNPE_MS_PER_WEEK);
    u32 week = saved.refWeek + static_cast<u32>(weeks);
    if (ms >= VNPE_MS_PER_WEEK)
    {
        ms -= VNPE_MS_PER_WEEK;
        ++week;
    }
    SetCurentAsicLms(m_lastLms, static_cast<u16>(week), ms, static_cast<u32>(unc));
}
