// A simulated GPS chip on the far side of the serial link: it reads what the host sends, answers
// as the chip does, and runs its own clocks (heartbeats, PPS edges, captures, CNTIN counts) on
// chip time. It knows nothing of the engine; tests drive it through bytes and time only.
//
//     VnChipSim::Chip chip;                      // a KR5100 A1 with its defaults
//     chip.receive(bytes, count);                // what the host wrote, at the current time
//     chip.advanceTo(2 * VnChipSim::kNsPerSecond); // true time: events up to it run
//     std::vector<u8> answer = chip.takeOutput(); // what the chip sent meanwhile
//     chip.knobs().silentHeartbeats = true;      // and the faults tests need
//
// Chip channels are answered by one model each: IdleChannelModel, or with a sky in the
// configuration SatChannelModel; a test may set another.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "vntypes.h"
#include "tools/chipsim/chipsim_channel.h"
#include "tools/chipsim/chipsim_clock.h"
#include "tools/chipsim/chipsim_frame.h"
#include "tools/chipsim/chipsim_receiver.h"
#include "tools/chipsim/chipsim_scheduler.h"
#include "tools/chipsim/chipsim_transmitter.h"

namespace VnChipSim
{

struct ChipConfig
{
    ClockConfig clock;
    u32 chipId = 0x200D87F1;         // KR5100 A1, the chip of RF type 2
    u32 romChecksum = 0xD041CC64;    // the controller ROM of revision A1
    u32 referenceClockHz = 16367667; // drives the reference-time count; 0: the chip has none
    u32 cntinHz = 26000000;          // the host's CNTIN input; 0: nothing on the input
    u32 syncInPeriodMs = 1000;       // sync-in pulses on true time; 0: nothing on the input
    u32 heartbeatPeriodMs = 1000;
    u32 heartbeatPhaseMs = 0; // where heartbeats fall until the host sets a phase
    u64 rtcStartCounts = 0;   // the RTC's reading at power-on (1/4096 s)
    u8 status = 0;            // the status byte the heartbeat poll reads
    // The sky the channels see; null: every channel answers as an idle one.
    const SignalSource* sky = nullptr;
    ReceiverSetup receiver;
};

// Faults on demand. Line faults (silence, noise, damaged frames) are in line().
struct Knobs
{
    bool silentQuery = false;      // the identification query goes unanswered
    bool silentHeartbeats = false; // heartbeats stop; everything else is answered
    u32 reportedId = 0;            // a wrong identification (0: the chip's own id)
    bool wrongRomChecksum = false; // the ROM checksum answer is not a known ROM's
    bool wrongPatchSum = false;    // the patch checksum is off by one
    bool repeatPatchSum = false;   // the patch checksum answer comes twice
    bool rtcOff = false;           // the RTC does not run: no reading, no time image
    i32 ppsLateMs = 0;             // PPS captures report the edge this much late
};

struct ChipStats
{
    u32 frames = 0;      // good frames read (with payload)
    u32 shortFrames = 0; // good header-only frames read
    u32 queries = 0;     // identification queries read
    u32 syncRuns = 0;
    u32 linkMarkers = 0;
    u32 crcErrors = 0;      // frames read whose CRC failed (each reported back)
    u32 sequenceErrors = 0; // frames read out of sequence (each reported back)
    u32 malformed = 0;
    u32 noiseBytes = 0; // stray bytes read between frames
    u32 rejected = 0;   // commands with a wrong guard word or download tag
    u32 unknown = 0;    // frames for no command or channel the chip has
    u32 controllerResets = 0;
    u32 heartbeats = 0;  // heartbeats sent
    u32 ppsCaptures = 0; // PPS edges captured and sent
};

// What the chip read, in order.
struct Received
{
    Inbound::Kind kind;
    u8 channelByte;
    u8 id;
    u8 sequence;
    std::vector<u32> words;
    u64 chipNs;
};

class Chip : private InboundSink
{
public:
    explicit Chip(const ChipConfig& config = ChipConfig(), u32 seed = 1);
    ~Chip() override;
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    const ChipConfig& config() const { return config_; }
    Knobs& knobs() { return knobs_; }
    LineFaults& line() { return tx_.faults(); }

    // Time. advanceTo runs every event due up to the true time; time never goes back.
    void advanceTo(u64 trueNs);
    u64 nowTrueNs() const { return nowTrue_; }
    u64 nowChipNs() const { return nowChip_; }
    bool hasEvent() const { return !scheduler_.empty(); }
    u64 nextEventTrueNs() const; // only when hasEvent()

    // The line. Bytes are read at the current time; answers queue until taken.
    void receive(const u8* bytes, std::size_t count);
    bool hasOutput() const { return tx_.hasOutput(); }
    std::vector<u8> takeOutput() { return tx_.take(); }

    // Things that happen to a chip.
    void restartRtc();               // the RTC starts over from 0 and the time image is lost
    void jumpHeartbeatPhase(i32 ms); // the heartbeats move by ms
    void setTimeImage(const std::array<u32, 4>& words) { timeImage_ = words; }
    void setChannelModel(u8 channel, std::unique_ptr<ChannelModel> model);

    // What it saw and what it is doing.
    const ChipStats& stats() const { return stats_; }
    const std::vector<Received>& journal() const { return journal_; }
    void clearJournal() { journal_.clear(); }
    // The last frame read with this channel byte and id, or null.
    const Received* lastReceived(u8 channelByte, u8 id) const;
    bool heartbeatRunning() const { return heartbeatOn_; }
    u32 heartbeatPhaseMs() const { return heartbeatPhase_; }
    bool inStandby() const { return standby_; }
    bool patchActive() const { return patchActive_; }
    const std::array<u32, 4>& timeImage() const { return timeImage_; }
    u64 rtcCounts() const;
    u32 framesSent() const { return tx_.framesSent(); }
    const ChipClock& clock() const { return clock_; }

private:
    class Slot;
    struct GlobalHandler;
    static const GlobalHandler kGlobalHandlers[];

    // InboundSink
    void onInbound(const Inbound& in) override;
    void onBadCrc(u8 channelByte, u8 id) override;
    void onMalformed() override { ++stats_.malformed; }
    void onNoise() override { ++stats_.noiseBytes; }

    void checkSequence(const Inbound& in);
    void onFrame(const Inbound& in);
    void onRegisterRead(const Inbound& in);
    void onRegisterWrite(u8 id, const std::vector<u32>& words);
    void onGlobal(u8 id, const std::vector<u32>& words);
    void onClockConfig(const std::vector<u32>& words);
    void onSearchEngine(const std::vector<u32>& words);
    void onChannel(u8 channel, const ChannelInput& in);
    bool sendGlobal(u8 id, const std::vector<u32>& words);
    bool sendRegister(u8 id, const std::vector<u32>& words);

    // Controller (chipsim_chip_memory.cpp).
    void onPatchGuard(const std::vector<u32>& words);
    void onDownload(const std::vector<u32>& words);
    void onChecksum(const std::vector<u32>& words);
    void onStandby(const std::vector<u32>& words);
    void onEcpuReset(const std::vector<u32>& words);
    void onTimeSet(u8 id, const std::vector<u32>& words);
    void sendTimeImage();
    bool guarded(const std::vector<u32>& words);
    void resetController();
    u32 patchSum(u32 start, u32 end) const;

    // Timing (chipsim_chip_timing.cpp).
    void onHeartbeatCmd(const std::vector<u32>& words);
    u64 firstWholeMs() const;
    void scheduleHeartbeat(u64 firstMs);
    void heartbeatAt(u64 ms);
    void sendHeartbeat(u64 ms);
    void onPpsRegister(const std::vector<u32>& words);
    void onPpsPeriod(const std::vector<u32>& words);
    void schedulePps();
    void ppsEdge();
    void onCapture(const std::vector<u32>& words);
    void sendCapture(u64 chipNs, bool refTime);
    void onCntin(const std::vector<u32>& words);

    ChipConfig config_;
    Knobs knobs_;
    ChipClock clock_;
    Scheduler scheduler_;
    Transmitter tx_;
    FrameReader reader_;
    ChipStats stats_;
    std::vector<Received> journal_;
    u64 nowTrue_ = 0;
    u64 nowChip_ = 0;

    // Receive numbering per index: the next expected, and whether one was seen since the sync.
    u8 rxExpected_[Transmitter::kIndexes] = {};
    bool rxKnown_[Transmitter::kIndexes] = {};

    std::unique_ptr<ReceiverTruth> truth_; // with a sky
    u32 ifCarrierWord_ = 0;
    static const u8 kSearchEngines = 4;
    SearchEngineSetup searchEngines_[kSearchEngines];
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::vector<u32>> registers_; // register blocks by id, as last written

    // Controller.
    std::vector<u8> memory_;        // the controller's download memory
    bool controllerHalted_ = false; // guard off: the next guard on restarts the controller
    bool patchActive_ = false;
    bool standby_ = false;
    std::array<u32, 4> timeImage_ = {};
    u64 rtcBase_;
    u64 rtcSinceTrueNs_ = 0;

    // Heartbeats and PPS.
    bool heartbeatOn_ = false;
    u32 heartbeatPhase_;
    Scheduler::Handle heartbeatEvent_ = 0;
    bool ppsOn_ = false;
    u64 ppsNextTick_ = 0;
    u32 ppsPeriodTicks_ = 0;
    u32 ppsCount_ = 0;
    Scheduler::Handle ppsEvent_ = 0;
};

} // namespace VnChipSim
