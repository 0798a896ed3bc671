// Frame manager: satellite frame states, their search/lock switch, sync queries and the
// bit-aiding cache. Search and lock processing live in their own files.
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"

#include <cmath>
#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"
#include "vnmeaseng/msmtmmgr/vnme_softcomb.h"

static const char kModule[] = "vnme_framemgr";

namespace
{
const u32 kWordMask = 0x3FFFFFFFu;
const u32 kHowShift = 2;

// Left-aligns the last partial word of a bit array.
void LeftAlign(u32 words[VnMeNavBits::kWords], u32 count)
{
    // Example: count 45 leaves 13 bits at the bottom of words[1]; shifting by 19 moves them to the
    // top, where bit k is read from position 31 - k % 32. A full last word needs no shift.
    const u32 tail = count % 32;
    if (tail != 0)
    {
        words[count / 32] <<= 32 - tail;
    }
}
} // namespace

VnMeFrameMgr::VnMeFrameMgr(VnPeIf* pe, VnMeLinkStats* stats)
    : m_inSearch(0), m_timeRestarts(0), m_gridRestarts(0), m_pe(pe), m_stats(stats)
{
}

void VnMeFrameMgr::InitSv(VnMeFrameState* fs, u8 svId, VnMeFrameMgr* mgr, const VnMeWinMgr* winMgr)
{
    std::memset(fs, 0, sizeof(*fs));
    // Set before SetState, because a zeroed state would read as kSearch (0) and SetState would not
    // raise the search count.
    fs->state = kNoState;
    fs->svId = svId;
    fs->mgr = mgr;
    fs->winMgr = winMgr;
    fs->iod = kNone;
    fs->iodCandidate = kNone;
    VnMeSoftComb::Clear(fs);
    SetState(fs, kSearch);
}

void VnMeFrameMgr::Release(VnMeFrameState* fs)
{
    // Only a state still in search is taken off the count, so m_inSearch keeps matching the states
    // in search.
    if (fs->state == kSearch)
    {
        --m_inSearch;
    }
    fs->state = kNoState;
}

void VnMeFrameMgr::SetState(VnMeFrameState* fs, u8 state)
{
    VN_ASSERT(kModule, state == kSearch || state == kLock);
    if (state == kSearch)
    {
        for (VnMeFrameState::SearchBuffer& buffer : fs->search)
        {
            buffer.timeMs = 0;
            VnMeFlagBits(&buffer.bits).Clear();
        }
        fs->lastTlmIndex = kNone;
        // The union holds the aiding cache in search and the partial slot words in lock, so each
        // switch into search discards the other use.
        std::memset(&fs->u, 0, sizeof(fs->u));
        fs->held = 0;
        fs->heldCount = 0;
        fs->unverifiedCount = 0; // the lock they waited for is gone
        if (fs->state != kSearch)
        {
            ++m_inSearch;
        }
    }
    else
    {
        fs->held = 0;
        fs->heldCount = 0;
        fs->heldFlags[0] = 0;
        fs->heldFlags[1] = 0;
        fs->wordsCollected = 0;
        fs->verified = 0;
        fs->verifiedMs = kNone;
        fs->unverifiedCount = 0;
        if (fs->state == kSearch)
        {
            --m_inSearch;
        }
    }
    fs->state = state;
}

u8 VnMeFrameMgr::GetSync(const VnMeFrameState* fs, VnMeFrameSync* out) const
{
    out->svId = fs->svId;
    if (fs->state != kLock)
    {
        out->boundaryMs = 0;
        out->towS = 0;
        out->verifiedMs = 0;
        return 0;
    }
    out->boundaryMs = fs->boundaryMs;
    out->towS = fs->towCount * VnMeNavWord::kSubframeS;
    out->verifiedMs = fs->verifiedMs;
    return fs->verified ? 2 : 1;
}

void VnMeFrameMgr::AddBits(VnMeFrameState* fs, const VnMeNavBits& report)
{
    VN_ASSERT(kModule, fs->svId == report.svId && fs->state != kNoState);
    VN_ASSERT(kModule, report.count <= VnMeNavBits::kMaxGpsBits);
    // A copy, so aligning and the quality fill leave the caller's report intact. A quality bit of
    // 1 marks a weak bit: a report without quality becomes all weak under kAllWeak, otherwise all
    // good.
    VnMeNavBits r = report;
    LeftAlign(r.data, r.count);
    LeftAlign(r.quality, r.count);
    if (!(r.flags & VnMeNavBits::kHasQuality))
    {
        const u32 fill = (r.flags & VnMeNavBits::kAllWeak) ? 0xFFFFFFFFu : 0u;
        for (u32& q : r.quality)
        {
            q = fill;
        }
    }
    if (fs->state == kSearch)
    {
        Search(fs, r);
        return;
    }
    if (!(r.flags & VnMeNavBits::kLockUsable))
    {
        // Its bits are dropped, but its time still moves the held report and the slots along.
        r.count = 0;
    }
    Lock(fs, r);
}

void VnMeFrameMgr::SetBitAiding(VnMeFrameState* fs, const VnMeBitAid& aid)
{
    if (fs->state != kSearch)
    {
        return;
    }
    const u32 t = aid.startMs;
    const u64 sub = VnMeBitTime::kSubframeMs;
    // The nearest subframe start, through single precision as the aiding's producer rounds.
    u64 ts = static_cast<u64>(std::floor(static_cast<f32>(t) / static_cast<f32>(sub) + 0.5f)) * sub;
    // Example: t at 1.4 subframes rounds to 1, below t, so ts moves to 2; k is then the
    // 0.6-subframe gap in whole words, the index of ts's TLM in aid.words. An aid starting on a
    // boundary, or less than a word before one, gives k = 0 and asserts.
    if (ts < t)
    {
        ts += sub;
    }
    const u32 k = static_cast<u32>((ts - t) % sub) / VnMeBitTime::kWordMs;
    VN_ASSERT(kModule, k != 0);
    const u32 maxWords = VnMeBitAid::kMaxWords;
    const u32 n = aid.count < maxWords ? aid.count : maxWords;
    std::memset(&fs->u, 0, sizeof(fs->u));
    fs->u.aid.startMs = static_cast<u32>(ts);
    for (u32 p = 0; p < 2; ++p)
    {
        const u32 first = k + p * VNME_SUBFRAME_WORDS;
        // Stops when fewer than two words remain for the pair's TLM and HOW.
        if (first + 1 >= n)
        {
            break;
        }
        const u32 tlm = aid.words[first];
        const u32 how = aid.words[first + 1];
        fs->u.aid.pair[p].tlm = tlm & kWordMask;
        fs->u.aid.pair[p].howShifted = (how & kWordMask) << kHowShift;
        // A word whose status bits are set is cached but marked absent.
        fs->u.aid.present[2 * p] = (tlm & VnMeNavWord::kStatusBits) == 0;
        fs->u.aid.present[2 * p + 1] = (how & VnMeNavWord::kStatusBits) == 0;
    }
}

bool VnMeFrameMgr::GetBitAiding(const VnMeFrameState* fs, u32 timeMs, VnMeAidPair* out) const
{
    // In lock the union holds partial words, not aiding, so nothing is read.
    if (fs->state != kSearch)
    {
        return false;
    }
    // Matches only the subframe starting at ts or the one after it, and only when both its words
    // were present.
    const u32 start = timeMs - timeMs % VnMeBitTime::kSubframeMs;
    for (u32 p = 0; p < 2; ++p)
    {
        if (start == fs->u.aid.startMs + p * VnMeBitTime::kSubframeMs && fs->u.aid.present[2 * p] &&
            fs->u.aid.present[2 * p + 1])
        {
            *out = fs->u.aid.pair[p];
            return true;
        }
    }
    return false;
}
