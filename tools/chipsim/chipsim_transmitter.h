// The chip's sending side: its per-index sequence numbers and the bytes waiting for the line,
// with the faults a test may ask of the line (silence, noise, damaged frames).
//
// Sequence numbers per index run 0 after a restart, then 1..255, then 1 again: 0 only ever
// follows a restart, which is how the host knows a channel started over.
#pragma once

#include <random>
#include <vector>

#include "vntypes.h"

namespace VnChipSim
{

struct LineFaults
{
    bool silent = false; // nothing reaches the line
    u32 noiseEvery = 0;  // every nth frame follows noiseBytes stray bytes (0: never)
    u8 noiseBytes = 4;
    u32 corruptFrames = 0; // the next n frames go out with a broken CRC
};

class Transmitter
{
public:
    enum
    {
        kIndexes = 16,
    };

    explicit Transmitter(u32 seed) : random_(seed) {}

    LineFaults& faults() { return faults_; }

    // Frames and queues a packet; returns false when the line is silent.
    bool send(u8 channelByte, u8 id, const std::vector<u32>& words);
    // Queues bytes that are not a numbered frame (the identification answer).
    bool sendRaw(const std::vector<u8>& bytes);

    void restart(u8 index) { next_[index & 15] = 0; }
    void restartAll();

    bool hasOutput() const { return !out_.empty(); }
    // The bytes queued since the last call.
    std::vector<u8> take();

    u32 framesSent() const { return framesSent_; }
    u32 noiseSent() const { return noiseSent_; }

private:
    u8 takeSequence(u8 index);
    void addNoise();

    LineFaults faults_;
    std::mt19937 random_;
    u8 next_[kIndexes] = {};
    std::vector<u8> out_;
    u32 framesSent_ = 0;
    u32 noiseSent_ = 0;
};

} // namespace VnChipSim
