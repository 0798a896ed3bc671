// NV record 22 of the almanac manager, and the built-in almanac.
#include "vnposeng/asstmgr/vnpe_almmgr.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_almdefault.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace
{
// An almanac older than 26 weeks is kept only as stale.
const i64 kStaleS = 15724800;

// The largest square root of A and eccentricity the broadcast fields hold (24 bits of
// 2^-11 m^1/2, 16 bits of 2^-21).
const f64 kMaxSqrtA = 8192.0;
const f64 kMaxE = 0.03125;

// An orbit within the broadcast fields' ranges: Kepler's iteration converges fast only for a small
// eccentricity, and a stored file must not make it crawl.
bool IsPlausible(const VnPeAlm& a)
{
    const f64 values[] = {a.e,     a.inclination, a.omegaDot, a.sqrtA, a.omega0,
                          a.omega, a.m0,          a.af0,      a.af1};
    for (f64 v : values)
    {
        if (!std::isfinite(v))
        {
            return false;
        }
    }
    return a.e >= 0.0 && a.e < kMaxE && a.sqrtA > 0.0 && a.sqrtA <= kMaxSqrtA;
}

bool IsOld(i64 ageS)
{
    return ageS >= kStaleS || ageS <= -kStaleS;
}
} // namespace

void VnPeAlmMgr::WriteAlm(u32 prn, VnCallBacks* sink) const
{
    if (prn < 1 || prn > VNPE_MAX_GPS_PRN || !VnSlogRecord::IsOutputEnabled(sink))
    {
        return;
    }
    const VnPeAlm& a = m_alm[prn - 1];
    VnSlogRecord record(VN_SLOG_AM, kRecordVersion);
    record.PutI16(a.prn);
    record.PutI16(a.health);
    record.PutF64(a.e);
    record.PutI32(static_cast<i32>(a.toa));
    record.PutF64(a.inclination);
    record.PutF64(a.omegaDot);
    record.PutF64(a.sqrtA);
    record.PutF64(a.omega0);
    record.PutF64(a.omega);
    record.PutF64(a.m0);
    record.PutF64(a.af0);
    record.PutF64(a.af1);
    record.PutU16(a.week);
    record.PutI32(static_cast<i32>(a.source));
    record.Emit(sink);
}

void VnPeAlmMgr::WriteAll(VnCallBacks* sink) const
{
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        // A stale entry is written too: read back at a known time it may be current again.
        bool held = m_present.IsMember(prn) || m_stale.IsMember(prn);
        if (held && m_alm[prn - 1].source != VNPE_ALM_SRC_BUILTIN)
        {
            WriteAlm(prn, sink);
        }
    }
}

void VnPeAlmMgr::ReadNvRecord(VnSlogRecord& record, bool checkAge)
{
    if (record.Type() != VN_SLOG_AM || record.Version() != kRecordVersion)
    {
        return;
    }
    record.SkipVersion();
    VnPeAlm a;
    a.prn = record.GetI16();
    a.health = record.GetI16();
    a.e = record.GetF64();
    a.toa = static_cast<u32>(record.GetI32());
    a.inclination = record.GetF64();
    a.omegaDot = record.GetF64();
    a.sqrtA = record.GetF64();
    a.omega0 = record.GetF64();
    a.omega = record.GetF64();
    a.m0 = record.GetF64();
    a.af0 = record.GetF64();
    a.af1 = record.GetF64();
    a.week = record.GetU16();
    a.source = static_cast<u32>(record.GetI32());
    // Stored files are outside input: a short record or a PRN out of range is dropped.
    if (record.HasReadError() || a.prn < 1 || a.prn > static_cast<i16>(VNPE_MAX_GPS_PRN) ||
        !IsPlausible(a))
    {
        VNPE_LOG(LOG_VNLAPI + LOG_WARNING, "Almanac record ignored: PRN %d\n",
                 static_cast<int>(a.prn));
        return;
    }
    u32 prn = static_cast<u32>(a.prn);
    const VnPeAlm& held = m_alm[prn - 1];
    if (m_present.IsMember(prn) && held.health == 0 && held.source != VNPE_ALM_SRC_BUILTIN)
    {
        return;
    }
    i32 age = 0;
    bool stale = checkAge && (!SecondsSinceToa(a, m_time->GetCurrentLms(), &age) || IsOld(age));
    Store(a, stale);
}

void VnPeAlmMgr::LoadDefault()
{
    VnGpsTime date = {};
    VnPeTimeManager::UtcToGpsTime(VnPeBuiltInAlmanacDate(), &date);
    bool fresh = false;
    if (m_time->IsTimeValid())
    {
        VnGpsTime now = {};
        m_time->GetGpsTime(m_time->GetCurrentLms(), &now);
        // Full weeks on both sides: no week fold can make the built-in almanac look new.
        i64 ageS = (static_cast<i64>(now.week) - date.week) * VNPE_S_PER_WEEK +
                   (static_cast<i64>(now.ms) - date.ms) / 1000;
        fresh = !IsOld(ageS);
    }
    const VnAsstAlm* builtIn = VnPeBuiltInAlmanac();
    for (u32 k = 0; k < VNPE_BUILTIN_ALM_COUNT; ++k)
    {
        u32 prn = builtIn[k].svIndex + 1u;
        if (m_present.IsMember(prn))
        {
            continue;
        }
        SetAsstAlm(builtIn[k]);
        m_alm[prn - 1].source = VNPE_ALM_SRC_BUILTIN;
        Store(m_alm[prn - 1], !fresh);
    }
}
