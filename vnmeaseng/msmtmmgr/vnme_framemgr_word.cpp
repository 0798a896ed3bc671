// The word step: one 32-bit word slot of both streams becomes one decoded word of the subframe
// being assembled; completed subframes go to the position engine.
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/msmtmmgr/vnme_linkstats.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"
#include "vnmeaseng/msmtmmgr/vnme_softcomb.h"
#include "vnnavsubframe.h"
#include "vnpe_peif.h"

namespace
{
const u32 kAllBits = 0xFFFFFFFFu;
const u32 kMinGoodBits = 29; // fewer marks the word as not reliably received
const u32 kIodShift = 22;    // the issue of data is the first 8 bits of its word
const u32 kIodMask = 0xFFu;

u32 Ones(u32 v)
{
    u32 n = 0;
    for (; v; v &= v - 1)
    {
        ++n;
    }
    return n;
}

struct Stream
{
    bool full;   // all 32 bits of the slot present
    bool passes; // full and passes parity
    u32 good;
    u32 word; // decoded
};

Stream Look(const VnMeSlotInput& in)
{
    Stream s;
    s.full = in.present == kAllBits;
    s.passes = s.full && VnMeNavWord::PassesParity(in.data);
    s.good = Ones(in.good & in.present);
    s.word = VnMeNavWord::Decode(in.data);
    return s;
}

u32 Marked(const Stream& s)
{
    return s.word | (s.good < kMinGoodBits ? VnMeNavWord::kWeak : 0u) |
           (s.passes ? 0u : VnMeNavWord::kParityFailed);
}
} // namespace

bool VnMeFrameMgr::WordStep(VnMeFrameState* fs, u32 endMs, const VnMeSlotInput in[VNME_STREAMS])
{
    const Stream a = Look(in[0]);
    const Stream b = Look(in[1]);
    if ((in[0].present | in[1].present) != 0 && m_stats)
    {
        m_stats->CountParity(a.passes || b.passes ? 1 : 0, 1);
    }
    if (static_cast<i32>(endMs - fs->boundaryMs) > 0)
    {
        if (fs->wordsCollected > 0)
        {
            while (fs->wordsCollected < VNME_SUBFRAME_WORDS)
            {
                fs->subframe[fs->wordsCollected++] = VnMeNavWord::kErasure;
            }
            if (!Deliver(fs))
            {
                return false;
            }
        }
        const u32 k =
            (endMs - fs->boundaryMs + VnMeBitTime::kSubframeMs - 1) / VnMeBitTime::kSubframeMs;
        fs->towCount = (fs->towCount + k) % VnMeNavWord::kTowCounts;
        fs->boundaryMs += k * VnMeBitTime::kSubframeMs;
    }
    const u32 untilBoundary = fs->boundaryMs - endMs;
    const u32 after = untilBoundary / VnMeBitTime::kWordMs;
    if (untilBoundary % VnMeBitTime::kWordMs != 0 || after >= VNME_SUBFRAME_WORDS ||
        fs->wordsCollected > VNME_SUBFRAME_WORDS - 1 - after)
    {
        RestartForTime(fs, fs->boundaryMs, endMs);
        return false;
    }
    while (fs->wordsCollected < VNME_SUBFRAME_WORDS - 1 - after)
    {
        fs->subframe[fs->wordsCollected++] = VnMeNavWord::kErasure;
    }
    const u32 word = ChooseWord(fs, in);
    fs->subframe[fs->wordsCollected++] = word;
    if (fs->wordsCollected == 2 && !CheckHow(fs, endMs))
    {
        return false;
    }
    return fs->wordsCollected < VNME_SUBFRAME_WORDS || Deliver(fs);
}

u32 VnMeFrameMgr::ChooseWord(VnMeFrameState* fs, const VnMeSlotInput in[VNME_STREAMS])
{
    const u8 id = VnMeNavWord::SubframeIdOf(fs->towCount);
    const int pos = VnMeSoftComb::PositionOf(id, fs->wordsCollected);
    if (pos != VnMeSoftComb::kNoPosition && (in[0].present | in[1].present) != 0)
    {
        VnMeSoftComb::Update(fs, pos, in);
        const u32 word = VnMeSoftComb::Choose(fs, pos, in);
        return VnMeSoftComb::IsIodWord(id, fs->wordsCollected) ? WatchIssue(fs, word) : word;
    }
    return ChooseFromStreams(fs, in);
}

// A word that does not repeat: taken from the stream whose slot came in whole.
u32 VnMeFrameMgr::ChooseFromStreams(VnMeFrameState* fs, const VnMeSlotInput in[VNME_STREAMS])
{
    const Stream a = Look(in[0]);
    const Stream b = Look(in[1]);
    if (!a.full || !b.full)
    {
        return a.full ? Marked(a) : (b.full ? Marked(b) : VnMeNavWord::kErasure);
    }
    if (a.word == b.word)
    {
        return a.word | (a.good < kMinGoodBits && b.good < kMinGoodBits ? VnMeNavWord::kWeak : 0u) |
               (a.passes ? 0u : VnMeNavWord::kParityFailed);
    }
    if (a.passes != b.passes)
    {
        return a.passes ? Marked(a) : Marked(b);
    }
    if (a.passes && a.good == b.good)
    {
        // Two good words that disagree: stream A's goes out alone first, stream B's is kept.
        u32 alone[VNME_SUBFRAME_WORDS];
        for (u32& w : alone)
        {
            w = VnMeNavWord::kErasure;
        }
        alone[fs->wordsCollected] = a.word | VnMeNavWord::kWeak;
        DeliverWords(fs, alone);
        return b.word | VnMeNavWord::kWeak;
    }
    return b.good > a.good ? Marked(b) : Marked(a);
}

// Watches the issue of data of the repeating subframes: a changed issue clears the soft store,
// at once when read cleanly, otherwise when seen a second time.
u32 VnMeFrameMgr::WatchIssue(VnMeFrameState* fs, u32 word)
{
    if (word & VnMeNavWord::kParityFailed)
    {
        return word;
    }
    const u32 issue = (word >> kIodShift) & kIodMask;
    if (fs->iod == kNone)
    {
        fs->iod = issue;
        return word;
    }
    if (issue == fs->iod)
    {
        return word;
    }
    if ((word & VnMeNavWord::kWeak) == 0 || issue == fs->iodCandidate)
    {
        VnMeSoftComb::Clear(fs);
        fs->iod = issue;
        fs->iodCandidate = kNone;
        return word;
    }
    fs->iodCandidate = issue;
    return VnMeNavWord::kErasure;
}

// After the hand-over word. The word that made the sync proves nothing about it (a data word
// that begins with the preamble syncs as well as a telemetry word), so only a second,
// independent HOW verifies the lock: one in a later subframe whose count is the one the lock
// has run on to. Before verification a TLM/HOW pair that does not check out drops the lock; in
// the sync's own subframe a different count relabels it, in a later one it drops it. After
// verification a clean HOW that disagrees (the lock slipped, or was false after all) drops it.
bool VnMeFrameMgr::CheckHow(VnMeFrameState* fs, u32 endMs)
{
    const u32 tlm = fs->subframe[0];
    const u32 howWord = fs->subframe[1];
    if (howWord & VnMeNavWord::kStatusBits)
    {
        return true;
    }
    const VnMeNavWord::How how = VnMeNavWord::DecodeHow(howWord);
    const bool agrees = how.valid && how.towCount == fs->towCount;
    if (fs->verified)
    {
        if (!agrees)
        {
            DropLock(fs);
            return false;
        }
        fs->verifiedMs = endMs;
        return true;
    }
    if (tlm & VnMeNavWord::kStatusBits)
    {
        return true;
    }
    const bool ownSubframe = fs->boundaryMs == fs->syncEndMs;
    if (!how.valid || !VnMeNavWord::IsTlm(tlm) || (!agrees && !ownSubframe))
    {
        DropLock(fs);
        return false;
    }
    if (!agrees)
    {
        // Only words of this subframe can wait yet, and they carry the count it replaces.
        fs->towCount = how.towCount;
        fs->unverifiedCount = 0;
    }
    else if (!ownSubframe)
    {
        fs->verified = 1;
        fs->verifiedMs = endMs;
        HandOnUnverified(fs);
    }
    return true;
}

bool VnMeFrameMgr::Deliver(VnMeFrameState* fs)
{
    u32 failed = 0;
    bool anyPassed = false;
    for (u32 w : fs->subframe)
    {
        failed += (w & VnMeNavWord::kStatusBits) == VnMeNavWord::kParityFailed ? 1u : 0u;
        anyPassed = anyPassed || (w & VnMeNavWord::kParityFailed) == 0;
    }
    if (!fs->verified && failed > kMaxBadWords)
    {
        DropLock(fs);
        return false;
    }
    if (anyPassed)
    {
        DeliverWords(fs, fs->subframe);
    }
    fs->wordsCollected = 0;
    return true;
}

void VnMeFrameMgr::DeliverWords(VnMeFrameState* fs, const u32 words[VNME_SUBFRAME_WORDS])
{
    VnNavSubFrame record = {};
    record.prn = fs->svId;
    record.id = VnMeNavWord::SubframeIdOf(fs->towCount);
    record.localTime = fs->boundaryMs;
    record.tow = fs->towCount * VnMeNavWord::kSubframeS;
    for (u32 w = 0; w < VNME_SUBFRAME_WORDS; ++w)
    {
        record.words[w] = words[w];
    }
    if (fs->verified)
    {
        m_pe->SetDataSubFrame(record);
        return;
    }
    // A lock unverified for a whole frame keeps its latest subframes.
    if (fs->unverifiedCount == VNME_UNVERIFIED_SUBFRAMES)
    {
        for (u32 i = 1; i < VNME_UNVERIFIED_SUBFRAMES; ++i)
        {
            fs->unverified[i - 1] = fs->unverified[i];
        }
        --fs->unverifiedCount;
    }
    fs->unverified[fs->unverifiedCount++] = record;
}

// The lock was just verified: the subframes that waited for it go out in their order.
void VnMeFrameMgr::HandOnUnverified(VnMeFrameState* fs)
{
    for (u32 i = 0; i < fs->unverifiedCount; ++i)
    {
        m_pe->SetDataSubFrame(fs->unverified[i]);
    }
    fs->unverifiedCount = 0;
}

void VnMeFrameMgr::DropLock(VnMeFrameState* fs)
{
    fs->iod = kNone;
    fs->iodCandidate = kNone;
    VnMeSoftComb::Clear(fs);
    SetState(fs, kSearch);
}
