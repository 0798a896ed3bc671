// Cost of the navigation filter's per-measurement arithmetic: coordinate conversions, the
// atmospheric models and the Cholesky solve of a full 8-state system.
#include <benchmark/benchmark.h>

#include "vnposeng/vnpe_inc/vnpe_convutil.h"
#include "vnposeng/vnpe_inc/vnpe_matrix.h"

namespace
{

const f64 kStationLla[3] = {35.160875, 139.613837, 70.15};
// Fixed ECEF input for EcefToLla, so each iteration converts the same point.
const f64 kStationEcef[3] = {-3976219.5082, 3382372.5671, 3652512.9849};

void BM_LlaToEcef(benchmark::State& state)
{
    f64 ecef[3];
    for (auto _ : state)
    {
        LlaToEcef(ecef, kStationLla);
        benchmark::DoNotOptimize(ecef);
    }
}
BENCHMARK(BM_LlaToEcef);

void BM_EcefToLla(benchmark::State& state)
{
    f64 lla[3];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(EcefToLla(kStationEcef, lla));
        benchmark::DoNotOptimize(lla);
    }
}
BENCHMARK(BM_EcefToLla);

void BM_LlaToEnuDelta(benchmark::State& state)
{
    const f64 other[3] = {35.17, 139.6, 120.0};
    // Arg 0 runs the conversion with exact false, Arg 1 with exact true.
    const bool exact = state.range(0) != 0;
    f64 ned[3];
    for (auto _ : state)
    {
        LlaToEnuDelta(ned, other, kStationLla, exact);
        benchmark::DoNotOptimize(ned);
    }
}
BENCHMARK(BM_LlaToEnuDelta)->Arg(0)->Arg(1);

void BM_KlobucharDelay(benchmark::State& state)
{
    u32 ms = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(KlobucharDelay(1300, ms, kStationLla, 120.0, 30.0, nullptr));
        // The time advances 1000 ms an iteration, so the model never sees the same input twice in
        // a row.
        ms += 1000;
    }
}
BENCHMARK(BM_KlobucharDelay);

void BM_TropoDelay(benchmark::State& state)
{
    f32 el = 0.0f;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(TropoDelay(el, 70.15f));
        // Sweeps the elevation from 0 to 90 in 0.5 steps and then wraps to 0: 181 distinct inputs.
        el = el < 90.0f ? el + 0.5f : 0.0f;
    }
}
BENCHMARK(BM_TropoDelay);

// A well-conditioned n x n system: diagonally dominant, symmetric.
VnPeMatrix12x8 MakeSystem(u16 n)
{
    // Indices run from 1 to n. With n = 8, row 1 has diagonal 11 against off-diagonal sum 1/3 + …
    // + 1/9 ≈ 1.83; 1/(i + j) = 1/(j + i) keeps it symmetric.
    VnPeMatrix12x8 m(n, n);
    for (u16 i = 1; i <= n; ++i)
    {
        for (u16 j = 1; j <= n; ++j)
        {
            *m.At(i, j) = i == j ? 10.0 + i : 1.0 / (i + j);
        }
    }
    return m;
}

void BM_Cholsl(benchmark::State& state)
{
    const u16 n = static_cast<u16>(state.range(0));
    const VnPeMatrix12x8 system = MakeSystem(n);
    // Right-hand side 1, 2, …, n; it is read by every solve and never changed here.
    VnPeMatrix12x8 b(1, n);
    for (u16 i = 1; i <= n; ++i)
    {
        *b.At(i) = i;
    }
    VnPeMatrix12x8 x(1, n);
    for (auto _ : state)
    {
        VnPeMatrix12x8 a = system; // the solve overwrites the lower part
        benchmark::DoNotOptimize(cholsl(a, b, x));
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_Cholsl)->Arg(4)->Arg(8);

// The filter's normal-equation step: H' H for 12 measurements of 8 states.
void BM_NormalMatrix(benchmark::State& state)
{
    VnPeMatrix12x8 h(12, 8);
    for (u16 i = 1; i <= 12; ++i)
    {
        for (u16 j = 1; j <= 8; ++j)
        {
            *h.At(i, j) = 1.0 / (i + j);
        }
    }
    // Holds the product, overwritten on each iteration.
    VnPeMatrix12x8 n;
    for (auto _ : state)
    {
        h.TransposeMul(n, h);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_NormalMatrix);

} // namespace
