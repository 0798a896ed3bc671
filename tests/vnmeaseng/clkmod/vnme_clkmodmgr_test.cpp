// Clock model: event bits and their lines per input kind, the oscillator and bias rules, the
// uncertainty steps and the deferred event, trust of the position engine, propagation, the
// wide-mode timeout, the calibrated uncertainty and the cap, record "cm", refused inputs.
#include <cfloat>
#include <cmath>
#include <functional>

#include "support/engine/FakeHost.h"
#include "vnmeaseng/clkmod/ClkModFixture.h"
#include "vnmeaseng/fakes/LoggedRecord.h"

namespace
{

using VnMeTest::Posted;

// These scales turn parts per billion and microseconds into the plain fractions and seconds the
// model stores, so 45 * kPpb is 4.5e-8.
const f64 kPpb = 1e-9;
const f64 kUs = 1e-6;
// Bit and sub-epoch together, used wherever an input claims a known bit.
const u32 kBitSep = SUBBIT_VALID | SUBEPOCH_VALID;
// Two single characters, six digits and a space make 1 + 6 + 1 + 1 = 9 characters, which
// eventLines strips from each line.
const size_t kPrefix = 9; // the logger's "%c%06ld%c " before each line

// These are event lines as they read after the prefix; each case in the first test lists them in
// the order the model is expected to write them.
const char kSubbitSync[] = "<DbgClkMod><EVENT = SUBBIT SYNC!>\n";
const char kZoom[] = "<DbgClkMod><EVENT = CORRELATION SYNC(ZOOM)!>\n";
const char kWide[] = "<DbgClkMod><EVENT = CORRELATION DESYNC(WIDE)!>\n";
const char kCentre[] = "<DbgClkMod><EVENT = CORRELATION CENTER ADJUSTMENT!>\n";
const char kOscCentre[] = "<DbgClkMod><EVENT = OSCILLATOR CENTER ADJUSTMENT!>\n";
const char kOscUnc[] = "<DbgClkMod><EVENT = OSCILLATOR UNCERTAINTY ADJUSTMENT!>\n";

class ClkModMgrTest : public VnMeTest::ClkModTest
{
protected:
    // The event lines logged since a position, in order, without the logger's prefix.
    std::vector<std::string> eventLines(size_t from) const
    {
        // from is a count of log texts taken before the action, so only lines logged after it come
        // back.
        std::vector<std::string> lines = linesWith("<EVENT = ", from);
        for (std::string& line : lines)
        {
            line = line.substr(kPrefix);
        }
        return lines;
    }

    // A held offset of 100 ppb known to 45 ppb (in the 0..49-ppb step) at time 1000.
    void holdOffset()
    {
        VnMeClkInput in = osc(1000, 100 * kPpb, 45 * kPpb);
        // A fatal assertion inside this void helper only returns from the helper, so the calling
        // test goes on after a failure here.
        ASSERT_TRUE(clk.Update(&in, false));
        // Draining the posted events here leaves the caller with only the events of its own input.
        posted();
    }
};

// Each kind of input, from a fresh model, with the bits it posts and their lines in table order.
TEST_F(ClkModMgrTest, EventBitsAndLinesPerInputKind)
{
    // Each case runs its action on a model of its own and gives the byte of the last adjustment
    // event and the event lines expected.
    struct Case
    {
        const char* name;
        std::function<void(VnMeClkModMgr&)> act;
        u8 bits;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"first PE offset within the cap",
         [](VnMeClkModMgr& m)
         {
             VnMeClkInput in = osc(1000, 300 * kPpb, 20 * kPpb);
             m.InputPe(1000, &in);
         },
         0x18,
         {kOscCentre, kOscUnc}},
        {"PE bias with bit and sub-epoch, off the correlation centre",
         [](VnMeClkModMgr& m)
         {
             VnMeClkInput in = bias(1000, kBitSep, 0.0003, 50 * kUs);
             m.InputPe(1000, &in);
         },
         0x35,
         {kSubbitSync, kZoom, kCentre, kOscUnc}},
        {"one input with everything",
         [](VnMeClkModMgr& m)
         {
             VnMeClkInput in = bias(1000, kBitSep | OSCOFFSET_VALID, 0.0003, 50 * kUs);
             in.offset = 300 * kPpb;
             in.offsetUnc = 10 * kPpb;
             m.Update(&in, false);
         },
         0x3D,
         {kSubbitSync, kZoom, kCentre, kOscCentre, kOscUnc}},
        {"filter state with bit lock and a good drift",
         [](VnMeClkModMgr& m)
         {
             VnMeClkInput in = bias(1000, kBitSep | OSCOFFSET_VALID, 0.0000, 20 * kUs);
             in.offsetUnc = 10 * kPpb;
             m.SetFromMkf(&in);
         },
         0x3C,
         {kSubbitSync, kZoom, kOscCentre, kOscUnc}},
        {"two minutes without a filter update",
         [](VnMeClkModMgr& m)
         {
             VnMeClkInput in = bias(1000, SUBEPOCH_VALID, 0.0, 50 * kUs);
             m.Update(&in, false);
             m.SetMkfTime(1000);
             m.CheckTimeout(121000);
         },
         0x02,
         {kWide}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new model per case means no event depends on an earlier case; it posts through the
        // fixture's router, which is where posted() reads.
        VnMeClkModMgr model(&router);
        // Taking the count before the action lets eventLines see only this case's lines.
        const size_t from = host.logTexts().size();
        // Drops anything posted before the action.
        posted();
        c.act(model);
        // Only adjustment events are compared, because a deferred-event post can come with them,
        // as the deferred-event test shows.
        std::vector<Posted> adjustments;
        for (const Posted& p : posted())
        {
            if (p.first == CM2AM_ADJ_EVENT)
            {
                adjustments.push_back(p);
            }
        }
        ASSERT_FALSE(adjustments.empty());
        // The last adjustment belongs to the action itself; in the timeout case the earlier ones
        // come from its set-up Update.
        EXPECT_EQ(adjustments.back().second, c.bits);
        std::vector<std::string> lines = eventLines(from);
        // Only the timeout case expects 0x02, and its set-up Update logs event lines of its own
        // first; keeping the last line leaves only the wide-mode line.
        if (c.bits == 0x02)
        {
            lines.erase(lines.begin(), lines.end() - 1); // the set-up's own events came first
        }
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(ClkModMgrTest, OscillatorInputAgainstAHeldOffset)
{
    struct Case
    {
        const char* name;
        f64 offsetPpb;
        f64 uncPpb;
        bool force;
        std::vector<Posted> events;
    };
    // Every case starts from 100 ppb known to 45 ppb. The same offset at 60 ppb moves the
    // uncertainty from the 0..49-ppb step into 50..99, so only 0x10 is posted. A 40-ppb difference
    // at 40 ppb posts nothing unless the update is forced.
    const Case cases[] = {
        {"40 ppb apart, 40 ppb uncertain", 140, 40, false, {}},
        {"the same, forced", 140, 40, true, {{CM2AM_ADJ_EVENT, 0x08}}},
        {"40 ppb apart, 20 ppb uncertain", 140, 20, false, {{CM2AM_ADJ_EVENT, 0x18}}},
        {"60 ppb apart, 40 ppb uncertain", 160, 40, false, {{CM2AM_ADJ_EVENT, 0x08}}},
        {"into the next 50-ppb step", 100, 60, false, {{CM2AM_ADJ_EVENT, 0x10}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        VnMeClkModMgr fresh(&router);
        // Copy-assigning a fresh model resets the fixture's clk between cases.
        clk = fresh;
        holdOffset();
        VnMeClkInput in = osc(1000, c.offsetPpb * kPpb, c.uncPpb * kPpb);
        ASSERT_TRUE(clk.Update(&in, c.force));
        EXPECT_EQ(posted(), c.events);
        // The new offset replaces the held one whether or not an event is posted.
        EXPECT_DOUBLE_EQ(clk.GetState(1000).offset, c.offsetPpb * kPpb); // accepted in every case
    }
}

TEST_F(ClkModMgrTest, FirstOffsetIsTakenOnlyWithinTheCap)
{
    // 6000 ppb is above the default 5-ppm cap (5e-6, as the calibrated-uncertainty test shows), so
    // the uncertainty step is announced but the offset is not kept.
    VnMeClkInput wide = osc(1000, 300 * kPpb, 6000 * kPpb);
    ASSERT_TRUE(clk.Update(&wide, false));
    // Only the first announcement of the uncertainty step.
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x10}}));
    EXPECT_FALSE(clk.GetState(1000).Has(OSCOFFSET_VALID));

    // Exactly at the 5000-ppb cap the offset is taken.
    VnMeClkInput atCap = osc(1000, 300 * kPpb, 5000 * kPpb);
    ASSERT_TRUE(clk.Update(&atCap, false));
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x18}}));
    EXPECT_DOUBLE_EQ(clk.GetState(1000).offset, 300 * kPpb);
}

TEST_F(ClkModMgrTest, BiasInputs)
{
    // Sub-epoch only, then bit sync: zoom once, sub-bit sync once.
    VnMeClkInput sep = bias(1000, SUBEPOCH_VALID, -0.0002, 50 * kUs);
    ASSERT_TRUE(clk.Update(&sep, false));
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x15}}));
    // -0.0002 + 0.001 = 0.0008, so a negative bias is raised by a whole millisecond into the range
    // 0 to 1 ms.
    EXPECT_NEAR(clk.GetState(1000).bias, 0.0008, 1e-12); // kept positive within 1 ms
    // The logged 0.2 ms is the input's distance from the whole millisecond.
    EXPECT_TRUE(logged("CorCtr adj2:0.000200 \n"));

    // 0.0128 s lies 0.0008 s into its millisecond, where the bias already sits, so the centre is
    // not adjusted; the bias itself is taken whole as 12.8 ms.
    VnMeClkInput bit = bias(1000, kBitSep, 0.0128, 40 * kUs); // 12 ms on: on the centre
    ASSERT_TRUE(clk.Update(&bit, false));
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x20}}));
    EXPECT_EQ(clk.GetState(1000).flags & kBitSep, kBitSep);
    EXPECT_DOUBLE_EQ(clk.GetState(1000).bias, 0.0128);

    // With the bit known, a sub-epoch input changes nothing; a bias above the limit neither.
    VnMeClkInput later = bias(1000, SUBEPOCH_VALID, 0.0005, 10 * kUs);
    // 200 us of uncertainty lies beyond what a bias input may carry, so this input is ignored even
    // with the bit flags set.
    VnMeClkInput loose = bias(1000, kBitSep, 0.0005, 200 * kUs);
    clk.Update(&later, false);
    clk.Update(&loose, false);
    EXPECT_TRUE(posted().empty());
    EXPECT_DOUBLE_EQ(clk.GetState(1000).bias, 0.0128);
}

TEST_F(ClkModMgrTest, CorrelationCentreToleranceIsAbout54Us)
{
    // Each input goes to a fresh model with bit and sub-epoch, and bit 0x01 of the single posted
    // event is read as the centre adjustment. The distance counts to the nearest whole millisecond
    // on either side: 0.003 - 53 us is 53 us off and kept, while 0.003 + 55 us and -0.002 - 55 us
    // are 55 us off and adjusted.
    const struct
    {
        f64 inputBias;
        bool adjusts;
    } cases[] = {{0.0, false},
                 {53 * kUs, false},
                 {55 * kUs, true},
                 {0.003 - 53 * kUs, false},
                 {0.003 + 55 * kUs, true},
                 {-0.002 - 55 * kUs, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inputBias);
        VnMeClkModMgr model(&router);
        VnMeClkInput in = bias(1000, kBitSep, c.inputBias, 50 * kUs);
        model.Update(&in, false);
        const std::vector<Posted> events = posted();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ((events[0].second & 0x01) != 0, c.adjusts);
    }
}

TEST_F(ClkModMgrTest, UncertaintyGrowthIsAnnouncedIn50PpbSteps)
{
    holdOffset(); // 45 ppb at 1000
    // 3 s later: 48 ppb, the same step; 10 s later: 55 ppb, the next one.
    VnMeClkInput same = bias(4000, SUBEPOCH_VALID, 0.0, 50 * kUs);
    clk.Update(&same, false);
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x04}}));
    VnMeClkInput next = bias(11000, SUBEPOCH_VALID, 0.0, 50 * kUs);
    clk.Update(&next, false);
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x10}}));
    // These numbers imply 1 ppb of growth per second: 10 s from 45 ppb gives 55 ppb.
    EXPECT_NEAR(clk.GetState(11000).offsetUnc, 55 * kPpb, 1e-15);
}

TEST_F(ClkModMgrTest, DeferredEventFollowsALargeUncertaintyChange)
{
    // 5 ppm to 20 ppb: more than 1 ppm of change.
    VnMeClkInput in = osc(1000, 0.0, 20 * kPpb);
    // A fresh model holds the 5-ppm cap, so the change is 5000 - 20 = 4980 ppb, well above 1 ppm.
    clk.Update(&in, false);
    EXPECT_EQ(posted(),
              (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x18}, {CM2AM_SEND_DEFERED_EVENT, 1}}));
    EXPECT_TRUE(logged("Send DeferredClk Evt\n"));
    // Less than 1 ppm: no deferred event.
    VnMeClkInput small = osc(1000, 0.0, 900 * kPpb);
    // 20 to 900 ppb is 880 ppb of change, below 1 ppm; the update is forced, the larger
    // uncertainty is taken and only the step change is posted.
    clk.Update(&small, true);
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x10}}));

    // The argument comes back as the posted event's value.
    clk.SendDeferredEvent(3);
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_SEND_DEFERED_EVENT, 3}}));
}

TEST_F(ClkModMgrTest, AVeryGoodPeOffsetIsTrustedForTwoMinutes)
{
    // 5 ppb from the position engine starts the trust window.
    VnMeClkInput pe = osc(1000, 200 * kPpb, 5 * kPpb);
    clk.InputPe(1000, &pe);
    EXPECT_TRUE(clk.IsPeTrusted());
    posted();

    // The filter's offset inside the window is not taken, even at the window's end.
    VnMeClkInput mkf = osc(121000, 250 * kPpb, 3 * kPpb);
    clk.SetFromMkf(&mkf);
    // A refused filter offset has its valid flag cleared on the caller's input.
    EXPECT_FALSE(mkf.Has(OSCOFFSET_VALID));
    EXPECT_TRUE(logged("Trust PE age 120000\n"));
    EXPECT_NEAR(clk.GetState(121000).offset, 200 * kPpb, 1e-15);

    // A disagreeing alternate scan re-opens the uncertainty and ends the trust.
    clk.SetCntInPpb(300);
    // 500 against the held 200 ppb is 300 ppb apart.
    VnMeClkInput alt = osc(121000, 500 * kPpb, 30 * kPpb);
    clk.InputMeas(&alt);
    EXPECT_FALSE(clk.IsPeTrusted());
    EXPECT_EQ(clk.GetState(121000).offsetUnc, clk.GetCalUnc());
    EXPECT_NEAR(clk.GetState(121000).offset, 200 * kPpb, 1e-15);
    EXPECT_EQ(clk.GetCap(), clk.GetCalUnc());
    EXPECT_TRUE(logged("<DbgClkMod><INPUTrst>"));

    // With trust ended, the next filter offset is taken at once.
    VnMeClkInput again = osc(122000, 250 * kPpb, 3 * kPpb);
    clk.SetFromMkf(&again);
    EXPECT_NEAR(clk.GetState(122000).offset, 250 * kPpb, 1e-15);
}

TEST_F(ClkModMgrTest, AlternateScanThatAgreesOrSaysNothingChangesNothing)
{
    clk.SetCntInPpb(300);
    VnMeClkInput pe = osc(1000, 200 * kPpb, 20 * kPpb);
    clk.InputPe(1000, &pe);
    posted();
    // With the same 300-ppb calibration, differences of 150 and 200 ppb leave the model alone,
    // while the 300 ppb of the previous test reset it.
    VnMeClkInput close = osc(1000, 350 * kPpb, 30 * kPpb); // 150 ppb apart
    clk.InputMeas(&close);
    VnMeClkInput noDoppler = VnMeClkInput::Empty(1000); // offset 0: 200 ppb apart
    clk.InputMeas(&noDoppler);
    EXPECT_TRUE(posted().empty());
    EXPECT_NEAR(clk.GetState(1000).offsetUnc, 20 * kPpb, 1e-15);
}

TEST_F(ClkModMgrTest, FilterStatesAreTakenOnlyWhenGoodEnough)
{
    // An offset is taken at 15.9 ppb but not at 16.5 ppb; a bias needs the bit as well as the
    // sub-epoch, and a good offset uncertainty with it.
    const struct
    {
        u32 flags;
        f64 uncPpb;
        bool taken;
    } cases[] = {{OSCOFFSET_VALID, 15.9, true},
                 {OSCOFFSET_VALID, 16.5, false},
                 {kBitSep, 10.0, true},
                 {SUBEPOCH_VALID, 10.0, false}, // sub-epoch alone is not enough
                 {kBitSep, 5000.0, false}};     // a bias without a good drift is not taken
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flags);
        VnMeClkModMgr model(&router);
        VnMeClkInput in = bias(1000, c.flags, 0.0004, 20 * kUs);
        in.offsetUnc = c.uncPpb * kPpb;
        model.SetFromMkf(&in);
        // Any posted event counts as the state having been taken.
        EXPECT_EQ(!posted().empty(), c.taken);
    }
}

TEST_F(ClkModMgrTest, GetStateMovesTheBaseForwardAndCopiesBackward)
{
    VnMeClkInput in = osc(10000, 400 * kPpb, 20 * kPpb);
    clk.Update(&in, false);
    VnMeClkInput b = bias(10000, kBitSep, 0.005, 10 * kUs);
    clk.Update(&b, false);

    // Going 6 s back from the base at 10000 gives a bias of 0.005 + 6 × 400 ppb, a bias
    // uncertainty grown by 6 × 20 ppb and an offset uncertainty of 20 + 6 = 26 ppb.
    const VnMeClkInput back = clk.GetState(4000);
    EXPECT_EQ(back.time, 4000u);
    EXPECT_NEAR(back.bias, 0.005 + 6.0 * 400 * kPpb, 1e-15);
    EXPECT_NEAR(back.biasUnc, 10 * kUs + 6.0 * 20 * kPpb, 1e-15);
    EXPECT_NEAR(back.offsetUnc, 26 * kPpb, 1e-15);
    EXPECT_NEAR(clk.GetState(10000).bias, 0.005, 1e-15); // the base stayed at 10000

    // Going 10 s forward moves the base: the bias falls by 10 × 400 ppb and the offset uncertainty
    // reaches 20 + 10 = 30 ppb.
    const VnMeClkInput& ahead = clk.GetState(20000);
    EXPECT_NEAR(ahead.bias, 0.005 - 10.0 * 400 * kPpb, 1e-15);
    EXPECT_NEAR(ahead.offsetUnc, 30 * kPpb, 1e-15);
    // Back from the moved base: the uncertainty grows again.
    EXPECT_NEAR(clk.GetState(15000).offsetUnc, 35 * kPpb, 1e-15);

    // Across the counter's wrap the step is the small forward one.
    VnMeClkModMgr wrap(&router);
    // From 1000 ms before the wrap to time 1000 is 2 s forward, so 20 + 2 = 22 ppb.
    VnMeClkInput w = osc(0xFFFFFC18u, 0.0, 20 * kPpb); // 1000 ms before the wrap
    wrap.Update(&w, false);
    EXPECT_NEAR(wrap.GetState(1000).offsetUnc, 22 * kPpb, 1e-15);
}

TEST_F(ClkModMgrTest, StateFlagsFollowTheUncertainties)
{
    clk.SetRefClockParams(20000, 300); // room for a 10-ppm offset uncertainty
    VnMeClkInput in = osc(0, 0.0, 10000 * kPpb);
    clk.Update(&in, false);
    VnMeClkInput b = bias(0, kBitSep, 0.0, 60 * kUs);
    // The bias uncertainty is 60 us growing at 10 us/s, so at 4 s it is 100 us. It passes 1 ms
    // where 60 + 10t = 1000, at t = 94 s, between 90000 and 100000.
    clk.Update(&b, false);
    // 10 us/s of bias growth: SEP goes at ~4.75 s, BIT when the bias passes 1 ms; OSC never
    // (5 ppm or more).
    EXPECT_EQ(clk.GetState(4000).flags, kBitSep);
    EXPECT_EQ(clk.GetState(5000).flags, static_cast<u32>(SUBBIT_VALID));
    EXPECT_EQ(clk.GetState(90000).flags, static_cast<u32>(SUBBIT_VALID));
    EXPECT_EQ(clk.GetState(100000).flags, 0u);

    // The offset uncertainty is capped, and at the default 5 ppm OSC is lost.
    VnMeClkModMgr model(&router);
    // At 1 ppb/s, 4000 ppb grows to 4999 ppb at 999 s, so OSC stays set; by 2000 s it is capped at
    // 5e-6 and OSC is gone.
    VnMeClkInput good = osc(0, 0.0, 4000 * kPpb);
    model.Update(&good, false);
    EXPECT_EQ(model.GetState(999000).flags, static_cast<u32>(OSCOFFSET_VALID));
    EXPECT_EQ(model.GetState(2000000).offsetUnc, 5e-6);
    EXPECT_EQ(model.GetState(2000000).flags, 0u);
}

TEST_F(ClkModMgrTest, BitLockIsLost180SecondsAfterTheLastBitInput)
{
    VnMeClkInput in = osc(1500, 0.0, 1 * kPpb);
    clk.Update(&in, false);
    VnMeClkInput b = bias(1500, kBitSep, 0.0, 10 * kUs);
    clk.Update(&b, false);
    // 180999 - 1500 = 179499 ms, so bit lock is still held; at 181000 the gap is 179500 ms and the
    // logged count is 180.
    EXPECT_TRUE(clk.GetState(180999).Has(SUBBIT_VALID)); // 179 whole seconds on
    EXPECT_FALSE(logged("Bit Lock LOST"));
    EXPECT_FALSE(clk.GetState(181000).Has(SUBBIT_VALID));
    EXPECT_TRUE(logged("<DbgClkMod><Bit Lock LOST!!!!! = 180>\n"));
}

TEST_F(ClkModMgrTest, WideModeOnceThenAlreadyInWideMode)
{
    VnMeClkInput b = bias(1000, SUBEPOCH_VALID, 0.0, 50 * kUs);
    clk.Update(&b, false);
    // The timeout counts from this filter time.
    clk.SetMkfTime(1000);
    posted();
    // 119999 ms have passed, 1 ms short of the timeout.
    clk.CheckTimeout(120999);
    EXPECT_TRUE(logged("<DbgClk><TIMED LEFT! 1ms>\n"));
    EXPECT_TRUE(posted().empty());
    clk.CheckTimeout(121000);
    EXPECT_EQ(posted(), (std::vector<Posted>{{CM2AM_ADJ_EVENT, 0x02}}));
    // Wide, and then propagated from the last input at 1000 on the 5-ppm uncertainty.
    EXPECT_NEAR(clk.GetState(121000).biasUnc, 0.001 + 120 * 5e-6, 1e-12);
    clk.CheckTimeout(122000);
    clk.CheckTimeout(123000);
    EXPECT_TRUE(posted().empty());
    // Each further check while already wide logs the line again and posts nothing.
    EXPECT_EQ(linesWith("<DbgClk><TIMED OUT! Already in wide mode!>\n").size(), 2u);
    // From construction the timeout counts from time 0.
    VnMeClkModMgr fresh(&router);
    fresh.CheckTimeout(100000);
    EXPECT_TRUE(logged("<DbgClk><TIMED LEFT! 19999ms>\n"));
}

TEST_F(ClkModMgrTest, CalibratedUncertaintyBecomesTheCap)
{
    clk.SetCntInPpb(300);
    // The product is formed in single precision, so the expected value is the float product
    // widened to double.
    EXPECT_EQ(clk.GetCalUnc(), static_cast<f64>(300.0f * 1e-9f));
    EXPECT_EQ(clk.GetCap(), 5e-6); // not until an offset at least as good
    VnMeClkInput in = osc(0, 0.0, 20 * kPpb);
    clk.Update(&in, false);
    EXPECT_EQ(clk.GetCap(), clk.GetCalUnc());
    EXPECT_EQ(clk.GetState(1000000).offsetUnc, clk.GetCalUnc());

    clk.SetRefClockParams(2000, 300);
    // 9.999999717180685e-10 is 1e-9f widened to double; the full range is 2000.5 of these and the
    // calibrated value 300.5.
    EXPECT_EQ(clk.GetFullRange(), 2000.5 * 9.999999717180685e-10);
    EXPECT_EQ(clk.GetCap(), clk.GetFullRange());
    EXPECT_EQ(clk.GetCalUnc(), 300.5 * 9.999999717180685e-10);
}

TEST_F(ClkModMgrTest, CalibratedPpbIsRounded)
{
    const struct
    {
        const char* how;
        u16 ppb;
        i64 expected;
    } cases[] = {{"cntin", 0, 0}, {"cntin", 123, 123}, {"cntin", 65535, 65535},
                 {"ref", 0, 0},   {"ref", 7, 7},       {"ref", 300, 300}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.ppb));
        VnMeClkModMgr model(&router);
        if (std::string(c.how) == "cntin")
        {
            model.SetCntInPpb(c.ppb);
        }
        else
        {
            model.SetRefClockParams(500, c.ppb);
        }
        // Either setter gives back the whole ppb value it was set to, across 0 to 65535.
        EXPECT_EQ(model.GetCalPpb(), c.expected);
    }
}

TEST_F(ClkModMgrTest, RecordCmDecodesBackToTheState)
{
    // The time lies above 2^31 and the offset is negative, to test both signs in the record.
    VnMeClkInput in = osc(0x80000123u, -1234 * kPpb, 20 * kPpb);
    clk.Update(&in, false);
    std::unique_ptr<VnSlogRecord> record = VnMeTest::lastLoggedRecord(host);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Type(), static_cast<u32>(VN_SLOG_CM));
    EXPECT_EQ(record->Version(), 1);
    record->SkipVersion();
    // The fields come in this order: flags, a zero word, time, offset, offset uncertainty, bias,
    // and a bias uncertainty of DBL_MAX, because this model has had no bias input.
    EXPECT_EQ(record->GetU32(), static_cast<u32>(OSCOFFSET_VALID));
    EXPECT_EQ(record->GetU32(), 0u);
    // The time is read through a signed field, and the cast brings back 0x80000123.
    EXPECT_EQ(static_cast<u32>(record->GetI32()), 0x80000123u);
    EXPECT_EQ(record->GetF64(), -1234 * kPpb);
    EXPECT_EQ(record->GetF64(), 20 * kPpb);
    EXPECT_EQ(record->GetF64(), 0.0);
    EXPECT_EQ(record->GetF64(), DBL_MAX);
    EXPECT_FALSE(record->HasReadError());
    // The whole record is read and nothing follows the last field.
    EXPECT_EQ(record->ReadPosition(), record->Length());
}

TEST_F(ClkModMgrTest, StateLineShowsTheState)
{
    VnMeClkInput b = bias(2500, kBitSep, 0.0125, 10 * kUs);
    b.flags |= OSCOFFSET_VALID;
    b.offset = 12.5 * kPpb;
    b.offsetUnc = 20 * kPpb;
    // The line formats the input it is given; CAP, CAL and FULL show the fresh model's 5000 ppb.
    clk.LogState("TAG", b);
    EXPECT_EQ(host.logTexts().back().substr(kPrefix),
              "<DbgClkMod><TAG> <LTMms=2500.0, 0.010000> <OSCoff(ppb)= 12.50,  20.00 "
              "CAP=5000.00> <RSTbias(sec)=0.012.500.000> <FLG=BIT|SEP|OSC> <CAL=5000.00, "
              "FULL=5000.00>\n");
}

TEST_F(ClkModMgrTest, OutOfRangeOrBrokenInputsAreRefusedAndChangeNothing)
{
    // 500.5 ppb × 10 = 5.005 ppm, below the stored 6 ppm.
    clk.SetRefClockParams(500, 300); // 500.5 ppb: offsets beyond 5.005 ppm are implausible
    VnMeClkInput held = osc(1000, 100 * kPpb, 20 * kPpb);
    clk.InputPe(1000, &held);
    posted();
    const VnMeClkInput before = clk.GetState(1000);

    VnMeClkInput stored = osc(5000, 6000 * kPpb, 5 * kPpb); // a valid stored 6 ppm
    VnMeClkInput nan = osc(5000, std::nan(""), 5 * kPpb);
    VnMeClkInput infUnc = osc(5000, 0.0, INFINITY);
    VnMeClkInput negUnc = osc(5000, 0.0, -1 * kPpb);
    VnMeClkInput nanBias = bias(5000, kBitSep, std::nan(""), 10 * kUs);
    // Four refusals happen here, and the bias with a NaN below makes five.
    for (VnMeClkInput* in : {&stored, &nan, &infUnc, &negUnc})
    {
        clk.InputPe(5000, in);
    }
    EXPECT_FALSE(clk.Update(&nanBias, false));
    EXPECT_TRUE(posted().empty());
    EXPECT_EQ(linesWith("<DbgClkMod><INPUT REFUSED").size(), 5u);
    EXPECT_EQ(clk.GetState(1000).offset, before.offset);
    EXPECT_EQ(clk.GetState(1000).flags, before.flags);
    // The refused 5 ppb offset did not start the two minutes of trust.
    EXPECT_FALSE(clk.IsPeTrusted());
}

TEST_F(ClkModMgrTest, EventSetOutsideOneByteIsAnAssertion)
{
    // Events must fit one byte, so both an empty set and bit 8 assert.
    EXPECT_VN_ASSERT(clk.PostEvents(VnSet()));
    VnSet high;
    high.Add(8);
    EXPECT_VN_ASSERT(clk.PostEvents(high));
}

} // namespace
