// Bring-ups through a damaged line: stray bytes between frames, frames with broken CRCs and
// answers cut into random slices. Whatever the line does, each bring-up either completes or ends
// as a dead chip, the engine never stops, and a completed chip keeps closing epochs. A bounded
// run over seeds, so it belongs in every test run (and runs again under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "support/engine/MeasEngHarness.h"

namespace
{

using VnTest::MeasEngHarness;

class DamagedLine : public VnTest::EngineTest
{
};

TEST_F(DamagedLine, EveryBringUpCompletesOrEndsDead)
{
    const u32 kTypes[] = {1, 2, 3, 5, 6};
    const u32 kSeeds = 60;
    u32 completed = 0;
    u32 dead = 0;
    for (u32 seed = 1; seed <= kSeeds; ++seed)
    {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const u32 type = kTypes[seed % 5];
        MeasEngHarness h(host, MeasEngHarness::ChipFor(type), seed);
        h.port.splitAtRandom(seed);
        h.chip.line().noiseEvery = random() % 6;
        h.chip.line().noiseBytes = static_cast<u8>(1 + random() % 8);
        const u32 corrupt = random() % 4;
        h.chip.line().corruptFrames = corrupt;
        h.configure(type);
        h.me->TurnAsicOn();
        h.runForMs(20000);

        ASSERT_TRUE(host.stopReasons().empty());
        const bool ready = h.me->AcqMgr().IsReady();
        // Stray bytes and cut answers alone never cost a frame; a lost answer may end it.
        if (corrupt == 0)
        {
            EXPECT_TRUE(ready);
        }
        if (ready)
        {
            ++completed;
            EXPECT_EQ(h.pe.started.size(), 1u);
            // The patch check may still fail late; otherwise the chip runs on.
            if (h.pe.dead == 0)
            {
                EXPECT_GE(h.pe.epochs.size(), 15u);
            }
        }
        else
        {
            ++dead;
            EXPECT_TRUE(h.pe.started.empty());
            EXPECT_GE(h.pe.dead, 1u);
        }
        host.clearLog();
    }
    EXPECT_GT(completed, 0u);
    EXPECT_GT(dead, 0u);
    EXPECT_EQ(completed + dead, kSeeds);
}

TEST_F(DamagedLine, RunningChipSurvivesNoiseAndDamagedHeartbeats)
{
    MeasEngHarness h(host, MeasEngHarness::ChipFor(2), 7);
    h.configure(2);
    h.me->TurnAsicOn();
    ASSERT_TRUE(h.runUntilReady(5000));
    h.port.splitAtRandom(7);
    h.chip.line().noiseEvery = 2;
    h.chip.line().corruptFrames = 5; // five heartbeats lost, no watchdog yet
    const size_t before = h.pe.epochs.size();
    h.runForMs(60000);
    EXPECT_EQ(h.pe.dead, 0u);
    EXPECT_GE(h.pe.epochs.size(), before + 54);
    EXPECT_GT(h.me->MsmtMgr().LinkStats().GetPfmData().malformed, 0u);
}

} // namespace
