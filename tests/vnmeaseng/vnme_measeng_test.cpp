// The measurement engine's interface: each operation's log line, event and effect; creation,
// destruction and allocation failure; the clock and RTC arithmetic; the signal-aiding and
// received-bytes records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <functional>
#include <memory>

#include "support/engine/MeasEngHarness.h"
#include "vnmeaseng/fakes/ChipCmdFixture.h"
#include "vnmeaseng/fakes/LoggedRecord.h"
#include "vn_frame/vnhsm/vnhsm_eventpump.h"
#include "vn_frame/vnutils/vnutl_slog_codec.h"
#include "vnmeaseng/asic/vnme_crc8.h"
#include "vnmeaseng/msmtmmgr/vnme_framemgr.h"

namespace
{

// Channel bytes that the decoded frames must carry: kGlobal is expected on the RTC command 38 and
// kChan0 on command 49.
const u8 kGlobal = 0x6F;
const u8 kChan0 = 0x61;

// Lets a unique_ptr destroy an engine through DestroyMeasEng with the same host callbacks that
// created it, so the host's live-block count and log see the teardown.
struct EngineDeleter
{
    VnCallBacks* host;
    void operator()(VnMeasEng* me) const { DestroyMeasEng(me, host); }
};

class MeIf : public VnTest::EngineTest
{
protected:
    // CreateMeasEng receives the addresses of pump, pe and the base's host; this relies on me
    // being declared after pump and pe, so both are constructed before the engine is.
    MeIf() : me(AsMeasEng(CreateMeasEng(&pump, &pe, &host)), EngineDeleter{&host}) {}
    void SetUp() override
    {
        // Logging is enabled before anything else, and the log is then cleared, so lines written
        // during creation don't count against a case that expects the log to be empty.
        logger.enableAll();
        ASSERT_NE(me, nullptr);
        host.clearLog();
    }

    // Events posted to the acquisition manager since the last call, taken off its queue.
    std::vector<VnEvent> posted()
    {
        std::vector<VnEvent> out;
        // Draining the queue means each call returns only what was posted since the previous call;
        // a second call in a row returns an empty vector.
        VnEventQueue& q = me->AcqMgr().Queue();
        while (q.IsReady())
        {
            out.push_back(q.Get());
        }
        return out;
    }
    std::vector<VnTest::SentFrame> frames() const
    {
        std::vector<VnTest::SentFrame> out;
        // Only chip writes whose first byte is 0xFE are decoded as frames; any other write is
        // skipped rather than failing the test.
        for (const std::string& w : host.chipWrites())
        {
            if (static_cast<u8>(w[0]) == 0xFE)
            {
                out.push_back(VnTest::DecodeFrame(w));
            }
        }
        return out;
    }
    std::unique_ptr<VnSlogRecord> lastRecord(u32 type) const
    {
        return VnMeTest::lastLoggedRecordOf(host, type);
    }

    VnEventPump pump;
    VnTest::RecordingPe pe;
    std::unique_ptr<VnMeasEng, EngineDeleter> me;
};

// ---- The operations as a table ---------------------------------------------------------------

struct OpCase
{
    // One row per engine operation: the call to make, the exact log text, the single event it must
    // post with its parameter, and a predicate on state afterwards.
    const char* name;
    // Rows built with OP always return true, so only rows built with POST can fail here, and only
    // by reporting the operation's own result.
    std::function<bool(VnMeasEng*)> call; // false: the posting operation lost its event
    const char* log;                      // "" for an operation that logs nothing
    int sig;                              // the event posted, or -1
    u8 param;
    std::function<bool(VnMeasEng*)> effect;
};

// Effect for rows whose only observable results are the log line and the event.
bool Yes(VnMeasEng*)
{
    return true;
}

// Two entries whose ids (5 and 40) both survive the engine's filtering, so the table row and the
// record test can expect a count of 2.
VnMeSigAid TwoSvs()
{
    VnMeSigAid a = {};
    a.count = 2;
    a.sv[0] = {5, 0x1001};
    a.sv[1] = {40, 0x0006};
    return a;
}

class MeIfOps : public MeIf, public ::testing::WithParamInterface<OpCase>
{
};

TEST_P(MeIfOps, LogPostAndEffect)
{
    const OpCase& c = GetParam();
    EXPECT_TRUE(c.call(me.get()));
    // An empty log string is tested by its first character; such a row requires that the engine
    // log nothing at all, not just that some line is absent.
    if (*c.log)
    {
        EXPECT_TRUE(host.logged(c.log)) << c.log;
    }
    else
    {
        EXPECT_TRUE(host.logTexts().empty());
    }
    const std::vector<VnEvent> events = posted();
    // A negative sig means the operation must post nothing; otherwise exactly one event with that
    // sig and param is required.
    if (c.sig < 0)
    {
        EXPECT_TRUE(events.empty());
    }
    else
    {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].sig, c.sig);
        EXPECT_EQ(events[0].param, c.param);
    }
    EXPECT_TRUE(c.effect(me.get()));
}

// OP takes a statement sequence (semicolons are fine inside a macro argument) and reports success,
// POST returns the operation's own bool, and EFFECT wraps a condition on the engine.
#define OP(body)                                                                                   \
    [](VnMeasEng* m)                                                                               \
    {                                                                                              \
        body;                                                                                      \
        return true;                                                                               \
    }
#define POST(body) [](VnMeasEng* m) { return body; }
#define EFFECT(cond) [](VnMeasEng* m) { return cond; }

// Worked cases in the rows: SetRefClockParams(…, 2000, 500) is expected to store (2000 + 0.5) and
// (500 + 0.5) times the same scale factor; SetRfType(7) after it stores type 2 and register 5 as
// 321; SetRfType(9) stores 0; power state 7 still posts with param 7; MeasureCNTIN(0) only logs,
// while armSYNCIN(0) posts a stop; Set1HzPhaseMs also sets the data burst to 1.
INSTANTIATE_TEST_SUITE_P(
    Table, MeIfOps,
    ::testing::Values(
        OpCase{"SetRfDb", OP(m->SetRfDb(9)), "", -1, 0, EFFECT(m->AsicCfg().m_ulRfDb == 9)},
        OpCase{"SetPadNum", OP(m->SetPadNum(3)), "VnMeasEng::SetPadNum(3)\n", -1, 0,
               EFFECT(m->AsicCfg().m_ucPadNumber == 3)},
        OpCase{"SetHlvnRFSettings", OP(m->SetHlvnRFSettings(1570, 96, 16368000)),
               "VnMeasEng::SetHlvnRFSettings(1570 96 16368000)\n", -1, 0,
               EFFECT(m->AsicCfg().m_ulSynthMult == 1570 && m->AsicCfg().m_ucSampleDiv == 96 &&
                      m->AsicCfg().m_ulRfRefClockHz == 16368000)},
        OpCase{"SetEcpuRefClockParams", OP(m->SetEcpuRefClockParams(15000000)),
               "VnMeasEng::SetEcpuRefClockParams(15000000 Hz)\n", -1, 0,
               EFFECT(m->AsicCfg().m_ulEcpuRefClockHz == 15000000)},
        OpCase{"SetCntInClockParams", OP(m->SetCntInClockParams(26000000, 50, 1000)),
               "VnMeasEng::SetCntInClockParams(26000000 Hz, 50 PPB, 1000)\n", -1, 0,
               EFFECT(m->AsicCfg().m_ulCntInHz == 26000000 && m->AsicCfg().m_usCntInMs == 1000 &&
                      m->ClkModMgr().GetCalPpb() == 50)},
        OpCase{"SetRefClockParams", OP(m->SetRefClockParams(16367667, 2000, 500)),
               "VnMeasEng::SetRefClockParams(16367667 Hz, 2000 PPB, 500 PPB)\n", -1, 0,
               EFFECT(m->AsicCfg().m_ulRefClockHz == 16367667 &&
                      m->ClkModMgr().GetFullRange() == 2000.5 * 9.999999717180685e-10 &&
                      m->ClkModMgr().GetCalUnc() == 500.5 * 9.999999717180685e-10)},
        OpCase {
            "SetRfTypeExtLna", OP(m->SetRefClockParams(16367667, 2000, 500); m->SetRfType(7)),
                "VnMeasEng::SetRfType(VN_RF_KESTREL_EXT_LNA)\n", -1, 0,
                EFFECT(m->AsicCfg().m_ulRfType == 2 && m->AsicCfg().m_aulReg[5] == 321)
        },
        OpCase{"SetRfTypeUnknown", OP(m->SetRfType(9)), "VnMeasEng::SetRfType(VN_RF_UNKNOWN_ARG)\n",
               -1, 0, EFFECT(m->AsicCfg().m_ulRfType == 0)},
        OpCase{"TurnAsicOn", POST(m->TurnAsicOn()), "VnMeasEng::TurnAsicOn()\n", ME2AS_START_ASIC,
               0, Yes},
        OpCase{"SetSignalAiding", POST(m->SetSignalAiding(TwoSvs())),
               "VnMeasEng::SetSignalAiding(2 SVs)\n", ME2AM_NEW_SIG_AID, 0,
               EFFECT(m->SigAid().count == 2 && m->SigAid().sv[1].svId == 40)},
        OpCase {
            "SetBitAiding", OP(VnMeBitAid aid = {}; aid.count = 3; m->SetBitAiding(aid)),
                "VnMeasEng::SetBitAiding(3 words)\n", -1, 0, Yes
        },
        OpCase{"MeasureCNTINOn", POST(m->MeasureCNTIN(1)), "VnMeasEng::MeasureCNTIN(T)\n",
               ME2AS_START_CNTIN, 0, Yes},
        OpCase{"MeasureCNTINOff", POST(m->MeasureCNTIN(0)), "VnMeasEng::MeasureCNTIN(F)\n", -1, 0,
               Yes},
        OpCase{"ArmSyncIn", POST(m->armSYNCIN(1)), "VnMeasEng::armSYNCIN(T)\n", ME2AS_START_SYNCIN,
               0, Yes},
        OpCase{"DisarmSyncIn", POST(m->armSYNCIN(0)), "VnMeasEng::armSYNCIN(F)\n",
               ME2AS_STOP_SYNCIN, 0, Yes},
        OpCase{"MeasureRefTime", POST(m->MeasureRefTime()), "VnMeasEng::MeasureRefTime()\n",
               ME2AS_START_REFTIMECAPTURE, 0, Yes},
        OpCase{"PowerFull", POST(m->SetPowerState(0)),
               "VnMeasEng::SetPowerState(VNMEIF_PWR_FULL)\n", ME2AM_NEW_PWR_STATE, 0, Yes},
        OpCase{"PowerSave", POST(m->SetPowerState(1)),
               "VnMeasEng::SetPowerState(VNMEIF_PWR_SAVE)\n", ME2AM_NEW_PWR_STATE, 1, Yes},
        OpCase{"PowerUnknown", POST(m->SetPowerState(7)),
               "VnMeasEng::SetPowerState(VNMEIF_UNKNOWN)\n", ME2AM_NEW_PWR_STATE, 7, Yes},
        OpCase{"EnableQuarnMode", OP(m->EnableQuarnMode(1)), "VnMeasEng::EnableQuarnMode(T)\n", -1,
               0, EFFECT(m->AsicCfg().m_ucQuarnMode == 1)},
        OpCase{"Set1HzPhaseMs", OP(m->Set1HzPhaseMs(250.0)),
               "VnMeasEng::Set1HzPhaseMs(250.000000 ms)\n", -1, 0,
               EFFECT(m->GroupMgr().Get1HzPhaseMs() == 250.0 && m->GetDataBurst() == 1)},
        OpCase{"SetPpsOff", OP(m->SetPps(0, 0.0, 0.0)), "VnMeasEng::Disabling Pps\n", -1, 0,
               EFFECT(m->AcqMgr().GetPpsPeriodMs() == 0.0)}),
    [](const ::testing::TestParamInfo<OpCase>& i) { return std::string(i.param.name); });

#undef OP
#undef POST
#undef EFFECT

TEST_F(MeIf, PostingIntoAFullQueueReportsTheLoss)
{
    int accepted = 0;
    // Posting stops at the first refused event or after 100; at least the queue's length must be
    // accepted and fewer than 100, which shows that a full queue refuses.
    while (accepted < 100 && me->MeasureRefTime())
    {
        ++accepted;
    }
    EXPECT_GE(accepted, VnMeAcqMgr::kQueueLength);
    EXPECT_LT(accepted, 100);
    // With the queue still full, a different posting operation reports the loss too.
    EXPECT_FALSE(me->TurnAsicOn());
}

TEST_F(MeIf, DataBurstSendsOnlyOnAChange)
{
    me->PcktSender().Enable();
    // A data burst of 0 sends and logs nothing.
    me->DataBurstCtrl(0);
    EXPECT_TRUE(host.chipWrites().empty());
    EXPECT_TRUE(host.logTexts().empty());
    // The first Set1HzPhaseMs changes the burst from 0 to 1 and sends command 49 with word 1; the
    // second finds the burst already 1 and sends nothing.
    me->Set1HzPhaseMs(100.0);
    me->Set1HzPhaseMs(200.0);
    const auto f = frames();
    ASSERT_EQ(f.size(), 1u); // command 49 the first time only
    EXPECT_EQ(f[0].id, 49);
    EXPECT_EQ(f[0].channelByte, kChan0);
    EXPECT_EQ(f[0].words, std::vector<u32>{1});
}

TEST_F(MeIf, StandbyByRfType)
{
    me->PcktSender().Enable();
    // RF type 3 takes the standby path: one frame 27 carrying its guard word, and the position
    // engine stopped once.
    me->SetRefClockParams(10000000, 2000, 500);
    me->SetRfType(3);
    me->AsicToStandby();
    ASSERT_EQ(frames().size(), 1u);
    EXPECT_EQ(frames()[0].id, 27); // standby with its guard word
    EXPECT_EQ(frames()[0].words, std::vector<u32>{0xC3A55A3Cu});
    EXPECT_EQ(pe.stopped, 1u);

    // The sender is re-enabled before RF type 1, which takes the ECPU-reset path instead: it logs
    // the reset, leaves both the packet sender and the router disabled, and stops the position
    // engine a second time.
    me->PcktSender().Enable();
    me->SetRfType(1);
    me->AsicToStandby();
    EXPECT_TRUE(host.logged("VnMeasEng::AsicToStandby: Resetting ECPU\n"));
    EXPECT_FALSE(me->PcktSender().IsEnabled());
    EXPECT_FALSE(me->PcktRouter().IsEnabled());
    EXPECT_EQ(pe.stopped, 2u);
}

TEST_F(MeIf, UserDynamicsStoreOnlyALimitPair)
{
    VnMeMsmtMgr& m = me->MsmtMgr();
    // Observed pairs: an acceleration of 12 sets high acceleration and 0 clears it; velocity 70
    // with 0 leaves the maximum velocity at 0, 50 with 0 stores 50, and 30 with 1.5 keeps 50
    // without setting high acceleration.
    me->SetUserDynamics(70, 12.0f);
    EXPECT_TRUE(m.IsHighAcceleration());
    me->SetUserDynamics(70, 0.0f);
    EXPECT_FALSE(m.IsHighAcceleration());
    EXPECT_EQ(m.GetMaxVelocity(), 0);
    me->SetUserDynamics(50, 0.0f);
    EXPECT_EQ(m.GetMaxVelocity(), 50);
    EXPECT_EQ(m.GetMaxAcceleration(), 0.0f);
    me->SetUserDynamics(30, 1.5f);
    EXPECT_EQ(m.GetMaxVelocity(), 50);
    EXPECT_FALSE(m.IsHighAcceleration());
}

// ---- Clock aiding ----------------------------------------------------------------------------

TEST_F(MeIf, OscillatorAidingGoodEnoughIsAlwaysTaken)
{
    // Reference clock parameters come first, so the clock model has ranges to judge the aiding
    // against.
    me->SetRefClockParams(16367667, 2000, 500);
    // Offsets and uncertainties are passed in seconds per second; the log prints them in PPB, so
    // 300e-9 appears as 300.000000.
    me->SetOscOffsAiding(1000, 300e-9, 5e-9);
    EXPECT_TRUE(
        host.logged("VnMeasEng::SetOscOffsAiding(1000 ms, 300.000000 PPB, 5.000000 PPB)\n"));
    const VnMeClkInput s = me->ClkModMgr().GetState(1000);
    EXPECT_TRUE(s.Has(OSCOFFSET_VALID));
    EXPECT_DOUBLE_EQ(s.offset, 300e-9);
    f64 x = 0.0;
    f64 u = 0.0;
    // GetDrift writes the drift and its uncertainty at time 1000 through the two pointers.
    me->MiniKf().GetDrift(1000, &x, &u);
    EXPECT_DOUBLE_EQ(x, 300e-9); // the filter's drift taken over

    // A poorer aiding than the filter's own drift, with a drift known: not taken.
    me->SetOscOffsAiding(2000, 900e-9, 1e-7);
    // The rejected aiding, 900e-9 with 1e-7 uncertainty, leaves the stored offset at the earlier
    // 300e-9.
    EXPECT_DOUBLE_EQ(me->ClkModMgr().GetState(2000).offset, 300e-9);
}

struct CorrCase
{
    // The start time as milliseconds plus a sub-millisecond part.
    VnMeStartTime start;
    // The correlator time as milliseconds, microseconds and an uncertainty in microseconds.
    VnMeCorrTime corr;
    // Expected bias in seconds, within a 20 ms bit: {1999, 4000} against {1000, 0} is 999 + 4 =
    // 1003 ms, and 1003 mod 20 = 3 ms.
    f64 offset;
    // In the worked rows a 50 us uncertainty yields BIT|SEP, 500 us yields BIT|sep, and 2000 us
    // yields no record.
    const char* flags; // as the clock model logs the record; null: no flag, nothing taken
};

class MeIfCorr : public MeIf, public ::testing::WithParamInterface<CorrCase>
{
};

TEST_P(MeIfCorr, CorrelatorOffsetBecomesABiasWithinTheBit)
{
    const CorrCase& c = GetParam();
    me->SetRefClockParams(16367667, 2000, 500);
    me->SetCorrOffsAiding(5000, c.start, c.corr);
    EXPECT_TRUE(host.logged("VnMeasEng::SetCorrOffsAiding()\n"));
    // The bias state holds the offset in seconds, and its variance is the uncertainty squared
    // after microseconds become seconds, so 50 us gives 2.5e-9 s².
    EXPECT_NEAR(me->MiniKf().Bias().x, c.offset, 1e-12);
    EXPECT_NEAR(me->MiniKf().Bias().p, c.corr.uncUs * 1e-6 * c.corr.uncUs * 1e-6, 1e-18);
    const std::vector<VnEvent> events = posted();
    ASSERT_FALSE(events.empty());
    // Only the last event is checked; earlier events may be present.
    EXPECT_EQ(events.back().sig, CM2AM_SEND_DEFERED_EVENT);
    EXPECT_EQ(events.back().param, 3);
    // Whether the clock model logged an input record has to match whether the row expects flags.
    EXPECT_EQ(host.logged("<INPUTpe_cb>"), c.flags != nullptr);
    if (c.flags)
    {
        EXPECT_TRUE(host.logged(c.flags)) << c.flags;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Worked, MeIfCorr,
    ::testing::Values(
        // 12.345 ms after the start, known to 50 us: within the bit and the code epoch.
        CorrCase{{1000, 0}, {1000, 12345, 50}, 0.012345, "<FLG=BIT|SEP|osc>"},
        // 1.003 s later, known to 500 us: 3 ms into a bit, within the bit only.
        CorrCase{{1000, 0}, {1999, 4000, 500}, 0.003, "<FLG=BIT|sep|osc>"},
        // 10 ms before the start: the remainder moves into [0, 20 ms); 2 ms says nothing.
        CorrCase{{1000, 0}, {990, 0, 2000}, 0.010, nullptr},
        // The start's sub-millisecond part counts in thousandths.
        CorrCase{{1000, 3}, {1000, 5000, 10}, 0.005 - 0.003, "<FLG=BIT|SEP|osc>"}));

// ---- Real-time clock -------------------------------------------------------------------------

TEST_F(MeIf, SetRtcWritesTheTimeImageWithItsCheckByte)
{
    me->PcktSender().Enable();
    // The time reference holds an id, the heartbeat time and the RTC reading at that heartbeat,
    // all in seconds.
    me->MsmtMgr().SetTimeRef({123, 10.0, 100.0}); // heartbeat at 10 s, the RTC then read 100 s
    me->SetRtc(20001, 0x11223344, 0x5566, 0x77, 0);
    EXPECT_TRUE(host.logged("VnMeasEng::SetRtc(20001 287454020 21862 119, Valid)\n"));
    // x = (20.001 - 10 + 100) x 4096 + 0.5 = 450564.596: high word 1760, low byte 4.
    u32 w[4] = {0x11223344, 0x5566, (4u << 24) | (0x77u << 16), 1760};
    // The CRC runs over all four words while the check-byte field is still zero, and a valid image
    // stores its complement.
    const u8 crc = VnMeCrc8().UpdateWords(w, 4);
    w[2] |= static_cast<u32>(static_cast<u8>(~crc)) << 8;
    const auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].id, 38);
    EXPECT_EQ(f[0].channelByte, kGlobal);
    EXPECT_EQ(f[0].words, std::vector<u32>(w, w + 4));
    // The engine also keeps the image it sent in its ASIC configuration.
    EXPECT_TRUE(std::equal(w, w + 4, me->AsicCfg().m_aulTimeImage));
    EXPECT_TRUE(me->AsicCfg().IsTimeImageValid());

    me->SetRtc(20001, 0x11223344, 0x5566, 0x77, 1); // invalid: the check byte is the plain CRC
    EXPECT_EQ((frames().back().words[2] >> 8) & 255u, crc);
    EXPECT_FALSE(me->AsicCfg().IsTimeImageValid());
}

TEST_F(MeIf, SetRtcOutsideTheClocksRangeIsRefusedUnlessItInvalidates)
{
    me->PcktSender().Enable();
    me->MsmtMgr().SetTimeRef({0, 1000.0, 0.0});
    // With a heartbeat at 1000 s and the RTC at 0, time 0 falls 1000 s before the RTC's zero.
    me->SetRtc(0, 1, 2, 3, 0); // before the RTC's zero
    me->MsmtMgr().SetTimeRef({0, 0.0, 2e9});
    // 2e9 s times 4096 is about 8.2e12, and that divided by 256 is about 3.2e10, which exceeds a
    // 32-bit high word.
    me->SetRtc(0, 1, 2, 3, 0); // beyond the image's high word
    EXPECT_TRUE(frames().empty());
    EXPECT_TRUE(
        host.logged("VnMeasEng::SetRtc: time outside the real-time clock's range, refused\n"));

    // Marking the clock invalid still reaches the chip, whatever the time (a reset's is 0).
    me->MsmtMgr().SetTimeRef({0, 10.0, 100.0});
    // A valid image is set first, so the later invalidation has a visible effect.
    me->SetRtc(20001, 1, 2, 3, 0);
    ASSERT_TRUE(me->AsicCfg().IsTimeImageValid());
    me->MsmtMgr().SetTimeRef({0, 1000.0, 0.0});
    // Even with an out-of-range time, invalidation sends frame 38 with a high word of 0.
    me->SetRtc(0, 1, 2, 3, 1);
    const auto f = frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[1].id, 38);
    EXPECT_EQ(f[1].words[3], 0u);
    EXPECT_FALSE(me->AsicCfg().IsTimeImageValid());
}

// ---- Records ---------------------------------------------------------------------------------

TEST_F(MeIf, SignalAidingIsCopiedLoggedAndRecorded)
{
    VnMeSigAid a = TwoSvs();
    // Four entries are passed, but ids 0 and 52 are dropped, so the engine keeps two.
    a.count = 4;
    a.sv[2] = {0, 1};  // no satellite
    a.sv[3] = {52, 1}; // beyond the SBAS ids
    me->SetSignalAiding(a);
    // The change to the caller's copy after the call doesn't reach the engine's list, which shows
    // the aiding was copied.
    a.sv[0].svId = 9; // the caller's list changes afterwards
    EXPECT_EQ(me->SigAid().count, 2);
    EXPECT_EQ(me->SigAid().sv[0].svId, 5);
    EXPECT_TRUE(host.logged("VnMeasEng::SetSignalAiding: satellite id 52 dropped\n"));
    EXPECT_TRUE(host.logged("SIGAID:05 40 \n"));
    EXPECT_TRUE(host.logged("SIGAID:RfbPrFBp\n"));

    const auto r = lastRecord(VN_SLOG_SA);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Version(), 2);
    // Layout 2 is a u8 count followed, for each satellite, by its u16 flags and then its u8 id.
    r->SkipVersion();
    EXPECT_EQ(r->GetU8(), 2);
    EXPECT_EQ(r->GetU16(), 0x1001);
    EXPECT_EQ(r->GetU8(), 5);
    EXPECT_EQ(r->GetU16(), 0x0006);
    EXPECT_EQ(r->GetU8(), 40);
    EXPECT_FALSE(r->HasReadError());

    // Read back into another engine.
    VnTest::RecordingPe pe2;
    VnEventPump pump2;
    // The second engine shares the host, so the SA record written by the first engine is still the
    // last one in the log.
    std::unique_ptr<VnMeasEng, EngineDeleter> other(AsMeasEng(CreateMeasEng(&pump2, &pe2, &host)),
                                                    EngineDeleter{&host});
    auto again = lastRecord(VN_SLOG_SA);
    ASSERT_TRUE(VnMeReadSigAidRecord(again.get(), other.get()));
    EXPECT_EQ(other->SigAid().count, 2);
    EXPECT_EQ(other->SigAid().sv[1].svId, 40);
    EXPECT_EQ(other->SigAid().sv[1].flags, 0x0006);
}

TEST_F(MeIf, SignalAidingRecordReaderTakesLayoutOneAndRefusesOthers)
{
    // Layout 1 uses u16 fields throughout: the count, then flags and id for each entry.
    VnSlogRecord old(VN_SLOG_SA, 1);
    old.PutU16(1);
    old.PutU16(0x0001);
    old.PutU16(17);
    ASSERT_TRUE(VnMeReadSigAidRecord(&old, me.get()));
    EXPECT_EQ(me->SigAid().count, 1);
    EXPECT_EQ(me->SigAid().sv[0].svId, 17);

    VnSlogRecord shortOne(VN_SLOG_SA, 2);
    // A layout-2 record that is too short and an unknown layout 3 are both refused, and the aiding
    // read earlier (id 17) stays in place.
    shortOne.PutU8(3); // claims three entries, holds none
    EXPECT_FALSE(VnMeReadSigAidRecord(&shortOne, me.get()));
    VnSlogRecord unknown(VN_SLOG_SA, 3);
    EXPECT_FALSE(VnMeReadSigAidRecord(&unknown, me.get()));
    EXPECT_EQ(me->SigAid().sv[0].svId, 17);
}

TEST_F(MeIf, SatelliteAidingIsLoggedAndKept)
{
    VnMeSatAiding a = {};
    a.sysTime = 1.5;
    a.sysTimeUnc = 0.002;
    a.timeStamp = 4000;
    // Every slot is marked unused except index 3, so only satellite 12 joins the aided set.
    for (auto& sv : a.sv)
    {
        sv.svId = VnMeAidSv::kUnused;
    }
    a.sv[3].svId = 12;
    a.sv[3].flags = 0x05; // C, T
    a.sv[3].codeOffset = 0.0005;
    a.sv[3].codeOffsetUnc = 0.00001;
    a.sv[3].doppler = 1e-6;
    a.sv[3].dopplerUnc = 2e-8;
    ASSERT_TRUE(me->SetSatAiding(&a));
    EXPECT_TRUE(
        host.logged("VnMeasEng::SetSatAiding(), 4000 Lms, 1500.000000TmMs , 2.000000 TmUncMs\n"));
    EXPECT_TRUE(host.logged("SATAID: <12[0.500000 0.010000|1000.000000 20.000000|CbTdrae]>\n"));
    EXPECT_TRUE(me->AidTm().HasAiding());
    EXPECT_TRUE(me->AidTm().GetAidedSet().IsMember(12));
    const auto events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sig, ME2AM_NEW_SAT_AID);
    // A null aiding pointer is refused.
    EXPECT_FALSE(me->SetSatAiding(nullptr));
}

TEST_F(MeIf, ReceivedBytesAreRecorded)
{
    const u8 bytes[] = {0x80, 0xFE, 0x01};
    // Raw bytes are logged as an AH record, version 1, holding a u16 length followed by each byte.
    me->ProcessAsicData(bytes, 3);
    const auto r = lastRecord(VN_SLOG_AH);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Version(), 1);
    r->SkipVersion();
    EXPECT_EQ(r->GetU16(), 3);
    EXPECT_EQ(r->GetU8(), 0x80);
    EXPECT_EQ(r->GetU8(), 0xFE);
    EXPECT_EQ(r->GetU8(), 0x01);
}

// ---- Creation and destruction ---------------------------------------------------------------

TEST_F(MeIf, CreationLogsItsMembersAndDestructionFreesAll)
{
    host.clearLog();
    VnTest::RecordingPe pe2;
    VnEventPump pump2;
    // Counting live blocks before creation shows that the whole engine takes exactly one host
    // allocation.
    const size_t before = host.liveBlocks();
    VnMeasEng* other = AsMeasEng(CreateMeasEng(&pump2, &pe2, &host));
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(host.logged("Created VnMeasEng\n"));
    EXPECT_TRUE(host.logged("Size,m_otAcqMgr,"));
    EXPECT_TRUE(
        host.logged("Size,m_otDataSubFrameMeas," + std::to_string(sizeof(VnNavSubFrame)) + "\n"));
    // The search-object container: its slots and the classes they hold.
    for (const char* line :
         {"Size,alUnionSrchObjMem,", "Size,VnMeSrchObj,", "Size,VnDspBase,", "Size,VnDspBinwmm,",
          "Size,VnDsp1dbit,", "Size,VnDsp2dbit,", "Size,VnDspTrk,", "Size,VnDspCcrnmm,"})
    {
        EXPECT_TRUE(host.logged(line)) << line;
    }
    EXPECT_EQ(host.liveBlocks(), before + 1);
    // Creation registers the acquisition manager with the pump at its priority slot, and
    // destruction clears that slot and frees the block.
    EXPECT_EQ(pump2.GetSlot(VnMeAcqMgr::kPriority), &other->AcqMgr());
    DestroyMeasEng(other, &host);
    EXPECT_EQ(host.liveBlocks(), before);
    EXPECT_EQ(pump2.GetSlot(VnMeAcqMgr::kPriority), nullptr);
    EXPECT_TRUE(host.logged("VnMeAcqMgr::~VnMeAcqMgr: Resetting ECPU\n"));
}

TEST_F(MeIf, FailedAllocationGivesNull)
{
    VnTest::RecordingPe pe2;
    VnEventPump pump2;
    // With the host set to fail allocation, creation returns null, logs an OOM line and leaves
    // nothing registered with the pump.
    host.failAllocation(1);
    EXPECT_EQ(CreateMeasEng(&pump2, &pe2, &host), nullptr);
    EXPECT_TRUE(host.logged("OOM(3)"));
    EXPECT_EQ(pump2.GetSlot(VnMeAcqMgr::kPriority), nullptr);
}

TEST_F(MeIf, DestroyingAKr5200PutsItToSleep)
{
    VnTest::RecordingPe pe2;
    VnEventPump pump2;
    VnMeasEng* other = AsMeasEng(CreateMeasEng(&pump2, &pe2, &host));
    // Without SetHlvnRFSettings no frequency plan can be made, yet type 4 is still stored.
    other->SetRfType(4); // without RF settings: the type stays, with no plan
    EXPECT_TRUE(host.logged("VnMeasEng::SetRfType: no frequency plan from the RF settings of "
                            "VN_RF_KR5200_HLVN\n"));
    EXPECT_EQ(other->AsicCfg().m_ulRfType, 4u);
    other->PcktSender().Enable();
    // Destroying it with the sender enabled sends exactly one standby frame, command 27, to the
    // shared host.
    DestroyMeasEng(other, &host);
    const auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].id, 27);
}

} // namespace
