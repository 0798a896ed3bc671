// SBAS Viterbi decoder: add-compare-select over 32 butterflies with 8-bit metrics, traceback
// with a fixed delay, and a re-encoding of the decisions to count disagreeing symbols.
#include "vnmeaseng/dsp/vnme_viterbi.h"

#include <cstring>

#include "vn_frame/vnutils/vnutl_utils.h"

static const char kModule[] = "vnme_viterbi";

namespace
{
// Polynomials 171 and 133 (octal) with the newest bit in bit 0.
const u8 kPoly171 = 0x4F;
const u8 kPoly133 = 0x6D;

// Expected symbol pair, as (second x 2) + first, of the transition out of state i (or i + 32)
// on a 0 input: the parities of i and 0x27, and of i and 0x36.
const u8 kBranch[32] = {0, 1, 3, 2, 3, 2, 0, 1, 0, 1, 3, 2, 3, 2, 0, 1,
                        2, 3, 1, 0, 1, 0, 2, 3, 2, 3, 1, 0, 1, 0, 2, 3};

// Metrics are renormalised whenever the best exceeds this, so they never wrap.
const i32 kMetricCeiling = 107;

u8 Parity(u32 x)
{
    u8 p = 0;
    while (x)
    {
        p ^= static_cast<u8>(x & 1);
        x >>= 1;
    }
    return p;
}

i8 Soft(u8 bit)
{
    return bit ? static_cast<i8>(-1) : static_cast<i8>(1);
}

// One add-compare-select: the larger candidate (the first on a tie) and whether the second won.
i8 Select(i8 first, i8 second, u8* decision)
{
    *decision = second > first ? 1 : 0;
    return *decision ? second : first;
}

void SetDecision(u8* step, u32 state, u8 decision)
{
    if (decision)
    {
        step[state / 8] = static_cast<u8>(step[state / 8] | (1u << (state & 7)));
    }
}

// Steps back one bit: the predecessor of the state according to the step's decision.
u32 Predecessor(const u8* step, u32 state)
{
    const u32 decision = (step[state / 8] >> (state & 7)) & 1;
    return (decision ? 32 : 0) + state / 2;
}

// Keeps the last 70 received symbols of the stream, across blocks shorter than that.
void KeepSymbols(i8* history, const i8* symbols, u32 n)
{
    const u32 keep = VN_VITERBI_SYMBOL_LAG;
    if (n >= keep)
    {
        std::memcpy(history, symbols + n - keep, keep);
        return;
    }
    std::memmove(history, history + n, keep - n);
    std::memcpy(history + keep - n, symbols, n);
}
} // namespace

void VnMeViterbi::RunTrellis(u16 m, const i8* pairs, u8* bits, i8* metrics, u8* decisions)
{
    VN_ASSERT(kModule, m <= VN_VITERBI_MAX_BITS);
    u8 steps[VN_VITERBI_HISTORY + 8 * VN_VITERBI_MAX_BITS];
    std::memcpy(steps, decisions, VN_VITERBI_HISTORY);
    std::memset(steps + VN_VITERBI_HISTORY, 0, 8u * m);

    i8 work[VN_VITERBI_STATES];
    i8* cur = metrics;
    i8* next = work;
    i32 renorm = 0;
    for (u32 t = 0; t < m; ++t)
    {
        const i32 s0 = pairs[2 * t];
        const i32 s1 = pairs[2 * t + 1];
        const i8 branch[4] = {static_cast<i8>(s0 + s1), static_cast<i8>(s1 - s0),
                              static_cast<i8>(s0 - s1), static_cast<i8>(-(s0 + s1))};
        u8* step = steps + VN_VITERBI_HISTORY + 8 * t;
        i32 best = -128;
        for (u32 i = 0; i < 32; ++i)
        {
            const i8 x = branch[kBranch[i]];
            const i8 a = cur[i];
            const i8 b = cur[i + 32];
            u8 d0 = 0;
            u8 d1 = 0;
            const i8 m0 = Select(static_cast<i8>(a + x), static_cast<i8>(b - x), &d0);
            const i8 m1 = Select(static_cast<i8>(a - x), static_cast<i8>(b + x), &d1);
            next[2 * i] = static_cast<i8>(m0 - renorm);
            next[2 * i + 1] = static_cast<i8>(m1 - renorm);
            SetDecision(step, 2 * i, d0);
            SetDecision(step, 2 * i + 1, d1);
            best = next[2 * i] > best ? next[2 * i] : best;
            best = next[2 * i + 1] > best ? next[2 * i + 1] : best;
        }
        renorm = best > kMetricCeiling ? best - kMetricCeiling : 0;
        i8* done = next;
        next = cur;
        cur = done;
    }
    if (cur != metrics)
    {
        std::memcpy(metrics, cur, VN_VITERBI_STATES);
    }

    // Ties go to the highest-numbered state.
    u32 state = 0;
    i32 bestMetric = -128;
    for (i32 s = VN_VITERBI_STATES - 1; s >= 0; --s)
    {
        if (metrics[s] > bestMetric)
        {
            bestMetric = metrics[s];
            state = static_cast<u32>(s);
        }
    }
    i32 t = VN_VITERBI_DELAY + m - 1;
    for (u32 k = 0; k < VN_VITERBI_DELAY; ++k, --t)
    {
        state = Predecessor(steps + 8 * t, state);
    }
    for (i32 j = m - 1; j >= 0; --j, --t)
    {
        bits[j] = static_cast<u8>(state & 1);
        state = Predecessor(steps + 8 * t, state);
    }
    std::memcpy(decisions, steps + 8u * m, VN_VITERBI_HISTORY);
}

u16 VnMeViterbi::DecodeSymbols(u16 n, u32* words, bool newStream, VnMeViterbiState* state)
{
    VN_ASSERT(kModule, n <= VN_VITERBI_MAX_SYMBOLS);
    if (newStream)
    {
        std::memset(state, 0, sizeof(*state));
    }
    // A trailing odd symbol has no partner and takes no part.
    const u16 m = n / 2;
    const u16 used = static_cast<u16>(2 * m);

    i8 soft[VN_VITERBI_MAX_SYMBOLS];
    for (u32 i = 0; i < used; ++i)
    {
        soft[i] = Soft(static_cast<u8>((words[i / 32] >> (31 - i % 32)) & 1));
    }
    u8 decoded[VN_VITERBI_MAX_BITS];
    RunTrellis(m, soft, decoded, state->m_acMetrics, state->m_aucDecisions);

    i8 expected[VN_VITERBI_MAX_SYMBOLS];
    u8 reg = state->m_ucEncState;
    for (u32 b = 0; b < m; ++b)
    {
        reg = static_cast<u8>((reg << 1) | decoded[b]);
        expected[2 * b] = Soft(Parity(reg & kPoly171));
        expected[2 * b + 1] = Soft(Parity(reg & kPoly133));
    }
    state->m_ucEncState = reg;

    // Expected symbol i belongs to received symbol i - 70.
    u16 errors = 0;
    for (u32 i = newStream ? VN_VITERBI_FIRST_COMPARED : 0; i < used; ++i)
    {
        const i8 received =
            i < VN_VITERBI_SYMBOL_LAG ? state->m_acSymbols[i] : soft[i - VN_VITERBI_SYMBOL_LAG];
        if ((expected[i] >= 0) != (received >= 0))
        {
            ++errors;
        }
    }
    KeepSymbols(state->m_acSymbols, soft, used);

    for (u32 w = 0; w < (m + 31u) / 32u; ++w)
    {
        words[w] = 0;
    }
    for (u32 b = 0; b < m; ++b)
    {
        words[b / 32] |= static_cast<u32>(decoded[b]) << (31 - b % 32);
    }
    return errors;
}
