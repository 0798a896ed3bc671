/*
 * Keeps the replica's sample count as a line from its last change. setWord and step rebase that
 * line at their instant, so a new word keeps the count continuous.
 */
#include "tools/chipsim/chipsim_replica.h"

namespace VnChipSim
{

namespace
{
const long double kNcoWrap = 4294967296.0L; // one sample per wrap of the 32-bit phase
} // namespace

void CodeReplica::start(TickTime at, u32 word)
{
    baseTick_ = at;
    baseSamples_ = 0;
    word_ = word;
}

void CodeReplica::setWord(TickTime now, u32 word)
{
    baseSamples_ = samplesAt(now);
    baseTick_ = now;
    word_ = word;
}

void CodeReplica::step(TickTime now, long double samples)
{
    baseSamples_ = samplesAt(now) - samples;
    baseTick_ = now;
}

long double CodeReplica::samplesAt(TickTime t) const
{
    // A word of 2^31 adds half a sample each tick, so 10 ticks on the count is 5 samples.
    return baseSamples_ + (t - baseTick_) * word_ / kNcoWrap;
}

TickTime CodeReplica::when(long double samples) const
{
    return word_ == 0 ? baseTick_ : baseTick_ + (samples - baseSamples_) * kNcoWrap / word_;
}

} // namespace VnChipSim
