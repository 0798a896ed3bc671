/*
 * Keeps one anchor relating the wrapping chip ms count to a GPS week and millisecond, with an
 * uncertainty that also marks whether time is known; every conversion measures from that anchor.
 * Anchors from the RTC or sleep recovery, from host assistance and from subframe timing are each
 * taken only while time is unknown. UpdateIniInfo moves the anchor and advances the 48-bit chip
 * counter by the same step. GetPreciseGpsTime adds the filter's clock correction and the
 * oscillator drift to GetGpsTime. SendRtc hands the anchor and counter to the measurement engine
 * once SetMeIf has wired it.
 */
#include "vnposeng/asstmgr/vnpe_timemgr.h"

#include <cmath>

#include "vnchipms.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_oscmgr.h"

static const char kModule[] = "vnpe_timemgr";

namespace
{
// The placeholder week while GPS time is unknown, and its millisecond offset from the lms.
const u16 kUnknownWeek = 1421;
const u32 kUnknownMsOffset = 14000;
// The fallback TransitMs returns when no range-aid prediction is available.
const u32 kDefaultTransitMs = 77;
// GetPreciseGpsTime refines only when the anchor uncertainty is below this and the correction
// uncertainty is below the next constant.
const u32 kPreciseMaxUnc = 1000000000u;
const u32 kPreciseMaxCorrectionUnc = 500000u;

// Folds a week and millisecond difference to the nearest half week, then the week difference
// into -modulus/2..modulus/2. In 64 bits: the weeks come from stored records.
void FoldDifference(i64* dw, i64* dm, u32 modulus)
{
    // The masking below works as a modulo only for a power-of-two modulus.
    VN_ASSERT(kModule, VnPeIsWeekModulus(modulus));
    // Example: dm = 400000000 exceeds the half week 302400000, so one week is carried and dm
    // becomes -204800000.
    if (*dm > static_cast<i64>(VNPE_HALF_WEEK_MS))
    {
        *dw += 1;
        *dm -= VNPE_MS_PER_WEEK;
    }
    if (-*dm > static_cast<i64>(VNPE_HALF_WEEK_MS))
    {
        *dw -= 1;
        *dm += VNPE_MS_PER_WEEK;
    }
    // In two's-complement i64, dw & (k - 1) is the non-negative residue even for negative dw; k =
    // 1024 and dw = -2049 give 1023, which exceeds 512 and folds to -1. Exactly +k/2 stays
    // positive.
    const i64 k = modulus;
    *dw &= k - 1;
    if (*dw > k / 2)
    {
        *dw -= k;
    }
}

// Clamps TimeSince's result so that week-scale differences between stored records cannot wrap the
// i32.
i32 SaturateToI32(i64 value)
{
    if (value > INT32_MAX)
    {
        return INT32_MAX;
    }
    return value < INT32_MIN ? INT32_MIN : static_cast<i32>(value);
}
} // namespace

bool VnPeIsWeekModulus(u32 modulus)
{
    // m & (m - 1) clears the lowest set bit, so it is zero only for a power of two.
    return modulus != 0 && modulus <= VNPE_MAX_WEEK_MODULUS && (modulus & (modulus - 1)) == 0;
}

u32 VnPeResolveGpsWeek(u32 week)
{
    // A week at or above the modulus already carries its full count and is kept as is.
    if (week >= VNPE_GPS_WEEK_MODULUS)
    {
        return week;
    }
    // Gives the first week from VNPE_GPS_BASE_WEEK on whose residue equals week; adding the
    // modulus before subtracting the base's residue keeps the unsigned sum from going below zero.
    u32 offset = (week + VNPE_GPS_WEEK_MODULUS - VNPE_GPS_BASE_WEEK % VNPE_GPS_WEEK_MODULUS) %
                 VNPE_GPS_WEEK_MODULUS;
    return VNPE_GPS_BASE_WEEK + offset;
}

VnPeTimeManager::VnPeTimeManager(VnPeTimeMeasSource* meas, VnPeTransitSource* rangeAid,
                                 VnPeOscMgr* osc)
    : m_meas(meas), m_rangeAid(rangeAid), m_osc(osc), m_me(nullptr), m_rtcByte(0),
      m_chipByteKnown(0), m_chipByte(0), m_currentLms(VNPE_LMS_NONE), m_correction(0.0),
      m_correctionUnc(VNPE_TIME_UNKNOWN), m_correctionLms(0), m_unc(VNPE_TIME_UNKNOWN), m_refLms(0),
      m_refMs(0), m_refWeek(65535), m_lastLms(0), m_counterLow(0), m_counterHigh(0),
      m_startingCounter(0), m_sf1Lms(VNPE_LMS_NONE), m_sf1Word3(VNPE_LMS_NONE), m_sources(0),
      m_needReset(0)
{
    // Reset repeats part of the list; the counter, the anchor lms, the last lms, the current lms,
    // the chip-byte state and m_needReset are set only above.
    Reset();
}

// Drops the anchor (m_unc becomes unknown), the clock correction, the pending subframe 1 and all
// source bits. The 48-bit counter, the anchor lms, the current lms, the chip-byte state and
// m_needReset are kept.
void VnPeTimeManager::Reset()
{
    m_refWeek = 65535;
    m_correction = 0.0;
    m_correctionUnc = VNPE_TIME_UNKNOWN;
    m_unc = VNPE_TIME_UNKNOWN;
    m_sf1Lms = VNPE_LMS_NONE;
    m_sf1Word3 = VNPE_LMS_NONE;
    m_rtcByte = 0;
    m_startingCounter = 0;
    m_sources = 0;
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "<VnPeTimeManager><Reset>\n");
}

void VnPeTimeManager::ResetAndInvalidateRtc()
{
    Reset();
    // invalid = 1 also marks the chip byte unknown, so GetChipByte fails until a valid update goes
    // out.
    SendRtc(1);
}

void VnPeTimeManager::SendRtc(u8 invalid)
{
    // Without a wired engine nothing is sent, and the chip-byte state stays as it was.
    if (m_me)
    {
        m_me->SetRtc(m_refLms, m_counterLow, m_counterHigh, m_rtcByte, invalid);
        m_chipByte = m_rtcByte;
        m_chipByteKnown = invalid ? 0 : 1;
    }
}

bool VnPeTimeManager::GetChipByte(u8* byte) const
{
    if (!m_chipByteKnown)
    {
        return false;
    }
    *byte = m_chipByte;
    return true;
}

u32 VnPeTimeManager::GetGpsTime(u32 lms, VnGpsTime* out) const
{
    out->us = 0;
    out->ns = 0;
    out->unc = m_unc;
    // While time is unknown, the placeholder ms is lms plus the offset, not reduced into the week.
    if (!IsTimeValid())
    {
        out->week = kUnknownWeek;
        out->ms = lms + kUnknownMsOffset;
        return m_unc;
    }
    // On the counter's circle: a count just past the 2^32 wrap lies after a reference just
    // before it.
    const i64 t = static_cast<i64>(m_refMs) + VnLmsDiff(lms, m_refLms);
    // Division truncates toward zero, so a count before the anchor leaves ms negative: refMs 1000
    // with lms 3000 ms earlier gives t = -2000, fixed below to one week back at ms 604798000.
    i64 weeks = t / VNPE_MS_PER_WEEK;
    i64 ms = t % VNPE_MS_PER_WEEK;
    if (ms < 0)
    {
        ms += VNPE_MS_PER_WEEK;
        --weeks;
    }
    out->week = static_cast<u16>(m_refWeek + weeks);
    out->ms = static_cast<u32>(ms);
    return m_unc;
}

u32 VnPeTimeManager::GetPreciseGpsTime(f64 lms, VnGpsTime* out, f64* correction) const
{
    u32 whole = static_cast<u32>(lms);
    u32 unc = GetGpsTime(whole, out);
    *correction = 0.0;
    // Refines only when the anchor is within kPreciseMaxUnc and the correction is within
    // kPreciseMaxCorrectionUnc and tighter than the anchor; otherwise it returns the coarse time
    // with a zero correction.
    if (!(unc < kPreciseMaxUnc && m_correctionUnc < kPreciseMaxCorrectionUnc &&
          m_correctionUnc < unc))
    {
        return unc;
    }
    f64 oscOffset = 0.0;
    f64 oscUnc = 0.0;
    if (m_osc)
    {
        m_osc->GetOscOff(&oscOffset, &oscUnc);
    }
    // Ms since SetTimeCorrection stamped the correction, signed through i32 so that a counter wrap
    // between the two still gives a small difference.
    f64 e = static_cast<f64>(static_cast<i32>(whole - m_correctionLms));
    // The fractional ms of lms is kept, and the oscillator offset scales with that elapsed time.
    f64 t =
        out->ms + out->us * 0.001 + out->ns * 1e-6 - m_correction + (lms - whole) - oscOffset * e;
    if (t < 0.0)
    {
        t += 6.048e8;
        out->week = static_cast<u16>(out->week - 1);
    }
    // Also a time that lands on the week's end, or rounds onto it coming from just below 0:
    // a millisecond of week never reaches 604800000.
    if (t >= 6.048e8)
    {
        t -= 6.048e8;
        out->week = static_cast<u16>(out->week + 1);
    }
    out->ms = static_cast<u32>(t);
    // Splits the fraction: t = 1234.5678 gives ms 1234, us 567 and ns about 800, floating error
    // aside.
    f64 us = (t - out->ms) * 1000.0;
    out->us = static_cast<u16>(us);
    out->ns = static_cast<u16>((us - out->us) * 1000.0);
    // The uncertainty in us grows with elapsed time as |e| ms x 1000 x (oscUnc + 5e-9), plus the
    // correction's own; e = 10000 ms with oscUnc 0 adds 0.05, which truncation drops.
    out->unc = static_cast<u32>(std::fabs(e) * 1000.0 * (oscUnc + 5e-9) + m_correctionUnc);
    *correction = m_correction;
    return out->unc;
}

u32 VnPeTimeManager::GetPreciseGpsTime(u32 lms, VnGpsTime* out, f64* correction) const
{
    return GetPreciseGpsTime(static_cast<f64>(lms), out, correction);
}

void VnPeTimeManager::SetTimeCorrection(f64 correctionMs, u32 uncUs)
{
    m_correction = correctionMs;
    m_correctionUnc = uncUs;
    // The correction is stamped with whatever current lms was set last; GetPreciseGpsTime measures
    // drift from this stamp.
    m_correctionLms = m_currentLms;
}

u32 VnPeTimeManager::ResolveWeek(u32* lms, const VnPeTruncTime& time) const
{
    if (!IsTimeValid())
    {
        return m_unc;
    }
    // Now as a GPS time, with now before the reference taken as a signed difference (the
    // reference of a subframe timing lies up to a subframe ahead of now).
    const u32 now = m_currentLms;
    VnGpsTime at;
    // Now is converted through the anchor; the week and ms differences are then folded so the
    // truncated week lands nearest to it.
    GetGpsTime(now, &at);
    i64 dw = static_cast<i64>(time.week) - at.week;
    i64 dm = static_cast<i64>(time.ms) - at.ms;
    FoldDifference(&dw, &dm, time.modulus);
    *lms = static_cast<u32>(dw * VNPE_MS_PER_WEEK + now + dm);
    return m_unc;
}

u32 VnPeTimeManager::TimeSince(i32* seconds, u32 lms, const VnPeTruncTime& time) const
{
    if (!IsTimeValid())
    {
        return m_unc;
    }
    VnGpsTime at;
    GetGpsTime(lms, &at);
    i64 dm = static_cast<i64>(time.ms) - at.ms;
    i64 dw = static_cast<i64>(time.week) - at.week;
    FoldDifference(&dw, &dm, time.modulus);
    *seconds = SaturateToI32(-dw * VNPE_S_PER_WEEK - dm / 1000);
    return m_unc;
}

void VnPeTimeManager::SubtractSeconds(u32 seconds, VnPeTruncTime* time)
{
    // The 64-bit product keeps seconds x 1000 from wrapping.
    u64 back = static_cast<u64>(seconds) * 1000u;
    u64 weeks = back / VNPE_MS_PER_WEEK;
    u32 rest = static_cast<u32>(back % VNPE_MS_PER_WEEK);
    // Borrowing example: ms 1000 minus 2 s gives 604799000, one week earlier.
    if (rest > time->ms)
    {
        time->ms = time->ms + VNPE_MS_PER_WEEK - rest;
        ++weeks;
    }
    else
    {
        time->ms -= rest;
    }
    // A zero modulus is taken as 1, which leaves week 0.
    u32 k = time->modulus ? time->modulus : 1;
    u32 week = time->week % k;
    // Adding k before subtracting keeps the unsigned arithmetic from wrapping.
    time->week = static_cast<u32>((week + k - weeks % k) % k);
}

void VnPeTimeManager::SetCurentAsicLms(u32 lms)
{
    VNPE_LOG(LOG_DEV07 + LOG_DEBUG, "--VnPeTimeManager::SetCurentAsicLms(%lu)\n", VnLu(lms));
    m_currentLms = lms;
    WriteTime(nullptr);
}

void VnPeTimeManager::SetCurentAsicLms(u32 lms, u16 week, u32 ms, u32 unc)
{
    // A millisecond outside the week would break every later conversion.
    bool taken = !IsTimeValid() && ms < VNPE_MS_PER_WEEK;
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "--VnPeTimeManager::SetCurentAsicLms([%lu, %u, %lu %lu]) %s\n",
             VnLu(lms), week, VnLu(ms), VnLu(unc), taken ? "OK" : "IGNORED");
    if (!taken)
    {
        return;
    }
    UpdateIniInfo(lms, ms, week);
    // The floor keeps this source from claiming better than 1000000, whatever unc it reports.
    m_unc = unc < 1000000u ? 1000000u : unc;
    m_sources |= 1u << kSrcRtc;
    WriteTime(nullptr);
}

void VnPeTimeManager::SetStartingAsicLms(u32 lms, u32 counterLow, u16 counterHigh, u8 rtcValid)
{
    // These become the base that UpdateIniInfo advances; a nonzero rtcValid arms RecoverFromSleep
    // for one run.
    m_lastLms = lms;
    m_counterLow = counterLow;
    m_counterHigh = counterHigh;
    m_startingCounter = rtcValid;
    // With its clock running the chip's time image held the byte it reported.
    m_chipByte = m_rtcByte;
    m_chipByteKnown = rtcValid ? 1 : 0;
    VNPE_LOG(LOG_DEV07 + LOG_DEBUG, "--VnPeTimeManager::SetStartingAsicLms(%lu, %lu, %u)\n",
             VnLu(lms), VnLu(counterLow), counterHigh);
}

void VnPeTimeManager::UpdateIniInfo(u32 lms, u32 ms, u16 week)
{
    m_refLms = lms;
    m_refMs = ms;
    m_refWeek = week;
    // The 48-bit counter moves by the chip ms's step on the circle, either way.
    const u64 counter = ((static_cast<u64>(m_counterHigh) << 32) | m_counterLow) +
                        static_cast<u64>(static_cast<i64>(VnLmsDiff(lms, m_lastLms)));
    // Splitting the sum back keeps only its low 48 bits, so the counter wraps at 2^48.
    m_counterLow = static_cast<u32>(counter);
    m_counterHigh = static_cast<u16>(counter >> 32);
    m_lastLms = lms;
    VNPE_LOG(LOG_DEV01 + LOG_DEBUG, "--VnPeTimeManager::UpdateIniInfo(%lu, %lu, %u)[%lu, %u]\n",
             VnLu(lms), VnLu(ms), week, VnLu(m_counterLow), m_counterHigh);
}

void VnPeTimeManager::LogSetTime(const char* what, u32 a, u32 b, const char* verdict) const
{
    VNPE_LOG(LOG_VNLAPI + LOG_INFO,
             "--VnPeTimeManager::%s([%d, %d]) = [lms=%lu tow=%lu wk=%u] %s\n", what,
             static_cast<int>(a), static_cast<int>(b), VnLu(m_refLms), VnLu(m_refMs), m_refWeek,
             verdict);
}

bool VnPeTimeManager::SetAsstTime(const VnPeWeekMs& time, u32 sourceBit)
{
    // As on the RTC path, assistance is taken only while time is unknown, and the anchor goes on
    // the current lms.
    if (IsTimeValid() || time.ms >= VNPE_MS_PER_WEEK)
    {
        LogSetTime("SetAsstTime", time.ms, time.week, "IGNORED");
        return false;
    }
    UpdateIniInfo(m_currentLms, time.ms, static_cast<u16>(VnPeResolveGpsWeek(time.week)));
    m_unc = 1000000u;
    m_sources |= 1u << sourceBit;
    LogSetTime("SetAsstTime", time.ms, time.week, "OK");
    WriteTime(nullptr);
    // While a reset is pending, the update goes out marked invalid.
    SendRtc(m_needReset);
    return true;
}

void VnPeTimeManager::PushRtc(u8 rtcByte, u8 force)
{
    m_rtcByte = rtcByte;
    // Until some source has set time, the byte is only stored, unless the call is forced or a
    // reset is pending.
    if (m_sources == 0 && force == 0 && m_needReset == 0)
    {
        return;
    }
    // Sent as invalid when a reset is pending or the uncertainty exceeds 1000000000.
    SendRtc((m_needReset == 0 && m_unc <= 1000000000u) ? 0 : 1);
}

void VnPeTimeManager::AddRtcError(i32 ms)
{
    // Shifts the anchor's GPS time but not its lms, so every later conversion moves by ms; m_unc
    // is left as it was.
    i64 t = static_cast<i64>(m_refMs) + ms;
    i64 weeks = t / VNPE_MS_PER_WEEK;
    t %= VNPE_MS_PER_WEEK;
    if (t < 0)
    {
        t += VNPE_MS_PER_WEEK;
        --weeks;
    }
    m_refMs = static_cast<u32>(t);
    m_refWeek = static_cast<u16>(m_refWeek + weeks);
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "RTC ERROR introduced %d ms\n", static_cast<int>(ms));
}

u32 VnPeTimeManager::TransitMs(u16 prn, u32 lms, u32* uncMs) const
{
    *uncMs = kTransitUncMs;
    // The reported uncertainty is the same whether or not a prediction is found.
    f64 delay = 0.0;
    if (m_rangeAid && m_rangeAid->GetCodeDelay(prn, lms, &delay))
    {
        // The code delay is in negative seconds: -0.0734 s rounds to 73 ms.
        return static_cast<u32>(static_cast<i32>(std::lround(-delay * 1000.0)));
    }
    return kDefaultTransitMs;
}
