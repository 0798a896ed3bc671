// A chip channel that searches for and tracks a GPS satellite as the chip would. It reads the
// channel programming and the host's search and tracking commands, keeps the channel's replica
// (code phase, carrier, integration), and reports the truth of the receiver's sky minus that
// replica: the code offset as a correlation peak, the carrier as the phase the locked loop
// counts, the time as the tick and fraction of each replica epoch, and the navigation bits under
// a polarity drawn at each lock.
#pragma once

#include <random>

#include "vntypes.h"
#include "tools/chipsim/chipsim_channel.h"
#include "tools/chipsim/chipsim_receiver.h"
#include "tools/chipsim/chipsim_replica.h"

namespace VnChipSim
{

class SatChannelModel : public ChannelModel
{
public:
    // The chip id tells the front end, whose scale the reported powers follow.
    SatChannelModel(const ReceiverTruth& truth, u32 chipId, u32 seed);

    void onInput(ChannelPort& port, const ChannelInput& in) override;
    void onReset(ChannelPort& port) override;

    // What the channel is programmed for (tests and traces).
    u8 prn() const { return prn_; }
    bool tracking() const { return tracking_; }
    const CodeReplica& code() const { return code_; }

private:
    struct Programming
    {
        u8 cohMs = 1;
        bool highRate = false;
        u32 carrierWord = 0;
        u32 codeWord = 0;
    };

    void program(ChannelPort& port, const std::vector<u32>& words);
    void onCommand(ChannelPort& port, const ChannelInput& in);
    void onTriggerCmd(ChannelPort& port, const std::vector<u32>& words);
    void trigger(ChannelPort& port, TickTime at);
    void scheduleEpoch(ChannelPort& port);
    void onEpoch(ChannelPort& port);
    void stop(ChannelPort& port);

    // Truth at an instant, and the replica's view of it.
    u16 periodMs() const;
    long double samplesPerMs() const;
    long double codeOffsetSamples(const SeenSignal& s, TickTime at) const;
    long double reportedPhase(ChannelPort& port, u64 tick) const;
    std::vector<u32> vector(const SeenSignal& s, long double offset);
    std::vector<u8> navBits(long double fromSamples);
    void sendTrack(ChannelPort& port, TickTime epoch);
    double noiseRef() const;

    double gauss(double sigma) { return std::normal_distribution<double>(0.0, sigma)(rng_); }

    const ReceiverTruth& truth_;
    std::mt19937 rng_;
    bool rf13_; // a front end of RF type 1 or 3
    Programming prog_;
    u8 prn_ = 0;
    bool tracking_ = false;
    u16 sumsPerReport_ = 0; // coherent sums per report, from the tracking set-up
    CodeReplica code_;
    TickTime reportOrigin_ = 0; // the trigger report's tick: where the phase count starts
    long double originCarrier_ = 0;
    u32 epochs_ = 0; // reports sent since the trigger
    u8 polarity_ = 0;
    Scheduler::Handle next_ = 0;
};

} // namespace VnChipSim
