// Frame-lock processing: reports are held until their interval is complete (the other
// stream's report of the same time, or any later report), then both streams' bits are laid on
// the word-slot grid and consumed slot by slot through the word step.
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/msmtmmgr/vnme_framelanes.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"

static const char kModule[] = "vnme_framemgr_lock";

namespace
{
const u32 kSlotMs = VnMeFrameLanes::kSlotBits * VnMeBitTime::kBitMs; // 32 bits
const u32 kTlmBitsBack = 30;
const u32 kHowBitsBack = 60;
const f64 kMsPerS = 1000.0;
const VnLogLevel kFrameLog = LOG_DEV06 + LOG_WARNING;

u32 StreamOf(u32 flags)
{
    return (flags & VnMeNavBits::kStreamA) ? 0u : 1u;
}

u32 BitOf(const u32* words, u32 k)
{
    return (words[k / 32] >> (31 - k % 32)) & 1u;
}

bool Later(u32 a, u32 b)
{
    return static_cast<i32>(a - b) > 0;
}
} // namespace

void VnMeFrameMgr::RestartForTime(VnMeFrameState* fs, u32 previousMs, u32 reportMs)
{
    ++m_timeRestarts;
    VnLog* log = VnLog::Get();
    if (log && log->IsEnabled(kFrameLog))
    {
        log->Printf(
            kFrameLog, "FrameMgr[T,%02d,%lu,%lu] report out of time order, search restarted\n",
            fs->svId, static_cast<unsigned long>(reportMs), static_cast<unsigned long>(previousMs));
    }
    SetState(fs, kSearch);
}

void VnMeFrameMgr::Lock(VnMeFrameState* fs, const VnMeNavBits& r)
{
    const u32 last = fs->held ? fs->latestTimeMs : fs->prevTimeMs;
    if (Later(last, r.timeMs))
    {
        RestartForTime(fs, last, r.timeMs);
        VnMeNavBits copy = r;
        Search(fs, copy);
        return;
    }
    // The tracking moved its bit grid (its bit sync put the edge elsewhere): the frame was found
    // on the old grid and its boundary lies off by the move, so it is searched again on the new.
    if (r.count > 0 &&
        static_cast<i32>(r.timeMs - fs->boundaryMs) % static_cast<i32>(VnMeBitTime::kBitMs) != 0)
    {
        ++m_gridRestarts;
        SetState(fs, kSearch);
        VnMeNavBits copy = r;
        Search(fs, copy);
        return;
    }
    const bool restart = (r.flags & VnMeNavBits::kRestart) != 0;
    VN_ASSERT(kModule, !restart || r.count == 0);
    if (!fs->held && !restart)
    {
        HoldReport(fs, r);
        return;
    }
    const bool together =
        fs->held && r.timeMs == fs->latestTimeMs && StreamOf(r.flags) != StreamOf(fs->heldFlags[0]);
    if (!ReleaseHeld(fs, r, together))
    {
        SearchAfterDrop(fs, r, together);
        return;
    }
    if (restart)
    {
        CloseAndSearch(fs);
    }
    else if (!together)
    {
        HoldReport(fs, r);
    }
}

// The held report's interval is complete: its bits (and the other stream's report of the same
// time) are laid on the slots and every slot that ends by its time is consumed. False when the
// lock was dropped.
bool VnMeFrameMgr::ReleaseHeld(VnMeFrameState* fs, const VnMeNavBits& r, bool together)
{
    VnMeFrameLanes lanes;
    lanes.Load(0, fs->u.partial[0]);
    lanes.Load(1, fs->u.partial[1]);
    const u32 horizon = fs->held ? fs->latestTimeMs : fs->prevTimeMs;
    u32 start = horizon - VnMeBitTime::kBitMs * fs->heldCount;
    const u32 otherStart = r.timeMs - VnMeBitTime::kBitMs * r.count;
    if (together && Later(start, otherStart))
    {
        start = otherStart;
    }
    // The held report's seconds, from the new report's pair of times.
    const f64 horizonS = r.timeS - static_cast<i32>(r.timeMs - horizon) / kMsPerS;
    // Slots that end before the new bits begin can take nothing more.
    if (!Consume(fs, &lanes, start, horizon, horizonS))
    {
        return false;
    }
    if (fs->held)
    {
        PlaceBits(fs, &lanes, StreamOf(fs->heldFlags[0]), horizon, fs->heldCount, fs->heldData,
                  fs->heldQuality);
        fs->held = 0;
    }
    if (together)
    {
        PlaceBits(fs, &lanes, StreamOf(r.flags), r.timeMs, r.count, r.data, r.quality);
    }
    if (!Consume(fs, &lanes, horizon, horizon, horizonS))
    {
        return false;
    }
    fs->u.partial[0] = lanes.Partial(0);
    fs->u.partial[1] = lanes.Partial(1);
    fs->prevTimeMs = horizon;
    return true;
}

// The lock was dropped while the report waited: its bits go to the new search.
void VnMeFrameMgr::SearchAfterDrop(VnMeFrameState* fs, const VnMeNavBits& r, bool consumed)
{
    if (fs->state == kSearch && !consumed && !(r.flags & VnMeNavBits::kRestart))
    {
        VnMeNavBits copy = r;
        Search(fs, copy);
    }
}

void VnMeFrameMgr::HoldReport(VnMeFrameState* fs, const VnMeNavBits& r)
{
    fs->held = 1;
    fs->heldCount = r.count;
    fs->heldFlags[0] = r.flags;
    fs->heldFlags[1] = r.flags2;
    std::memcpy(fs->heldData, r.data, sizeof(fs->heldData));
    std::memcpy(fs->heldQuality, r.quality, sizeof(fs->heldQuality));
    fs->latestTimeMs = r.timeMs;
}

// A restart report: the open subframe goes out as it is and the search starts over.
void VnMeFrameMgr::CloseAndSearch(VnMeFrameState* fs)
{
    if (fs->wordsCollected > 0)
    {
        const VnMeSlotInput empty[VNME_STREAMS] = {};
        if (!WordStep(fs, fs->boundaryMs + VnMeBitTime::kWordMs, empty))
        {
            return;
        }
    }
    SetState(fs, kSearch);
}

void VnMeFrameMgr::PlaceBit(const VnMeFrameState* fs, VnMeFrameLanes* lanes, u32 stream, u32 endMs,
                            u32 bit, bool good)
{
    const u32 slotStart = fs->nextSlotEnd - kSlotMs;
    const i32 sinceStart = static_cast<i32>(endMs - slotStart);
    const i32 half = VnMeBitTime::kBitMs / 2;
    if (sinceStart < half)
    {
        return; // consumed already
    }
    lanes->Put(stream, static_cast<u32>((sinceStart + half) / VnMeBitTime::kBitMs) - 1, bit, good);
}

void VnMeFrameMgr::PlaceBits(const VnMeFrameState* fs, VnMeFrameLanes* lanes, u32 stream, u32 endMs,
                             u32 count, const u32* data, const u32* quality)
{
    for (u32 k = 0; k < count; ++k)
    {
        PlaceBit(fs, lanes, stream, endMs - VnMeBitTime::kBitMs * (count - 1 - k), BitOf(data, k),
                 BitOf(quality, k) == 0);
    }
}

bool VnMeFrameMgr::Consume(VnMeFrameState* fs, VnMeFrameLanes* lanes, u32 limitMs, u32 reportMs,
                           f64 reportS)
{
    while (!Later(fs->nextSlotEnd, limitMs))
    {
        if (lanes->Empty())
        {
            // Nothing until the limit: one step for the last empty slot pads the rest.
            const u32 skipped = (limitMs - fs->nextSlotEnd) / VnMeBitTime::kWordMs;
            const u32 end = fs->nextSlotEnd + skipped * VnMeBitTime::kWordMs;
            const VnMeSlotInput empty[VNME_STREAMS] = {};
            fs->nextSlotEnd = end + VnMeBitTime::kWordMs;
            if (!WordStep(fs, end, empty))
            {
                return false;
            }
            continue;
        }
        const VnMeSlotInput in[VNME_STREAMS] = {lanes->Slot(0), lanes->Slot(1)};
        const u32 end = fs->nextSlotEnd;
        fs->nextSlotEnd += VnMeBitTime::kWordMs;
        lanes->Drop(VnMeFrameLanes::kWordBits);
        if (!WordStep(fs, end, in))
        {
            return false;
        }
        FeedTiming(fs, end, reportMs, reportS);
    }
    return true;
}

// The first two words of a subframe teach the shared timing while other satellites search. A
// track counts its ms from its own start, so the timing takes the report's seconds.
void VnMeFrameMgr::FeedTiming(const VnMeFrameState* fs, u32 endMs, u32 reportMs, f64 reportS)
{
    if (m_inSearch == 0 || fs->wordsCollected == 0 || fs->wordsCollected > 2)
    {
        return;
    }
    const u32 word = fs->subframe[fs->wordsCollected - 1];
    if (word & VnMeNavWord::kStatusBits)
    {
        return;
    }
    const u32 bitsLeft = (reportMs - endMs) / VnMeBitTime::kBitMs;
    if (fs->wordsCollected == 1 && VnMeNavWord::IsTlm(word))
    {
        AddTlmCandidate(reportS, bitsLeft + kTlmBitsBack);
        return;
    }
    const VnMeNavWord::How how = VnMeNavWord::DecodeHow(word);
    if (fs->wordsCollected == 2 && how.valid && how.towCount == fs->towCount)
    {
        AddHowCandidate(reportS, bitsLeft + kHowBitsBack, how.towCount);
    }
}
