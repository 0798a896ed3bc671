// Every payload the chip reads or writes, described once: which channel byte and id carry it,
// and where each field sits (word, first bit, width). The chip's answers are built and the
// host's commands taken apart through these tables only.
#pragma once

#include <vector>

#include "vntypes.h"

namespace VnChipSim
{

struct Field
{
    u8 word;
    u8 shift;
    u8 width;

    u32 mask() const { return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u; }
    u32 get(const std::vector<u32>& words) const
    {
        return word < words.size() ? (words[word] >> shift) & mask() : 0;
    }
};

// Payload words under construction; a field receives its value masked to its width.
class Words
{
public:
    explicit Words(std::size_t count) : words_(count, 0) {}
    Words& put(Field f, u32 value)
    {
        u32& w = words_.at(f.word);
        w = (w & ~(f.mask() << f.shift)) | ((value & f.mask()) << f.shift);
        return *this;
    }
    const std::vector<u32>& words() const { return words_; }

private:
    std::vector<u32> words_;
};

// Channel bytes: the packet flag 0x40 plus the channel plus the class code.
namespace ChannelByte
{
const u8 kRegister = 0x40;            // register and link packets (class 0, channel 0)
const u8 kChannelPacket = 0x41;       // + chip channel: channel packets (class 1)
const u8 kChannelPacketNoFlag = 0x01; // + chip channel: channel packets sent without the flag
const u8 kChannel = 0x61;   // + chip channel: per-channel commands and reports (class 0x21)
const u8 kGlobal = 0x6F;    // global commands and reports (class 0x2F)
const u8 kLinkError = 0x60; // the chip's report of a frame it received damaged
const u8 kChipChannels = 12;
} // namespace ChannelByte

// ---- The host's commands, as the chip reads them ---------------------------------------------
namespace Cmd
{
// Global commands (channel byte 0x6F), by id.
const u8 kInitDone = 1; // one value: the engine's initialisation is complete
const u8 kHeartbeat = 2;
const u8 kSearchEngine = 4;
const u8 kClockConfig = 8;
const u8 kSys09 = 9;
const u8 kEcpuParam = 14;
const u8 kGroups = 18;
const u8 kPatchGuard = 22;
const u8 kDownload = 23;
const u8 kChecksum = 24;
const u8 kEcpuClock = 26;
const u8 kStandby = 27;
const u8 kEcpuReset = 34;
const u8 kTimeSetFirst = 38; // 38..41: time image from position id - 38 on
const u8 kTimeSetLast = 41;
const u8 kSys42 = 42;
const u8 kCapture = 43;
const u8 kCntin = 45;
const u8 kRfMode = 50;
// Per-channel commands that set the chip as a whole (sent on chip channel 0).
const u8 kChanFlag28 = 28;
const u8 kPpsPeriod = 31;
const u8 kDataBurst = 49;
// Per-channel commands that (re)program a channel: its report numbering restarts at 0.
const u8 kIdle = 0;
const u8 kSetupIds[] = {0, 3, 6, 12, 15, 20};
// Register blocks the chip acts on.
const u8 kRegIdentity = 0; // read: the chip id
const u8 kRegStatus = 6;   // read: the status byte
const u8 kRegRtc = 12;     // read: RTC control, bit 24 set while the RTC does not run
const u8 kRegPps = 28;     // write: PPS start tick and enable

const Field kHeartbeatPhase{0, 8, 16}; // ms within the period; all ones: keep the phase
const u32 kKeepPhase = 0xFFFF;
const Field kDownloadTarget{0, 0, 16};
const Field kDownloadTag{0, 16, 16};
const Field kChecksumStart{0, 0, 16}; // both 0: the ROM checksum
const Field kChecksumEnd{0, 16, 16};
const Field kPpsStartTick{0, 0, 32};
const Field kPpsEnable{1, 0, 1};
const Field kPpsPeriodOnly{0, 0, 32}; // one word: period ticks
const Field kPpsAdjust{0, 0, 32};     // two words: adjustment ticks (signed), period ticks
const Field kPpsPeriodAfter{1, 0, 32};
const Field kCaptureWhat{0, 0, 32};
const u32 kCaptureRefTime = 16;
const u32 kCaptureSyncIn = 1;
const Field kCntinCycles{0, 0, 32};
const Field kWord0{0, 0, 32};
// The chip's protocol constants it checks: the guard word of the patch guard, standby and
// controller reset (a whole word), and the tag in the upper half of every download's first word.
const u32 kGuardWord = 0xC3A55A3Cu;
const u32 kDownloadTagValue = 0xD0A1u;
// Search-engine configuration (global id 4, 6 words).
const Field kSeEngine{0, 28, 4};
const Field kSeBins{2, 24, 8};
const Field kSeCohLess1{2, 16, 8};
const Field kSeSumsLess1{2, 0, 16};
const Field kSeBinStep{3, 0, 32};
} // namespace Cmd

// ---- The chip's reports --------------------------------------------------------------------
namespace Rpt
{
// Identification (register id 0, 1 word).
const Field kIdentity{0, 0, 32};
// Status answer to the heartbeat poll (register id 6, 1 word).
const Field kStatus{0, 16, 6};
// RTC control read-back (register id 12, 1 word).
const Field kRtcOff{0, 24, 1};

// Heartbeat (global id 11, 5 words).
const u8 kHeartbeatId = 11;
const std::size_t kHeartbeatWords = 5;
const Field kHbTick{0, 0, 32};    // sample tick at the heartbeat
const Field kHbMs{1, 0, 32};      // millisecond count
const Field kHbRtcHigh{2, 0, 32}; // RTC in 1/16 s
const Field kHbNibbles{3, 0, 32}; // eight status nibbles (none simulated)
const Field kHbNibblesLow{4, 0, 16};
const Field kHbRtcLow{4, 16, 8};       // the RTC's low 8 bits, 1/4096 s
const Field kHbTickFraction{4, 24, 8}; // the tick's distance past the millisecond, 1/256 tick

// Checksum answer (global id 21, 1 word).
const u8 kChecksumId = 21;
// Time-image read-back (global id 23 + first position, 4 words).
const u8 kTimeImageId = 23;
const std::size_t kTimeImageWords = 4;

// Capture (register id 12, 5 words): reference time or sync-in.
const u8 kCaptureId = 12;
const std::size_t kCaptureWords = 5;
const Field kCapFlags{0, 0, 32};    // reserved bits and the count's scale (0: 1/256)
const Field kCapSubUnit{1, 0, 32};  // fraction of a tenth of a microsecond, 2^-32
const Field kCapMs{2, 0, 32};       // millisecond count
const Field kCapUnits{3, 0, 16};    // tenths of a microsecond into the millisecond
const Field kCapRefTime{3, 31, 1};  // set: reference-time capture; clear: sync-in
const Field kCapRefCount{4, 0, 32}; // reference clock / 256 since power-on; all ones: none
const u32 kRefCountScale = 256;
const u32 kNoRefCount = 0xFFFFFFFFu;

// PPS capture (register id 28, 2 words).
const u8 kPpsCaptureId = 28;
const Field kPpsTick{0, 0, 32};
const Field kPpsCount{1, 0, 32};

// CNTIN result (register id 9, 3 words): cycles counted over, sample ticks counted.
const u8 kCntinId = 9;
const Field kCntinCycles{0, 0, 32};
const Field kCntinTicks{2, 0, 32};

// Channel idle: the channel-event packet (per-channel id 255, 1 word) naming event 5, which the
// engine reads as status 0x2205.
const u8 kIdleId = 255;
const u32 kIdleEvent = 5;

// A frame received with a bad CRC (channel byte 0x60, id 0xFD, 1 word).
const u8 kRxCrcErrorId = 0xFD;
const Field kBadChannelByte{0, 0, 8};
const Field kBadId{0, 8, 8};
// A sequence error in what the chip received (global, id 255, 1 word).
const u8 kNoticeId = 255;
const u32 kSeqErrorNotice = 6;
const Field kNotice{0, 0, 16};
const Field kSeqExpected{0, 16, 8};
const Field kSeqGot{0, 24, 8};
} // namespace Rpt

} // namespace VnChipSim
