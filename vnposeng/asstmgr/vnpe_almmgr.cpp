// Almanac manager: the store, host records, positions and the pages of subframes 4 and 5.
#include "vnposeng/asstmgr/vnpe_almmgr.h"

#include "vninc_bitbuffer.h"
#include "vnposeng/asstmgr/vnpe_ephmgr.h"
#include "vnposeng/asstmgr/vnpe_ephpos.h"
#include "vnposeng/asstmgr/vnpe_fieldpack.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/api/vnpe_host_records.h"

// Tag passed to VN_ASSERT so that a failed check names this module.
static const char kModule[] = "vnpe_almmgr";

namespace
{
// The 8-bit almanac week (WNa) repeats every 256 weeks.
const u32 kAlmWeekModulus = 256;
// An almanac is fresh for one week around its toa.
const i32 kFreshS = VNPE_S_PER_WEEK;

// Bits of word 3 of a subframe 4 or 5 page, and of the page-25 reference word.
u32 DataId(u32 word3)
{
    // Word 3 carries the data ID in bits 29..28 and the SV id in bits 27..22; for example
    // 0x5E400000 gives data ID 1 and SV id 57.
    return (word3 >> 28) & 3u;
}
u32 SvId(u32 word3)
{
    return (word3 >> 22) & 0x3Fu;
}
u32 RefToa(u32 refWord)
{
    // The page-25 reference word holds the 8-bit toa in bits 21..14 and the 8-bit almanac week in
    // bits 13..6.
    return (refWord >> 14) & 0xFFu;
}
u32 RefWeek(u32 refWord)
{
    return (refWord >> 6) & 0xFFu;
}
u32 PageToa(const u32 words[8])
{
    // words[] starts at word 3, so words[1] is word 4 and words[2] is word 5.
    return (words[1] >> 22) & 0xFFu; // word 4
}
u32 PageHealth(const u32 words[8])
{
    return (words[2] >> 6) & 0xFFu; // word 5
}

// PRN 0 and anything above VNPE_MAX_GPS_PRN fail, which keeps every prn - 1 index inside m_alm.
bool CheckPrn(u32 prn)
{
    return prn >= 1 && prn <= VNPE_MAX_GPS_PRN;
}

// The almanac as an ephemeris without harmonic terms, for the shared orbit arithmetic.
VnPeEph AsEph(const VnPeAlm& alm)
{
    // Zero-initialising leaves deltaN, idot and every harmonic term at zero, and toa serves as
    // both toe and toc.
    VnPeEph eph = {};
    eph.prn = alm.prn;
    eph.e = alm.e;
    eph.sqrtA = alm.sqrtA;
    eph.toe = static_cast<i32>(alm.toa);
    eph.toc = static_cast<i32>(alm.toa);
    eph.i0 = alm.inclination;
    eph.omegaDot = alm.omegaDot;
    eph.omega0 = alm.omega0;
    eph.omega = alm.omega;
    eph.m0 = alm.m0;
    eph.af0 = alm.af0;
    eph.af1 = alm.af1;
    eph.source = VNPE_SRC_ALMANAC;
    return eph;
}

// Page-25 image: per page 16 bits of word 3, 24 of words 4..9, 22 of word 10.
struct ImageWord
{
    u8 lsb;
    u8 width;
};
ImageWord ImagePart(u32 word)
{
    // Word 3 keeps 16 bits from bit 6, words 4..9 keep 24 bits from bit 6, and word 10 keeps 22
    // bits from bit 8.
    if (word == 3)
    {
        return {6, 16};
    }
    if (word == 10)
    {
        return {8, 22};
    }
    return {6, 24};
}
u32 ImageOffset(u32 word)
{
    // Word 4 lands at bit 16 and word 10 at 16 + 6 x 24 = 160, so each half ends at 160 + 22 =
    // 182, which is kPage25Bits.
    return word == 3 ? 0 : 16 + (word - 4) * 24;
}
} // namespace

VnPeAlmMgr::VnPeAlmMgr(VnPeTimeManager* time)
    : m_time(time), m_refWord(kNoWord), m_planesBuilt(0), m_hasPrevInput(0), m_prevTimeValid(0),
      m_listWritten(0), m_orderCount(0)
{
    // Each slot gets its PRN and VNPE_ALM_EMPTY, but the getters still refuse a slot until Store
    // files it as present or stale.
    for (u32 i = 0; i < VNPE_MAX_GPS_PRN; ++i)
    {
        m_alm[i] = VnPeAlm();
        m_alm[i].prn = static_cast<i16>(i + 1);
        m_alm[i].health = VNPE_ALM_EMPTY;
        for (u32 w = 0; w < kPageWords; ++w)
        {
            m_pendingWords[i][w] = 0;
        }
    }
    for (u32& word : m_page25)
    {
        word = 0;
    }
    m_page25Present[0] = 0;
    m_page25Present[1] = 0;
}

// Only the sets and flags are reset; m_alm, m_pending and m_refWord keep their contents.
void VnPeAlmMgr::Clear()
{
    m_present.Clear();
    m_stale.Clear();
    m_planesBuilt = 0;
    m_page25Present[0] = 0;
    m_page25Present[1] = 0;
}

// Caller guarantees a PRN of 1..32. Moving the PRN between the two sets keeps it in at most one of
// them, and clearing m_planesBuilt makes GetPlanes rebuild.
void VnPeAlmMgr::Store(const VnPeAlm& alm, bool stale)
{
    u32 prn = static_cast<u32>(alm.prn);
    m_alm[prn - 1] = alm;
    if (stale)
    {
        m_present.Remove(prn);
        m_stale.Add(prn);
    }
    else
    {
        m_stale.Remove(prn);
        m_present.Add(prn);
    }
    m_planesBuilt = 0;
}

// svIndex is PRN - 1, so 32 or more is outside the table.
bool VnPeAlmMgr::SetAsstAlm(const VnAsstAlm& asst)
{
    // Host input: an index outside the table is refused, never asserted.
    if (asst.svIndex >= VNPE_MAX_GPS_PRN)
    {
        return false;
    }
    i32 raw[VNPE_AF_COUNT];
    VnPeAlmRawFromAsst(asst, raw);
    VnPeAlm alm;
    VnPeAlmFromRaw(raw, &alm);
    alm.prn = static_cast<i16>(asst.svIndex + 1);
    alm.week = static_cast<u16>(asst.week);
    alm.source = VNPE_ALM_SRC_HOST;
    Store(alm, false);
    return true;
}

// Only present entries are exported; stale ones are refused.
bool VnPeAlmMgr::GetAsstAlm(u32 index, VnAsstAlm* asst) const
{
    if (index >= VNPE_MAX_GPS_PRN || !m_present.IsMember(index + 1))
    {
        return false;
    }
    const VnPeAlm& alm = m_alm[index];
    i32 raw[VNPE_AF_COUNT];
    VnPeAlmToRaw(alm, false, raw);
    VnPeAlmRawToAsst(raw, asst);
    asst->svIndex = static_cast<u8>(index);
    asst->week = static_cast<i16>(alm.week);
    return true;
}

// Requires the PRN to be in the present set and its health to be 0; GetAlmAny falls back to the
// stale set under the same health rule.
bool VnPeAlmMgr::GetAlm(u32 prn, VnPeAlm* alm) const
{
    if (!CheckPrn(prn) || !m_present.IsMember(prn) || m_alm[prn - 1].health != 0)
    {
        return false;
    }
    *alm = m_alm[prn - 1];
    return true;
}

bool VnPeAlmMgr::GetAlmAny(u32 prn, VnPeAlm* alm) const
{
    if (GetAlm(prn, alm))
    {
        return true;
    }
    if (!CheckPrn(prn) || !m_stale.IsMember(prn) || m_alm[prn - 1].health != 0)
    {
        return false;
    }
    *alm = m_alm[prn - 1];
    return true;
}

VnPeTruncTime VnPeAlmMgr::ToaTime(const VnPeAlm& alm)
{
    // toa is converted from seconds to milliseconds and the week is reduced to 8 bits; for example
    // week 2100 becomes 52 and toa 503808 s becomes 503808000 ms.
    VnPeTruncTime toa = {alm.toa * 1000u, alm.week % kAlmWeekModulus, kAlmWeekModulus};
    return toa;
}

bool VnPeAlmMgr::SecondsSinceToa(const VnPeAlm& alm, u32 lms, i32* seconds) const
{
    if (!m_time->IsTimeValid())
    {
        return false;
    }
    VnPeTruncTime toa = ToaTime(alm);
    m_time->TimeSince(seconds, lms, toa);
    return true;
}

// The built-in almanac is never fresh. Otherwise the age must be strictly within one week, plus or
// minus 604800 s, of toa.
bool VnPeAlmMgr::IsAlmFresh(u32 prn) const
{
    VnPeAlm alm;
    i32 age = 0;
    if (!GetAlm(prn, &alm) || alm.source == VNPE_ALM_SRC_BUILTIN ||
        !SecondsSinceToa(alm, m_time->GetCurrentLms(), &age))
    {
        return false;
    }
    return age > -kFreshS && age < kFreshS;
}

bool VnPeAlmMgr::AlmToSatPos(u32 prn, u32 lms, VnPeSvState* state) const
{
    VnPeAlm alm;
    i32 tk = 0;
    if (!GetAlm(prn, &alm) || !SecondsSinceToa(alm, lms, &tk))
    {
        return false;
    }
    // The same tk is passed for both orbit and clock, because AsEph made toe equal toc.
    VnPeEphState(AsEph(alm), tk, tk, 0.0, state);
    // The almanac clock has no relativistic or group-delay term.
    state->clockCorr = alm.af0 + alm.af1 * tk;
    state->clockDrift = alm.af1;
    state->orbitSource = VNPE_SRC_ALMANAC;
    return true;
}

i32 VnPeAlmMgr::AlmElevationEstimate(const VnPeAlm& alm, f64 dtS, const f64 userEcef[3])
{
    return VnPeEphMgr::ElevationEstimate(dtS, userEcef, AsEph(alm));
}

bool VnPeAlmMgr::IsAlmAboveHorizon(u32 prn, u32 lms, const f64 userEcef[3]) const
{
    VnPeAlm alm;
    i32 dt = 0;
    if (!GetAlm(prn, &alm) || !SecondsSinceToa(alm, lms, &dt))
    {
        return false;
    }
    // An elevation of zero counts as above the horizon.
    return AlmElevationEstimate(alm, dt, userEcef) >= 0;
}

void VnPeAlmMgr::SetSubframe(const VnNavSubFrame& subframe)
{
    VN_ASSERT(kModule, subframe.id == 4 || subframe.id == 5);
    VN_ASSERT(kModule, CheckPrn(subframe.prn));
    const u32* words = &subframe.words[2];
    // words[2] is word 3. A parity error or a wrong data ID drops the whole page.
    if ((words[0] & VN_NAV_WORD_ERROR_MASK) || DataId(words[0]) != VNPE_NAV_DATA_ID)
    {
        return;
    }
    u32 svId = SvId(words[0]);
    bool clean = VnPeWordsClean(words, 3, 3, 10);
    if (CheckPrn(svId))
    {
        // Pages of a PRN whose almanac is still fresh are ignored. A page whose toa does not match
        // the current reference is kept as pending until a reference arrives.
        if (IsAlmFresh(svId) || !clean)
        {
            return;
        }
        if (!SetAlmFromPage(svId, words))
        {
            for (u32 w = 0; w < kPageWords; ++w)
            {
                m_pendingWords[svId - 1][w] = words[w];
            }
            m_pending.Add(svId);
        }
        return;
    }
    if (svId != kSvIdPage25Sf4 && svId != kSvIdPage25Sf5)
    {
        return;
    }
    // The page-25 image needs clean words, but the subframe-5 reference word is taken even when
    // later words are not.
    if (clean)
    {
        TakePage25(svId, words);
    }
    if (svId == kSvIdPage25Sf5)
    {
        TakeReference(words[0]);
    }
}

void VnPeAlmMgr::TakeReference(u32 word3)
{
    m_refWord = word3;
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        // A new reference can complete pages that arrived before it; each pending page is accepted
        // only when its toa matches.
        if (m_pending.IsMember(prn) && SetAlmFromPage(prn, m_pendingWords[prn - 1]))
        {
            m_pending.Remove(prn);
        }
    }
}

bool VnPeAlmMgr::SetAlmFromPage(u32 prn, const u32 words[kPageWords])
{
    VN_ASSERT(kModule, CheckPrn(prn));
    // While m_refWord is still kNoWord, its set bits include the error-mask bits, so every page
    // stays pending.
    if ((m_refWord & VN_NAV_WORD_ERROR_MASK) || PageHealth(words) != 0 ||
        PageToa(words) != RefToa(m_refWord))
    {
        return false;
    }
    i32 raw[VNPE_AF_COUNT];
    VnPeAlmRawFromPage(words, raw);
    VnPeAlm alm;
    VnPeAlmFromRaw(raw, &alm);
    alm.prn = static_cast<i16>(prn);
    // The 8-bit toa is in units of 4096 s; for example 147 gives 602112 s.
    alm.toa = RefToa(m_refWord) * 4096u;
    alm.week = static_cast<u16>(RefWeek(m_refWord));
    alm.health = 0;
    alm.source = VNPE_ALM_SRC_DECODED;
    bool known = m_present.IsMember(prn) || m_stale.IsMember(prn);
    bool changed = !known || m_alm[prn - 1].toa != alm.toa;
    Store(alm, false);
    // The entry is written out only when the PRN was new or its toa changed.
    if (changed)
    {
        WriteAlm(prn, nullptr);
    }
    return true;
}

void VnPeAlmMgr::TakePage25(u32 svId, const u32 words[kPageWords])
{
    // The SV id 63 image (subframe 4) goes at bit 0 and the SV id 51 image (subframe 5) goes at
    // bit 182.
    u32 half = svId == kSvIdPage25Sf4 ? 0 : 1;
    VnBitBuffer image(m_page25, sizeof(m_page25));
    for (u32 w = 3; w <= 10; ++w)
    {
        ImageWord part = ImagePart(w);
        image.SetCursor(half * kPage25Bits + ImageOffset(w));
        image.Put((words[w - 3] >> part.lsb) & ((1u << part.width) - 1u), part.width);
    }
    m_page25Present[half] = 1;
}

bool VnPeAlmMgr::Page25Word(u32* out, u32 half, u32 svId, u32 word) const
{
    if (!m_page25Present[half])
    {
        return false;
    }
    // Reading goes through a local copy so that the const method never hands m_page25 to a buffer
    // object.
    u32 copy[12];
    for (u32 i = 0; i < 12; ++i)
    {
        copy[i] = m_page25[i];
    }
    VnBitBuffer image(copy, sizeof(copy));
    ImageWord part = ImagePart(word);
    image.SetCursor(half * kPage25Bits + ImageOffset(word));
    u32 bits = image.Get(part.width) << part.lsb;
    *out = word == 3 ? (svId | 0x40u) << 22 | bits : bits;
    return true;
}

bool VnPeAlmMgr::AlmanacPageWord(u32* out, u32 prn, u32 word) const
{
    if (!m_present.IsMember(prn))
    {
        return false;
    }
    i32 raw[VNPE_AF_COUNT];
    VnPeAlmToRaw(m_alm[prn - 1], true, raw);
    u32 bits = VnPeAlmPageWord(raw, word);
    *out = word == 3 ? (VNPE_NAV_DATA_ID << 28 | prn << 22 | bits) : bits;
    return true;
}

bool VnPeAlmMgr::GetAlmSubframeWord(u32* out, u32 page, u32 subframe, u32 word) const
{
    if (word < 3 || word > 10 || (subframe != 4 && subframe != 5))
    {
        return false;
    }
    if (page == 25)
    {
        return subframe == 4 ? Page25Word(out, 0, kSvIdPage25Sf4, word)
                             : Page25Word(out, 1, kSvIdPage25Sf5, word);
    }
    u32 prn = 0;
    // Subframe 5 pages 1..24 map to PRN 1..24, subframe 4 pages 2..5 to PRN 25..28, and pages
    // 7..10 to PRN 29..32; page 7 gives 29. Other pages leave prn at 0 and return false.
    if (subframe == 5 && page >= 1 && page <= 24)
    {
        prn = page;
    }
    else if (subframe == 4 && page >= 2 && page <= 5)
    {
        prn = page + 23;
    }
    else if (subframe == 4 && page >= 7 && page <= 10)
    {
        prn = page + 22;
    }
    return prn != 0 && AlmanacPageWord(out, prn, word);
}
