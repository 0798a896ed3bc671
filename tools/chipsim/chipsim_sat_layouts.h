// The payloads a satellite channel reads and writes, described once: the host's channel
// programming and search and tracking commands, and the channel's timing and tracking reports.
// Field positions are the chip's; the satellite channel model reads and builds through them only.
#pragma once

#include "vntypes.h"
#include "tools/chipsim/chipsim_layouts.h"

namespace VnChipSim
{

// ---- What the host sends a satellite channel --------------------------------------------------
namespace SatCmd
{
// Channel packet (channel byte 0x41 + n) that programs the channel's correlators and NCOs.
const u8 kProgramId = 0;
const Field kSbasFlag{0, 14, 1};
const Field kCohMinus1{2, 24, 8};
const Field kPrn{2, 18, 6};
const Field kNoCount{2, 16, 1};
const Field kCountMinus1{2, 0, 16};
const Field kCarrierWord{5, 0, 32};
const Field kCodeWord{6, 0, 32};

// Per-channel commands (channel byte 0x61 + n), by id.
const u8 kFreqStep = 10;
const u8 kNco = 11;
const u8 kBinSearch = 3; // a frequency-bin search: the channel's carrier word and its engine
const u8 kBit1dSetup = 6;
const u8 kTrackSetup = 12;
const u8 kBit2dSetup = 16;
const u8 kCcrSetup = 15; // code/carrier search: its main word is the last
const u8 kLoopFlags = 13;
const u8 kTrigger = 29;
const u8 kReacq = 19;    // re-acquisition: a dwell in each period's window
const u8 kPmmSetup = 20; // discrete tracking: a measurement in each period's window
const u8 kDataTime = 25; // puts a replica's code epoch on a time (and primes a second satellite)

const Field kStepKind{0, 24, 8};  // 1: a code step
const Field kStepValue{0, 0, 24}; // signed, 1/65536 sample
const u32 kCodeStepKind = 1;
const u32 kStepScale = 65536;

const Field kNcoWord{0, 0, 32};
const Field kNcoMode{1, 0, 7}; // 5: the word is the new carrier NCO word
const u32 kNcoSetCarrier = 5;

const Field kSetupSums{0, 16, 12};  // coherent sums per report
const Field kSetupBitSums{0, 0, 5}; // coherent sums per data bit (0: no bits to sum)
// The carrier loops' least bit-sum power, a packed magnitude in the alternate scaling.
const Field kSetupLoopLevel{7, 16, 16};

// Channel parameters of the low-signal mode: coherent blocks per sum, less one, and the
// frequency offset of the discriminator pair, 2^-25 cycle per coherent interval.
const u8 kChanParam = 46;
const Field kParamBlocksMinus1{0, 27, 5};
const Field kParamOffset{0, 0, 25};
const Field kBinCarrier{0, 0, 32};
const Field kBinPrn{1, 16, 6};
const Field kBinSbas{1, 23, 1};
const Field kBinStart{1, 24, 4}; // the bin the last search found best
const Field kBinEngine{1, 28, 4};
const Field kBit1dSums{0, 16, 11}; // coherent sums per report of the bit search
const Field kBit2dSums{0, 0, 16};  // coherent sums per report of the two-dimensional search
const Field kBit2dRows{0, 16, 5};
const Field kBit2dStep{1, 0, 25}; // signed: the rows' spacing, 2^-25 cycle per coherent interval
const u8 kCcrSumsShift = 0;       // in the search set-up's main word: coherent sums per report
const u8 kCcrSumsWidth = 16;

const Field kReacqPeriod{0, 0, 16}; // coherent intervals from one dwell to the next
const Field kPmmPeriod{0, 0, 16};   // coherent intervals from one window to the next

const Field kDataSv{0, 0, 5};       // satellite 32 is sent as 0
const Field kDataSecond{0, 6, 1};   // the channel's second satellite (dual tracking's B)
const Field kDataWithWord{0, 7, 1}; // word 1 carries that satellite's carrier NCO word
const Field kDataFrac{0, 8, 18};    // fraction of the millisecond, 2^-18
const Field kDataCarrier{1, 0, 32}; // with the flag above
const u8 kDataMsWord = 1;           // the whole milliseconds; one word later after the carrier
const u32 kDataFracSteps = 262144;

const Field kPllReinit{0, 0, 1};
const Field kFllReinit{0, 1, 1};

const Field kTriggerMs{0, 0, 32};   // whole milliseconds of the chip's count
const Field kTriggerFrac{1, 0, 18}; // fraction of that millisecond, 2^-18
const Field kTriggerMode{1, 29, 3};
const u32 kTriggerBitAligned = 5; // mode code: the trigger lies on a data-bit edge
const u32 kTriggerFracSteps = 262144;

// The chip's IF carrier NCO word (global clock configuration, word 0).
const Field kIfWord{0, 0, 32};
} // namespace SatCmd

// ---- What a satellite channel reports (channel byte 0x61 + n) ---------------------------------
namespace SatRpt
{
const u8 kTriggerId = 0x06;
const u8 kTimingId = 0x0C;
const u8 kTrackId = 0x0E;
const u8 kSetupAnswerId = 0x0F;
const u8 kM1Id = 0x0D;
const u8 kPackedVectorId = 0x01;
const u8 kM3Id = 0x05;
const u8 kBitPhaseId = 0x02; // 20 words: the energy at each millisecond phase of the bit
const u8 kPeakRatioId = kBitPhaseId;
const std::size_t kBitPhases = 20;
const u8 kBitRowId = 0x11;    // one frequency row of the two-dimensional search
const u8 kCoarseBinId = 0x10; // a bin of the coarse search: SNR and bin index
const u8 kVectorId = 0x00;    // correlation vector, two values a word
const u8 kCoarseMaxId = 0x03; // word 0: the frequency correction, 2^-25 cycle per ms
const u8 kBitBinsId = 0x04;   // 20 words: the bit phases' energy in 16 bits
const Field kCoarseSnr{0, 0, 8};
const Field kCoarseBin{0, 8, 8};
const u32 kCoarseEnded = 0x04; // channel event: the coarse search found nothing
const u32 kM1Range1 = 0;       // the M1 status of the first refinement dwell
const u32 kM1Range2 = 1;       // and of the second
const Field kRowIndex{0, 0, 8};
const Field kRowScale{0, 8, 8}; // bins are bytes shifted left by 20 less this
const Field kRowBins{0, 16, 8};
const u32 kRowScaleBase = 20;
const u8 kEventId = 255; // channel events: word 0 names the event
// Channel packets (channel byte 0x41 + n).
const u8 kRegistersId = 13; // the read-back of registers 13 on
const u8 kMiniVectorId = 0x23;

// Channel events (word 0 of id 255).
const u32 kSearchDone = 0x0B;

// M1 energy (3 words).
const std::size_t kM1Words = 3;
const Field kM1Snr{0, 0, 8};
const Field kM1Status{0, 8, 8};
const Field kM1MagSum{1, 0, 32};
const Field kM1PwrSum{2, 0, 32};
const u32 kM1Found = 4;   // the status of a dwell that ran
const u32 kM1Running = 2; // of a re-acquisition dwell: the dwells go on

// Register read-back from register 13 (9 words).
const std::size_t kRegisterWords = 9;
const Field kRegCarrier{0, 0, 32};     // register 13: the carrier NCO word
const Field kRegCode{4, 0, 16};        // register 17: the code offset the search found (samples)
const Field kRegCountLess1{5, 16, 16}; // register 18: the non-coherent count less one

// Mini correlation vector: 12-bit magnitudes two to a word.
const std::size_t kMiniZoomValues = 14;  // at 5.115 MHz, peak at index 6 when on the register
const std::size_t kMiniNormalValues = 6; // at 2.046 MHz, peak at index 2
const u8 kMiniZoomPeak = 6;
const u8 kMiniNormalPeak = 2;
const u32 kMiniMax = 4095;
const long double kZoomCentre = 275; // the code register's value for no offset at 5.115 MHz

// M3 high-sensitivity frequency (4 words).
const std::size_t kM3Words = 4;
const Field kM3Freq{0, 0, 32}; // signed: 2^-25 cycle per coherent interval
const Field kM3A{1, 0, 32};    // signal power / 2^exp
const Field kM3B{2, 0, 32};
const Field kM3Exp{3, 0, 3};
const Field kM3Flag{3, 8, 1};
const u32 kM3Samples = 2112; // a vector's samples shared among its values

// Trigger report (4 words).
const std::size_t kTriggerWords = 4;
const u32 kTriggerPipelineTicks = 9; // the tick reported lies this far after the trigger's
const Field kTrigTick{0, 0, 32};
const Field kTrigFracValid{1, 18, 1};
const Field kTrigHighRate{1, 19, 1};
const Field kTrigValues{1, 24, 4}; // correlation values per vector
const Field kTrigSecond{1, 20, 1}; // the window is the second satellite's (dual tracking)
const Field kTrigCentred{1, 28, 1};
const Field kTrigCodeFrac{3, 24, 8}; // replica code phase at the tick, 1/256 sample

// The timing part that opens the timing and track reports (words 0 and 1).
const Field kTick{0, 0, 32};
const Field kTimeFrac{1, 0, 8}; // signed: the epoch lies this far before the tick, 1/256 tick
const Field kPhaseFrac{1, 8, 8};
const Field kPhaseInt{1, 16, 16}; // carrier NCO cycles since the trigger, wrapping
const std::size_t kTimingWords = 2;

// Track report.
const Field kHssFreq{2, 0, 16};  // signed, 2^-16 cycle per coherent interval
const Field kExpSub{2, 16, 5};   // power exponent subtrahend
const Field kVecHalf{2, 21, 2};  // k: vectors of 2k + 1 values
const Field kExpAdd{2, 24, 3};   // power exponent addend
const Field kAltScale{2, 27, 1}; // correlations in the alternate scaling
const Field kPllBits{2, 28, 1};
const Field kPowerMant{3, 8, 8};
const Field kPllLowMag{3, 16, 7};
const Field kFllLowMag{3, 24, 7};
const Field kPllPhase{4, 0, 16}; // 1/512 cycle
const Field kFllPhase{4, 16, 16};
const u8 kTrackVectorWord = 5; // the correlation vector, the peak values, then the data bits
// A low-signal report carries two words of peak values after the vector: the prompt power as a
// packed magnitude (word a, low half) and four powers as 12-bit packed fractions about it (their
// top nibbles in word a's high half, their low bytes in word a + 1): the tap at the carrier less
// the offset, at the carrier plus it, one sample early, one sample late.
const Field kLowSignal{3, 23, 1};
// A channel that sums whole data bits (the set-up's sums per bit) reports a second vector of
// the bit's coherent sums right after the first.
const Field kBitVector{3, 31, 1};
const Field kLowSignalBlocksMinus1{4, 0, 5};
const std::size_t kPeakWords = 2;
const u32 kPowerExpBase = 24; // shift = addend + 24 - subtrahend
} // namespace SatRpt

} // namespace VnChipSim
