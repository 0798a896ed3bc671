// A chip channel that searches for and tracks a GPS satellite as the chip would. It reads the
// channel programming and the host's search and tracking commands, keeps the channel's replica
// (code phase, carrier, integration), and reports the truth of the receiver's sky minus that
// replica: the code offset as a correlation peak, the carrier as the phase the locked loop
// counts, the time as the tick and fraction of each replica epoch, and the navigation bits under
// a polarity drawn at each lock.
#pragma once

#include <map>
#include <random>

#include "vntypes.h"
#include "tools/chipsim/chipsim_channel.h"
#include "tools/chipsim/chipsim_layouts.h"
#include "tools/chipsim/chipsim_receiver.h"
#include "tools/chipsim/chipsim_replica.h"

namespace VnChipSim
{

const long double kMsPerS = 1000.0L;
const u16 kDefaultPeriodMs = 1000; // a report period until the host programs its sums

class SatChannelModel : public ChannelModel
{
public:
    // The chip id tells the front end, whose scale the reported powers follow.
    SatChannelModel(const ReceiverTruth& truth, u32 chipId, u32 seed);

    void onInput(ChannelPort& port, const ChannelInput& in) override;
    void onReset(ChannelPort& port) override;

    // What the channel is programmed for (tests and traces).
    enum Mode : u8
    {
        kIdle,
        kTrack,     // continuous tracking: one track report per period
        kCcrSearch, // code/carrier search: dwells of M1, registers and a mini vector
        kCcrMode3,  // after a find: a packed vector and an M3 report per period
        kBit1d,     // bit synchronisation: timing, bit-phase bins, M3 and packed vector
        kBit2d,     // over frequency rows as well: timing, packed vector and the rows
        kBinSearch, // frequency bins, then refinement dwells and mode 3, each step the chip's
        kReacq,     // re-acquisition: a dwell's mini vector, registers and M1 in each window
        kDiscrete,  // discrete tracking: registers, M3 and a packed vector in each window, of one
                    // satellite or of two in turn
    };
    u8 prn() const { return prn_; }
    Mode mode() const { return mode_; }
    const CodeReplica& code() const { return code_; }

private:
    struct Programming
    {
        u8 cohMs = 1;
        bool highRate = false;
        u32 carrierWord = 0;
        u32 codeWord = 0;
        u32 sums = 0; // coherent sums of the whole search (0: none given)
    };
    // What one integration saw: the satellite at an instant against the replica.
    struct Look
    {
        bool seen;
        SeenSignal signal;
        long double offset; // code, truth minus replica, samples
        double strength;    // what the correlators show after code and frequency losses
    };

    void program(ChannelPort& port, const std::vector<u32>& words);
    void onCommand(ChannelPort& port, const ChannelInput& in);
    void onTriggerCmd(ChannelPort& port, const std::vector<u32>& words);
    void scheduleEpoch(ChannelPort& port);
    void aideCode(ChannelPort& port, TickTime at);
    // The tracking loop's carrier: locked on the signal when it starts, or takes a carrier word,
    // within its pull-in; otherwise it holds the word and misses the signal by the difference.
    void lockCarrier(ChannelPort& port, TickTime at);
    double trackFrequencyErrorHz(ChannelPort& port, const SeenSignal& s) const;
    void onEpoch(ChannelPort& port);
    void stop(ChannelPort& port);
    void setMode(ChannelPort& port, Mode mode, u16 sumsPerReport, bool answer = true);

    // Code/carrier search (chipsim_satsearch.cpp).
    Look look(ChannelPort& port, TickTime at, bool inCodeWindow, bool prompt = false);
    double frequencyErrorHz(ChannelPort& port, const SeenSignal& s) const;
    void sendDwell(ChannelPort& port, TickTime epoch, u32 status);
    void sendRegisters(ChannelPort& port, long double codeReg, u32 sums);
    bool dwellEnded() const;
    void searchDone(ChannelPort& port);
    void sendMode3(ChannelPort& port);
    void sendPacked(ChannelPort& port, const Look& l);
    void sendM3(ChannelPort& port, const Look& l, u32 samples);

    // Bit synchronisation (chipsim_satbits.cpp).
    void sendBit1d(ChannelPort& port, TickTime epoch);
    void sendBit2d(ChannelPort& port, TickTime epoch);
    std::vector<double> phaseEnergy(const Look& l, double peak, double floor, u32 reportMs);
    std::vector<double> bitPhaseEnergy(const Look& l, u32 reportMs);
    void sendTiming(ChannelPort& port, TickTime epoch);

    // Frequency-bin search (chipsim_satbins.cpp).
    enum BinStep : u8
    {
        kCoarse,
        kRange1,      // the first refinement dwell
        kSubcoherent, // between the dwells
        kRange2,
        kBinMode3,
    };
    void onBinSearch(ChannelPort& port, const std::vector<u32>& words);
    void coarseDone(ChannelPort& port);
    void selfTrigger(ChannelPort& port, TickTime epoch, BinStep next);
    void binStepDone(ChannelPort& port, TickTime epoch);
    void sendBinMode3(ChannelPort& port, TickTime epoch);
    TickTime nextCodeEpoch(ChannelPort& port) const;
    void sendTriggerReport(ChannelPort& port, u64 tick, u8 values, bool fracValid, u8 codeFrac,
                           bool second = false);
    // The replica's phase at a tick past one of its sample counts, 1/256 sample.
    u8 codeFracAt(u64 tick, long double fromSamples) const;

    // Windows one period apart: re-acquisition and discrete tracking (chipsim_satwindows.cpp).
    // Each window opens on a whole period of its replica's code with a trigger report and ends
    // the programmed sums later with its reports.
    struct Windows
    {
        u32 next = 0;      // the window that opens next, or is open
        bool open = false; // its reports are due
    };
    // The satellite the channel's fields do not hold: dual tracking's other one.
    struct Parked
    {
        u8 prn = 0;
        u32 carrierWord = 0;
        u32 codeWord = 0;
        CodeReplica code;
        Windows windows;
    };
    void setWindows(ChannelPort& port, Mode mode, u32 periodIntervals, bool answer);
    void startWindows(ChannelPort& port);
    void onDataTime(ChannelPort& port, const std::vector<u32>& words);
    void holdSatellite(bool second);
    TickTime windowEvent(const CodeReplica& code, const Windows& w) const;
    void scheduleWindow(ChannelPort& port);
    void onWindow(ChannelPort& port, bool second);
    void closeWindow(ChannelPort& port, TickTime end);
    std::vector<u32> miniVector(long double firstTap, std::size_t count);
    void trigger(ChannelPort& port, TickTime at);
    void scheduleTrigger(ChannelPort& port, TickTime at);

    // Truth at an instant, and the replica's view of it.
    u32 periodMs() const;
    long double samplesPerMs() const;
    // The first whole tick at or after an instant.
    static u64 wholeTick(TickTime t);
    // The Doppler a carrier word sets against the IF, and the code word that keeps the replica
    // at the channel's sample rate on a Doppler.
    long double ncoDopplerHz(ChannelPort& port, u32 carrierWord) const;
    u32 codeWordFor(ChannelPort& port, long double dopplerHz) const;
    long double codeOffsetSamples(const SeenSignal& s, TickTime at) const;
    long double reportedPhase(ChannelPort& port, u64 tick);
    long double carrierCount(ChannelPort& port, TickTime at) const;
    void holdCarrier(ChannelPort& port, TickTime at);
    void followSignal(ChannelPort& port, TickTime at);
    // Correlation values one sample apart around the replica, centred on it.
    std::vector<u32> vector(long double offset, double cn0, u32 count);
    // The same from a first tap on.
    std::vector<u32> taps(long double offset, double cn0, int first, u32 count);
    std::vector<u8> navBits(long double fromSamples, double lossDb);
    void sendTrack(ChannelPort& port, TickTime epoch);
    // The chip's noise power in one coherent sum of the programmed length (in its counts), and a
    // signal's power over it.
    double noisePerSum() const;
    double snrPerSum(double signalDbm) const;

    // Low-signal tracking (chipsim_satlowsignal.cpp): below the carrier loops' level the chip
    // holds the host's carrier word and reports the powers of five taps about the replica.
    struct TapPowers
    {
        double prompt, lowFreq, highFreq, early, late; // counts, summed over the report
    };
    void resetLoops(); // a new track starts with its loops on the signal
    void onChanParam(const std::vector<u32>& words);
    // Whether the loops hold a report's power (counts over its sums); they let go under the
    // host's level and take the signal again some way above it.
    void judgeLoops(ChannelPort& port, TickTime at, long double power, u16 sums);
    TapPowers tapPowers(bool seen, const SeenSignal& s, long double offset, double freqErrHz);
    void putPeaks(Words& w, u8 firstWord, const TapPowers& p) const;
    double measuredDbm(const SeenSignal& s, double cn0);
    long double samplesPerChip() const;

    double gauss(double sigma) { return std::normal_distribution<double>(0.0, sigma)(rng_); }

    const ReceiverTruth& truth_;
    std::mt19937 rng_;
    std::mt19937 bitRng_; // bit errors apart, so they leave the other noise as it was
    bool rf13_;           // a front end of RF type 1 or 3
    Programming prog_;
    u8 prn_ = 0;
    Mode mode_ = kIdle;
    u16 sumsPerReport_ = 0; // coherent sums per report, from the tracking set-up
    u8 rows_ = 0;           // frequency rows of the two-dimensional bit search
    double rowStepHz_ = 0;
    CodeReplica code_;
    TickTime reportOrigin_ = 0; // the trigger report's tick: where the phase count starts
    long double originCarrier_ = 0;
    u32 epochs_ = 0; // reports sent since the trigger
    u8 polarity_ = 0;
    bool carrierLocked_ = false; // continuous tracking's carrier loop follows the signal
    u32 loopLevel_ = 0;          // the loops' least bit-sum power (counts; 0: no level given)
    u8 bitSums_ = 0;             // coherent sums per data bit
    bool lowSignal_ = false;     // the loops have let go: low-signal reports
    bool unseen_ = false;        // no signal at the last report: the NCO counts at its word
    u8 lowBlocks_ = 0;           // coherent blocks per low-signal sum
    double lowOffsetHz_ = 0;     // the discriminator pair's frequency offset
    struct HeldCarrier           // the NCO's count while the loops have let go
    {
        long double count = 0; // cycles at a tick
        TickTime at = 0;
        long double hz = 0; // the word's Doppler from there on
    };
    HeldCarrier held_;
    struct Dwell // a code/carrier search's periods so far
    {
        double readings = 0; // each period's reading, in its own noise steps
        u32 periods = 0;
        // Each tap's sum over the periods of their detection mean (SNR steps) times the code's
        // triangle there, by the tap's sample (at 2.046 MHz within one code period): a period
        // adds to the few taps within a chip of where it saw the code, so a long dwell costs
        // no more a period than a short one.
        std::map<i64, double> taps;
    };
    void addPeak(double steps, long double offset);
    i64 tapKey(long double tap) const;
    Dwell dwell_;
    u8 searchSnr_ = 0;         // the last dwell's SNR
    long double found_ = 0;    // the code offset the last dwell found (samples)
    TickTime mode3Epoch_ = 0;  // the replica epoch the find's trigger names
    bool bitAligned_ = false;  // the last trigger command put the replica on a data-bit edge
    SearchEngineSetup engine_; // the bin search's engine
    BinStep binStep_ = kCoarse;
    u16 windowPeriodMs_ = 0;      // from one window's opening to the next
    bool windowsRunning_ = false; // the first satellite's trigger has come
    Windows windows_;             // of the satellite in the channel's fields
    Parked parked_;
    bool holdsSecond_ = false; // the channel's fields hold the second satellite
    Scheduler::Handle next_ = 0;
};

} // namespace VnChipSim
