// Random sequences of clock inputs, filter epochs, overrides, aiding records, settings and time
// jumps (with broken values among them): the engine never stops and no state turns into a NaN
// or an infinity. Run under the sanitizers as well.
#include <cfloat>
#include <cmath>
#include <random>

#include "vnmeaseng/clkmod/ClkModFixture.h"
#include "vnmeaseng/clkmod/vnme_groupmgr.h"

namespace
{

class ClkRandomTest : public VnMeTest::ClkModTest, public ::testing::WithParamInterface<u32>
{
protected:
    // Mostly plausible values, sometimes extreme or broken ones.
    f64 value(f64 scale)
    {
        // One draw in five (4 of 20) is NaN, an infinity, a huge value or zero; the rest are
        // uniform within plus or minus scale.
        switch (pick(20))
        {
        case 0:
            return NAN;
        case 1:
            return pick(2) ? INFINITY : -INFINITY;
        case 2:
            return pick(2) ? DBL_MAX : -1e200;
        case 3:
            return 0.0;
        default:
            return std::uniform_real_distribution<f64>(-scale, scale)(rng);
        }
    }
    f64 uncertainty(f64 scale)
    {
        // One draw in five is NaN, DBL_MAX, negative or zero; otherwise the value lies between 0
        // and scale.
        switch (pick(20))
        {
        case 0:
            return NAN;
        case 1:
            return DBL_MAX;
        case 2:
            return -scale;
        case 3:
            return 0.0;
        default:
            return std::uniform_real_distribution<f64>(0.0, scale)(rng);
        }
    }
    // Both ends are included: values run from 0 to n - 1.
    u32 pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng); }

    void jumpTime()
    {
        // now is a u32, so stepping back past 0 wraps to near 2^32, and stepping forward from the
        // last case crosses the wrap.
        switch (pick(4))
        {
        case 0:
            now += pick(200000);
            break;
        case 1:
            now -= pick(200000);
            break;
        case 2:
            now = static_cast<u32>(rng());
            break;
        default:
            now = 0xFFFFFFFFu - pick(5000); // just before the wrap
            break;
        }
    }

    void newAiding()
    {
        VnMeSatAiding& a = records[pick(2)];
        // One record in ten gets a broken or extreme system time instead of a time of week from 0
        // to 604800 s.
        a.sysTime = pick(10) ? std::uniform_real_distribution<f64>(0, 604800)(rng) : value(1e9);
        a.sysTimeUnc = uncertainty(1e-3);
        // The record is up to 40 s old, and near 0 this subtraction wraps.
        a.timeStamp = now - pick(40000);
        for (VnMeAidSv& sv : a.sv)
        {
            // A third of the slots are marked unused.
            sv.svId = pick(3) ? static_cast<u16>(1 + pick(40)) : u16(VnMeAidSv::kUnused);
            sv.codeOffset = value(0.08);
            sv.codeOffsetUnc = uncertainty(1e-4);
            sv.doppler = value(5e-6);
            sv.dopplerUnc = uncertainty(1e-7);
            sv.dopplerRate = value(1e-9);
        }
        aidTm.SetAiding(&a);
    }

    void scriptSatellite(u16 svId)
    {
        VnMeasSv& m = sig.entry(svId);
        m.flags = pick(4) ? VN_MEAS_CL : 0;
        m.flags |= pick(2) ? VN_MEAS_BL : 0;
        m.rxTime = pick(10) ? std::uniform_real_distribution<f64>(0, 0.02)(rng) : value(1e6);
        m.rxTimeUnc = uncertainty(1e-4);
        m.doppler = value(5e-6);
        m.dopplerUnc = pick(3) ? uncertainty(1e-7) : DBL_MAX;
    }

    void epoch()
    {
        // An epoch offers up to five satellites. The filter time is set only when a measurement is
        // taken, so the wide-mode timeout counts from the last taken one. Finish runs only after a
        // take; otherwise the filter is just propagated.
        bool taken = false;
        const u32 count = pick(6);
        for (u32 i = 0; i < count; ++i)
        {
            const u16 svId = static_cast<u16>(1 + pick(40));
            scriptSatellite(svId);
            if (kf.TakeMeas(svId, now))
            {
                clk.SetMkfTime(now);
                taken = true;
            }
        }
        if (taken)
        {
            kf.Finish(now);
        }
        else
        {
            kf.Propagate(now);
        }
        // Every epoch checks the timeout and asks for the deferred event.
        clk.CheckTimeout(now);
        clk.SendDeferredEvent(1);
    }

    void clockInput()
    {
        VnMeClkInput in = VnMeClkInput::Empty(now);
        // Any flag value from 0 to 7.
        in.flags = pick(8);
        in.offset = value(pick(2) ? 5e-6 : 1e-4);
        in.offsetUnc = uncertainty(1e-6);
        in.bias = value(0.02);
        in.biasUnc = uncertainty(2e-4);
        // The same possibly broken input reaches each of the four entry points equally often.
        switch (pick(4))
        {
        case 0:
            clk.InputPe(now, &in);
            break;
        case 1:
            clk.InputMeas(&in);
            break;
        case 2:
            clk.SetFromMkf(&in);
            break;
        default:
            clk.Update(&in, pick(2) != 0);
            break;
        }
    }

    void step()
    {
        // The weights are 2 in 10 clock inputs, 3 in 10 epochs, and 1 in 10 each for overrides,
        // time jumps, aiding, settings and group steps.
        switch (pick(10))
        {
        case 0:
        case 1:
            clockInput();
            break;
        case 2:
        case 3:
        case 4:
            epoch();
            break;
        case 5:
            if (pick(2))
            {
                kf.OverrideBias(now, value(0.02), uncertainty(1e-8));
            }
            else
            {
                kf.OverrideDrift(now, value(5e-6), uncertainty(1e-14));
            }
            break;
        case 6:
            jumpTime();
            break;
        case 7:
            newAiding();
            break;
        case 8:
            if (pick(2))
            {
                // Casting the 32-bit draw to u16 covers the whole 0 to 65535 range.
                clk.SetCntInPpb(static_cast<u16>(rng()));
            }
            else
            {
                clk.SetRefClockParams(static_cast<u16>(rng()), static_cast<u16>(rng()));
            }
            break;
        default:
            groupStep();
            break;
        }
    }

    void groupStep()
    {
        u16 phase = 0;
        switch (pick(3))
        {
        case 0:
            group.rcvdHeartbeat(now, &phase);
            EXPECT_LT(phase, group.GetPeriodMs());
            break;
        case 1:
            group.Set1HzPhaseMs(value(1e10));
            break;
        default:
            group.getTargetTimeLms(now);
            break;
        }
        // Whatever the argument, the phase must stay in [0, period).
        EXPECT_GE(group.Get1HzPhaseMs(), 0.0);
        EXPECT_LT(group.Get1HzPhaseMs(), group.GetPeriodMs());
    }

    static bool finite(const VnMeScalarKf& f)
    {
        // A negative variance counts as broken even when it is finite.
        return std::isfinite(f.x) && std::isfinite(f.p) && std::isfinite(f.q) &&
               std::isfinite(f.k) && std::isfinite(f.r) && f.p >= 0.0;
    }

    // Seeding from the parameter makes a failing seed replay the same sequence.
    std::mt19937 rng{GetParam()};
    u32 now = 1000;
    VnMeSatAiding records[2];
    VnMeGroupMgr group{1000};
};

TEST_P(ClkRandomTest, NoStopAndNoNonFiniteState)
{
    for (VnMeSatAiding& a : records)
    {
        a = VnMeSatAiding();
    }
    newAiding();
    // Every state is checked after each of the 6000 steps, and the step number is reported on
    // failure.
    for (int i = 0; i < 6000; ++i)
    {
        step();
        ASSERT_TRUE(finite(kf.Bias())) << "step " << i;
        ASSERT_TRUE(finite(kf.Drift())) << "step " << i;
        const VnMeClkInput s = clk.GetState(now);
        ASSERT_TRUE(std::isfinite(s.offset) && std::isfinite(s.offsetUnc)) << "step " << i;
        ASSERT_TRUE(std::isfinite(s.bias) && std::isfinite(s.biasUnc))
            << "step " << i << " " << s.bias << " " << s.biasUnc << " " << s.offset << " "
            << s.flags;
        if (s.flags != 0) // an empty model is returned as it is, unpropagated
        {
            // Once any flag is set, the offset uncertainty must not exceed the cap.
            ASSERT_LE(s.offsetUnc, clk.GetCap()) << "step " << i;
        }
        // Every 256 steps the posted events and the log are emptied, so they do not grow over the
        // run.
        if (i % 256 == 0)
        {
            posted();
            host.clearLog();
        }
    }
    // No step may make the engine stop.
    EXPECT_TRUE(host.stopReasons().empty());
}

// Four fixed seeds, each one run as its own test.
INSTANTIATE_TEST_SUITE_P(Seeds, ClkRandomTest, ::testing::Values(20240611u, 1u, 3u, 77u));

} // namespace
