#include "tools/chipsim/chipsim_transmitter.h"

#include "tools/chipsim/chipsim_frame.h"

namespace VnChipSim
{

namespace
{
const u8 kLastSequence = 255;
const u8 kCrcFlip = 0x01; // one bit of the CRC byte, so the frame still ends in FC
} // namespace

u8 Transmitter::takeSequence(u8 index)
{
    const u8 s = next_[index];
    next_[index] = s == kLastSequence ? 1 : static_cast<u8>(s + 1);
    return s;
}

void Transmitter::restartAll()
{
    for (u8& n : next_)
    {
        n = 0;
    }
}

bool Transmitter::send(u8 channelByte, u8 id, const std::vector<u32>& words)
{
    if (faults_.silent)
    {
        return false;
    }
    ++framesSent_;
    if (faults_.noiseEvery != 0 && framesSent_ % faults_.noiseEvery == 0)
    {
        addNoise();
    }
    appendFrame(out_, channelByte, id, takeSequence(sequenceIndex(channelByte)), words);
    if (faults_.corruptFrames != 0)
    {
        --faults_.corruptFrames;
        out_[out_.size() - 2] ^= kCrcFlip;
    }
    return true;
}

bool Transmitter::sendRaw(const std::vector<u8>& bytes)
{
    if (faults_.silent)
    {
        return false;
    }
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return true;
}

void Transmitter::addNoise()
{
    // Never a start byte: each stray byte then costs the host exactly one skipped byte.
    std::uniform_int_distribution<int> byte(0, 0xFD);
    for (u8 i = 0; i < faults_.noiseBytes; ++i)
    {
        out_.push_back(static_cast<u8>(byte(random_)));
        ++noiseSent_;
    }
}

std::vector<u8> Transmitter::take()
{
    std::vector<u8> bytes;
    bytes.swap(out_);
    return bytes;
}

} // namespace VnChipSim
