/*
 * Builds each satellite's navigation subframes on demand from the subframe count since the GPS
 * epoch. Subframes 1-3 take the ephemeris of the record in force at the frame's start. Subframes 4
 * and 5 cycle through 25 pages chosen by the frame's number in the week. The constructor fixes the
 * almanacs and the health bits once. bitAt reads one bit from a per-PRN cache of the last subframe
 * built and sends data bits inverted after a word ending in a 1.
 */
#include "tools/chipsim/sky/chipsim_sky_navmsg.h"

#include <cmath>

#include "vnconst.h"
#include "tools/chipsim/nav/chipsim_nav_pages.h"
#include "tools/chipsim/nav/chipsim_nav_words.h"

namespace VnChipSim
{
namespace
{
// Subframes in one week of VNPE_S_PER_WEEK seconds at 6 s each.
const i64 kSubframesPerWeek = VNPE_S_PER_WEEK / 6;
const i64 kSubframesPerFrame = 5;
const i64 kPages = 25;
const u32 kBitsPerWord = 30;
const u32 kBitsPerSubframe = 300;
const u32 kDataBits = 0x3FFFFFC0u; // D1..D24 of a 30-bit word
const double kToaStepS = 4096.0;   // toa is broadcast in units of 2^12 s
const u8 kHealthAbsent = 0x3Fu;    // six ones: the satellite is not available
const i64 kWeekMask8 = 0xFF;       // WNa: the week's low 8 bits

// Subframe 4's SV id per page (the pages of SV 25-32 carry almanacs; 56 is page 18).
const u32 kSubframe4SvId[kPages] = {57, 25, 26, 27, 28, 57, 29, 30, 31, 32, 57, 62, 52,
                                    53, 54, 57, 55, 56, 58, 59, 57, 60, 61, 62, 63};
} // namespace

NavMessage::NavMessage(const SkyRecords& records, const NavHeader& h)
    : records_(records), ionoUtc_(RawIonoUtcOf(h)), toa_(0.0),
      toaWeek_(0), alm_{}, hasAlm_{}, health_{}
{
    chooseAlmanacs();
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        health_[prn] = hasAlm_[prn] ? 0u : kHealthAbsent;
    }
    cachedIndex_.fill(-1);
}

void NavMessage::chooseAlmanacs()
{
    GpsSeconds first = 0.0;
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        for (const SkyRecord& r : records_.of(prn))
        {
            // A first of 0.0 stands for none found yet; otherwise first keeps the smallest toe of
            // any record.
            first = first == 0.0 || r.eph.toe < first ? r.eph.toe : first;
        }
    }
    const double weekS = VNPE_S_PER_WEEK;
    toaWeek_ = static_cast<int>(std::floor(first / weekS));
    // Example: a first toe 10000 s into its week gives toa floor(10000/4096) x 4096 = 8192.
    toa_ = std::floor((first - toaWeek_ * weekS) / kToaStepS) * kToaStepS;
    const GpsSeconds toaTime = toaWeek_ * weekS + toa_;
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        const SkyRecord* nearest = nullptr;
        for (const SkyRecord& r : records_.of(prn))
        {
            if (!nearest || std::fabs(r.eph.toe - toaTime) < std::fabs(nearest->eph.toe - toaTime))
            {
                nearest = &r;
            }
        }
        if (nearest)
        {
            // The record's own week may differ from the toa's: carry toa into its week.
            const double toaInRecordWeek = toaTime - (nearest->eph.toe - nearest->eph.toeOfWeek);
            alm_[prn] = AlmanacOf(nearest->file, toaInRecordWeek);
            alm_[prn].week = toaWeek_ & kWeekMask8;
            hasAlm_[prn] = true;
        }
    }
}

bool NavMessage::almanac(u8 prn, RawAlmanac* out) const
{
    if (prn < 1 || prn > kSkyMaxPrn || !hasAlm_[prn])
    {
        return false;
    }
    *out = alm_[prn];
    return true;
}

bool NavMessage::ephemeris(u8 prn, GpsSeconds t, RawEphemeris* out) const
{
    // A record goes out from the start of a frame: the one in force when the frame began.
    const i64 subframe = static_cast<i64>(std::floor(t / kSubframeS));
    // Frames are counted from the week's start, so the start is 5-aligned within the week.
    // Example: ofWeek 7 gives 7 % 5 = 2, so the frame began two subframes (12 s) earlier.
    const i64 frameStart = subframe - (subframe % kSubframesPerWeek) % kSubframesPerFrame;
    const SkyRecord* r = records_.inForce(prn, static_cast<double>(frameStart) * kSubframeS);
    if (!r)
    {
        return false;
    }
    *out = RawEphemerisOf(r->file);
    // The week comes from the transmit time, not from the record.
    out->week = static_cast<i64>(std::floor(t / VNPE_S_PER_WEEK));
    return true;
}

VnNavSubFrame NavMessage::build(u8 prn, i64 subframe) const
{
    const i64 ofWeek = subframe % kSubframesPerWeek;
    const u32 id = static_cast<u32>(ofWeek % kSubframesPerFrame) + 1;
    const u32 towCount = static_cast<u32>(ofWeek + 1); // the encoder wraps the week's end
    if (id > 3)
    {
        // Example: ofWeek 128 is in frame 25 of the week, and 25 % 25 + 1 gives page 1.
        const u32 page = static_cast<u32>((ofWeek / kSubframesPerFrame) % kPages) + 1;
        return pageSubframe(prn, id, page, towCount);
    }
    u32 data[kNavWords];
    RawEphemeris eph = {};
    if (!ephemeris(prn, static_cast<GpsSeconds>(subframe) * kSubframeS, &eph))
    {
        FillerPageDataWords(kSvIdDummy, data);
        return EncodeSubframe(prn, id, towCount, data);
    }
    EphemerisDataWords(eph, id, data);
    return EncodeSubframe(prn, id, towCount, data);
}

VnNavSubFrame NavMessage::pageSubframe(u8 prn, u32 id, u32 page, u32 towCount) const
{
    // Pages 1-24 of subframe 5 carry the almanac of the PRN equal to the page. Page 25 has its own
    // id. Subframe 4 takes its id from the table.
    const u32 svId = id == 5 ? (page == kPages ? kSvIdPage25Sf5 : page) : kSubframe4SvId[page - 1];
    u32 data[kNavWords];
    if (svId >= 1 && svId <= kSkyMaxPrn)
    {
        if (hasAlm_[svId])
        {
            AlmanacDataWords(alm_[svId], data);
        }
        else
        {
            FillerPageDataWords(kSvIdDummy, data);
        }
    }
    else if (svId == kSvIdIonoUtc)
    {
        IonoUtcDataWords(ionoUtc_, data);
    }
    else if (svId == kSvIdPage25Sf5)
    {
        Page25Sf5DataWords(static_cast<i64>(toa_ / kToaStepS), toaWeek_ & kWeekMask8, health_,
                           data);
    }
    else if (svId == kSvIdPage25Sf4)
    {
        Page25Sf4DataWords(health_, data);
    }
    else
    {
        FillerPageDataWords(svId, data);
    }
    return EncodeSubframe(prn, id, towCount, data);
}

VnNavSubFrame NavMessage::subframeAt(u8 prn, GpsSeconds t) const
{
    const i64 index = static_cast<i64>(std::floor(t / kSubframeS));
    if (prn < 1 || prn > kSkyMaxPrn)
    {
        // The cache arrays are indexed by PRN, so an out-of-range PRN is built each time without
        // caching.
        return build(prn, index);
    }
    // One subframe is kept per PRN, so times that alternate between two subframes rebuild on every
    // call.
    if (cachedIndex_[prn] != index)
    {
        cached_[prn] = build(prn, index);
        cachedIndex_[prn] = index;
    }
    return cached_[prn];
}

u8 NavMessage::bitAt(u8 prn, GpsSeconds t) const
{
    const VnNavSubFrame sf = subframeAt(prn, t);
    const double intoSubframe = t - std::floor(t / kSubframeS) * kSubframeS;
    u32 bit = static_cast<u32>(intoSubframe / kNavBitS);
    // The clamp keeps a rounded offset just short of 6 s on the last bit, 299. Example: 0.61 s in
    // gives bit 30, the first bit of word 1.
    bit = bit < kBitsPerSubframe ? bit : kBitsPerSubframe - 1;
    const u32 w = bit / kBitsPerWord;
    // Every subframe ends in D29 = D30 = 0, so only the words within it matter.
    const u32 previousD30 = w == 0 ? 0u : sf.words[w - 1] & 1u;
    // After a D30 of 1, the data bits D1..D24 go out inverted, and the six parity bits go out as
    // they are.
    const u32 sent = previousD30 ? sf.words[w] ^ kDataBits : sf.words[w];
    // Each word is sent most significant bit first, so bit 0 of a word sits at position 29.
    return static_cast<u8>((sent >> (kBitsPerWord - 1 - bit % kBitsPerWord)) & 1u);
}

} // namespace VnChipSim
