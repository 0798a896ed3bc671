// The default read strategy under load, run by hand under Wine:
//   tools/wine/wine-run --prefix $PWD/build/win64/wineprefix
//   build/win64/tests/navtask_hal_bench.exe
// 1. Throughput: a port that always has bytes, through the reader thread and the buffer queue to
//    doRead on the main thread; the target is 100 times the 115200-baud line rate.
// 2. Idle cost: the reader thread's CPU time on a silent port with the default settings, each
//    read ending after the UART chipset's default total time-out; the target is below 1% of a
//    core. Under Wine every wake-up of a thread costs far more than on Windows (a thread that
//    only sleeps 10 ms at a time takes about 2% of a core), so that floor, measured here the
//    same way, is reported beside it and the target applies to what the reader adds to it.
// Exits with 1 when a target is missed.

#include "Navtask/Hal/IGpsCore.h"
#include "Navtask/Hal/ReadStrategy/MultiThreadReadStrategy.h"
#include "Navtask/Hal/ReadStrategy/ReadStrategySettings.h"
#include "support/wine/FakePropertyBag.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

using namespace Vantrel::Navtask::Hal;

// 115200 baud, 10 bits per byte on the line.
constexpr double LINE_BYTES_PER_SECOND = 115200.0 / 10.0;
constexpr double THROUGHPUT_TARGET = 100.0 * LINE_BYTES_PER_SECOND;
constexpr double IDLE_CPU_TARGET = 0.01;
constexpr std::uint64_t STREAMED_BYTES = 16ull << 20;
// The UART chipset's default ReadTotalTimeoutConstant.
constexpr DWORD SILENT_READ_MS = 10;
constexpr DWORD IDLE_RUN_MS = 5000;
// A burst as a USB bridge delivers it.
constexpr DWORD CHUNK_BYTES = 64;

class StreamingPort : public DeviceFile
{
public:
    BOOL Read(void* buffer, DWORD bytes, DWORD* read) override
    {
        const DWORD count = std::min(bytes, CHUNK_BYTES);
        std::memset(buffer, static_cast<int>(next++), count);
        *read = count;
        return TRUE;
    }

private:
    std::uint8_t next = 0;
};

// Keeps a handle of the thread that reads it, and counts the reads.
class SilentPort : public DeviceFile
{
public:
    ~SilentPort() override
    {
        if (reader != nullptr)
        {
            CloseHandle(reader);
        }
    }
    BOOL Read(void*, DWORD, DWORD* read) override
    {
        if (reader == nullptr)
        {
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &reader,
                            0, FALSE, DUPLICATE_SAME_ACCESS);
        }
        ++reads;
        Sleep(SILENT_READ_MS);
        *read = 0;
        return TRUE;
    }

    HANDLE reader = nullptr;
    volatile LONG reads = 0;
};

class NoCore : public Vantrel::Navtask::Core::IGpsCore
{
public:
    Vantrel::SignalConnection connect(const boost::shared_ptr<EvaluateSlot>&, std::int32_t) override
    {
        return Vantrel::SignalConnection{nullptr, nullptr};
    }
    void addHandler(HANDLE, const Handler&) override {}
    void removeHandler(HANDLE) override {}
};

class BenchChipset : public IChipset
{
public:
    IChipsetReadStrategy* strategy = nullptr;
    Buffer currentBuffer() override { return strategy->dataBuffer(); }
    std::uint32_t lastReadSize() override { return 0; }
    HANDLE dataReadyEvent() override { return strategy->dataEvent(); }

protected:
    void doReadInto(std::uint8_t*, std::uint32_t) override {}
    bool doReadWaiting() override { return strategy->doRead(); }
    void doWrite(const std::uint8_t*, std::uint32_t) override {}
    void doSetPinHigh(GpioPinId) override {}
    void doSetPinLow(GpioPinId) override {}
    void doNotifyDriver() override {}
};

double seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / frequency.QuadPart;
}

double threadCpuSeconds(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    GetThreadTimes(thread, &created, &exited, &kernel, &user);
    const auto ticks = [](const FILETIME& t)
    { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

double throughput()
{
    VnTest::FakePropertyBag settings;
    const boost::shared_ptr<Vantrel::Navtask::Core::IGpsCore> core(new NoCore);
    BenchChipset chipset;
    const boost::shared_ptr<DeviceFile> port(new StreamingPort);
    MultiThreadReadStrategy strategy(READ_STRATEGY_WORKER_THREAD, settings, core, chipset, port,
                                     chipset.lock());
    chipset.strategy = &strategy;
    LARGE_INTEGER began, ended;
    QueryPerformanceCounter(&began);
    strategy.start();
    std::uint64_t received = 0;
    while (received < STREAMED_BYTES &&
           WaitForSingleObject(chipset.dataReadyEvent(), 5000) == WAIT_OBJECT_0)
    {
        chipset.doRead();
        received += chipset.currentBuffer()->size();
    }
    QueryPerformanceCounter(&ended);
    return static_cast<double>(received) / seconds(began, ended);
}

// CPU share of the thread over the run.
template <typename Thread> double cpuShare(Thread thread)
{
    const double before = threadCpuSeconds(thread());
    LARGE_INTEGER began, ended;
    QueryPerformanceCounter(&began);
    Sleep(IDLE_RUN_MS);
    QueryPerformanceCounter(&ended);
    return (threadCpuSeconds(thread()) - before) / seconds(began, ended);
}

DWORD WINAPI sleepOnly(void*)
{
    for (;;)
    {
        Sleep(SILENT_READ_MS);
    }
}

// The platform's cost of waking a thread as often as the reader wakes.
double wakeUpFloor()
{
    const HANDLE thread = CreateThread(nullptr, 0, &sleepOnly, nullptr, 0, nullptr);
    Sleep(100);
    const double share = cpuShare([thread] { return thread; });
    TerminateThread(thread, 0);
    CloseHandle(thread);
    return share;
}

double idleCpuShare(double& readsPerSecond)
{
    VnTest::FakePropertyBag settings;
    const boost::shared_ptr<Vantrel::Navtask::Core::IGpsCore> core(new NoCore);
    BenchChipset chipset;
    SilentPort* silent = new SilentPort;
    const boost::shared_ptr<DeviceFile> port(silent);
    MultiThreadReadStrategy strategy(READ_STRATEGY_WORKER_THREAD, settings, core, chipset, port,
                                     chipset.lock());
    chipset.strategy = &strategy;
    strategy.start();
    Sleep(100);
    const LONG readsBefore = silent->reads;
    const double share = cpuShare([silent] { return silent->reader; });
    readsPerSecond = (silent->reads - readsBefore) * 1000.0 / IDLE_RUN_MS;
    return share;
}

} // namespace

int main()
{
    const double rate = throughput();
    std::printf("throughput: %.1f MB/s (%.0f times the line rate; target 100)\n", rate / 1e6,
                rate / LINE_BYTES_PER_SECOND);
    double readsPerSecond = 0;
    const double idle = idleCpuShare(readsPerSecond);
    const double floor = wakeUpFloor();
    std::printf("silent port: reader %.3f%% of a core at %.0f reads/s; a thread that only sleeps "
                "%lu ms: %.3f%%; the reader adds %.3f%% (target below 1%%)\n",
                idle * 100.0, readsPerSecond, SILENT_READ_MS, floor * 100.0,
                (idle - floor) * 100.0);
    return rate >= THROUGHPUT_TARGET && idle - floor < IDLE_CPU_TARGET ? 0 : 1;
}
