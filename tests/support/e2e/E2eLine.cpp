/*
 * Moves bytes between the chip and the engine with a latency, and applies the scenario's faults to
 * the chip's bytes on their way to the host. Faults are placed on the host's millisecond clock
 * when requestStarted or firstFix reports the run's events. Both offsets count from requestMs_, so
 * requestStarted must come first. fromChip and fromHost queue bytes with a due time, and
 * deliverDue hands them on; chip bytes go through arrive at delivery time, so a fault is judged at
 * arrival. All time comparisons use the wrap-safe Before.
 */
#include "support/e2e/E2eLine.h"

#include <algorithm>
#include <cmath>

#include "support/e2e/E2eRun.h"

namespace VnE2e
{

namespace
{

const u32 kMaxSlice = 160; // the most the engine takes at once

// Rounds to the nearest millisecond: 2.6 s gives 2600.
u32 Ms(double s)
{
    return static_cast<u32>(std::lround(s * 1000.0));
}

// Signed difference, so wrapping works: a = 5 and b = 0xFFFFFFF0 differ by +21, so a is not before
// b.
bool Before(u32 a, u32 b)
{
    return static_cast<i32>(a - b) < 0;
}

} // namespace

double FixAgainS(const RunResult& run, double fromS)
{
    if (fromS < 0)
    {
        return -1.0;
    }
    // The first valid fix in report order at or after fromS: with fromS 6.6 and valid fixes at 6.0
    // and 7.0, the result is 0.4.
    for (const Fix& f : run.fixes)
    {
        if (f.valid && f.tS >= fromS)
        {
            return f.tS - fromS;
        }
    }
    return -1.0;
}

Line::Line(const std::vector<LineFault>& faults, u32 latencyMs, u32 seed)
    : latencyMs_(latencyMs), noise_(seed ^ 0x5EEDu)
{
    for (const LineFault& f : faults)
    {
        Armed a;
        a.fault = f;
        faults_.push_back(a);
    }
}

void Line::place(Armed& a, double startS) const
{
    a.placed = true;
    a.startMs = requestMs_ + Ms(startS);
}

void Line::requestStarted(u32 requestMs)
{
    requestMs_ = requestMs;
    for (Armed& a : faults_)
    {
        // A fault timed from the first fix skips atS here; a fault with neither time is never
        // placed.
        if (a.fault.afterFirstFixS < 0 && a.fault.atS >= 0)
        {
            place(a, a.fault.atS);
        }
    }
}

void Line::firstFix(u32 ms)
{
    for (Armed& a : faults_)
    {
        if (!a.placed && a.fault.afterFirstFixS >= 0)
        {
            // Offset of the fix from the request, plus the delay: a fix at requestMs_ + 12000 with
            // a delay of 2.6 gives a start at requestMs_ + 14600.
            place(a, static_cast<i32>(ms - requestMs_) / 1000.0 + a.fault.afterFirstFixS);
        }
    }
}

std::vector<LineFaultSpan> Line::spans() const
{
    std::vector<LineFaultSpan> out;
    for (const Armed& a : faults_)
    {
        LineFaultSpan s;
        if (a.placed)
        {
            // Unplaced faults keep the -1 defaults; endS uses the same rounded length that faultAt
            // tests against.
            s.startS = static_cast<i32>(a.startMs - requestMs_) / 1000.0;
            s.endS = s.startS + Ms(a.fault.lengthS) / 1000.0;
        }
        out.push_back(s);
    }
    return out;
}

const LineFault* Line::faultAt(u32 nowMs) const
{
    for (const Armed& a : faults_)
    {
        // Active over [start, start + length); a zero length is never active, and when faults
        // overlap the first in the list wins.
        if (a.placed && !Before(nowMs, a.startMs) && Before(nowMs, a.startMs + Ms(a.fault.lengthS)))
        {
            return &a.fault;
        }
    }
    return nullptr;
}

void Line::arrive(std::vector<u8> bytes, u32 nowMs, const Deliver& toHost)
{
    const LineFault* f = faultAt(nowMs);
    if (f && f->kind == LineFaultKind::kSilence)
    {
        return;
    }
    if (f)
    {
        std::uniform_real_distribution<double> draw(0.0, 1.0);
        std::uniform_int_distribution<int> bit(0, 7);
        std::vector<u8> kept;
        for (u8 b : bytes)
        {
            // One draw per byte decides both outcomes: below dropRate the byte is dropped, below
            // dropRate + flipRate one random bit is flipped. With both rates at 0.005, u = 0.007
            // flips a bit.
            const double u = draw(noise_);
            if (u < f->dropRate)
            {
                continue;
            }
            kept.push_back(u < f->dropRate + f->flipRate ? static_cast<u8>(b ^ 1u << bit(noise_))
                                                         : b);
        }
        bytes.swap(kept);
    }
    // Slices of at most kMaxSlice: 400 bytes go out as 160, 160 and 80.
    for (std::size_t at = 0; at < bytes.size(); at += kMaxSlice)
    {
        toHost(bytes.data() + at, std::min<std::size_t>(kMaxSlice, bytes.size() - at));
    }
}

void Line::fromChip(const u8* bytes, std::size_t count, u32 nowMs, const Deliver& toHost)
{
    std::vector<u8> b(bytes, bytes + count);
    if (latencyMs_ == 0)
    {
        arrive(std::move(b), nowMs, toHost);
        return;
    }
    toHost_.push_back({nowMs + latencyMs_, std::move(b)});
}

void Line::fromHost(std::vector<u8> bytes, u32 nowMs, const Deliver& toChip)
{
    if (latencyMs_ == 0)
    {
        // Bytes from the host are never faulted, only delayed.
        toChip(bytes.data(), bytes.size());
        return;
    }
    toChip_.push_back({nowMs + latencyMs_, std::move(bytes)});
}

void Line::deliverDue(u32 nowMs, const Deliver& toHost, const Deliver& toChip)
{
    // What the engine answers goes on behind: take each entry off before handing it on.
    while (!toHost_.empty() && !Before(nowMs, toHost_.front().dueMs))
    {
        Pending p = std::move(toHost_.front());
        toHost_.pop_front();
        arrive(std::move(p.bytes), nowMs, toHost);
    }
    while (!toChip_.empty() && !Before(nowMs, toChip_.front().dueMs))
    {
        Pending p = std::move(toChip_.front());
        toChip_.pop_front();
        toChip(p.bytes.data(), p.bytes.size());
    }
}

bool Line::nextDueMs(u32* ms) const
{
    bool any = false;
    for (const std::deque<Pending>* q : {&toHost_, &toChip_})
    {
        // Only each queue's front is examined, and the earlier of the two fronts is kept.
        if (!q->empty() && (!any || Before(q->front().dueMs, *ms)))
        {
            *ms = q->front().dueMs;
            any = true;
        }
    }
    return any;
}

} // namespace VnE2e
