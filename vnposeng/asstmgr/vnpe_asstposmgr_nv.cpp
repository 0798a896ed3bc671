// NV record 26 of the reference-position store, and the test setting that perturbs a stored
// position before use.
#include "vnposeng/asstmgr/vnpe_asstposmgr.h"

#include <cmath>

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace
{
// Deserialize accepts versions up to this one, and only version 3 carries the dynamics field at
// the end.
const u8 kPosVersion = 3;
// A stamp converted from the chip millisecond is written with this week modulus instead of the one
// SetRefPos used.
const u32 kStampModulus = 65536;
// A flying unit's stored position is worthless after this long.
const u32 kFlyingMaxAgeS = 25000;

// The perturbation's generator: 15-bit values from a 32-bit linear congruence.
class PerturbRand
{
public:
    explicit PerturbRand(u32 seed) : m_state(seed) {}
    u32 Next()
    {
        // The state depends only on the seed, so the same stored position is always moved the same
        // way.
        m_state = m_state * 214013u + 2531011u;
        return (m_state >> 16) & 0x7FFF;
    }

private:
    u32 m_state;
};

// Rounds to the nearest whole unit for the distance logs: 123,456 m over 10,000 gives 12, which
// logs as "Near 120km".
long RoundedDiv(f64 value, f64 unit)
{
    return std::lround(value / unit);
}

} // namespace

void VnPeAsstPosMgr::Serialize(VnCallBacks* sink) const
{
    bool held = HasPosition();
    VNPE_LOG(LOG_VNLAPI + LOG_INFO, "Serialize REFPOS: (%3.6f, %3.6f, %3.6f)(%d) %s\n",
             m_pos.latitudeDeg, m_pos.longitudeDeg, m_pos.altitudeM, static_cast<int>(m_dyn),
             held ? "OK" : "INVALID");
    VNPE_LOG(LOG_DEV01 + LOG_INFO, "VnPeAsstPosMgr::Serialize(%s)\n", held ? "OK" : "INVALID");
    // The log lines come first either way, but nothing is emitted without a position or while
    // output to the sink is disabled.
    if (!held || !VnSlogRecord::IsOutputEnabled(sink))
    {
        return;
    }
    VnPeTruncTime stamp = m_stamp;
    VnGpsTime at;
    // A chip-millisecond stamp is turned into GPS week and ms when the time manager can do so;
    // otherwise the GPS stamp held in m_stamp is written as it is.
    if (m_stampLms != VNPE_LMS_NONE && m_time->GetGpsTime(m_stampLms, &at) != VNPE_TIME_UNKNOWN)
    {
        stamp.week = at.week;
        stamp.ms = at.ms;
        stamp.modulus = kStampModulus;
    }
    VnSlogRecord record(VN_SLOG_PS, kPosVersion);
    record.PutF64(m_pos.latitudeDeg);
    record.PutF64(m_pos.longitudeDeg);
    record.PutF64(m_pos.altitudeM);
    record.PutF64(m_pos.horizontalUncM);
    record.PutF64(m_pos.verticalUncM);
    record.PutI32(static_cast<i32>(stamp.week));
    record.PutI32(static_cast<i32>(stamp.ms));
    record.PutI32(static_cast<i32>(stamp.modulus));
    record.PutU16(static_cast<u16>(m_dyn));
    record.Emit(sink);
}

bool VnPeAsstPosMgr::Deserialize(VnSlogRecord& record, bool perturb)
{
    // A position already held, from the host, the engine or an earlier record, is never replaced
    // by NV data.
    if (HasPosition() || record.Type() != VN_SLOG_PS || record.Version() > 3)
    {
        return false;
    }
    record.SkipVersion();
    VnAsstPos pos;
    pos.latitudeDeg = record.GetF64();
    pos.longitudeDeg = record.GetF64();
    pos.altitudeM = record.GetF64();
    pos.horizontalUncM = record.GetF64();
    pos.verticalUncM = record.GetF64();
    VnPeTruncTime stamp;
    stamp.week = static_cast<u32>(record.GetI32());
    stamp.ms = static_cast<u32>(record.GetI32());
    stamp.modulus = static_cast<u32>(record.GetI32());
    // Records older than version 3 have no dynamics field and load as static.
    u32 dyn = record.Version() >= 3 ? record.GetU16() : static_cast<u32>(VNPE_USR_STATIC);
    // Anything the conversions cannot take is no position of ours.
    if (record.HasReadError() || !(std::fabs(pos.latitudeDeg) <= 90.0) ||
        !(std::fabs(pos.longitudeDeg) <= 360.0) || !std::isfinite(pos.altitudeM) ||
        !VnPeIsWeekModulus(stamp.modulus) || stamp.ms >= VNPE_MS_PER_WEEK || dyn > VNPE_USR_FLYING)
    {
        // A NaN latitude or longitude fails the fabs comparisons too, so it is refused here.
        return false;
    }
    TakePosition(pos);
    m_stamp = stamp;
    m_source = VNPE_REFPOS_NV;
    m_dyn = dyn;
    u32 age = 0;
    // When the age cannot be told it stays 0xFFFFFFFF, which is also above kFlyingMaxAgeS, so a
    // flying unit's record is dropped in that case too.
    GetRefPosAge(&age);
    VNPE_LOG(LOG_DEV01 + LOG_INFO, "VnPeAsstPosMgr::Deserialize(%s, %lu)\n", VnPeUserDynName(dyn),
             VnLu(age));
    if (dyn == VNPE_USR_FLYING && age > kFlyingMaxAgeS)
    {
        // Clear removes the source, so the record just loaded no longer counts as a position.
        Clear();
        return false;
    }
    if (perturb)
    {
        Perturb();
        // Perturb steps the stamp one week back, so the age is taken again before the filter gets
        // it.
        GetRefPosAge(&age);
    }
    if (m_filter)
    {
        m_filter->SetInitPos(m_pos, age);
    }
    return true;
}

void VnPeAsstPosMgr::Perturb()
{
    // The seed comes from the position alone; fmod keeps its size below 32749, and a negative sum
    // gives a negative seed that the casts wrap into u32.
    f64 seed = std::trunc(std::fmod((m_lla[0] + m_lla[1] + m_lla[2]) * 1000000007.0, 32749.0));
    PerturbRand rand(static_cast<u32>(static_cast<i32>(seed)));
    // Week 0 wraps to the last week of the stamp's own modulus.
    m_stamp.week = m_stamp.week == 0 ? m_stamp.modulus - 1 : m_stamp.week - 1;

    f64 before[3] = {m_ecef[0], m_ecef[1], m_ecef[2]};
    f64 moved = 0.0;
    // Next() is below 32768, so kind is 0, -1 or -2 with about a third each: a near move, a medium
    // move or a random place on Earth.
    i32 kind = -static_cast<i32>(rand.Next() * 3 / 32768);
    if (kind == 0 || kind == -1)
    {
        // Near moves are 1 m to about 150 km; medium moves are 150,001 m plus up to 650 km, so up
        // to about 800 km.
        f64 r = kind == 0 ? 1.0 + rand.Next() * 150000.0 / 32768.0
                          : 150001.0 + rand.Next() * 650000.0 / 32768.0;
        // east spans -r to r and north takes the rest of the radius, so the horizontal offset is
        // exactly r metres, with north's sign chosen at random.
        f64 east = rand.Next() * 2.0 * r / 32767.0 - r;
        f64 north = std::sqrt(std::fmax(r * r - east * east, 0.0));
        if (!(2 * rand.Next() < 32767))
        {
            north = -north;
        }
        f64 ned[3] = {north, east, 0.0};
        OffsetLla(m_lla, m_lla, ned);
        moved = r;
    }
    else
    {
        // A random place keeps the old altitude, and the distance moved is measured afterwards in
        // ECEF.
        m_lla[0] = rand.Next() * 180.0 / 32767.0 - 90.0;
        m_lla[1] = rand.Next() * 360.0 / 32767.0 - 180.0;
    }
    m_pos.latitudeDeg = m_lla[0];
    m_pos.longitudeDeg = m_lla[1];
    m_pos.altitudeM = m_lla[2];
    LlaToEcef(m_ecef, m_lla);
    if (kind < -1)
    {
        f64 sum = 0.0;
        for (int i = 0; i < 3; ++i)
        {
            sum += (m_ecef[i] - before[i]) * (m_ecef[i] - before[i]);
        }
        moved = std::sqrt(sum);
    }
    // The bands match the three kinds: under 150 km is near, under 800 km medium, and anything
    // beyond is far.
    if (moved < 150000.0)
    {
        VNPE_LOG(LOG_VNLAPI + LOG_INFO, "\tNear %ld0km\n", RoundedDiv(moved, 10000.0));
    }
    else if (moved < 800000.0)
    {
        VNPE_LOG(LOG_VNLAPI + LOG_INFO, "\tMed %ld00km\n", RoundedDiv(moved, 100000.0));
    }
    else
    {
        VNPE_LOG(LOG_VNLAPI + LOG_INFO, "\tFar %ld,000km\n", RoundedDiv(moved, 1000000.0));
    }
}
