// SBAS Viterbi decoder over encoded, disturbed and random symbol streams.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/dsp/vnme_viterbi.h"

namespace
{
const u32 kBits = 250;
const u32 kSymbols = 500;
const u32 kDelay = 35;

// The SBAS encoder as usually written: newest bit at the top of a 7-bit register, taps 171 and
// 133 (octal), the 171 symbol first.
class Encoder
{
public:
    void Encode(const std::vector<u8>& bits, std::vector<u8>* symbols)
    {
        for (u8 bit : bits)
        {
            reg_ = static_cast<u8>((reg_ >> 1) | (bit << 6));
            symbols->push_back(Parity(reg_ & 0171));
            symbols->push_back(Parity(reg_ & 0133));
        }
    }

private:
    static u8 Parity(u32 x) { return static_cast<u8>(__builtin_popcount(x) & 1); }
    u8 reg_ = 0;
};

class Lcg
{
public:
    explicit Lcg(u32 seed) : x_(seed) {}
    u8 Bit()
    {
        x_ = x_ * 1664525u + 1013904223u;
        return static_cast<u8>(x_ >> 31);
    }

private:
    u32 x_;
};

std::vector<u32> Pack(const std::vector<u8>& bits)
{
    std::vector<u32> words((bits.size() + 31) / 32, 0);
    for (size_t i = 0; i < bits.size(); ++i)
    {
        words[i / 32] |= static_cast<u32>(bits[i]) << (31 - i % 32);
    }
    return words;
}

std::vector<u8> Unpack(const std::vector<u32>& words, u32 n)
{
    std::vector<u8> bits;
    for (u32 i = 0; i < n; ++i)
    {
        bits.push_back(static_cast<u8>((words[i / 32] >> (31 - i % 32)) & 1));
    }
    return bits;
}

class ViterbiTest : public VnTest::EngineTest
{
protected:
    ViterbiTest() { blocks_.push_back(std::vector<u8>(kDelay, 0)); } // zeros before the stream

    // The next 500 encoded symbols of a random message; flip lists symbols to invert.
    std::vector<u32> NextBlock(Lcg& rng, const std::vector<u32>& flip = {})
    {
        std::vector<u8> bits;
        for (u32 i = 0; i < kBits; ++i)
        {
            bits.push_back(rng.Bit());
        }
        blocks_.push_back(bits);
        std::vector<u8> symbols;
        encoder_.Encode(bits, &symbols);
        for (u32 s : flip)
        {
            symbols[s] ^= 1;
        }
        return Pack(symbols);
    }

    // What a block decodes to: the previous block's last 35 bits and this block's first 215.
    std::vector<u8> ExpectedBits() const
    {
        const std::vector<u8>& prev = blocks_[blocks_.size() - 2];
        const std::vector<u8>& cur = blocks_.back();
        std::vector<u8> bits(prev.end() - kDelay, prev.end());
        bits.insert(bits.end(), cur.begin(), cur.end() - kDelay);
        return bits;
    }

    u16 Decode(std::vector<u32>* words, bool newStream)
    {
        return VnMeViterbi::DecodeSymbols(kSymbols, words->data(), newStream, &state);
    }

    VnMeViterbiState state = {};

private:
    Encoder encoder_;
    std::vector<std::vector<u8>> blocks_;
};

TEST_F(ViterbiTest, EncodedStreamDecodesWithTheTracebackLag)
{
    Lcg rng(7);
    for (int block = 0; block < 6; ++block)
    {
        std::vector<u32> words = NextBlock(rng);
        EXPECT_EQ(Decode(&words, block == 0), 0u) << block;
        EXPECT_EQ(Unpack(words, kBits), ExpectedBits()) << block;
        EXPECT_EQ(words[7] & 0x3Fu, 0u); // 26 bits left-aligned in the last word
    }
}

TEST_F(ViterbiTest, InvertedSymbolIsCountedOnceSeventyPositionsLater)
{
    Lcg rng(11);
    std::vector<u32> first = NextBlock(rng);
    Decode(&first, true);

    // Symbol 100 is compared at position 170 of the same block; symbol 460 at position 30 of
    // the next one.
    std::vector<u32> second = NextBlock(rng, {100, 460});
    EXPECT_EQ(Decode(&second, false), 1u);
    EXPECT_EQ(Unpack(second, kBits), ExpectedBits());

    std::vector<u32> third = NextBlock(rng);
    EXPECT_EQ(Decode(&third, false), 1u);
    EXPECT_EQ(Unpack(third, kBits), ExpectedBits());

    std::vector<u32> fourth = NextBlock(rng);
    EXPECT_EQ(Decode(&fourth, false), 0u);
}

TEST_F(ViterbiTest, NewStreamComparesPositions84To499)
{
    const struct
    {
        u32 symbol; // inverted received symbol, compared at symbol + 70
        u16 errors;
    } cases[] = {{5, 0}, {13, 0}, {14, 1}, {200, 1}, {429, 1}, {430, 0}};
    for (const auto& c : cases)
    {
        std::vector<u8> zeros(kSymbols, 0);
        zeros[c.symbol] = 1;
        std::vector<u32> words = Pack(zeros);
        EXPECT_EQ(Decode(&words, true), c.errors) << c.symbol;
        EXPECT_EQ(Unpack(words, kBits), std::vector<u8>(kBits, 0)) << c.symbol;
    }
}

TEST_F(ViterbiTest, NewStreamFlagClearsWhatAnEarlierStreamLeft)
{
    Lcg rng(3);
    for (int block = 0; block < 3; ++block)
    {
        std::vector<u32> words = NextBlock(rng);
        Decode(&words, block == 0);
    }
    // All-zero symbols as a new stream: all-zero bits, no errors, whatever came before.
    std::vector<u32> words(16, 0);
    EXPECT_EQ(Decode(&words, true), 0u);
    EXPECT_EQ(Unpack(words, kBits), std::vector<u8>(kBits, 0));
    EXPECT_EQ(Decode(&words, false), 0u);
}

TEST_F(ViterbiTest, RandomSymbolsDisagreeWithTheirOwnDecodingAboutOneInEight)
{
    // Random symbols hold no code word: the decoder picks the closest path, which still agrees
    // with most of them.
    Lcg rng(12345);
    u32 errors = 0;
    u32 compared = 0;
    for (int block = 0; block < 40; ++block)
    {
        std::vector<u8> symbols;
        for (u32 i = 0; i < kSymbols; ++i)
        {
            symbols.push_back(rng.Bit());
        }
        std::vector<u32> words = Pack(symbols);
        errors += Decode(&words, block == 0);
        compared += block == 0 ? kSymbols - 84 : kSymbols;
    }
    const double rate = static_cast<double>(errors) / compared;
    EXPECT_GT(rate, 0.09);
    EXPECT_LT(rate, 0.16);
}

TEST_F(ViterbiTest, MetricsStayBoundedOverALongStream)
{
    Lcg rng(99);
    for (int block = 0; block < 50; ++block)
    {
        std::vector<u32> words = NextBlock(rng);
        ASSERT_EQ(Decode(&words, block == 0), 0u) << block;
    }
    i32 best = -128;
    for (i8 m : state.m_acMetrics)
    {
        best = m > best ? m : best;
    }
    EXPECT_LE(best, 107 + 2);
    EXPECT_GE(best, 100);
}

TEST_F(ViterbiTest, TiedCandidatesKeepThePathFromTheLowerState)
{
    // Erased symbols (soft 0) tie every comparison: every decision keeps state i, so the path
    // shifts in zeros whichever state it starts from.
    std::memset(&state, 0, sizeof(state));
    std::vector<i8> pairs(2 * 100, 0);
    std::vector<u8> bits(100, 9);
    VnMeViterbi::RunTrellis(100, pairs.data(), bits.data(), state.m_acMetrics,
                            state.m_aucDecisions);
    EXPECT_EQ(bits, std::vector<u8>(100, 0));
    EXPECT_EQ(std::vector<u8>(state.m_aucDecisions, state.m_aucDecisions + 280),
              std::vector<u8>(280, 0));
}

TEST_F(ViterbiTest, TrellisRefusesMoreThan250Bits)
{
    std::vector<i8> pairs(2 * 251, 1);
    std::vector<u8> bits(251);
    EXPECT_VN_ASSERT(VnMeViterbi::RunTrellis(251, pairs.data(), bits.data(), state.m_acMetrics,
                                             state.m_aucDecisions));
    std::vector<u32> words(17, 0);
    EXPECT_VN_ASSERT(VnMeViterbi::DecodeSymbols(502, words.data(), true, &state));
}
} // namespace
