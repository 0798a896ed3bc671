// Hard-decision Viterbi decoder for the SBAS message: constraint length 7, rate 1/2, generator
// polynomials 171 and 133 (octal), 64 states with 8-bit path metrics and a decision delay of 35
// bits. Blocks of one stream continue each other through VnMeViterbiState.
#ifndef VNME_VITERBI_H
#define VNME_VITERBI_H

#include "vntypes.h"

enum
{
    VN_VITERBI_STATES = 64,
    VN_VITERBI_DELAY = 35,                                    // traceback depth in bits
    VN_VITERBI_HISTORY = VN_VITERBI_DELAY * 8,                // decision bytes kept between blocks
    VN_VITERBI_SYMBOL_LAG = 2 * VN_VITERBI_DELAY,             // decoded bits lag their symbols
    VN_VITERBI_MAX_BITS = 250,                                // bits per call
    VN_VITERBI_MAX_SYMBOLS = 2 * VN_VITERBI_MAX_BITS,         // symbols per call
    VN_VITERBI_FIRST_COMPARED = VN_VITERBI_SYMBOL_LAG + 2 * 7 // new stream: history still empty
};

// State between blocks; it lives in one tracking work block of the chip configuration.
struct VnMeViterbiState
{
    i8 m_acMetrics[VN_VITERBI_STATES];     // path metric per encoder state
    u8 m_aucDecisions[VN_VITERBI_HISTORY]; // last 35 steps, 8 bytes each, oldest first
    i8 m_acSymbols[VN_VITERBI_SYMBOL_LAG]; // last 70 soft symbols received
    u8 m_ucEncState;                       // re-encoder shift register
};

// A tracking work block is 416 bytes, the last of which is the pool's in-use flag.
static_assert(sizeof(VnMeViterbiState) <= 415, "Viterbi state must fit a tracking work block");

class VnMeViterbi
{
public:
    // Decodes n symbols (first in bit 31 of words[0]) in place into n / 2 bits (first in bit 31
    // of words[0]); the bits end 35 bits before the block's last bit. Returns the number of
    // received symbols that disagree with the re-encoded bits.
    static u16 DecodeSymbols(u16 n, u32* words, bool newStream, VnMeViterbiState* state);

    // Runs m bit steps over soft-symbol pairs and writes m decoded bits (one per byte).
    static void RunTrellis(u16 m, const i8* pairs, u8* bits, i8* metrics, u8* decisions);
};

#endif // VNME_VITERBI_H
