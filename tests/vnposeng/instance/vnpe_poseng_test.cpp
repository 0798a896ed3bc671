// Position-engine instance: member order, forwarding and the measurement engine's entry points.
#include "EngineHost.h"

#include "support/engine/MeasSetBuilder.h"

#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"

using namespace VnTest;

namespace
{
// members(recording()) is bound before the body runs. The members log each call as "name:args"
// strings. Starting a periodic request in the body is what loads the instance that pe() returns.
class VnPosEngTest : public EngineHostTest
{
protected:
    VnPosEngTest() : members(recording()) { engine->StartRequest(makePeriodic(1000, 1)); }
    VnPosEng* pe() { return static_cast<VnEngineImplStd*>(engine)->GetPosEng(); }
    // The instance reads only the entries it logs; its members look into the rest.
    const VnMeas& anyMeas() { return meas_.Get(); }
    const VnNavSubFrame& anySubFrame() { return subframe_; }
    const VnMeWaasMsg& anyWaas() { return *reinterpret_cast<const VnMeWaasMsg*>(&dummy_); }

    RecordingMembers& members;
    u64 dummy_ = 0;
    MeasSetBuilder meas_{4242};
    VnNavSubFrame subframe_ = {};
};

// usage goes to SetCpuUsage, and limit is the text expected in msmt.SetMeas. epoch says whether
// reqSm.NewMeas is expected.
struct CpuCase
{
    u32 usage;
    std::string limit;
    bool epoch;
};

class VnPosEngCpuTest : public VnPosEngTest, public ::testing::WithParamInterface<CpuCase>
{
};

TEST_P(VnPosEngCpuTest, MeasurementSetLimitFollowsCpuUsage)
{
    const CpuCase c = GetParam();
    pe()->SetCpuUsage(c.usage);
    pe()->SetSIGMeasuement(anyMeas());
    EXPECT_TRUE(members.called("time.SetCurentAsicLms:4242"));
    EXPECT_TRUE(members.called("msmt.SetMeas:" + c.limit));
    EXPECT_EQ(members.called("reqSm.NewMeas:" + std::to_string(c.usage)), c.epoch);
}

// Only these four points are fixed. Usage 10 gives 32, 5 gives 5, and both 0 and 11 give 1. Only
// usage 0 skips reqSm.NewMeas.
INSTANTIATE_TEST_SUITE_P(Cpu, VnPosEngCpuTest,
                         ::testing::Values(CpuCase{10, "32", true}, CpuCase{0, "1", false},
                                           CpuCase{5, "5", true}, CpuCase{11, "1", true}));

// The logged values are the builder's values times 1e9. For example, -1.25e-6 becomes -1250 and
// 5e-10 becomes 0.5. They appear after the header line, in set order.
TEST_F(VnPosEngTest, EachSatelliteOfASetIsLoggedWithItsDopplerAndUncertaintyInPpb)
{
    meas_.Sat(5).Doppler(-1.25e-6).DopplerUnc(2e-9);
    meas_.Sat(17).Doppler(3e-7).DopplerUnc(5e-10);
    meas_.Raw().sv[3].Reset(23); // past the end marker: not logged
    pe()->SetSIGMeasuement(anyMeas());
    const size_t head = logPos("VnPosEng::SetSIGMeasuement(VnMeas *pMeMeas)\n");
    const size_t first = logPos("SATMEAS: <05[-1250.000000 2.000000]>\n");
    const size_t second = logPos("SATMEAS: <17[300.000000 0.500000]>\n");
    ASSERT_NE(head, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(head, first);
    EXPECT_LT(first, second);
    EXPECT_FALSE(host.logged("SATMEAS: <23"));
}

// A subframe that does not make time known is parsed and forwarded without reads. Once time
// becomes known, exactly one predicted-orbit read and one NV read run, the orbit read first.
TEST_F(VnPosEngTest, FirstSubframeThatMakesTimeKnownRunsTheReadsOnce)
{
    pe()->SetDataSubFrame(anySubFrame());
    EXPECT_EQ(calls.xeoReads + calls.nvReads, 0);
    EXPECT_TRUE(members.called("asst.ParseSubFrame"));
    EXPECT_TRUE(members.called("reqSm.SetDataSubFrame"));

    members.calls.clear();
    members.subframeGivesTime = true;
    pe()->SetDataSubFrame(anySubFrame());
    EXPECT_EQ(calls.xeoReads, 1);
    EXPECT_EQ(calls.nvReads, 1);
    EXPECT_LT(members.indexOf("asst.BeginXeoRead:1209600001"), members.indexOf("nv.BeginRead"));

    // The reads are triggered by the change to known time, not by time being known.
    pe()->SetDataSubFrame(anySubFrame()); // time was known before: no further reads
    EXPECT_EQ(calls.xeoReads, 1);
    EXPECT_EQ(calls.nvReads, 1);
}

// With a factory test active, the subframe still reaches the request machine.
TEST_F(VnPosEngTest, FactoryTestActiveKeepsSubframesFromTimeAndParser)
{
    members.factoryTest = true;
    members.calls.clear();
    pe()->SetDataSubFrame(anySubFrame());
    EXPECT_FALSE(members.called("time.SetDataSubFrmMeas"));
    EXPECT_FALSE(members.called("asst.ParseSubFrame"));
    EXPECT_TRUE(members.called("reqSm.SetDataSubFrame"));
}

// AsicStarted calls time.SetStartingAsicLms first, then the NV read, then the orbit read.
// reqSm.MeIsOn comes last of all recorded calls.
TEST_F(VnPosEngTest, AsicStartedReadsNvBeforePredictedOrbitsThenSwitchesMachineOn)
{
    members.timeValid = true;
    members.calls.clear();
    pe()->AsicStarted(1000, 2, 3, 4, 1, 0.5, 0.25, 1);
    const int nv = members.indexOf("nv.BeginRead");
    const int xeo = members.indexOf("asst.BeginXeoRead:1209600001");
    const int on = members.indexOf("reqSm.MeIsOn");
    ASSERT_GE(nv, 0);
    ASSERT_GE(xeo, 0);
    EXPECT_LT(members.indexOf("time.SetStartingAsicLms"), nv);
    EXPECT_LT(nv, xeo);
    EXPECT_LT(xeo, on);
    EXPECT_EQ(on, static_cast<int>(members.calls.size()) - 1);
    EXPECT_EQ(calls.nvReads, 1);
    EXPECT_EQ(calls.xeoReads, 1);
    // The NV status bit 0x40 chooses the faster user dynamics.
    EXPECT_TRUE(members.called("me.SetUserDynamics:70:10.000000"));
    EXPECT_TRUE(members.called("pfm.NvRead:1"));
    EXPECT_TRUE(members.called("pfm.XeoRead:0"));
    EXPECT_TRUE(host.logged("VnPosEng::AsicStarted(1000, 2, 3, 4, 1, 0.500000, 0.250000, 1)\n"));
}

// 0x3F sets every bit below 0x40 but not 0x40 itself, so the 9.8 value is chosen.
TEST_F(VnPosEngTest, WithoutNvStatusBit0x40TheUserDynamicsAreTheNormalOnes)
{
    members.nvStatus = 0x3F;
    pe()->AsicStarted(1000, 2, 3, 4, 1, 0.5, 0.25, 1);
    EXPECT_TRUE(members.called("me.SetUserDynamics:70:9.800000"));
    EXPECT_FALSE(members.called("me.SetUserDynamics:70:10.000000"));
}

// The first call has no position and records "nopos". Once the members report one, the second call
// passes their 48.5, 11.25.
TEST_F(VnPosEngTest, SbasMessageCarriesThePositionWhenThereIsOne)
{
    pe()->SetWaasData(anyWaas());
    members.hasPosition = true;
    pe()->SetWaasData(anyWaas());
    EXPECT_EQ(members.indexOf("asst.SetWaasData:nopos") >= 0, true);
    EXPECT_TRUE(members.called("asst.SetWaasData:48.500000,11.250000"));
}

// The factory test's ignore mask 512 (0x200) is recorded immediately before reqSm.StartRequest.
TEST_F(VnPosEngTest, FactoryTestRequestMakesNvIgnoreMask512)
{
    VnRequest* r = VnRequest::CreateFactoryTest(35, 2, 0, 60, 5, &ReqLog::status,
                                                &FakeHost::memAlloc, &FakeHost::memFree);
    ReqLog::tag(r, 9);
    engine->StartRequest(r);
    const int ignore = members.indexOf("nv.SetDataToIgnore:512");
    ASSERT_GE(ignore, 0);
    // Before the machine takes the request (the fixture's own request came first).
    EXPECT_EQ(members.calls[ignore + 1], "reqSm.StartRequest");
    EXPECT_TRUE(host.logged("StartRequest VN_REQ_FACTORY_TEST("));
}

// The byte count reaches the measurement engine unchanged.
TEST_F(VnPosEngTest, ChipBytesReachTheMeasurementEngine)
{
    const u8 bytes[4] = {0xFE, 1, 2, 3};
    engine->RxAsicData(bytes, 4);
    EXPECT_TRUE(members.called("me.ProcessAsicData:4"));
}

TEST_F(VnPosEngTest, LargeChipReadsReachTheParserInPiecesItAccepts)
{
    // 40000 bytes: more than the parser takes at once and more than an i16 holds.
    const std::vector<u8> bytes(40000, 0x55);
    engine->RxAsicData(bytes.data(), static_cast<u16>(bytes.size()));
    // 40000 bytes become 250 calls of 160 (250 × 160 = 40000), with no empty call at the end. 161
    // bytes become 160 and then 1.
    EXPECT_EQ(members.count("me.ProcessAsicData:160"), 250);
    EXPECT_EQ(members.count("me.ProcessAsicData:0"), 0);
    const std::vector<u8> odd(161, 0x55);
    engine->RxAsicData(odd.data(), 161);
    EXPECT_TRUE(members.called("me.ProcessAsicData:1"));
}

// After AsicDead, destroy reports "stopped:1" and logs the abnormal stop.
TEST_F(VnPosEngTest, AsicDeadMakesTheNextStopAbnormal)
{
    pe()->AsicDead();
    EXPECT_TRUE(members.called("reqSm.AsicDead"));
    destroy();
    EXPECT_EQ(calls.events.back(), "stopped:1");
    EXPECT_TRUE(host.logged("Abnormal VnEngine stop. ASIC is DEAD\n"));
}

// cntin receives both kinds. Only kind 4 also reaches the request machine. The log shows the first
// two fields, then the kind and the last field in hex.
TEST_F(VnPosEngTest, RefFreqStatusGoesToCntinAndForKindFourAlsoToTheMachine)
{
    VnRefFreqStatus s1 = {-3, 7, 0, 1, 0x10};
    VnRefFreqStatus s4 = {-3, 7, 0, 4, 0x10};
    engine->RefFreqStatus(s1);
    engine->RefFreqStatus(s4);
    EXPECT_EQ(members.count("cntin.RefFreqStatus:1"), 1);
    EXPECT_EQ(members.count("cntin.RefFreqStatus:4"), 1);
    EXPECT_FALSE(members.called("reqSm.RefFreqStatus:1"));
    EXPECT_TRUE(members.called("reqSm.RefFreqStatus:4"));
    EXPECT_TRUE(host.logged("VnEngine::RefFreqStatus(-3, 7)[4, 0x10]\n"));
}

TEST_F(VnPosEngTest, AsicStoppedQueuesMeIsOff)
{
    pe()->AsicStopped();
    EXPECT_TRUE(members.called("reqSm.MeIsOff"));
    EXPECT_TRUE(host.logged("VnPosEng::AsicStopped()\n"));
}

class VnPosEngNoMeTest : public EngineHostTest
{
protected:
    // withMeasEng is cleared before StartRequest, so the loaded instance has no measurement
    // engine.
    VnPosEngNoMeTest() : members(recording())
    {
        members.withMeasEng = false;
        engine->StartRequest(makePeriodic(1000, 1));
    }
    RecordingMembers& members;
};

// With no measurement engine, chip bytes go nowhere and destroy never calls DestroyMeasEng. Every
// host block is still freed.
TEST_F(VnPosEngNoMeTest, WithoutMeasurementEngineChipBytesAreDropped)
{
    const u8 bytes[2] = {1, 2};
    engine->RxAsicData(bytes, 2);
    EXPECT_FALSE(members.called("me.ProcessAsicData:2"));
    destroy();
    EXPECT_FALSE(members.called("DestroyMeasEng"));
    EXPECT_EQ(host.liveBlocks(), 0u);
}
} // namespace
