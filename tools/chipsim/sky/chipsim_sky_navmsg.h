// The 50 bit/s navigation message each satellite of the sky sends: subframes 1-3 from the record
// in force at the frame's start, subframes 4 and 5 with the almanac pages made from the file's
// ephemerides, the ionosphere and UTC page from its header and filler pages, all through the
// simulator's own encoder (tools/chipsim/nav). Frames start on whole 30 s of the week.
#pragma once

#include <array>

#include "vnnavsubframe.h"
#include "tools/chipsim/nav/chipsim_nav_fields.h"
#include "tools/chipsim/sky/chipsim_sky_records.h"

namespace VnChipSim
{

// Seconds of one subframe and of one bit.
constexpr double kSubframeS = 6.0;
constexpr double kNavBitS = 0.02;

class NavMessage
{
public:
    NavMessage(const SkyRecords& records, const NavHeader& header);

    // The subframe a satellite sends over the 6 s that hold a transmit time.
    VnNavSubFrame subframeAt(u8 prn, GpsSeconds transmitTime) const;

    // The bit on the air at a transmit time: data bits follow the previous word's D30.
    u8 bitAt(u8 prn, GpsSeconds transmitTime) const;

    // The almanacs' reference: toa (s of week) and the full scenario week.
    double almanacToa() const { return toa_; }
    int almanacWeek() const { return toaWeek_; }
    // The almanac sent for a PRN; false when the file has none for it (a dummy page goes out).
    bool almanac(u8 prn, RawAlmanac* out) const;
    // The ephemeris subframes 1-3 carry at a transmit time, its week the scenario's; false when
    // the satellite has none then.
    bool ephemeris(u8 prn, GpsSeconds transmitTime, RawEphemeris* out) const;
    // Page 18's parameters.
    const RawIonoUtc& ionoUtc() const { return ionoUtc_; }

private:
    // One almanac for all: at the 4096-s step before the file's first toe, each satellite's
    // from its record nearest that epoch.
    void chooseAlmanacs();
    // Subframe number subframe (counted from the GPS epoch) of a satellite.
    VnNavSubFrame build(u8 prn, i64 subframe) const;
    // Subframe 4 or 5 of a page: almanac, page 18, page 25, a dummy or a filler page.
    VnNavSubFrame pageSubframe(u8 prn, u32 id, u32 page, u32 towCount) const;

    const SkyRecords& records_;
    RawIonoUtc ionoUtc_;
    double toa_;
    int toaWeek_;
    std::array<RawAlmanac, kSkyMaxPrn + 1> alm_;
    std::array<bool, kSkyMaxPrn + 1> hasAlm_;
    u8 health_[kSkyMaxPrn + 1]; // the pages 25's six bits: 0, or 63 for no almanac
    // The last subframe built per PRN: a bit at a time asks for the same one 300 times.
    mutable std::array<i64, kSkyMaxPrn + 1> cachedIndex_;
    mutable std::array<VnNavSubFrame, kSkyMaxPrn + 1> cached_;
};

} // namespace VnChipSim
