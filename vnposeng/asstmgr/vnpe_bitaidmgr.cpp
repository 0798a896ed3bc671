// Navigation-bit aiding: word prediction, the parity chain and the records.
#include "vnposeng/asstmgr/vnpe_bitaidmgr.h"

#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/api/vnpe_host_records.h"
#include "vnnavparity.h"

namespace
{
// Preamble 0x8B above the 14-bit telemetry message.
const u32 kTlmPreamble = 0x22C000u;
const u32 kTlmMessageMask = 0x3FFFu;
const u32 kTlmReservedMask = 0x3u;
using VnNavParity::kDataBits;
using VnNavParity::kWordBits;
// Solving the two free bits of words 2 and 10: bit 24 (bit 6) makes D29 zero, then bit 23
// (bit 7) makes D30 zero.
const u32 kSolveD29 = 0x6BB1F300u;
const u32 kSolveD30 = ~0x748576BFu;
const u32 kFreeBits = 0xC0u;
// Page 18 carries the ionosphere and UTC parameters, page 25 the health and almanac reference.
const u32 kPage18 = 18;
const u32 kPage25 = 25;

using VnNavParity::OddBits;

// Pages the almanac store rebuilds: every page of subframe 5, and subframe 4's almanac pages
// (PRN 25..32) and page 25.
bool IsAlmanacPage(u32 page, u32 subframe)
{
    return subframe == 5 || (page >= 2 && page <= 5) || (page >= 7 && page <= 10) ||
           page == kPage25;
}
} // namespace

// m_items maps PRN keys 1..32 onto kSlots item slots.
VnPeBitAidMgr::VnPeBitAidMgr(VnPeAsstMgr* store, VnPeTimeManager* time)
    : m_store(store), m_time(time),
      m_items(m_slots, sizeof(VnPeBitAidItem), 1, m_keys, kMaxPrn, m_free, kSlots)
{
}

void VnPeBitAidMgr::SetItems(const VnAsstTime& time)
{
    m_items.Clear();
    // The list is cleared first, so a message with count 0 leaves no items; only the low byte of
    // the count is read, and at most kSlots items are kept.
    u32 count = time.itemCount & 0xFFu;
    count = count < kSlots ? count : static_cast<u32>(kSlots);
    for (u32 k = 0; k < count; ++k)
    {
        const VnAsstBitAidItem& in = time.items[k];
        // The PRN at full width: index 255 is not PRN 0.
        u32 prn = static_cast<u32>(in.prnIndex) + 1u;
        // prnIndex 0 is PRN 1; an index that gives a PRN above 32 is skipped.
        if (prn > kMaxPrn)
        {
            continue;
        }
        VnPeBitAidItem* item = static_cast<VnPeBitAidItem*>(m_items.Add(prn));
        item->prn = static_cast<u8>(prn);
        item->unused = in.unused;
        item->tlmMessage = in.tlmMessage;
        item->antiSpoof = in.antiSpoof;
        item->alert = in.alert;
        item->tlmReserved = in.tlmReserved;
    }
}

u32 VnPeBitAidMgr::GetWord(u32 prn, u32 howCount, u32 page, u32 subframe, u32 word)
{
    if (word == 1 || word == 2)
    {
        const VnPeBitAidItem* item =
            prn >= 1 && prn <= kMaxPrn ? static_cast<VnPeBitAidItem*>(m_items.Find(prn)) : 0;
        if (!item)
        {
            return kUnknown;
        }
        if (word == 1)
        {
            // The preamble and the 14-bit message fill bits 23..2, the two reserved bits take bits
            // 1..0, and the factor 64 moves the 24 data bits to 29..6, the layout GetWord returns.
            return ((kTlmPreamble | (item->tlmMessage & kTlmMessageMask)) * 4u |
                    (item->tlmReserved & kTlmReservedMask)) *
                   64u;
        }
        // The handover word is already at bits 29..6: the count in 29..13, alert at 12, anti-spoof
        // at 11 and the subframe id in 10..8, with bits 7 and 6 left zero for CompleteWord to
        // solve.
        return howCount << 13 | (item->alert ? 1u : 0u) << 12 | (item->antiSpoof ? 1u : 0u) << 11 |
               subframe << 8;
    }
    // Only words 3..10 remain; any other number cannot be predicted.
    if (word < 3 || word > kWordsPerSubframe)
    {
        return kUnknown;
    }
    if (subframe >= 1 && subframe <= 3)
    {
        u32 out = 0;
        // Subframes 1-3 come from this satellite's stored ephemeris, which the ephemeris manager
        // returns already shifted to bits 29..6.
        return m_store->m_eph.GetSubframeWord(prn, subframe, word, &out) ? out : kUnknown;
    }
    return PageWord(page, subframe, word);
}

u32 VnPeBitAidMgr::PageWord(u32 page, u32 subframe, u32 word) const
{
    u32 out = 0;
    bool known = false;
    if (subframe == 4 && page == kPage18)
    {
        // On page 18, words 3-5 come from the ionosphere store and words 6-10 from the UTC store.
        known = word <= 5 ? m_store->m_iono.GetIonoSubframeWord(&out, word)
                          : m_store->m_utc.GetUtcSubframeWord(&out, word);
    }
    else if ((subframe == 4 || subframe == 5) && IsAlmanacPage(page, subframe))
    {
        known = m_store->m_alm.GetAlmSubframeWord(&out, page, subframe, word);
    }
    return known ? out : kUnknown;
}

u32 VnPeBitAidMgr::Parity(u32 word)
{
    return VnNavParity::Of(word);
}

u32 VnPeBitAidMgr::CompleteWord(u32 word)
{
    // The free bits are cleared first, so the solved pair depends only on the other data bits and
    // not on whatever the caller left in them.
    word &= ~kFreeBits;
    word |= OddBits(word & kSolveD29) << 6;
    word |= OddBits(word & kSolveD30) << 7;
    return word | Parity(word);
}

void VnPeBitAidMgr::Advance(Cursor* c)
{
    if (++c->word <= kWordsPerSubframe)
    {
        return;
    }
    c->word = 1;
    // The handover count steps once per subframe and wraps at the 100,800 subframes of a week;
    // after subframe 5 the page steps through 1..25 and then back to 1.
    c->howCount = (c->howCount + 1) % kHowCounts;
    if (++c->subframe > kSubframesPerFrame)
    {
        c->subframe = 1;
        c->page = c->page % kPages + 1;
    }
}

u32 VnPeBitAidMgr::BuildBitAiding(u32 msOfWeek, VnPeBitAidRecord* out)
{
    if (!m_time->IsTimeValid() || msOfWeek >= VNPE_MS_PER_WEEK)
    {
        return 0;
    }
    // The time is rounded down to a word boundary. For example, ms 6,001,000 gives t 6,000,600,
    // word n 10001 and subframe s 1000, so the cursor is word 2 of subframe 1 on page 1, with
    // handover count 1001 (the s + 1 of the next subframe).
    u32 t = msOfWeek / kWordMs * kWordMs;
    u32 n = t / kWordMs;
    u32 s = n / kWordsPerSubframe;
    Cursor start;
    start.howCount = (s + 1) % kHowCounts;
    start.page = (s / kSubframesPerFrame) % kPages + 1;
    start.subframe = s % kSubframesPerFrame + 1;
    start.word = n % kWordsPerSubframe + 1;
    u32 count = 0;
    for (VnArrayIter it(m_items); it.HasMore();)
    {
        // out must have room for every item, which is at most kSlots records.
        BuildRecord(it.Next(), t, start, &out[count]);
        LogRecord(out[count], start);
        ++count;
    }
    return count;
}

void VnPeBitAidMgr::BuildRecord(u32 prn, u32 startMs, Cursor c, VnPeBitAidRecord* r)
{
    // Each record holds 20 words, 12 s of signal, starting at the cursor's word.
    r->count = VnPeBitAidRecord::kWords;
    r->prn = static_cast<u16>(prn);
    r->zero[0] = 0;
    r->zero[1] = 0;
    r->startMs = startMs;
    bool chained = false;
    u32 tail = 0; // D29, D30 of the word before
    for (u32 k = 0; k < VnPeBitAidRecord::kWords; ++k, Advance(&c))
    {
        u32 data = GetWord(prn, c.howCount, c.page, c.subframe, c.word);
        u32 out = 0;
        // An unknown word is marked missing and breaks the parity chain until the next word 1 or
        // 3.
        if (data == kUnknown)
        {
            out = kMissing;
            chained = false;
        }
        else if (c.word == 1 || c.word == 3)
        {
            // The word before ends in 00: the chain starts here.
            out = data | Parity(data);
            chained = true;
        }
        else if (!chained)
        {
            // Without the previous word's D29 and D30 the parity cannot be formed, so the data
            // goes out flagged kNoParity.
            out = data | kNoParity;
        }
        else
        {
            // The previous word's two low bits sit above the data as D29* and D30*; words 2 and 10
            // solve their free bits, and the others only take parity.
            u32 w = tail << 30 | data;
            w = (c.word == 2 || c.word == kWordsPerSubframe) ? CompleteWord(w) : w | Parity(w);
            // A set D30* inverts the data bits, as the GPS parity scheme requires.
            if (tail & 1u)
            {
                w ^= kDataBits;
            }
            out = w & kWordBits;
        }
        tail = out & 3u;
        r->words[k] = out;
    }
}

void VnPeBitAidMgr::LogRecord(const VnPeBitAidRecord& r, const Cursor& c) const
{
    const VnLogLevel level = LOG_DEV06 + LOG_DEBUG;
    VNPE_LOG(level, "BITAID: %02d %ld %d %d %d\n", r.prn, static_cast<long>(r.startMs),
             static_cast<int>(c.howCount), static_cast<int>(c.page), static_cast<int>(c.subframe));
    // The 20 words are logged ten to a line.
    for (u32 half = 0; half < 2; ++half)
    {
        const u32* w = r.words + half * 10;
        VNPE_LOG(
            level, "BITAID: %02d %ld %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx %08lx\n",
            r.prn, static_cast<long>(r.startMs), VnLu(w[0]), VnLu(w[1]), VnLu(w[2]), VnLu(w[3]),
            VnLu(w[4]), VnLu(w[5]), VnLu(w[6]), VnLu(w[7]), VnLu(w[8]), VnLu(w[9]));
    }
}
