#include "tools/chipsim/sky/chipsim_sky_navmsg.h"

#include <cmath>

#include "vnconst.h"
#include "support/navdata/NavBitStream.h"
#include "support/navdata/vnpe_almfromeph.h"
#include "support/navdata/vnpe_navenc.h"

namespace VnChipSim
{
namespace
{
const i64 kSubframesPerWeek = VNPE_S_PER_WEEK / 6;
const i64 kSubframesPerFrame = 5;
const i64 kPages = 25;
const u32 kBitsPerWord = 30;
const u32 kBitsPerSubframe = 300;
const u32 kDataBits = 0x3FFFFFC0u; // D1..D24 of a 30-bit word
const double kToaStepS = 4096.0;   // toa is broadcast in units of 2^12 s
const u32 kDataId = 1;             // data id of the pages (01)
const u32 kDummySvId = 0;          // the page of a satellite without an almanac
const u32 kSvIdIonoUtc = 56;       // subframe 4 page 18
const u32 kSvIdPage25Sf4 = 63;     // configurations and health of SV 25-32
const u32 kSvIdPage25Sf5 = 51;     // toa, WNa and health of SV 1-24
const u32 kConfigBlockIIAs = 0x9u; // A-S on, Block II signal configuration
const u32 kHealthAbsent = 0x3Fu;   // six ones: the satellite is not available
const u32 kFirstSf4Sv = 25;        // subframe 4 carries almanacs of SV 25-32

// Subframe 4's SV id per page (the pages of SV 25-32 carry almanacs; 56 is page 18).
const u32 kSubframe4SvId[kPages] = {57, 25, 26, 27, 28, 57, 29, 30, 31, 32, 57, 62, 52,
                                    53, 54, 57, 55, 56, 58, 59, 57, 60, 61, 62, 63};

// Raw scales of the header's ionosphere coefficients (2^n s/semicircle^k).
const int kAlphaExponent[4] = {-30, -27, -24, -24};
const int kBetaExponent[4] = {11, 14, 16, 16};
// UTC parameter scales.
const int kA0Exponent = -30;
const int kA1Exponent = -50;
const u8 kLastDayOfWeek = 7; // DN of a leap second that is not coming

i32 Raw(double value, int exponent)
{
    return static_cast<i32>(std::lround(std::ldexp(value, -exponent)));
}

// Writes fields one after the other into the 24-bit data words 3..10 of a subframe.
class PageWriter
{
public:
    explicit PageWriter(u32 data[10]) : data_(data) {}
    void put(u32 value, u32 width)
    {
        for (u32 k = width; k-- > 0;)
        {
            const u32 word = 2 + bit_ / 24;
            data_[word] |= ((value >> k) & 1u) << (23 - bit_ % 24);
            ++bit_;
        }
    }

private:
    u32* data_;
    u32 bit_ = 0;
};
} // namespace

NavMessage::NavMessage(const SkyRecords& records, const VnPeTest::RinexHeader& h)
    : records_(records), iono_{}, utc_{}, toa_(0.0), toaWeek_(0), alm_{}, hasAlm_{}
{
    for (int k = 0; k < 4; ++k)
    {
        iono_.alpha[k] = static_cast<i8>(Raw(h.alpha[k], kAlphaExponent[k]));
        iono_.beta[k] = static_cast<i8>(Raw(h.beta[k], kBetaExponent[k]));
    }
    utc_.a0 = Raw(h.a0, kA0Exponent);
    utc_.a1 = Raw(h.a1, kA1Exponent);
    utc_.tot = static_cast<u8>(h.tot / static_cast<int>(kToaStepS));
    utc_.wnt = static_cast<u8>(h.week & 0xFF);
    utc_.dtls = static_cast<i8>(h.leapSeconds);
    // The file tells of no coming leap second: the "future" count is today's.
    utc_.wnlsf = utc_.wnt;
    utc_.dn = kLastDayOfWeek;
    utc_.dtlsf = utc_.dtls;

    chooseAlmanacs();
    cachedIndex_.fill(-1);
}

void NavMessage::chooseAlmanacs()
{
    GpsSeconds first = 0.0;
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        for (const SkyRecord& r : records_.of(prn))
        {
            first = first == 0.0 || r.eph.toe < first ? r.eph.toe : first;
        }
    }
    const double weekS = VNPE_S_PER_WEEK;
    toaWeek_ = static_cast<int>(std::floor(first / weekS));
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
            alm_[prn] = VnPeTest::AlmanacFromEphAt(nearest->file, toaInRecordWeek);
            alm_[prn].week = static_cast<i16>(toaWeek_ & 0xFF);
            hasAlm_[prn] = true;
        }
    }
}

bool NavMessage::almanac(u8 prn, VnAsstAlm* out) const
{
    if (prn < 1 || prn > kSkyMaxPrn || !hasAlm_[prn])
    {
        return false;
    }
    *out = alm_[prn];
    return true;
}

bool NavMessage::ephemeris(u8 prn, GpsSeconds t, VnAsstEph* out) const
{
    // A record goes out from the start of a frame: the one in force when the frame began.
    const i64 subframe = static_cast<i64>(std::floor(t / kSubframeS));
    const i64 frameStart = subframe - (subframe % kSubframesPerWeek) % kSubframesPerFrame;
    const SkyRecord* r = records_.inForce(prn, static_cast<double>(frameStart) * kSubframeS);
    if (!r)
    {
        return false;
    }
    *out = VnPeTest::RinexToAsst(r->file);
    return true;
}

void NavMessage::page25(u32 subframeId, u32 data[10]) const
{
    for (u32 w = 0; w < 10; ++w)
    {
        data[w] = 0;
    }
    PageWriter out(data);
    out.put(kDataId, 2);
    auto health = [&](u8 prn) { return hasAlm_[prn] ? 0u : kHealthAbsent; };
    if (subframeId == 5)
    {
        out.put(kSvIdPage25Sf5, 6);
        out.put(static_cast<u32>(toa_ / kToaStepS), 8);
        out.put(static_cast<u32>(toaWeek_) & 0xFFu, 8);
        for (u8 prn = 1; prn < kFirstSf4Sv; ++prn)
        {
            out.put(health(prn), 6);
        }
        return;
    }
    out.put(kSvIdPage25Sf4, 6);
    for (u8 prn = 1; prn <= kSkyMaxPrn; ++prn)
    {
        out.put(kConfigBlockIIAs, 4);
    }
    out.put(0, 2); // reserved
    for (u8 prn = kFirstSf4Sv; prn <= kSkyMaxPrn; ++prn)
    {
        out.put(health(prn), 6);
    }
}

VnNavSubFrame NavMessage::build(u8 prn, i64 subframe) const
{
    const i64 ofWeek = subframe % kSubframesPerWeek;
    const u32 id = static_cast<u32>(ofWeek % kSubframesPerFrame) + 1;
    const u32 towCount = static_cast<u32>(ofWeek + 1); // the encoder wraps the week's end
    if (id > 3)
    {
        const u32 page = static_cast<u32>((ofWeek / kSubframesPerFrame) % kPages) + 1;
        return pageSubframe(prn, id, page, towCount);
    }
    VnAsstEph eph = {};
    if (!ephemeris(prn, static_cast<GpsSeconds>(subframe) * kSubframeS, &eph))
    {
        return VnPeTest::EncodePage(prn, id, towCount, kDummySvId);
    }
    u32 words[3][10];
    const u32 week = static_cast<u32>(subframe / kSubframesPerWeek);
    VnPeTest::EphDataWords(eph, week, words);
    return VnPeTest::EncodeSubframe(prn, id, towCount, words[id - 1]);
}

VnNavSubFrame NavMessage::pageSubframe(u8 prn, u32 id, u32 page, u32 towCount) const
{
    const u32 svId = id == 5 ? (page == kPages ? kSvIdPage25Sf5 : page) : kSubframe4SvId[page - 1];
    u32 data[10] = {};
    if (svId >= 1 && svId <= kSkyMaxPrn)
    {
        if (!hasAlm_[svId])
        {
            return VnPeTest::EncodePage(prn, id, towCount, kDummySvId);
        }
        VnPeTest::AlmPageDataWords(alm_[svId], svId, data);
    }
    else if (svId == kSvIdIonoUtc)
    {
        VnPeTest::Page18DataWords(iono_, utc_, data);
    }
    else if (svId == kSvIdPage25Sf4 || svId == kSvIdPage25Sf5)
    {
        page25(id, data);
    }
    else
    {
        return VnPeTest::EncodePage(prn, id, towCount, svId);
    }
    return VnPeTest::EncodeSubframe(prn, id, towCount, data);
}

VnNavSubFrame NavMessage::subframeAt(u8 prn, GpsSeconds t) const
{
    const i64 index = static_cast<i64>(std::floor(t / kSubframeS));
    if (prn < 1 || prn > kSkyMaxPrn)
    {
        return build(prn, index);
    }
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
    bit = bit < kBitsPerSubframe ? bit : kBitsPerSubframe - 1;
    const u32 w = bit / kBitsPerWord;
    // Every subframe ends in D29 = D30 = 0, so only the words within it matter.
    const u32 previousD30 = w == 0 ? 0u : sf.words[w - 1] & 1u;
    const u32 sent = previousD30 ? sf.words[w] ^ kDataBits : sf.words[w];
    return static_cast<u8>((sent >> (kBitsPerWord - 1 - bit % kBitsPerWord)) & 1u);
}

} // namespace VnChipSim
