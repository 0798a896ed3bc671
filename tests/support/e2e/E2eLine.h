#pragma once

// The chip line between the in-process chip and the engine, as a serial line a host has: each
// way delayed by a latency, and the chip's bytes to the host dropped during a silence and
// corrupted during a noise (a bit flipped in some bytes, some bytes dropped, as the line relay
// of the Windows tests does). The noise is drawn from the scenario's seed: a run is repeatable.
//
//     VnE2e::LineFault f;                    // 4 s of silence 2.6 s after the first fix
//     f.afterFirstFixS = 2.6;
//     f.lengthS = 4.0;
//     s.lineFaults.push_back(f);
//     const VnE2e::RunResult run = VnE2e::RunScenario(s);
//     const double again = VnE2e::FixAgainS(run, run.lineFaults[0].endS);

#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "vntypes.h"

namespace VnE2e
{

struct RunResult;

enum class LineFaultKind
{
    kSilence, // every byte dropped
    kNoise,   // bytes corrupted and dropped at the rates below
};

struct LineFault
{
    LineFaultKind kind = LineFaultKind::kSilence;
    // The start: this many seconds after the first valid fix's report when not negative, else
    // atS seconds after the request's start; neither: the fault never comes.
    double afterFirstFixS = -1.0;
    double atS = -1.0;
    double lengthS = 0.0;
    // A noise's rates per byte: the relay's.
    double flipRate = 0.005;
    double dropRate = 0.005;
};

// Where a fault fell, on the time line of Fix::tS; -1 when it never began.
struct LineFaultSpan
{
    double startS = -1.0;
    double endS = -1.0;
};

// Seconds from fromS to the first valid fix reported at or after it; -1 when none (or fromS < 0).
double FixAgainS(const RunResult& run, double fromS);

// The line itself. Times are the host's milliseconds.
class Line
{
public:
    using Deliver = std::function<void(const u8* bytes, std::size_t count)>;

    // The scenario's faults, the latency each way, the noise's seed.
    Line(const std::vector<LineFault>& faults, u32 latencyMs, u32 seed);

    // The chip's bytes as they leave it, and the host's as it writes them.
    void fromChip(const u8* bytes, std::size_t count, u32 nowMs, const Deliver& toHost);
    void fromHost(std::vector<u8> bytes, u32 nowMs, const Deliver& toChip);
    // Hands on what is due by nowMs, the chip's bytes first.
    void deliverDue(u32 nowMs, const Deliver& toHost, const Deliver& toChip);
    // The earliest time something is due; false when nothing is on the way.
    bool nextDueMs(u32* ms) const;

    // The run's time 0 (the first request's start), and the first valid fix's report.
    void requestStarted(u32 requestMs);
    void firstFix(u32 ms);
    std::vector<LineFaultSpan> spans() const;

private:
    struct Pending
    {
        u32 dueMs;
        std::vector<u8> bytes;
    };
    struct Armed
    {
        LineFault fault;
        bool placed = false;
        u32 startMs = 0;
    };

    void place(Armed& a, double startS) const;
    const LineFault* faultAt(u32 nowMs) const;
    // The bytes as they come out of the line at nowMs (corrupted, dropped), handed on in order.
    void arrive(std::vector<u8> bytes, u32 nowMs, const Deliver& toHost);

    std::vector<Armed> faults_;
    u32 latencyMs_;
    u32 requestMs_ = 0;
    std::mt19937 noise_;
    std::deque<Pending> toHost_, toChip_;
};

} // namespace VnE2e
