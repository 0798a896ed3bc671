#pragma once

// 50 bit/s navigation data as a satellite sends it, built from encoded subframes (see
// vnpe_navenc.h), and cut into the reports a tracking machine hands the frame manager: either
// polarity, two streams, bit errors and weak-bit marks.
//
//     std::vector<VnNavSubFrame> frames = ...;          // consecutive subframes
//     VnPeTest::NavBitStream s(frames, 100000);         // bit 0 starts at local ms 100000
//     s.flip(75);                                       // a bit error
//     VnMeNavBits r = s.report(5, 0, 50, true);         // bits 0..49 of stream A

#include <cstddef>
#include <vector>

#include "vntypes.h"
#include "vnmeaseng/msmtmmgr/vnme_navbits.h"
#include "vnnavsubframe.h"

namespace VnPeTest
{

// Subframe 4 or 5 of a page: TLM and HOW around data words whose word 3 carries data id 1 and
// the page's SV id; the other data bits are a fixed filler.
VnNavSubFrame EncodePage(u16 prn, u32 id, u32 towCount, u32 pageSvId);

// The word the frame manager delivers for word w of an encoded subframe: the upright 30 bits,
// so the parity bits read inverted after a word that ended in 1.
u32 DeliveredWord(const VnNavSubFrame& sf, u32 w);

class NavBitStream
{
public:
    NavBitStream(const std::vector<VnNavSubFrame>& subframes, u32 startMs);

    size_t size() const { return bits_.size(); }
    u32 startMs() const { return startMs_; }
    // Local ms at the end of bit i.
    u32 endMs(size_t i) const { return startMs_ + 20u * static_cast<u32>(i + 1); }
    u8 bit(size_t i) const { return bits_[i]; }

    // The receiver locked on the opposite carrier phase: every bit inverted.
    void invert();
    void flip(size_t i) { bits_[i] ^= 1u; }
    void markWeak(size_t i) { weak_[i] = 1u; }

    // Bits [first, first + count) as one report; its time is the end of the last bit.
    VnMeNavBits report(u16 svId, size_t first, u32 count, bool streamA) const;

private:
    std::vector<u8> bits_;
    std::vector<u8> weak_;
    u32 startMs_;
};

} // namespace VnPeTest
