// Ephemeris manager: the store, validity and fit intervals, and the collection of subframes 1-3
// decoded from the signal.
#include "vnposeng/asstmgr/vnpe_ephmgr.h"

#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnposeng/asstmgr/vnpe_asstlog.h"
#include "vnposeng/asstmgr/vnpe_ephpack.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/settings/vnpe_settings.h"

static const char kModule[] = "vnpe_ephmgr";

namespace
{
const u32 kHourMs = 3600000u;
// Settings feature bit 0 switches subframe stitching on; StitchingOn also treats it as on when
// there are no settings.
const u32 kStitchFeatureBit = 0;

struct FitRange
{
    u16 first;
    u16 last;
    u8 hours;
};
// Fit intervals of fit flag 1 by IODC; any other IODC gives 6 h.
const FitRange kFitRanges[] = {
    {240, 247, 8},   {248, 255, 14},    {496, 496, 14},    {497, 503, 26},
    {504, 510, 50},  {511, 511, 74},    {752, 756, 74},    {757, 763, 98},
    {764, 767, 122}, {1008, 1010, 122}, {1011, 1020, 146},
};
// With fit flag 1, an IODC outside every range gets this 6 h; fit flag 0 always gets 4 h, and
// predicted orbits get 6 h whatever their flags.
const u32 kFitDefaultHours = 6;
const u32 kFitFlag0Ms = 4 * kHourMs;
const u32 kFitPredictedMs = 6 * kHourMs;

// IODE position of each subframe's words (index 0 = word 3): bits of the 24 data bits.
u32 Iode(u32 k, const u32 words[8])
{
    // Subframe 2's IODE is the top eight bits of its word 3 (index 0), and subframe 3's is the top
    // eight bits of its word 10 (index 7).
    switch (k)
    {
    case 0: // the full IODC: two bits of word 3, eight of word 8
        return (words[0] & 3u) << 8 | (words[5] >> 16);
    case 1:
        return words[0] >> 16;
    default:
        return words[7] >> 16;
    }
}

// Bits of a word (index 0 = word 3) that may change while the record stays the same: the week
// number of subframe 1, which steps at the week's end under a record still being sent, and the
// two bits that close each word 10 only to complete its parity.
u32 OutsideRecord(u32 k, u32 w)
{
    const u32 kWeekBits = 0xFFC000u;
    const u32 kParityFillBits = 0x3u;
    if (k == 0 && w == 0)
    {
        return kWeekBits;
    }
    return w == 7 ? kParityFillBits : 0u;
}

u32 Health(const u32 sf1[8])
{
    // The health field is bits 7..2 of subframe 1's word 3, counted within the 24 data bits.
    return (sf1[0] >> 2) & 0x3Fu;
}

u32 AbsDiff(u32 a, u32 b)
{
    // The difference of two wrapping millisecond counts is taken as signed, so 5 and 0xFFFFFFFB
    // are 10 apart, and widening to i64 lets the most negative difference be negated.
    i32 d = static_cast<i32>(a - b);
    return d < 0 ? static_cast<u32>(-static_cast<i64>(d)) : static_cast<u32>(d);
}

// The element of a key, or a new one in place of the element whose stamp lies farthest from now
// when the array is full; fresh is set for a new element.
template <typename T, typename StampOf>
T* FindOrEvict(VnArray& array, u32 prn, u32 now, StampOf stampOf, bool* fresh)
{
    T* element = static_cast<T*>(array.Find(prn));
    *fresh = element == nullptr;
    if (element)
    {
        return element;
    }
    // Only a full array evicts, and it evicts the entry whose stamp lies farthest from now in
    // either direction; because PRN keys start at 1, oldest == 0 makes the first key the first
    // candidate.
    if (array.Count() == array.Capacity())
    {
        u32 oldest = 0;
        u32 oldestAge = 0;
        for (VnArrayIter it(array); it.HasMore();)
        {
            u32 key = it.Next();
            u32 age = AbsDiff(now, stampOf(*static_cast<T*>(array.Find(key))));
            if (oldest == 0 || age > oldestAge)
            {
                oldest = key;
                oldestAge = age;
            }
        }
        array.Remove(oldest);
    }
    return static_cast<T*>(array.Add(prn));
}

u32 CollectStamp(const VnPeEphMgr::Collect& c)
{
    return c.stamp;
}
u32 StitchStamp(const VnPeEphStitch& s)
{
    return s.GetStamp();
}
} // namespace

// Both arrays key on PRN 1..VNPE_MAX_GPS_PRN into their own slot stores, one for partial
// collections and one for stitch buffers.
VnPeEphMgr::VnPeEphMgr(VnPeTimeManager* time, const VnSettingsImpl* settings,
                       VnPeAsstPosMgr* refPos, VnPeSatDropper* rangeAid)
    : m_time(time), m_refPos(refPos), m_settings(settings), m_rangeAid(rangeAid),
      m_collect(m_collectStore, sizeof(Collect), 1, m_collectKeys, VNPE_MAX_GPS_PRN, m_collectFree,
                kCollectSlots),
      m_stitch(m_stitchStore, sizeof(VnPeEphStitch), 1, m_stitchKeys, VNPE_MAX_GPS_PRN,
               m_stitchFree, kStitchSlots),
      m_cacheTime(VNPE_LMS_NONE), m_changed(0)
{
    for (u32 i = 0; i < VNPE_MAX_GPS_PRN; ++i)
    {
        m_unhealthyStamp[i] = 0;
        for (u32 w = 0; w < VnPePackedEph::kWords; ++w)
        {
            m_packed[i].words[w] = 0;
        }
    }
}

void VnPeEphMgr::Reset()
{
    // Only membership and the usability cache are dropped; the packed words, collections and
    // stitch buffers stay, but a record cannot be reached once m_present no longer holds its PRN.
    m_present.Clear();
    m_unhealthy.Clear();
    m_confirmed.Clear();
    m_cacheTime = VNPE_LMS_NONE;
    m_cacheChecked.Clear();
    m_cacheUsable.Clear();
}

bool VnPeEphMgr::CheckPrn(u32 prn)
{
    return prn >= 1 && prn <= VNPE_MAX_GPS_PRN;
}

u32 VnPeEphMgr::Now() const
{
    return m_time->GetCurrentLms();
}

bool VnPeEphMgr::StitchingOn() const
{
    return !m_settings || m_settings->m_features.IsMember(kStitchFeatureBit);
}

u32 VnPeEphMgr::FitIntervalMs(u32 source, u32 fitFlag, u32 iodc)
{
    if (source == VNPE_SRC_PREDICTED)
    {
        return kFitPredictedMs;
    }
    if (fitFlag == 0)
    {
        return kFitFlag0Ms;
    }
    // For example, IODC 500 with fit flag 1 falls in 497..503 and gives 26 h, while IODC 300 falls
    // in no range and gives 6 h.
    for (const FitRange& range : kFitRanges)
    {
        if (iodc >= range.first && iodc <= range.last)
        {
            return range.hours * kHourMs;
        }
    }
    return kFitDefaultHours * kHourMs;
}

bool VnPeEphMgr::IsWithinFitInterval(const VnPeEph& eph, i32 dtMs)
{
    i64 d = dtMs < 0 ? -static_cast<i64>(dtMs) : dtMs;
    // A record is within its fit when less than half the interval lies on either side: a 4 h fit
    // allows under 7,200,000 ms.
    return d < FitIntervalMs(eph.source, eph.fitInterval, eph.iodc) / 2;
}

bool VnPeEphMgr::ResolveToe(u32 prn, u32* toeLms)
{
    const VnPePackedEph& p = m_packed[prn - 1];
    VnPeTruncTime toe;
    // toe is stored in 16-s units; a known week is a 10-bit week taken modulo 1024, and an unknown
    // one is passed as week 0 modulo 1.
    toe.ms = VnPeEphGet(p, VNPE_EF_TOE) * 16000u;
    bool known = VnPeEphGet(p, VNPE_EF_WEEK_KNOWN) != 0;
    toe.week = known ? VnPeEphGet(p, VNPE_EF_WEEK) : 0;
    toe.modulus = known ? 1024 : 1;
    return m_time->ResolveWeek(toeLms, toe) != VNPE_TIME_UNKNOWN;
}

bool VnPeEphMgr::IsEphValid(u32 prn, u32 t)
{
    if (!CheckPrn(prn) || !m_present.IsMember(prn) || !m_time->IsTimeValid())
    {
        return false;
    }
    VnPePackedEph& p = m_packed[prn - 1];
    // A record stored under another PRN, an unhealthy one or one with URA index 15 is never valid.
    if (VnPeEphGet(p, VNPE_EF_PRN) != prn || VnPeEphGet(p, VNPE_EF_HEALTH) != 0 ||
        VnPeEphGet(p, VNPE_EF_URA) == 15)
    {
        return false;
    }
    u32 fit = FitIntervalMs(VnPeEphGet(p, VNPE_EF_SOURCE), VnPeEphGet(p, VNPE_EF_FIT),
                            VnPeEphGet(p, VNPE_EF_IODC));
    u32 toeLms = 0;
    if (!ResolveToe(prn, &toeLms))
    {
        return false;
    }
    i32 d = static_cast<i32>(toeLms - t);
    // t must lie strictly within half the fit interval of the resolved toe, measured as a wrapping
    // distance.
    if (AbsDiff(toeLms, t) >= fit / 2)
    {
        return false;
    }
    // A valid record with an unknown week takes its week from the GPS time at t plus the offset to
    // toe, stepping back or forward when that offset crosses a week edge. For example, ms 1000 of
    // week 100 with d = -2000 gives week 99. The packed record is changed, so later calls read the
    // week as known.
    if (!VnPeEphGet(p, VNPE_EF_WEEK_KNOWN))
    {
        VnGpsTime at;
        m_time->GetGpsTime(t, &at);
        i64 ms = static_cast<i64>(at.ms) + d;
        u32 week = at.week;
        if (ms < 0)
        {
            --week;
        }
        else if (ms >= static_cast<i64>(VNPE_MS_PER_WEEK))
        {
            ++week;
        }
        VnPeEphSet(&p, VNPE_EF_WEEK_KNOWN, 1);
        VnPeEphSet(&p, VNPE_EF_WEEK, week);
    }
    return true;
}

bool VnPeEphMgr::IsEphCurrent(u32 prn)
{
    u32 source = 0;
    // The record must still be valid kCurrentAheadMs from now, decoded from the signal, and
    // confirmed in all three subframes.
    return IsEphValid(prn, Now() + kCurrentAheadMs) && GetSource(prn, &source) &&
           source == VNPE_SRC_DECODED && m_confirmed.IsMember(prn);
}

bool VnPeEphMgr::GetEph(u32 prn, VnPeEph* eph)
{
    if (!CheckPrn(prn) || !m_present.IsMember(prn))
    {
        return false;
    }
    const VnPePackedEph& p = m_packed[prn - 1];
    if (VnPeEphGet(p, VNPE_EF_PRN) != prn || VnPeEphGet(p, VNPE_EF_HEALTH) != 0 ||
        VnPeEphGet(p, VNPE_EF_URA) == 15)
    {
        return false;
    }
    // GetEph returns a healthy record even outside its fit interval; it only tries to settle an
    // unknown week first.
    if (!VnPeEphGet(p, VNPE_EF_WEEK_KNOWN))
    {
        IsEphValid(prn, Now());
    }
    VnPeEphUnpack(p, eph);
    return true;
}

bool VnPeEphMgr::GetSource(u32 prn, u32* source) const
{
    if (!CheckPrn(prn) || !m_present.IsMember(prn))
    {
        return false;
    }
    *source = VnPeEphGet(m_packed[prn - 1], VNPE_EF_SOURCE);
    return true;
}

bool VnPeEphMgr::GetSubframeWord(u32 prn, u32 subframe, u32 word, u32* out)
{
    if (!CheckPrn(prn) || !m_present.IsMember(prn) || subframe < 1 || subframe > 3 || word < 3 ||
        word > 10)
    {
        return false;
    }
    const VnPePackedEph& p = m_packed[prn - 1];
    // Predicted orbits have no broadcast words to give.
    if (VnPeEphGet(p, VNPE_EF_PRN) != prn || VnPeEphGet(p, VNPE_EF_SOURCE) == VNPE_SRC_PREDICTED)
    {
        return false;
    }
    u32 data = VnPeEphSubframeData(p, subframe, word);
    if (subframe == 1 && word == 3)
    {
        // Subframe 1's word 3 carries the week, so it cannot be predicted until the week is known.
        if (!VnPeEphGet(p, VNPE_EF_WEEK_KNOWN))
        {
            IsEphValid(prn, Now());
        }
        if (!VnPeEphGet(p, VNPE_EF_WEEK_KNOWN))
        {
            return false;
        }
        // The 10-bit week goes to bits 23..14 of the data, and the shift below moves the whole
        // word to bits 29..6 for the bit-aid manager.
        data |= VnPeEphGet(p, VNPE_EF_WEEK) << 14;
    }
    *out = data << 6;
    return true;
}

void VnPeEphMgr::ForgetUsability(u32 prn)
{
    m_cacheChecked.Remove(prn);
    m_cacheUsable.Remove(prn);
}

void VnPeEphMgr::DeleteEph(u32 prn)
{
    VN_ASSERT(kModule, CheckPrn(prn));
    // Removal from m_present alone hides the record; its packed words stay.
    m_present.Remove(prn);
    m_cacheUsable.Remove(prn);
    if (m_rangeAid)
    {
        m_rangeAid->DropSat(static_cast<u16>(prn));
    }
    // The flag stays set until TakeEphChanged reads it.
    m_changed = 1;
    if (VnSlogRecord::IsOutputEnabled(nullptr))
    {
        VnSlogRecord record(VN_SLOG_EB, kDeleteVersion);
        record.PutU8(static_cast<u8>(prn));
        record.Emit(nullptr);
    }
}

bool VnPeEphMgr::TakeEphChanged()
{
    // Reading the flag clears it, so each batch of changes is reported once.
    bool changed = m_changed != 0;
    m_changed = 0;
    return changed;
}

VnSet VnPeEphMgr::GetUnhealthySet()
{
    // Asked for every satellite position: the usual empty set costs no walk.
    if (m_unhealthy.IsEmpty())
    {
        return m_unhealthy;
    }
    u32 now = Now();
    for (u32 prn = 1; prn <= VNPE_MAX_GPS_PRN; ++prn)
    {
        // An entry expires on read once it lies farther than kUnhealthyKeepMs from now.
        if (m_unhealthy.IsMember(prn) && AbsDiff(now, m_unhealthyStamp[prn - 1]) > kUnhealthyKeepMs)
        {
            m_unhealthy.Remove(prn);
        }
    }
    return m_unhealthy;
}

// A current ephemeris ignores its own repetitions, not a new upload: a satellite's corrected
// orbit and clock (3-4 m each, sent two hours before the old set expired) were left unused until
// then, and the fixes' height ran 4-5 m off meanwhile.
bool VnPeEphMgr::IsNewDataSet(const VnNavSubFrame& subframe) const
{
    // Subframe 1 is compared on the full 10-bit IODC and subframes 2 and 3 on its low eight bits:
    // with IODC 0x1A3 stored, a subframe 2 IODE of 0xA3 is the same set. A subframe with an error
    // word never counts as new.
    const u32 k = subframe.id - 1u;
    u32 words[8];
    if (!TakeWords(k, subframe, nullptr, words))
    {
        return false;
    }
    const u32 iodc = VnPeEphGet(m_packed[subframe.prn - 1], VNPE_EF_IODC);
    return k == 0 ? Iode(0, words) != iodc : Iode(k, words) != (iodc & 0xFFu);
}

bool VnPeEphMgr::TakeWords(u32 k, const VnNavSubFrame& subframe, VnPeEphStitch* stitch,
                           u32 words[8]) const
{
    for (u32 w = 0; w < 8; ++w)
    {
        if (stitch)
        {
            // From a stitch buffer the subframe's words 3..10 are read whole, with no error check.
            words[w] = stitch->GetWord(k + 1, w + 3);
            continue;
        }
        u32 raw = subframe.words[w + 2];
        // A single word with an error flag rejects the whole subframe.
        if (raw & VN_NAV_WORD_ERROR_MASK)
        {
            return false;
        }
        words[w] = (raw >> 6) & 0xFFFFFFu;
    }
    return true;
}

void VnPeEphMgr::MergeSubframe(Collect* c, u32 k, const u32 words[8], u32 h, bool stitching,
                               bool* newData, bool* remove)
{
    u32& state = c->state[k];
    u32* stored = c->words[k];
    bool refill = state == kStateEmpty;
    // While the held subframe 1 marks the satellite unhealthy, a new copy only re-checks health:
    // unhealthy again confirms, and healthy empties the slot so that the next copy refills it.
    if (!refill && k == 0 && h != 0)
    {
        state = Health(words) != 0 ? kStateConfirmed : kStateEmpty;
        return;
    }
    if (!refill)
    {
        bool equal = true;
        for (u32 w = 0; w < 8; ++w)
        {
            // The reserved words 4-6 of subframe 1 are what stitching gets wrong most.
            bool tolerated = stitching && k == 0 && w >= 1 && w <= 3;
            // Bits outside the record are masked off before the words are compared.
            const bool same = ((stored[w] ^ words[w]) & ~OutsideRecord(k, w)) == 0;
            equal = equal && (same || tolerated);
        }
        if (equal)
        {
            state = kStateConfirmed;
            return;
        }
        bool iodeEqual = Iode(k, stored) == Iode(k, words);
        // A filled subframe contradicted by a copy with the same IODE is emptied and flags the
        // stored ephemeris for deletion; a confirmed one drops back to filled on the same IODE,
        // and to empty otherwise.
        if (state == kStateFilled)
        {
            state = kStateEmpty;
            *remove = *remove || iodeEqual;
        }
        else
        {
            state = iodeEqual ? kStateFilled : kStateEmpty;
        }
        // With stitching, a copy with a new IODE is taken at once; without stitching the slot
        // stays empty and the next copy fills it.
        refill = stitching && !iodeEqual;
    }
    if (refill)
    {
        for (u32 w = 0; w < 8; ++w)
        {
            stored[w] = words[w];
        }
        state = kStateFilled;
        *newData = true;
    }
}

void VnPeEphMgr::SetSubframe(const VnNavSubFrame& subframe)
{
    bool valid = CheckPrn(subframe.prn) && subframe.id >= 1 && subframe.id <= 3;
    VN_ASSERT(kModule, valid);
    u32 prn = subframe.prn;
    // While the record is current, repeats are ignored and only a new IODE or IODC goes on.
    if (IsEphCurrent(prn) && !IsNewDataSet(subframe))
    {
        return;
    }
    // Any subframe that gets this far unconfirms the satellite until all three subframes are
    // confirmed again.
    m_confirmed.Remove(prn);
    u32 now = Now();
    bool fresh = false;
    VnPeEphStitch* stitch = nullptr;
    if (StitchingOn())
    {
        stitch = FindOrEvict<VnPeEphStitch>(m_stitch, prn, now, StitchStamp, &fresh);
        if (fresh)
        {
            stitch->Reset(now);
        }
        // Merging waits until the stitch buffer takes the subframe; after that, all three
        // subframes are read from the buffer.
        if (!stitch->AddSubframe(subframe, now))
        {
            return;
        }
    }
    Collect* c = FindOrEvict<Collect>(m_collect, prn, now, CollectStamp, &fresh);
    if (fresh)
    {
        for (u32 k = 0; k < 3; ++k)
        {
            c->state[k] = kStateEmpty;
            for (u32 w = 0; w < 8; ++w)
            {
                c->words[k][w] = 0;
            }
        }
    }
    c->stamp = now;
    // Health is read from the subframe 1 held before this merge.
    u32 h = Health(c->words[0]);
    bool newData = false;
    bool remove = false;
    // With stitching all three subframes are merged; otherwise only the one received.
    u32 first = stitch ? 0 : subframe.id - 1u;
    u32 last = stitch ? 2 : first;
    u32 words[3][8];
    // All words are read before anything is merged, so an error word leaves the collection
    // unchanged.
    for (u32 k = first; k <= last; ++k)
    {
        if (!TakeWords(k, subframe, stitch, words[k]))
        {
            return;
        }
    }
    for (u32 k = first; k <= last; ++k)
    {
        MergeSubframe(c, k, words[k], h, stitch != nullptr, &newData, &remove);
    }
    if (remove)
    {
        DeleteEph(prn);
    }
    if (stitch)
    {
        // The stitch buffer starts over after each merge.
        stitch->Reset(now);
    }
    // A confirmed unhealthy satellite is stamped and listed, but only while time is valid, and no
    // record is stored for it.
    if (c->state[0] == kStateConfirmed && h != 0 && m_time->IsTimeValid())
    {
        m_unhealthyStamp[prn - 1] = now;
        m_unhealthy.Add(prn);
        return;
    }
    bool filled =
        c->state[0] != kStateEmpty && c->state[1] != kStateEmpty && c->state[2] != kStateEmpty;
    // All three subframes must carry the same IODE, which is subframe 1's low IODC byte, before a
    // record is formed.
    u32 iode = Iode(0, c->words[0]) & 0xFFu;
    if (!filled || Iode(1, c->words[1]) != iode || Iode(2, c->words[2]) != iode)
    {
        return;
    }
    if (c->state[0] == kStateConfirmed && c->state[1] == kStateConfirmed &&
        c->state[2] == kStateConfirmed)
    {
        m_confirmed.Add(prn);
    }
    // Only new words are packed; a set that is confirmed without change leaves the stored record
    // as it is.
    if (newData)
    {
        StoreCollected(prn, *c);
    }
}

void VnPeEphMgr::StoreCollected(u32 prn, const Collect& c)
{
    VnPePackedEph& p = m_packed[prn - 1];
    for (u32 w = 0; w < VnPePackedEph::kWords; ++w)
    {
        p.words[w] = 0;
    }
    // Clearing first leaves at zero every field the subframes do not set.
    VnPeEphFromSubframes(c.words, &p);
    VnPeEphSet(&p, VNPE_EF_PRN, prn);
    VnPeEphSet(&p, VNPE_EF_SOURCE, VNPE_SRC_DECODED);
    u32 fit =
        FitIntervalMs(VNPE_SRC_DECODED, VnPeEphGet(p, VNPE_EF_FIT), VnPeEphGet(p, VNPE_EF_IODC));
    // Early in the week the toe may lie in the week after the one subframe 1 was sent in, late
    // in the week in the one before (a record sent on past the week's end): the week is then
    // the one nearest the time.
    const u32 toeMs = VnPeEphGet(p, VNPE_EF_TOE) * 16000u;
    // The week from subframe 1 is trusted only when the whole fit window lies inside the week. For
    // example, with a 4 h fit, a toe of 3,600,000 ms is less than 2 h from the week's start, so
    // the week stays unknown and IsEphValid settles it.
    bool weekKnown = toeMs >= fit / 2 && toeMs + fit / 2 <= VNPE_MS_PER_WEEK;
    VnPeEphSet(&p, VNPE_EF_WEEK_KNOWN, weekKnown ? 1 : 0);
    // The top ten bits of subframe 1's word 3 are the week number.
    VnPeEphSet(&p, VNPE_EF_WEEK, weekKnown ? c.words[0][0] >> 14 : 0);
    m_present.Add(prn);
    // A satellite whose subframes arrive is in view.
    m_cacheChecked.Add(prn);
    m_cacheUsable.Add(prn);
    if (!weekKnown)
    {
        IsEphValid(prn, Now());
    }
    WriteEph(prn, nullptr);
}
