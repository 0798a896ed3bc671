// A channel's code replica on chip ticks: its code NCO adds the word to a 32-bit phase each tick,
// one sample per wrap. The replica starts at an instant with its code phase 0 there; NCO words
// and code steps change it from the instant they arrive.
#pragma once

#include "vntypes.h"
#include "tools/chipsim/chipsim_receiver.h"

namespace VnChipSim
{

class CodeReplica
{
public:
    void start(TickTime at, u32 word);
    void setWord(TickTime now, u32 word);
    // A step of s samples holds the replica back by s (the code then lies s samples later).
    void step(TickTime now, long double samples);

    bool running() const { return word_ != 0; }
    u32 word() const { return word_; }
    long double samplesAt(TickTime t) const;
    // The instant the replica reaches a sample count (at or after the last change).
    TickTime when(long double samples) const;

private:
    TickTime baseTick_ = 0;
    long double baseSamples_ = 0;
    u32 word_ = 0;
};

} // namespace VnChipSim
