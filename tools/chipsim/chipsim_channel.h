// One model per chip channel answers that channel's commands and channel packets. The chip core
// keeps the numbering, the framing and the clock; a model only decides what to report and when.
// The default model answers the idle command; satellite models replace it channel by channel.
#pragma once

#include <vector>

#include "vntypes.h"
#include "tools/chipsim/chipsim_scheduler.h"

namespace VnChipSim
{

class ChipClock;

// One of the chip's frequency-bin search engines as the host configured it.
struct SearchEngineSetup
{
    u8 bins = 0;     // frequency bins, centred on the channel's carrier word
    u8 cohMs = 1;    // coherent sum
    u16 sums = 0;    // coherent sums of one search
    u32 binStep = 0; // bin spacing in carrier NCO counts x 256
};

// A command (channel byte 0x61 + n) or channel packet (0x41 + n or 0x01 + n) for one channel.
struct ChannelInput
{
    bool channelPacket;
    u8 id;
    std::vector<u32> words;
};

// What a model may do on its channel.
class ChannelPort
{
public:
    virtual ~ChannelPort() = default;
    virtual u8 channel() const = 0;
    // Sends a report (1..40 words) on the channel (channel byte 0x61 + n).
    virtual void report(u8 id, const std::vector<u32>& words) = 0;
    // Sends a channel packet (channel byte 0x41 + n): register read-backs, mini vectors.
    virtual void reportPacket(u8 id, const std::vector<u32>& words) = 0;
    // The channel's numbering starts over: its next report goes out with sequence 0.
    virtual void restartNumbering() = 0;
    virtual u64 nowChipNs() const = 0;
    virtual const ChipClock& clock() const = 0;
    // Events on chip time, owned by the channel: dropped when the channel is reset.
    virtual Scheduler::Handle at(u64 chipNs, Scheduler::Action action) = 0;
    virtual void cancel(Scheduler::Handle& handle) = 0;
    // The IF carrier NCO word the host configured the chip with (0 before it did).
    virtual u32 ifCarrierWord() const = 0;
    // A search engine (0..3) as the host configured it.
    virtual SearchEngineSetup searchEngine(u8 engine) const = 0;
};

class ChannelModel
{
public:
    virtual ~ChannelModel() = default;
    virtual void onInput(ChannelPort& port, const ChannelInput& in) = 0;
    // The controller was reset or put to standby: whatever the channel did stops.
    virtual void onReset(ChannelPort&) {}
};

// Answers the idle command with the channel-idle report; takes everything else silently.
class IdleChannelModel : public ChannelModel
{
public:
    void onInput(ChannelPort& port, const ChannelInput& in) override;
};

} // namespace VnChipSim
