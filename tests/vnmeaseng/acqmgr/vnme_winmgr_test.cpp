// The window manager inside a measurement engine: offset lists, and windows from aiding, clock
// state and measurements.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "support/engine/MeasEngHarness.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vnmeaseng/acqmgr/vnme_winmgr.h"
#include "vnmeaseng/fakes/LoggedRecord.h"

namespace
{

// Lets the unique_ptr release the engine through DestroyMeasEng with the same host callbacks used
// to create it.
struct EngineDeleter
{
    VnCallBacks* host;
    void operator()(VnMeasEng* me) const { DestroyMeasEng(me, host); }
};

class WinMgr : public VnTest::EngineTest
{
protected:
    // The engine is created in the constructor so every test starts with one; SetUp checks it
    // because a constructor cannot use ASSERT.
    WinMgr() : me(AsMeasEng(CreateMeasEng(&pump, &pe, &host)), EngineDeleter{&host}) {}
    void SetUp() override
    {
        // Logging is enabled for every test because the window record and the full-time debug line
        // are read back from the host log.
        logger.enableAll();
        ASSERT_NE(me, nullptr);
    }

    VnMeWinMgr& win() { return me->WinMgr(); }

    // A fresh engine: the clock model's validity flags only ever narrow.
    void fresh()
    {
        // CreateMeasEng runs before reset, so the old engine is destroyed through the deleter only
        // after the new one exists.
        me.reset(AsMeasEng(CreateMeasEng(&pump, &pe, &host)));
        ASSERT_NE(me, nullptr);
    }
    // Acquisition aiding of one satellite, stamped at local 0 with system time 0.
    void aid(u16 sv, f64 codeOffset, f64 codeOffsetUnc, f64 doppler = kAidDoppler,
             f64 dopplerUnc = 1e-8, f64 rate = 0.0)
    {
        // Every slot is marked unused so only slot 0 carries aiding.
        satAid = VnMeSatAiding{};
        for (VnMeAidSv& e : satAid.sv)
        {
            e.svId = VnMeAidSv::kUnused;
        }
        satAid.sysTimeUnc = kSysTimeUnc;
        VnMeAidSv& a = satAid.sv[0];
        a.svId = sv;
        a.codeOffset = codeOffset;
        a.codeOffsetUnc = codeOffsetUnc;
        a.doppler = doppler;
        a.dopplerUnc = dopplerUnc;
        a.dopplerRate = rate;
        // The aiding lives in a fixture member, so the pointer handed over stays valid for the
        // whole test.
        me->AidTm().SetAiding(&satAid);
    }
    // The clock's bias known at the time within the uncertainty (bias 0).
    void clock(u32 flags, u32 timeMs, f64 biasUnc = kBiasUnc)
    {
        VnMeClkInput in = VnMeClkInput::Empty(timeMs);
        in.flags = flags;
        in.bias = 0.0;
        in.biasUnc = biasUnc;
        ASSERT_TRUE(me->ClkModMgr().Update(&in, true));
        // Confirms that the requested flags took; after an earlier update has narrowed them they
        // would not, which is why table rows call fresh first.
        ASSERT_EQ(me->ClkModMgr().GetState(timeMs).flags & flags, flags);
    }
    // A tracking report of the satellite with its code peak at the time tag.
    void measured(u8 sv, f64 timeTagS, u32 extra = 0)
    {
        VnMeSigMeas r;
        VnMeMsmtMgr::InitSigMeas(&r, sv);
        r.flags = VNME_SIG_TMT | VNME_SIG_PK | VNME_SIG_DOP | VNME_SIG_SS | extra;
        r.timeTag = timeTagS;
        r.strength = -142.5f;
        r.doppler = kMeasDoppler;
        r.dopplerUnc = 2e-9;
        r.peakOffset = 3.7e-4f;
        r.peakOffsetUnc = 1e-7f;
        me->MsmtMgr().AddSigMeas(r);
    }
    // Reads the satellite's measurement as propagated to the given epoch.
    VnMeasSv measAt(u8 sv, u32 epochMs) { return *me->MsmtMgr().GetSigMeas(sv, epochMs, 0, 0); }

    // The code-epoch time a phase gives: taken back from the epoch at the Doppler-scaled rate,
    // as the nearer 20-ms image when the bit is known, wrapped once into positive time.
    static f64 epochTime(u32 epochMs, f64 phase, f64 doppler, bool bitKnown)
    {
        // std::fmod keeps the sign of the phase, so a negative phase gives a negative q and is
        // caught by the second branch.
        f64 q = std::fmod(phase, 0.020);
        if (bitKnown && q >= 0.010)
        {
            q -= 0.020;
        }
        if (bitKnown && q <= -0.010)
        {
            q += 0.020;
        }
        // Example: epoch 12340 ms, phase 0.0153 with the bit known gives q = -0.0047 and t = 12.34
        // + 0.0047 x (1 - 1e-7), about 12.3447 s; without the bit, phase 0.0003 gives about
        // 12.3397 s.
        const f64 t = epochMs / 1000.0 - (1.0 - doppler) * q;
        // Example: epoch 0 and phase 0.0004 give t of about -0.0004, so the result is about 0.9996
        // s.
        return t < 0.0 ? t + 1.0 : t;
    }

    static constexpr f64 kAidDoppler = 1e-7;
    static constexpr f64 kMeasDoppler = -2e-7;
    static constexpr f64 kSysTimeUnc = 2e-6;
    static constexpr f64 kBiasUnc = 1e-6;
    // 12.34 s, the epoch most tests ask for and the time since the aiding's stamp.
    static constexpr u32 kEpochMs = 12340;
    VnMeSatAiding satAid{};

    VnEventPump pump;
    VnTest::RecordingPe pe;
    std::unique_ptr<VnMeasEng, EngineDeleter> me;
};

TEST_F(WinMgr, EmptyListsGiveZero)
{
    // With no lists loaded, every request kind, including both list bits together, gives 0.
    for (u32 request : {0u, 1u, 2u, 3u})
    {
        EXPECT_EQ(win().NextOffset(request), 0.0f);
    }
}

TEST_F(WinMgr, OffsetsComeRoundRobinPerList)
{
    // FLT_MAX ends a list and is not itself handed out.
    const f32 first[] = {1, 2, 3, 4, 5, 6, 7, 8, FLT_MAX};
    const f32 second[] = {-1, -2, FLT_MAX};
    win().SetOffsetList(first, VNME_WINREQ_OFFSET1);
    win().SetOffsetList(second, VNME_WINREQ_OFFSET2);
    // Sixteen reads of an eight-value list show it wrapping back to its first value.
    for (int round = 0; round < 2; ++round)
    {
        for (f32 want = 1; want <= 8; ++want)
        {
            EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET1), want);
        }
    }
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), -1.0f);
    // With both list bits set the offset comes from list 1; the next list-2 read gives -2, so list
    // 2 did not advance.
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET1 | VNME_WINREQ_OFFSET2), 1.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), -2.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), -1.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_PLAIN), 0.0f);
}

TEST_F(WinMgr, AFullListWrapsAfterSixteenAndReloadingRestarts)
{
    // Two values more than the capacity and no FLT_MAX terminator, so the list is cut at kOffsets.
    f32 values[VnMeWinMgr::kOffsets + 2];
    for (int i = 0; i < VnMeWinMgr::kOffsets + 2; ++i)
    {
        values[i] = static_cast<f32>(i);
    }
    win().SetOffsetList(values, VNME_WINREQ_OFFSET2);
    for (int i = 0; i < VnMeWinMgr::kOffsets; ++i)
    {
        EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), static_cast<f32>(i));
    }
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 0.0f); // the 17th value was not taken
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 1.0f);
    const f32 shorter[] = {9, FLT_MAX};
    // Reloading restarts the position, and a one-value list keeps giving that value.
    win().SetOffsetList(shorter, VNME_WINREQ_OFFSET2);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 9.0f);
    EXPECT_EQ(win().NextOffset(VNME_WINREQ_OFFSET2), 9.0f);
}

TEST_F(WinMgr, AListMustBeNamed)
{
    const f32 values[] = {1, FLT_MAX};
    // Only the offset bits name a list; the aided bit trips the assertion.
    EXPECT_VN_ASSERT(win().SetOffsetList(values, VNME_WINREQ_AIDED));
}

TEST_F(WinMgr, WithoutAidingAnAidedRequestFailsAndAPlainOneIsEmpty)
{
    VnMeAcqWindow w;
    // Seeded nonzero to show that a failed aided request clears the rate.
    w.dopplerRate = 5.0;
    EXPECT_FALSE(win().GetMeAcqWindow(3, &w, 12345, VNME_WINREQ_AIDED));
    EXPECT_EQ(w.dopplerRate, 0.0);

    EXPECT_FALSE(win().GetMeAcqWindow(3, &w, 12345, VNME_WINREQ_PLAIN));
    EXPECT_EQ(w.flags, 0u);
    EXPECT_EQ(w.flagsHigh, 0u);
    EXPECT_EQ(w.strength, VnMeAcqWindow::kNoStrength);
    EXPECT_EQ(w.timeUnc, DBL_MAX);
    EXPECT_EQ(w.dopplerUnc, DBL_MAX);
    // With nothing known, the code epoch falls back to the requested milliseconds over 1000, here
    // 12.345 s.
    EXPECT_DOUBLE_EQ(w.codeEpochS, 12.345);

    f64 t = 0.0;
    f64 u = 0.0;
    EXPECT_FALSE(win().GetFullRxSysTime(3, 12345, &t, &u));
}

TEST_F(WinMgr, ClockFlagIsTheHeartbeatFlag)
{
    u16 phase = 0;
    me->GroupMgr().rcvdHeartbeat(5000, &phase);
    EXPECT_EQ(win().GetClkFlag(), me->GroupMgr().GetHeartbeatFlag());
    EXPECT_NE(win().GetClkFlag(), 0);
    win().ClearClkFlag();
    EXPECT_EQ(me->GroupMgr().GetHeartbeatFlag(), 0);
    EXPECT_FALSE(win().IsHighDynamics());
}

// The aided time places the phase within the epoch below 1/9300 s of uncertainty, within the
// bit when the clock also knows the bit (GPS only). The aided time is 12.3553 s plus what the
// Doppler adds over the 12.34 s since the aiding's stamp.
TEST_F(WinMgr, AidingPlacesTheEpochAndTheBitWithinTheirLimits)
{
    // The placement limit; the timeUnc check below shows the window's time uncertainty is the
    // clock's bias uncertainty plus the code-offset uncertainty.
    const f64 limit = 1.0 / 9300.0;
    const struct
    {
        const char* name;
        u16 sv;
        f64 codeOffsetUnc;
        u32 clockFlags;
        bool placed;
        bool bit;
    } rows[] = {
        {"epoch only", 3, 1e-4, SUBEPOCH_VALID, true, false},
        {"bit too", 3, 1e-4, SUBEPOCH_VALID | SUBBIT_VALID, true, true},
        {"just below the limit", 3, limit - kBiasUnc - 1e-9, SUBEPOCH_VALID, true, false},
        {"at the limit", 3, limit - kBiasUnc, SUBEPOCH_VALID | SUBBIT_VALID, false, false},
        {"SBAS: epoch only", 40, 1e-4, SUBEPOCH_VALID | SUBBIT_VALID, true, false},
        {"no clock", 3, 1e-4, 0, false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        fresh();
        // Aided offset 15.3 ms with a zero Doppler uncertainty; each row starts on a fresh engine
        // because clock validity only narrows.
        aid(row.sv, 0.0153, row.codeOffsetUnc, kAidDoppler, 0.0);
        if (row.clockFlags)
        {
            clock(row.clockFlags, kEpochMs);
        }
        VnMeAcqWindow w;
        EXPECT_TRUE(win().GetMeAcqWindow(row.sv, &w, kEpochMs, VNME_WINREQ_PLAIN));
        EXPECT_EQ(w.Has(VNME_WIN_BL), row.bit);
        EXPECT_FALSE(w.Has(VNME_WIN_BM));
        EXPECT_DOUBLE_EQ(w.doppler, kAidDoppler); // nothing measured: the aided Doppler
        if (!row.placed)
        {
            EXPECT_EQ(w.timeUnc, DBL_MAX);
            // An unplaced window falls back to the epoch itself, 12340 ms as 12.34 s.
            EXPECT_DOUBLE_EQ(w.codeEpochS, 12.34);
            continue;
        }
        EXPECT_NEAR(w.timeUnc, (row.clockFlags ? kBiasUnc : 0.0) + row.codeOffsetUnc, 1e-15);
        // 15.3 ms into its bit (the nearer image is -4.7 ms), 0.3 ms into its epoch.
        const f64 drift = kAidDoppler * (kEpochMs / 1000.0);
        const f64 phase = (row.bit ? 0.0153 : 0.0003) + drift;
        EXPECT_NEAR(w.codeEpochS, epochTime(kEpochMs, phase, kAidDoppler, row.bit), 1e-9);
    }
}

TEST_F(WinMgr, AnAidedRequestTakesTheAidedDopplerAndItsRate)
{
    // Offset 1 ms with 1 ms uncertainty, Doppler 3e-7 with 4e-8 uncertainty and a rate of 1e-9 per
    // second.
    aid(5, 0.001, 1e-3, 3e-7, 4e-8, 1e-9);
    measured(5, 12.0);
    VnMeAcqWindow w;
    ASSERT_TRUE(win().GetMeAcqWindow(5, &w, kEpochMs, VNME_WINREQ_PLAIN));
    EXPECT_DOUBLE_EQ(w.doppler, kMeasDoppler); // the measurement is surer
    ASSERT_TRUE(win().GetMeAcqWindow(5, &w, kEpochMs, VNME_WINREQ_AIDED));
    const f64 s = kEpochMs / 1000.0; // the aiding propagated from its stamp
    // The aided Doppler propagated by its rate: 3e-7 + 1e-9 x 12.34 = 3.1234e-7.
    EXPECT_NEAR(w.doppler, 3e-7 + 1e-9 * s, 1e-15);
    // The aided Doppler uncertainty grows by the clock input's unknown-offset uncertainty, since
    // no clock update was made in this test.
    EXPECT_NEAR(w.dopplerUnc, 4e-8 + VnMeClkInput::kUnknownOffsetUnc, 1e-15);
    EXPECT_DOUBLE_EQ(w.dopplerRate, 1e-9);
    // Even on an aided request the strength and its flag still come from the measurement.
    EXPECT_TRUE(w.Has(VNME_WIN_SS));
    EXPECT_FLOAT_EQ(w.strength, -142.5f);
}

TEST_F(WinMgr, AMeasurementThirtySecondsOldNoLongerPlacesTheCode)
{
    const u32 epochMs = 40000;
    const f64 peak = static_cast<f64>(3.7e-4f); // the report's code peak after its time tag
    const struct
    {
        f64 tag;
        i32 age;
    } rows[] = {{10.0 - peak - 1e-6, 30000}, {10.0 - peak + 5e-4, 29999}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.age);
        fresh();
        measured(7, row.tag);
        const VnMeasSv m = measAt(7, epochMs);
        ASSERT_EQ(m.propagation, row.age);
        VnMeAcqWindow w;
        // Without aiding the call returns false even when a measurement places the code.
        EXPECT_FALSE(win().GetMeAcqWindow(7, &w, epochMs, VNME_WINREQ_PLAIN));
        EXPECT_EQ(w.flags & (VNME_WIN_BM | VNME_WIN_BL), 0u);
        // Placement from a measurement stops once its propagation reaches 30000 ms.
        if (row.age >= 30000)
        {
            EXPECT_EQ(w.timeUnc, DBL_MAX);
            EXPECT_DOUBLE_EQ(w.codeEpochS, 40.0);
            continue;
        }
        EXPECT_DOUBLE_EQ(w.timeUnc, m.rxTimeUnc);
        // The measured receive time taken into its 1 ms epoch and made non-negative.
        f64 phase = std::fmod(m.rxTime, 0.001);
        phase = phase < 0.0 ? phase + 0.001 : phase;
        EXPECT_NEAR(w.codeEpochS, epochTime(epochMs, phase, m.doppler, false), 1e-12);
    }
}

TEST_F(WinMgr, ABitSynchronisedMeasurementPlacesTheBit)
{
    // Both bit flags on the report make the measurement bit-locked, and the window marks both.
    measured(9, 12.0, VNME_SIG_BM | VNME_SIG_BL);
    const VnMeasSv m = measAt(9, kEpochMs);
    ASSERT_TRUE(m.flags & VN_MEAS_BL);
    VnMeAcqWindow w;
    EXPECT_FALSE(win().GetMeAcqWindow(9, &w, kEpochMs, VNME_WINREQ_PLAIN));
    EXPECT_TRUE(w.Has(VNME_WIN_BM));
    EXPECT_TRUE(w.Has(VNME_WIN_BL));
    EXPECT_FALSE(w.Has(VNME_WIN_NAV)); // no navigation bits yet
    // With the bit known, the measured phase is taken within the 20 ms bit instead of the 1 ms
    // epoch.
    f64 phase = std::fmod(m.rxTime, 0.020);
    phase = phase < 0.0 ? phase + 0.020 : phase;
    EXPECT_NEAR(w.codeEpochS, epochTime(kEpochMs, phase, m.doppler, true), 1e-12);
}

// The bit from aiding, the epoch from a measurement: the measured fraction in the aided whole
// milliseconds, moved by one when the two fractions lie more than half a millisecond apart.
TEST_F(WinMgr, AnAidedBitTakesTheMeasuredEpochNearestTheAidedPhase)
{
    for (f64 apartMs : {-0.7, -0.4, 0.0, 0.4, 0.7})
    {
        SCOPED_TRACE(apartMs);
        fresh();
        measured(11, 12.0);
        const VnMeasSv m = measAt(11, kEpochMs);
        f64 r = std::fmod(m.rxTime, 0.001);
        r = r < 0.0 ? r + 0.001 : r;
        // Aided phase 7 ms and the measured fraction into the bit, plus the distance.
        const f64 aidPhase = 0.007 + r + apartMs / 1000.0;
        aid(11, aidPhase, 2e-4);
        clock(SUBEPOCH_VALID | SUBBIT_VALID, kEpochMs);
        VnMeAcqWindow w;
        EXPECT_TRUE(win().GetMeAcqWindow(11, &w, kEpochMs, VNME_WINREQ_PLAIN));
        EXPECT_TRUE(w.Has(VNME_WIN_BL));
        // The bit comes from aiding, so only the bit-locked flag is set and not the measured one.
        EXPECT_FALSE(w.Has(VNME_WIN_BM));
        // The time uncertainty is the measurement's, not the aiding's.
        EXPECT_DOUBLE_EQ(w.timeUnc, m.rxTimeUnc);
        // std::remainder takes the nearest image; for a distance of 0.7 ms, remainder(-0.0077,
        // 0.001) = 0.0003, so phase = 8 ms + r, one millisecond above 7 ms + r.
        const f64 phase = aidPhase + std::remainder(r - aidPhase, 0.001);
        EXPECT_NEAR(phase,
                    0.007 + r +
                        (apartMs > 0.5    ? 0.001
                         : apartMs < -0.5 ? -0.001
                                          : 0.0),
                    1e-12);
        EXPECT_NEAR(w.codeEpochS, epochTime(kEpochMs, phase, m.doppler, true), 1e-9);
    }
}

// Under a measured epoch the aided time places the bit only below 1 ms of uncertainty.
TEST_F(WinMgr, TheAidedBitNeedsLessThanAMillisecond)
{
    // Offset uncertainties putting the sum with the bias uncertainty just below and exactly at 1
    // ms; the exact case does not place the bit.
    for (f64 unc : {0.001 - kBiasUnc - 1e-9, 0.001 - kBiasUnc})
    {
        SCOPED_TRACE(unc);
        fresh();
        measured(11, 12.0);
        // Zero Doppler and zero Doppler uncertainty, so the aided phase does not move between
        // stamp and epoch.
        aid(11, 0.007, unc, 0.0, 0.0);
        clock(SUBEPOCH_VALID | SUBBIT_VALID, kEpochMs);
        VnMeAcqWindow w;
        EXPECT_TRUE(win().GetMeAcqWindow(11, &w, kEpochMs, VNME_WINREQ_PLAIN));
        EXPECT_EQ(w.Has(VNME_WIN_BL), unc + kBiasUnc < 0.001);
    }
}

TEST_F(WinMgr, ANegativeCodeEpochTimeWrapsByOneSecond)
{
    aid(3, 0.0004, 1e-5);
    clock(SUBEPOCH_VALID, 0);
    VnMeAcqWindow w;
    ASSERT_TRUE(win().GetMeAcqWindow(3, &w, 0, VNME_WINREQ_PLAIN));
    // At epoch 0, phase 0.4 ms gives -0.0004 x (1 - 1e-7) s, which wraps to just under 1 s.
    EXPECT_NEAR(w.codeEpochS, 1.0 - 0.0004 * (1.0 - kAidDoppler), 1e-12);
}

TEST_F(WinMgr, AHostPhaseMarksTheWindow)
{
    VnMeAcqWindow w;
    // The return value is ignored; only the host-phase flag is checked before and after a 1 Hz
    // phase is set.
    win().GetMeAcqWindow(3, &w, kEpochMs, VNME_WINREQ_PLAIN);
    EXPECT_FALSE(w.Has(VNME_WIN_VN));
    me->GroupMgr().Set1HzPhaseMs(250.0);
    win().GetMeAcqWindow(3, &w, kEpochMs, VNME_WINREQ_PLAIN);
    EXPECT_TRUE(w.Has(VNME_WIN_VN));
}

TEST_F(WinMgr, TheRecordDecodesBackToTheWindow)
{
    const f32 offsets[] = {2.5e-8f, FLT_MAX};
    win().SetOffsetList(offsets, VNME_WINREQ_OFFSET2);
    measured(9, 12.0, VNME_SIG_BM | VNME_SIG_BL);
    VnMeAcqWindow w;
    // The record bit makes the call log the window, and the offset bit takes 2.5e-8 from list 2.
    win().GetMeAcqWindow(9, &w, kEpochMs, VNME_WINREQ_OFFSET2 | VNME_WINREQ_RECORD);
    auto r = VnMeTest::lastLoggedRecordOf(host, VN_SLOG_AW);
    ASSERT_NE(r, nullptr);
    // Layout after the version: sv as u16, flags and a zero word as u32, strength as f32, Doppler
    // and its uncertainty as f64, the offset as f32, then code epoch and time uncertainty as f64.
    EXPECT_EQ(r->Version(), VnMeWinMgr::kAwRecordVersion);
    r->SkipVersion();
    EXPECT_EQ(r->GetU16(), 9);
    EXPECT_EQ(r->GetU32(), w.flags);
    EXPECT_EQ(r->GetU32(), 0u);
    EXPECT_EQ(r->GetF32(), w.strength);
    EXPECT_EQ(r->GetF64(), w.doppler);
    EXPECT_EQ(r->GetF64(), w.dopplerUnc);
    EXPECT_EQ(r->GetF32(), 2.5e-8f);
    EXPECT_EQ(r->GetF64(), w.codeEpochS);
    EXPECT_EQ(r->GetF64(), w.timeUnc);
    EXPECT_FALSE(r->HasReadError());
    // The read position reaching the length shows the record has no bytes beyond these fields.
    EXPECT_EQ(r->ReadPosition(), r->Length());
}

TEST_F(WinMgr, TheFullReceivedTimeNeedsAidingAndABitKnownClock)
{
    f64 t = 0.0;
    f64 u = 0.0;
    aid(3, 0.0723, 3e-5, 0.0, 0.0); // no Doppler: the offset holds from the stamp on
    clock(SUBEPOCH_VALID, kEpochMs);
    // Sub-epoch validity alone is not enough for the full received time.
    EXPECT_FALSE(win().GetFullRxSysTime(3, kEpochMs, &t, &u));
    // A fresh engine is needed because the clock's validity cannot widen on the old one.
    fresh();
    aid(3, 0.0723, 3e-5, 0.0, 0.0);
    clock(SUBEPOCH_VALID | SUBBIT_VALID, kEpochMs);
    // Cleared so that only log lines from the following call are searched.
    host.clearLog();
    ASSERT_TRUE(win().GetFullRxSysTime(3, kEpochMs, &t, &u));
    // With zero Doppler the aided offset holds from the stamp, so t is 12.34 s plus 72.3 ms.
    EXPECT_NEAR(t, 12.34 + 0.0723, 1e-12);
    // The uncertainty sums system time, clock bias and code offset: 2e-6 + 1e-6 + 3e-5.
    EXPECT_NEAR(u, kSysTimeUnc + kBiasUnc + 3e-5, 1e-15);
    bool logged = false;
    for (const std::string& line : host.logTexts())
    {
        logged = logged || line.find("<DbgFullRxSysTm> <SV3> <LTMms=12340> <RST=12.412.300.000,") !=
                               std::string::npos;
    }
    EXPECT_TRUE(logged);
    // Satellite 4 has no aiding, so the call fails.
    EXPECT_FALSE(win().GetFullRxSysTime(4, kEpochMs, &t, &u));
}

} // namespace
