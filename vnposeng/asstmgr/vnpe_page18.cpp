// The page-18 layout, described once, and the shared subframe handling.
#include "vnposeng/asstmgr/vnpe_page18.h"

#include "vnposeng/asstmgr/vnpe_fieldpack.h"
#include "vnposeng/asstmgr/vnpe_timelinks.h"

// Lays out the page-18 ionosphere and UTC fields once, and the store uses that layout for every
// subframe it takes. kScales gives each field's width and signedness for scaling, and kPieces
// places each field's bits within the subframe words. The same two tables serve extracting raw
// values, rebuilding a word, and converting between raw and scaled values. VnPePage18Store follows
// the subframes it is given. Subframe 1 adds a PRN to the healthy set or removes it, subframe 5
// empties the set, and subframe 4 is decoded only when it carries the page-18 SV id from a PRN in
// that set.
static const char kModule[] = "vnpe_page18";

namespace
{
const VnPeFieldScale kScales[VNPE_P18_COUNT] = {
    {8, 1, -30, 0},  // alpha0, s
    {8, 1, -27, 0},  // alpha1, s/semicircle
    {8, 1, -24, 0},  // alpha2
    {8, 1, -24, 0},  // alpha3
    {8, 1, 11, 0},   // beta0, s
    {8, 1, 14, 0},   // beta1
    {8, 1, 16, 0},   // beta2
    {8, 1, 16, 0},   // beta3
    {24, 1, -50, 0}, // A1, s/s
    {32, 1, -30, 0}, // A0, s
    {8, 0, 12, 0},   // tot, s
    {8, 0, 0, 0},    // WNt
    {8, 1, 0, 0},    // delta tLS, s
    {8, 0, 0, 0},    // WNLSF
    {8, 0, 0, 0},    // DN
    {8, 1, 0, 0},    // delta tLSF, s
};

// A0 is the only field split in two: 24 bits in word 7 and 8 bits in word 8, matching its 32-bit
// width in kScales.
const VnPeWordPiece kPieces[] = {
    {VNPE_P18_ALPHA0, 3, 14, 8, 0}, {VNPE_P18_ALPHA1, 3, 6, 8, 0},  {VNPE_P18_ALPHA2, 4, 22, 8, 0},
    {VNPE_P18_ALPHA3, 4, 14, 8, 0}, {VNPE_P18_BETA0, 4, 6, 8, 0},   {VNPE_P18_BETA1, 5, 22, 8, 0},
    {VNPE_P18_BETA2, 5, 14, 8, 0},  {VNPE_P18_BETA3, 5, 6, 8, 0},   {VNPE_P18_A1, 6, 6, 24, 0},
    {VNPE_P18_A0, 7, 6, 24, 8},     {VNPE_P18_A0, 8, 22, 8, 0},     {VNPE_P18_TOT, 8, 14, 8, 0},
    {VNPE_P18_WNT, 8, 6, 8, 0},     {VNPE_P18_DTLS, 9, 22, 8, 0},   {VNPE_P18_WNLSF, 9, 14, 8, 0},
    {VNPE_P18_DN, 9, 6, 8, 0},      {VNPE_P18_DTLSF, 10, 22, 8, 0},
};
const u32 kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);

// Subframe 1 word 3: SV health in bits 13..8.
u32 Sf1Health(u32 word3)
{
    return (word3 >> 8) & 0x3Fu;
}
} // namespace

void VnPePage18Raw(const u32 words[10], i32 raw[VNPE_P18_COUNT])
{
    u32 bits[VNPE_P18_COUNT];
    VnPeGatherFields(kPieces, kPieceCount, words, 1, bits);
    for (u32 f = 0; f < VNPE_P18_COUNT; ++f)
    {
        // Signed fields are sign-extended from their width, so an 8-bit 0xFF gives -1.
        raw[f] = kScales[f].isSigned ? VnPeSignExtend(bits[f], kScales[f].width)
                                     : static_cast<i32>(bits[f]);
    }
}

u32 VnPePage18Word(const i32 raw[VNPE_P18_COUNT], u32 word)
{
    u32 bits[VNPE_P18_COUNT];
    for (u32 f = 0; f < VNPE_P18_COUNT; ++f)
    {
        bits[f] = static_cast<u32>(raw[f]);
    }
    u32 data = VnPeWordFromFields(kPieces, kPieceCount, word, bits);
    if (word == 3)
    {
        // Word 3 also carries the data ID and the page-18 SV id, the six bits that SetSubframe
        // checks at bit 22.
        data |= VNPE_NAV_DATA_ID << 28 | static_cast<u32>(VnPePage18Store::kPage18SvId) << 22;
    }
    return data;
}

f64 VnPePage18Value(u32 field, i32 raw)
{
    return VnPeScaleRaw(raw, kScales[field]);
}

i32 VnPePage18RawOf(u32 field, f64 value, bool round)
{
    return VnPeUnscale(value, kScales[field], round);
}

VnPePage18Store::VnPePage18Store(u32 firstWord, u32 lastWord)
    : m_valid(0), m_firstWord(static_cast<u8>(firstWord)), m_lastWord(static_cast<u8>(lastWord))
{
}

void VnPePage18Store::Take(const i32 raw[VNPE_P18_COUNT])
{
    Store(raw);
    m_valid = 1;
    LogRecord();
}

void VnPePage18Store::SetSubframe(const VnNavSubFrame& subframe)
{
    VN_ASSERT(kModule, subframe.prn >= 1 && subframe.prn <= 32);
    const u32* words = subframe.words;
    // words[2] is word 3, which holds both the subframe-1 health bits and the page's SV id.
    bool word3Clean = (words[2] & VN_NAV_WORD_ERROR_MASK) == 0;
    switch (subframe.id)
    {
    case 1:
        // The last subframe 1 decides: an unhealthy one withdraws the PRN.
        if (word3Clean && Sf1Health(words[2]) == 0)
        {
            m_healthy.Add(subframe.prn);
        }
        else if (word3Clean)
        {
            // A subframe 1 whose word 3 has an error leaves the PRN's state as it was.
            m_healthy.Remove(subframe.prn);
        }
        return;
    case 5:
        // After this, a page from a PRN is taken only once a healthy subframe 1 from that PRN has
        // arrived again.
        m_healthy.Clear();
        return;
    case 4:
        break;
    default:
        VN_ASSERT(kModule, false);
    }
    // The page is dropped unless it comes from a healthy PRN, has a clean word 3 with the page-18
    // id, and has clean words across the store's configured range.
    if (!m_healthy.IsMember(subframe.prn) || !word3Clean ||
        ((words[2] >> 22) & 0x3Fu) != kPage18SvId ||
        !VnPeWordsClean(words, 1, m_firstWord, m_lastWord))
    {
        return;
    }
    i32 raw[VNPE_P18_COUNT];
    VnPePage18Raw(words, raw);
    Take(raw);
}
