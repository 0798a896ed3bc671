// The measurement engine brings the simulator's program up in real time over a pseudo-terminal,
// as the control task does over the serial port: the engine's writes go to the terminal, what the
// program answers is handed to the engine in slices, and the engine's clock is the wall clock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ProgramOnTerminal.h"
#include "support/engine/FakeHost.h"
#include "support/engine/MeasEngHarness.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"

namespace
{

const int kLimitMs = 10000; // the bring-up takes about 1.5 s
const int kSliceWaitMs = 20;

class EngineOnTerminal : public VnTest::EngineTest
{
};

TEST_F(EngineOnTerminal, BringsTheChipUpInRealTime)
{
    ChipSimTestKit::ProgramOnTerminal program({});
    ASSERT_TRUE(program.started());
    VnEventPump pump;
    VnTest::RecordingPe pe;
    VnMeasEng* me = AsMeasEng(CreateMeasEng(&pump, &pe, &host));
    ASSERT_NE(me, nullptr);
    me->SetRefClockParams(16367667, 2000, 500);
    me->SetRfType(2);
    me->TurnAsicOn();

    const auto start = std::chrono::steady_clock::now();
    size_t written = 0;
    for (;;)
    {
        const int elapsed = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - start)
                                                 .count());
        if (elapsed > kLimitMs || pe.epochs.size() >= 2)
        {
            break;
        }
        host.setTimeMs(static_cast<u32>(elapsed));
        const u32 wait = pump.Run();
        for (; written < host.chipWrites().size(); ++written)
        {
            const std::string& w = host.chipWrites()[written];
            ASSERT_EQ(::write(program.fd(), w.data(), w.size()), static_cast<ssize_t>(w.size()));
        }
        pollfd in{program.fd(), POLLIN, 0};
        const int timeout =
            wait < static_cast<u32>(kSliceWaitMs) ? static_cast<int>(wait) : kSliceWaitMs;
        if (::poll(&in, 1, timeout) > 0)
        {
            u8 buffer[VnMeAsicPcktRouter::kMaxInput];
            const ssize_t n = ::read(program.fd(), buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            VnLog::Get()->UpdateTime();
            me->ProcessAsicData(buffer, static_cast<i16>(n));
        }
    }
    EXPECT_TRUE(me->AcqMgr().IsReady());
    ASSERT_EQ(pe.started.size(), 1u);
    EXPECT_GE(pe.epochs.size(), 2u);
    EXPECT_EQ(pe.dead, 0u);
    DestroyMeasEng(me, &host);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

} // namespace
