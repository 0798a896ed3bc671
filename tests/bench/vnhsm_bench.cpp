// State-machine dispatch and event-pump throughput. The "allocs" counter counts heap allocations
// inside the timed loops: the framework's paths allocate nothing, so it must stay 0.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "support/engine/FakeHost.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnhsm/vnhsm_timer.h"

namespace
{
std::size_t g_allocs = 0;
}

// The replacements below pair malloc with free themselves; GCC cannot see that once inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size)
{
    ++g_allocs;
    if (void* p = std::malloc(size ? size : 1))
    {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace
{

const u8 kPing = Q_USER_SIG + 1; // handled by the outermost state
const u8 kFlip = Q_USER_SIG + 2; // transition between two nested leaves
const u8 kTick = Q_USER_SIG + 3;

// outer > middle > (leafA | leafB); every state answers entry and exit.
class Machine : public VnActive
{
public:
    Machine() : VnActive(VN_SMID_UNIT_TEST, VN_SM_TRACE_LEVEL) { SetInitial(&Initial); }

    VnActive* peer = nullptr;
    u32 count = 0;
    u32 bounces = 0;
    VnEvent storage[32];
    VnTimer timer;

private:
    static Machine* self(QHsm* me) { return static_cast<Machine*>(me); }
    static VnState Initial(QHsm* me, const VnEvent*)
    {
        me->InitTran(&LeafA);
        return 0;
    }
    static VnState Outer(QHsm* me, const VnEvent* e)
    {
        me->Trace().Log("outer", e);
        switch (e->sig)
        {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return 0;
        case kPing:
            ++self(me)->count;
            if (self(me)->bounces > 0 && self(me)->peer)
            {
                --self(me)->bounces;
                self(me)->peer->PostFifo(kPing, 0);
            }
            return 0;
        case kTick:
            ++self(me)->count;
            return 0;
        }
        return &QHsm::Top;
    }
    static VnState Middle(QHsm* me, const VnEvent* e)
    {
        me->Trace().Log("middle", e);
        switch (e->sig)
        {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return 0;
        }
        return &Outer;
    }
    static VnState LeafA(QHsm* me, const VnEvent* e)
    {
        me->Trace().Log("leafA", e);
        switch (e->sig)
        {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return 0;
        case kFlip:
            me->Tran(&LeafB);
            return 0;
        }
        return &Middle;
    }
    static VnState LeafB(QHsm* me, const VnEvent* e)
    {
        me->Trace().Log("leafB", e);
        switch (e->sig)
        {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return 0;
        case kFlip:
            me->Tran(&LeafA);
            return 0;
        }
        return &Middle;
    }
};

struct Env
{
    VnTest::FakeHost host;
    VnTest::LoggerScope logger{host};
};

void reportAllocs(benchmark::State& state, std::size_t before)
{
    state.counters["allocs"] = static_cast<double>(g_allocs - before);
}

// One event per iteration: kPing is handled by an ancestor, kFlip moves between two leaves.
void BM_Dispatch(benchmark::State& state, u8 sig)
{
    Env env;
    Machine m;
    m.Start(1, m.storage, 32, nullptr);
    const VnEvent e = {sig, 0};
    const std::size_t before = g_allocs;
    for (auto _ : state)
    {
        m.Dispatch(&e);
    }
    reportAllocs(state, before);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Dispatch, ToAncestor, kPing);
BENCHMARK_CAPTURE(BM_Dispatch, TransitionBetweenLeaves, kFlip);

// Events bounced between active objects in a populated pump, one pump run per iteration.
void BM_PumpPingPong(benchmark::State& state)
{
    Env env;
    VnEventPump pump;
    const int objects = static_cast<int>(state.range(0));
    Machine machines[VnEventPump::kSlots];
    for (int i = 0; i < objects; ++i)
    {
        machines[i].Start(static_cast<u8>(VnEventPump::kSlots - 1 - i), machines[i].storage, 32,
                          nullptr);
        machines[i].peer = &machines[(i + 1) % objects];
        pump.Add(&machines[i]);
    }
    const u32 bounces = 1000;
    const std::size_t before = g_allocs;
    for (auto _ : state)
    {
        machines[0].bounces = bounces;
        machines[0].PostFifo(kPing, 0);
        for (int i = 1; i < objects; ++i)
        {
            machines[i].bounces = bounces;
        }
        benchmark::DoNotOptimize(pump.Run());
    }
    reportAllocs(state, before);
    state.SetItemsProcessed(state.iterations() * (objects * bounces + 1));
}
BENCHMARK(BM_PumpPingPong)->Arg(2)->Arg(16)->Arg(55);

// A pump run over objects that each have a periodic timer firing every run.
void BM_PumpTimers(benchmark::State& state)
{
    Env env;
    VnEventPump pump;
    const int objects = static_cast<int>(state.range(0));
    Machine machines[VnEventPump::kSlots];
    for (int i = 0; i < objects; ++i)
    {
        machines[i].Start(static_cast<u8>(i), machines[i].storage, 32, nullptr);
        machines[i].timer.FireEvery(&machines[i], kTick, 0, 0);
        pump.Add(&machines[i]);
    }
    const std::size_t before = g_allocs;
    for (auto _ : state)
    {
        env.host.advanceMs(1);
        benchmark::DoNotOptimize(pump.Run());
    }
    reportAllocs(state, before);
    state.SetItemsProcessed(state.iterations() * objects);
}
BENCHMARK(BM_PumpTimers)->Arg(1)->Arg(55);

} // namespace
