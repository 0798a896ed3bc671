// The chip's controller: its download memory and patch guard, its checksums, standby and reset,
// and the time image kept beside the RTC.
#include "tools/chipsim/chipsim_chip.h"

#include <algorithm>
#include <iterator>

#include "tools/chipsim/chipsim_crc8.h"
#include "tools/chipsim/chipsim_layouts.h"

namespace VnChipSim
{

namespace
{
const u32 kSumBits = 0x00FFFFFFu; // the patch sum keeps its low 24 bits; the CRC-8 tops it
const u8 kCrcShift = 24;
const u32 kWrongPatchSum = 1; // what the wrong-sum knob adds
} // namespace

bool Chip::guarded(const std::vector<u32>& words)
{
    if (Cmd::kWord0.get(words) == Cmd::kGuardWord)
    {
        return true;
    }
    ++stats_.rejected;
    return false;
}

// Guard off halts the controller for a memory load; guard on restarts it from that memory, or,
// while it runs, switches the downloaded patch in.
void Chip::onPatchGuard(const std::vector<u32>& words)
{
    if (Cmd::kWord0.get(words) == 0)
    {
        controllerHalted_ = true;
        return;
    }
    if (!guarded(words))
    {
        return;
    }
    if (controllerHalted_)
    {
        resetController();
    }
    else
    {
        patchActive_ = true;
    }
}

void Chip::onDownload(const std::vector<u32>& words)
{
    if (Cmd::kDownloadTag.get(words) != Cmd::kDownloadTagValue)
    {
        ++stats_.rejected;
        return;
    }
    std::size_t at = Cmd::kDownloadTarget.get(words);
    for (std::size_t w = 1; w < words.size(); ++w)
    {
        for (int shift = 0; shift < 32 && at < memory_.size(); shift += 8, ++at)
        {
            memory_[at] = static_cast<u8>(words[w] >> shift);
        }
    }
}

// The 32-bit sum of the bytes from start up to end, its top byte replaced by their CRC-8.
u32 Chip::patchSum(u32 start, u32 end) const
{
    u32 sum = 0;
    u8 crc = 0;
    for (u32 at = start; at < end && at < memory_.size(); ++at)
    {
        sum += memory_[at];
        crc = crc8(&memory_[at], 1, crc);
    }
    return (sum & kSumBits) | (static_cast<u32>(crc) << kCrcShift);
}

// Start and end both 0 ask for the controller ROM's checksum; otherwise the downloaded bytes'.
void Chip::onChecksum(const std::vector<u32>& words)
{
    const u32 start = Cmd::kChecksumStart.get(words);
    const u32 end = Cmd::kChecksumEnd.get(words);
    if (start == 0 && end == 0)
    {
        sendGlobal(Rpt::kChecksumId,
                   {knobs_.wrongRomChecksum ? ~config_.romChecksum : config_.romChecksum});
        return;
    }
    u32 sum = patchSum(start, end);
    if (knobs_.wrongPatchSum)
    {
        sum += kWrongPatchSum;
    }
    sendGlobal(Rpt::kChecksumId, {sum});
    if (knobs_.repeatPatchSum)
    {
        sendGlobal(Rpt::kChecksumId, {sum});
    }
}

void Chip::onStandby(const std::vector<u32>& words)
{
    if (guarded(words))
    {
        resetController();
        standby_ = true;
    }
}

void Chip::onEcpuReset(const std::vector<u32>& words)
{
    if (guarded(words))
    {
        resetController();
    }
}

void Chip::onTimeSet(u8 id, const std::vector<u32>& words)
{
    const std::size_t first = id - Cmd::kTimeSetFirst;
    for (std::size_t k = 0; k < words.size() && k < timeImage_.size(); ++k)
    {
        timeImage_[(first + k) % timeImage_.size()] = words[k];
    }
}

void Chip::sendTimeImage()
{
    sendGlobal(Rpt::kTimeImageId, std::vector<u32>(timeImage_.begin(), timeImage_.end()));
}

} // namespace VnChipSim
