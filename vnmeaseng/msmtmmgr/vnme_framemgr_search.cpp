// Frame search: each stream's bits are kept in a search buffer and slid through a 32-bit
// window; a telemetry or hand-over word that the shared subframe timing confirms frames the
// satellite, and the buffered bits are then replayed through the word step.
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"
#include "vnmeaseng/msmtmmgr/vnme_framelanes.h"
#include "vnmeaseng/msmtmmgr/vnme_navword.h"

namespace
{
const u32 kWindowBits = 32;
const u32 kPrimeBits = 31;       // buffered bits that may start the window
const u32 kTlmBitsBack = 30;     // a telemetry word starts 30 bits before the window's end
const u32 kHowBitsBack = 60;     // a hand-over word's subframe starts 60 bits before it
const u32 kFirstReportBits = 32; // a first report this long may carry a stale quality word
const u32 kStaleQuality = 0x80000000u;
const VnLogLevel kFrameLog = LOG_DEV06 + LOG_WARNING;

u32 StreamOf(const VnMeNavBits& r)
{
    return (r.flags & VnMeNavBits::kStreamA) ? 0u : 1u;
}

u32 BitOf(const u32* words, u32 k)
{
    return (words[k / 32] >> (31 - k % 32)) & 1u;
}

// Bit index of an instant, shifted by a subframe so that it stays positive.
u32 BitIndex(u32 timeMs, u32 bitsBack)
{
    return timeMs / VnMeBitTime::kBitMs - bitsBack + VnMeBitTime::kSubframeBits;
}

// Whole bits between two instants, rounded.
i32 BitsBetween(u32 fromMs, u32 toMs)
{
    i32 d = static_cast<i32>(toMs - fromMs);
    i32 half = VnMeBitTime::kBitMs / 2;
    return d >= 0 ? (d + half) / static_cast<i32>(VnMeBitTime::kBitMs)
                  : -((-d + half) / static_cast<i32>(VnMeBitTime::kBitMs));
}
} // namespace

void VnMeFrameMgr::Search(VnMeFrameState* fs, VnMeNavBits& r)
{
    const u32 stream = StreamOf(r);
    if (stream == 0 && r.count >= kFirstReportBits && r.timeMs == VnMeBitTime::kBitMs * r.count &&
        r.quality[0] == kStaleQuality)
    {
        r.quality[0] = 0;
    }
    if (r.flags & VnMeNavBits::kRestart)
    {
        SetState(fs, kSearch);
    }
    u32 window = 0;
    u32 valid = 0;
    AppendToSearch(fs, stream, r, &window, &valid);
    for (u32 k = 0; k < r.count; ++k)
    {
        window = window << 1 | BitOf(r.data, k);
        valid = valid < kWindowBits ? valid + 1 : kWindowBits;
        if (valid == kWindowBits && ScanWindow(fs, r, window, r.count - 1 - k))
        {
            return;
        }
    }
}

// Appends the report to its stream's buffer and primes the window from the buffered bits
// before it. A report that starts before the buffer's last bit restarts the search.
void VnMeFrameMgr::AppendToSearch(VnMeFrameState* fs, u32 stream, const VnMeNavBits& r, u32* window,
                                  u32* windowBits)
{
    VnMeFrameState::SearchBuffer* buffer = &fs->search[stream];
    VnMeFlagBits bits(&buffer->bits);
    if (bits.Count() > 0)
    {
        const i32 gap = BitsBetween(buffer->timeMs, r.timeMs - VnMeBitTime::kBitMs * r.count);
        if (gap < 0)
        {
            RestartForTime(fs, buffer->timeMs, r.timeMs);
        }
        else if (static_cast<u32>(gap) >= VnMeFlagBits::kCapacity)
        {
            bits.Clear();
        }
        else
        {
            for (u32 left = static_cast<u32>(gap); left > 0;)
            {
                const u32 n = left < 32 ? left : 32;
                bits.Write(0, n, false, false, true);
                left -= n;
            }
        }
    }
    const u32 have = bits.Count() < kPrimeBits ? bits.Count() : kPrimeBits;
    u32 flags[VnMeFlagBits::kFlagCount] = {0, 0, 0};
    const u32 recent = bits.Read(bits.Count() - have, have, flags);
    u32 run = 0;
    while (run < have && ((flags[0] >> run) & 1u))
    {
        ++run;
    }
    *windowBits = run;
    *window = run == 0 ? 0 : recent & (0xFFFFFFFFu >> (32 - run));
    const bool usable = (r.flags & VnMeNavBits::kLockUsable) != 0;
    for (u32 k = 0; k < r.count; ++k)
    {
        bits.Write(BitOf(r.data, k), 1, true, BitOf(r.quality, k) == 0, usable);
    }
    buffer->timeMs = r.timeMs;
}

// Tests one window; true when it framed the satellite.
bool VnMeFrameMgr::ScanWindow(VnMeFrameState* fs, const VnMeNavBits& r, u32 window, u32 after)
{
    if (!VnMeNavWord::PassesParity(window))
    {
        return false;
    }
    VnMeFrameTiming::Prediction p;
    if (VnMeNavWord::IsTlm(window))
    {
        fs->lastTlmIndex = BitIndex(r.timeMs, after + kTlmBitsBack);
        AddTlmCandidate(r.timeS, after + kTlmBitsBack);
        if (PredictTow(r.timeS, &p))
        {
            const u32 position = after + kTlmBitsBack;
            if (VnMeBitTime::Distance(p.bitOffset, static_cast<i32>(position)) <= p.tolerance)
            {
                StartLock(fs, r, position, p.towCount, false);
                return true;
            }
            VnLog* log = VnLog::Get();
            if (log && log->IsEnabled(kFrameLog))
            {
                log->Printf(kFrameLog, "FrameMgr[J,%02d,%d,%d,%d]\n", fs->svId, p.bitOffset,
                            static_cast<int>(position), static_cast<int>(p.tolerance));
            }
        }
    }
    const VnMeNavWord::How how = VnMeNavWord::DecodeHow(window);
    if (!how.valid)
    {
        return false;
    }
    const u32 position = after + kHowBitsBack;
    AddHowCandidate(r.timeS, position, how.towCount);
    if (!PredictTow(r.timeS, &p) || p.towCount != how.towCount ||
        VnMeBitTime::Distance(p.bitOffset, static_cast<i32>(position)) > p.tolerance)
    {
        return false;
    }
    const u32 start = BitIndex(r.timeMs, position);
    const u32 apart = fs->lastTlmIndex == kNone
                          ? 0
                          : VnMeBitTime::Distance(static_cast<i32>(start - fs->lastTlmIndex), 0);
    if (apart != 0 && apart <= p.tolerance)
    {
        return false;
    }
    StartLock(fs, r, position, how.towCount, true);
    return true;
}

// Frame sync: the subframe started bitsBack bits before the report's end. The boundary is put
// at its start with the count before it, so that the first word step advances onto it.
void VnMeFrameMgr::StartLock(VnMeFrameState* fs, const VnMeNavBits& r, u32 bitsBack, u32 towCount,
                             bool byHow)
{
    const u32 start = r.timeMs - VnMeBitTime::kBitMs * bitsBack;
    SetState(fs, kLock);
    fs->towCount = (towCount + VnMeNavWord::kTowCounts - 1) % VnMeNavWord::kTowCounts;
    fs->boundaryMs = start;
    // A hand-over word cannot confirm the sync it made; a telemetry word's sync takes its count
    // from the other satellites, which its own subframe's HOW confirms.
    fs->syncEndMs = byHow ? start + VnMeBitTime::kSubframeMs : kNone;
    fs->nextSlotEnd = start + VnMeBitTime::kWordMs;
    fs->prevTimeMs = r.timeMs;
    fs->latestTimeMs = r.timeMs;
    std::memset(&fs->u, 0, sizeof(fs->u));
    VnMeFrameLanes lanes;
    for (u32 s = 0; s < VNME_STREAMS; ++s)
    {
        VnMeFlagBits bits(&fs->search[s].bits);
        const u32 count = bits.Count();
        for (u32 k = 0; k < count; ++k)
        {
            u32 flags[VnMeFlagBits::kFlagCount];
            const u32 bit = bits.Read(k, 1, flags);
            if ((flags[0] & 1u) && (flags[2] & 1u))
            {
                PlaceBit(fs, &lanes, s,
                         fs->search[s].timeMs - VnMeBitTime::kBitMs * (count - 1 - k), bit,
                         (flags[1] & 1u) != 0);
            }
        }
    }
    if (Consume(fs, &lanes, r.timeMs, r.timeMs, r.timeS))
    {
        fs->u.partial[0] = lanes.Partial(0);
        fs->u.partial[1] = lanes.Partial(1);
    }
}
