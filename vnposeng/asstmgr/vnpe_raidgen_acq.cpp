// Range-aiding generator: the host's acquisition assistance, in the RRLP coding (3GPP TS 44.031).
#include "vnposeng/asstmgr/vnpe_raidgen.h"

#include <cmath>

#include "vnposeng/api/vnpe_host_records.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"

namespace
{
// Doppler 0 unit, Hz.
const f64 kDoppler0Hz = 2.5;
// Doppler 1: value / 42 - 1 Hz/s.
const f64 kDoppler1Scale = 42.0;
// Doppler uncertainty of index 0, Hz (halved per index step), and without a Doppler 1, s/s.
const f64 kDopplerUncHz = 200.0;
const f64 kNoDoppler1RateUnc = 6e-9;
const u32 kMaxDopplerUncIndex = 7;
// Azimuth and elevation unit, degrees.
const f64 kAngleUnitDeg = 45.0 / 4.0;
// Code-phase search window by index, chips (8..15 continue the published coding).
const f64 kWindowChips[] = {512, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
const i16 kMaxWindowIndex = 15;
// Chips per code period (1 ms), and code periods per data bit.
const f64 kChipsPerMs = 1023.0;
const i32 kMsPerBit = 20;
// The host's code phase is referred to an 80-ms span; below half of it, the next span.
const f64 kCodeSpanS = 0.08;
const f64 kCodeFoldS = 0.04;
// SBAS PRNs 120..138 are satellites 33..51.
const i32 kSbasPrnOffset = 87;
const i32 kFirstSbasPrn = 120;
const i32 kLastSbasPrn = 138;
} // namespace

bool VnPeRangeAidGen::SetAsstAcq(const VnAsstAcq& acq)
{
    if (acq.msOfWeek >= VNPE_MS_PER_WEEK)
    {
        VNPE_LOG(LOG_DEV01 + LOG_WARNING, "VnPeRangeAidGen: acquisition time %lu refused\n",
                 VnLu(acq.msOfWeek));
        return false;
    }
    m_ephSeen = 0;
    u32 ref = m_time->GetCurrentLms();
    if (m_time->IsTimeValid())
    {
        VnPeTruncTime tow = {acq.msOfWeek, 0, 1};
        m_time->ResolveWeek(&ref, tow);
    }
    m_header.refLms = ref;
    m_header.timeUnc = 1e-6;
    m_header.timeOfWeek = acq.msOfWeek / 1000.0;
    i32 count = acq.count < 0 ? 0 : acq.count;
    count = count > static_cast<i32>(kMaxAcqEntries) ? static_cast<i32>(kMaxAcqEntries) : count;
    for (i32 k = 0; k < count; ++k)
    {
        TakeAcqEntry(acq.entries[k]);
    }
    WriteLog();
    return true;
}

void VnPeRangeAidGen::TakeAcqEntry(const VnAsstAcqEntry& in)
{
    i32 prn = in.svIndex + 1;
    u32 sat = 0;
    if (prn >= 1 && prn <= static_cast<i32>(kMaxGps))
    {
        sat = static_cast<u32>(prn);
    }
    else if (prn >= kFirstSbasPrn && prn <= kLastSbasPrn)
    {
        sat = static_cast<u32>(prn - kSbasPrnOffset);
    }
    if (sat == 0 || in.searchWindow < 0 || in.searchWindow > kMaxWindowIndex ||
        in.dopplerUncIndex > kMaxDopplerUncIndex)
    {
        VNPE_LOG(LOG_DEV01 + LOG_WARNING,
                 "VnPeRangeAidGen: acquisition entry skipped (sv %d, window %d, unc %d)\n",
                 in.svIndex, in.searchWindow, in.dopplerUncIndex);
        return;
    }
    VnPeRangeAidEntry* e = FindOrAdd(sat);
    if (!e)
    {
        return;
    }
    e->flags = 0;
    e->reserved = 0;
    e->age = 0;
    e->source = VNPE_SRC_HOST;
    e->rangeRate = in.doppler0 * kDoppler0Hz / VN_L1_HZ;
    if (in.doppler1Present)
    {
        e->rangeAccel = (in.doppler1 / kDoppler1Scale - 1.0) / VN_L1_HZ;
        e->rangeRateUnc = kDopplerUncHz / std::ldexp(1.0, in.dopplerUncIndex) / VN_L1_HZ;
    }
    else
    {
        e->rangeAccel = 0.0;
        e->rangeRateUnc = kNoDoppler1RateUnc;
    }
    // Through i32: any i16 times the unit fits, and a negative angle must not reach u16 as a
    // floating-point value.
    e->azimuth = in.anglesPresent
                     ? static_cast<u16>(static_cast<i32>(std::floor(in.azimuth * kAngleUnitDeg)))
                     : 0;
    e->elevation =
        in.anglesPresent
            ? static_cast<i16>(static_cast<i32>(std::floor(in.elevation * kAngleUnitDeg)))
            : 0;
    f64 ms = (in.intCodePhase + kMsPerBit * in.gpsBitNumber) +
             (kChipsPerMs - in.codePhase) / kChipsPerMs;
    f64 d = kCodeSpanS - ms / 1000.0;
    if (d < kCodeFoldS)
    {
        d += kCodeSpanS;
    }
    e->codeDelay = -d;
    e->codeDelayUnc = kWindowChips[in.searchWindow] / kChipsPerMs / 1000.0;
}
