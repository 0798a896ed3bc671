/*
 * Holds the GPS-UTC parameters as scaled values and moves them between raw page-18 fields, the
 * host's assistance struct, page-18 words and a log record. SetAsstUtc packs host fields into a
 * raw array for the base store's Take, and Store turns raw fields into members. ToRaw turns the
 * members back into raw fields for GetAsstUtc and GetUtcSubframeWord. WriteUtc and ReadUtc carry
 * the same members through a log record, and every reader returns false until IsValid holds.
 */
#include "vnposeng/asstmgr/vnpe_utcmgr.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_gpstime.h"
#include "vnposeng/api/vnpe_host_records.h"

namespace
{
const f64 kDayS = 86400.0;
const f64 kHalfDayS = 43200.0;
const f64 kWeekS = VNPE_S_PER_WEEK;
// The leap-second window spans six hours either side of the leap day's end.
const f64 kWindowS = 21600.0;
const u32 kDnMask = 7;

// An 8-bit week difference folded into -127..127; exactly 128 apart is taken as the same week.
i32 FoldWeek(u32 a, u32 b)
{
    // The u32 subtraction wraps and the mask keeps 8 bits. For a=2, b=250 that gives 8, so week 2
    // is eight weeks after 250; for a=250, b=2 it gives 248, folded below to -8.
    i32 d = static_cast<i32>((a - b) & 0xFFu);
    if (d == 128)
    {
        return 0;
    }
    return d > 128 ? d - 256 : d;
}

f64 PositiveMod(f64 x, f64 m)
{
    // std::fmod keeps the sign of x, so a negative remainder is lifted into 0..m: -10 mod 86400
    // gives 86390.
    f64 r = std::fmod(x, m);
    return r < 0.0 ? r + m : r;
}
} // namespace

VnPeUtcMgr::VnPeUtcMgr()
    : VnPePage18Store(6, 10), m_a0(0.0), m_a1(0.0), m_dtls(0), m_tot(0), m_wnt(0), m_wnlsf(0),
      m_dn(0), m_dtlsf(0)
{
}

void VnPeUtcMgr::Store(const i32 raw[VNPE_P18_COUNT])
{
    m_a1 = VnPePage18Value(VNPE_P18_A1, raw[VNPE_P18_A1]);
    m_a0 = VnPePage18Value(VNPE_P18_A0, raw[VNPE_P18_A0]);
    m_tot = static_cast<u32>(VnPePage18Value(VNPE_P18_TOT, raw[VNPE_P18_TOT]));
    m_wnt = static_cast<u8>(raw[VNPE_P18_WNT]);
    m_dtls = static_cast<i8>(raw[VNPE_P18_DTLS]);
    m_wnlsf = static_cast<u8>(raw[VNPE_P18_WNLSF]);
    // Only three bits of the day number are kept, so it lies in 0..7 and the leap day's end, m_dn
    // days into the week, stays within it.
    m_dn = static_cast<u8>(raw[VNPE_P18_DN] & kDnMask);
    m_dtlsf = static_cast<i8>(raw[VNPE_P18_DTLSF]);
}

void VnPeUtcMgr::ToRaw(bool round, i32 raw[VNPE_P18_COUNT]) const
{
    for (u32 f = 0; f < VNPE_P18_COUNT; ++f)
    {
        // Fields this class does not hold are left zero, so they add no bits to the rebuilt words.
        raw[f] = 0;
    }
    raw[VNPE_P18_A1] = VnPePage18RawOf(VNPE_P18_A1, m_a1, round);
    raw[VNPE_P18_A0] = VnPePage18RawOf(VNPE_P18_A0, m_a0, round);
    raw[VNPE_P18_TOT] = VnPePage18RawOf(VNPE_P18_TOT, m_tot, round);
    raw[VNPE_P18_WNT] = m_wnt;
    raw[VNPE_P18_DTLS] = m_dtls;
    raw[VNPE_P18_WNLSF] = m_wnlsf;
    raw[VNPE_P18_DN] = m_dn;
    raw[VNPE_P18_DTLSF] = m_dtlsf;
}

bool VnPeUtcMgr::SetAsstUtc(const VnAsstUtc& utc)
{
    i32 raw[VNPE_P18_COUNT] = {};
    raw[VNPE_P18_A1] = utc.a1;
    raw[VNPE_P18_A0] = utc.a0;
    raw[VNPE_P18_TOT] = utc.tot;
    raw[VNPE_P18_WNT] = utc.wnt;
    raw[VNPE_P18_DTLS] = utc.dtls;
    raw[VNPE_P18_WNLSF] = utc.wnlsf;
    raw[VNPE_P18_DN] = utc.dn;
    raw[VNPE_P18_DTLSF] = utc.dtlsf;
    Take(raw);
    return true;
}

bool VnPeUtcMgr::GetAsstUtc(VnAsstUtc* utc) const
{
    if (!IsValid())
    {
        return false;
    }
    i32 raw[VNPE_P18_COUNT];
    ToRaw(false, raw);
    utc->a1 = raw[VNPE_P18_A1];
    utc->a0 = raw[VNPE_P18_A0];
    // The struct's tot is 8 bits wide, so the raw field is narrowed here.
    utc->tot = static_cast<u8>(raw[VNPE_P18_TOT]);
    utc->wnt = m_wnt;
    utc->dtls = m_dtls;
    utc->wnlsf = m_wnlsf;
    utc->dn = m_dn;
    utc->dtlsf = m_dtlsf;
    return true;
}

bool VnPeUtcMgr::GetUtcSubframeWord(u32* out, u32 word) const
{
    if (!IsValid() || word < 6 || word > 9)
    {
        return false;
    }
    i32 raw[VNPE_P18_COUNT];
    // The rounding flag is true here and false in GetAsstUtc; it is passed through to
    // VnPePage18RawOf for the scaled fields.
    ToRaw(true, raw);
    *out = VnPePage18Word(raw, word);
    return true;
}

bool VnPeUtcMgr::GpsToUtcSecondsOfDay(u32 week, f64 t, f64* seconds) const
{
    if (!IsValid())
    {
        return false;
    }
    i32 dLs = FoldWeek(week, m_wnlsf);
    i32 dT = FoldWeek(week, m_wnt);
    f64 leapDay = m_dn * kDayS;
    // The new offset applies once the leap week is past, or in the leap week after the end of day
    // m_dn.
    bool past = dLs > 0 || (dLs == 0 && leapDay < t);
    bool window =
        (dLs == 0 && std::fabs(t - leapDay) < kWindowS) || (dLs == 1 && m_dn == 7 && t < kWindowS);
    f64 dt = (past && !window) ? m_dtlsf : m_dtls;
    // GPS minus UTC: the whole-second offset plus a0, plus a1 times the time since tot, counting
    // whole weeks from wnt.
    f64 dtUtc = dt + m_a0 + m_a1 * (t - m_tot + kWeekS * dT);
    if (!window)
    {
        *seconds = PositiveMod(t - dtUtc, kDayS);
        return true;
    }
    // Shifting by half a day keeps the leap moment away from the wrap: w lies in 43200..129600.
    // With dtls 18 and dtlsf 19, w reaches 86400 at the leap and the modulus of 86401 lets that
    // second be read before the count returns to 0.
    f64 w = PositiveMod(t - dtUtc - kHalfDayS, kDayS) + kHalfDayS;
    *seconds = std::fmod(w, kDayS + m_dtlsf - m_dtls);
    return true;
}

bool VnPeUtcMgr::GetLeapSeconds(const VnGpsTime& time, i32* seconds) const
{
    f64 t = time.ms * 0.001 + time.us * 1e-6;
    f64 utc = 0.0;
    if (!GpsToUtcSecondsOfDay(time.week, t, &utc))
    {
        return false;
    }
    // GPS second of day minus UTC second of day, rounded; the comparison below also fails on NaN.
    f64 r = std::round(std::fmod(t, kDayS) - utc);
    if (!(std::fabs(r) <= kDayS))
    {
        return false; // parameters that give no time of day
    }
    // A difference near a whole day means the two days were counted on opposite sides of midnight.
    // GPS second of day 10 with UTC 86392 gives -86382, lifted to 18.
    if (r > kHalfDayS)
    {
        r -= kDayS;
    }
    else if (r < -kHalfDayS)
    {
        r += kDayS;
    }
    *seconds = static_cast<i32>(r);
    return true;
}

void VnPeUtcMgr::WriteUtc(VnCallBacks* sink) const
{
    if (!IsValid() || !VnSlogRecord::IsOutputEnabled(sink))
    {
        return;
    }
    // Field order here is the order ReadUtc reads them back in.
    VnSlogRecord record(VN_SLOG_UT, kRecordVersion);
    record.PutF64(m_a0);
    record.PutF64(m_a1);
    record.PutI8(m_dtls);
    record.PutU32(m_tot);
    record.PutU8(m_wnt);
    record.PutU8(m_wnlsf);
    record.PutU8(m_dn);
    record.PutI8(m_dtlsf);
    record.Emit(sink);
}

void VnPeUtcMgr::ReadUtc(VnSlogRecord& record)
{
    // A manager that already holds parameters keeps them; a stored record fills only an empty one.
    if (record.Type() != VN_SLOG_UT || record.Version() != kRecordVersion || IsValid())
    {
        return;
    }
    record.SkipVersion();
    f64 a0 = record.GetF64();
    f64 a1 = record.GetF64();
    i8 dtls = record.GetI8();
    u32 tot = record.GetU32();
    u8 wnt = record.GetU8();
    u8 wnlsf = record.GetU8();
    u8 dn = record.GetU8();
    // All fields are read into locals first, so a rejected record leaves the members unchanged.
    i8 dtlsf = record.GetI8();
    // Stored files are outside input: a short or damaged record is dropped whole.
    if (record.HasReadError() || !std::isfinite(a0) || !std::isfinite(a1))
    {
        VNPE_LOG(LOG_VNLAPI + LOG_WARNING, "UTC record ignored: %d bytes\n",
                 static_cast<int>(record.Length()));
        return;
    }
    m_a0 = a0;
    m_a1 = a1;
    m_dtls = dtls;
    m_tot = tot;
    m_wnt = wnt;
    m_wnlsf = wnlsf;
    // Masked as Store masks it, so a stored day number stays within 0..7.
    m_dn = static_cast<u8>(dn & kDnMask);
    m_dtlsf = dtlsf;
    m_valid = 1;
}
