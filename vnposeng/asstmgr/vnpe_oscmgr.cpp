/*
 * Keeps the receiver oscillator's frequency offset and its uncertainty as 16-bit ppb, and stores
 * them in one NV record. SetOscOff takes fractions and stamps them with the current local ms.
 * WriteOsc turns that stamp into the GPS week and ms it writes. ReadOsc takes a stored record and
 * clears the stamp. AgeUncertainty then widens the read uncertainty once, by the time since its
 * week and ms, and sets the stamp again. The expected order after a read is ReadOsc,
 * AgeUncertainty, WriteOsc.
 */
#include "vnposeng/asstmgr/vnpe_oscmgr.h"

#include "vnconst.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"

namespace
{
const u8 kOscVersion = 3;
const i32 kMaxPpb = 32767;
// Aging of a stored uncertainty: a fresh store (below 100 ppb) is trusted to 99 ppb for two
// hours, then loses 1 ppb per second up to 299 ppb; anything else becomes at least 299 ppb.
const u16 kFreshUncPpb = 100;
const u16 kAgedMinPpb = 99;
const u16 kAgedMaxPpb = 299;
const u32 kTrustedS = 7200;

// The nearest ppb, halves upward, when it fits -32767..32767 (NaN does not). Truncating x 1e9 + 0.5
// toward zero would store -150 ppb as -149.
bool ToPpb(f64 fraction, i32* ppb)
{
    // The range test also refuses NaN, since every comparison with it is false; the floor makes
    // -150e-9 give -149.5 and then -150.
    f64 value = fraction * VN_PPB_PER_UNIT + 0.5;
    if (!(value > -kMaxPpb - 1 && value < kMaxPpb + 1))
    {
        return false;
    }
    const i32 nearest = static_cast<i32>(std::floor(value));
    *ppb = nearest < -kMaxPpb ? -kMaxPpb : nearest; // the record's range stays symmetric
    return true;
}
} // namespace

VnPeOscMgr::VnPeOscMgr(f64 defaultUnc, VnPeTimeManager* time)
    : m_offset(0), m_unc(0), m_defaultUnc(0), m_locked(0), m_time(time), m_week(0), m_ms(0),
      m_stampLms(VNPE_LMS_NONE)
{
    // A default that cannot be converted, NaN included, leaves 32767 ppb; a negative one becomes
    // 0.
    i32 ppb = kMaxPpb;
    if (ToPpb(defaultUnc, &ppb) && ppb < 0)
    {
        ppb = 0;
    }
    m_defaultUnc = static_cast<i16>(ppb);
    m_unc = static_cast<u16>(m_defaultUnc);
}

bool VnPeOscMgr::SetOscOff(f64 offset, f64 unc)
{
    if (m_locked)
    {
        return false;
    }
    i32 offsetPpb = 0;
    i32 uncPpb = 0;
    // The record keeps both as 16-bit signed ppb.
    if (!ToPpb(offset, &offsetPpb) || !ToPpb(unc, &uncPpb) || uncPpb < 0)
    {
        VNPE_LOG(LOG_VNLAPI + LOG_WARNING, "VnPeOscMgr::SetOscOff(%g, %g) out of range\n",
                 offset * VN_PPB_PER_UNIT, unc * VN_PPB_PER_UNIT);
        return false;
    }
    m_offset = static_cast<i16>(offsetPpb);
    m_unc = static_cast<u16>(uncPpb);
    // Once stamped, the values count as current: AgeUncertainty leaves them alone, and WriteOsc
    // stores the GPS time of this stamp.
    m_stampLms = m_time ? m_time->GetCurrentLms() : VNPE_LMS_NONE;
    return true;
}

void VnPeOscMgr::GetOscOff(f64* offset, f64* unc) const
{
    *offset = m_offset / VN_PPB_PER_UNIT;
    *unc = m_unc / VN_PPB_PER_UNIT;
    VNPE_LOG(LOG_DEV01 + LOG_DEBUG, "VnPeOscMgr::GetOscOff(%f, %f)\n", static_cast<f64>(m_offset),
             static_cast<f64>(m_unc));
}

void VnPeOscMgr::Clear()
{
    m_offset = 0;
    m_locked = 0;
    m_week = 0;
    m_ms = 0;
    m_unc = static_cast<u16>(m_defaultUnc);
    m_stampLms = VNPE_LMS_NONE;
}

void VnPeOscMgr::AgeUncertainty()
{
    // It acts only while no stamp is set, that is after ReadOsc, Clear or construction. Setting
    // the stamp at the end makes a second call do nothing.
    if (m_stampLms != VNPE_LMS_NONE || !m_time)
    {
        return;
    }
    VnGpsTime now;
    bool known = m_time->GetGpsTime(m_time->GetCurrentLms(), &now) != VNPE_TIME_UNKNOWN;
    // Only a stored week and ms under a known time that has not gone backwards count as fresh. A
    // week and ms of zero, written while time was unknown, never do.
    bool fresh = known && m_week != 0 && m_ms != 0 && m_unc < kFreshUncPpb &&
                 (now.week > m_week || (now.week == m_week && now.ms >= m_ms));
    if (fresh)
    {
        // For example, a stored 50 ppb aged 7300 s becomes 50 + 100 = 150 ppb. The same value aged
        // 3600 s stays at the 99 ppb floor.
        u64 elapsedMs = (static_cast<u64>(now.week) - m_week) * VNPE_MS_PER_WEEK + now.ms - m_ms;
        u64 elapsed = elapsedMs / 1000u;
        u64 unc = kAgedMinPpb;
        if (elapsed > kTrustedS)
        {
            unc = m_unc + elapsed - kTrustedS;
            unc = unc > kAgedMaxPpb ? kAgedMaxPpb : unc;
            unc = unc < kAgedMinPpb ? kAgedMinPpb : unc;
        }
        m_unc = static_cast<u16>(unc);
    }
    else if (m_unc < kAgedMaxPpb + 1)
    {
        m_unc = kAgedMaxPpb;
    }
    m_stampLms = m_time->GetCurrentLms();
}

void VnPeOscMgr::WriteOsc(VnCallBacks* sink)
{
    // Without a stamp, as after a read that was not aged, the week and ms already held are written
    // again.
    if (m_stampLms != VNPE_LMS_NONE && m_time)
    {
        VnGpsTime at;
        bool known = m_time->GetGpsTime(m_stampLms, &at) != VNPE_TIME_UNKNOWN;
        m_week = known ? at.week : 0;
        m_ms = known ? at.ms : 0;
    }
    if (VnSlogRecord::IsOutputEnabled(sink))
    {
        VnSlogRecord record(VN_SLOG_OO, kOscVersion);
        record.PutI16(m_offset);
        record.PutI16(static_cast<i16>(m_unc));
        record.PutI16(m_defaultUnc);
        record.PutU16(m_week);
        record.PutI32(static_cast<i32>(m_ms));
        record.Emit(sink);
    }
    if (sink)
    {
        VNPE_LOG(LOG_VNLAPI + LOG_INFO, "OSC_STORE stored %d ppb (%d, %d) [%lu, %u]\n", m_offset,
                 m_unc, m_defaultUnc, VnLu(m_ms), m_week);
    }
}

bool VnPeOscMgr::ReadOsc(VnSlogRecord& record)
{
    // Versions 2 and below are refused.
    if (record.Type() != VN_SLOG_OO || record.Version() <= 2)
    {
        return false;
    }
    record.SkipVersion();
    i16 offset = record.GetI16();
    i16 unc = record.GetI16();
    i16 defaultUnc = record.GetI16();
    u16 week = record.GetU16();
    // A negative stored ms turns into a large unsigned value here, so the week check below refuses
    // it.
    u32 ms = static_cast<u32>(record.GetI32());
    // A negative uncertainty or a millisecond outside the week is no record of ours.
    if (record.HasReadError() || unc < 0 || defaultUnc < 0 || ms >= VNPE_MS_PER_WEEK)
    {
        return false;
    }
    m_offset = offset;
    m_unc = static_cast<u16>(unc);
    m_defaultUnc = defaultUnc;
    m_week = week;
    m_ms = ms;
    // Clearing the stamp lets AgeUncertainty age these values once.
    m_stampLms = VNPE_LMS_NONE;
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "OSC_STORE read %d ppb (%d)[%lu, %u]\n", m_offset, m_unc,
             VnLu(m_ms), m_week);
    return true;
}
