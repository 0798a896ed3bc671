// The stored state across an engine rebuild: a host driving the engine keeps the NV file in
// memory; what one instance learnt comes back into the next one's stores at its chip start.
#include "EngineHost.h"

#include <string>
#include <vector>

#include "support/engine/MeasSetBuilder.h"
#include "support/engine/NvFile.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "vnposeng/asstmgr/vnpe_asstmgr.h"
#include "vnposeng/asstmgr/vnpe_timemgr.h"
#include "vnposeng/instance/vnpe_engine_impl.h"
#include "vnposeng/instance/vnpe_poseng.h"
#include "vnposeng/req_mgr/vnpe_reqsm.h"

using namespace VnTest;

namespace
{
const u16 kWeek = 1316; // the RINEX file's week
const u32 kLms = 1000000;
const u32 kCounter = 50000;
const u32 kSleepMs = 600000; // between the two chip starts

class VnPeNvRoadTest : public EngineHostTest
{
protected:
    VnPosEng* pe() { return static_cast<VnEngineImplStd*>(engine)->GetPosEng(); }
    VnReqSm* sm() { return dynamic_cast<VnReqSm*>(pe()->Members().reqSm); }
    VnPeAsstMgr& asst() { return *dynamic_cast<VnPeAsstMgr*>(pe()->Members().asst); }
    VnPeTimeManager& time() { return *dynamic_cast<VnPeTimeManager*>(pe()->Members().time); }
    void epoch(u32 lms) { pe()->SetSIGMeasuement(MeasSetBuilder(lms).Get()); }

    // The first byte of the file's digest: what the chip keeps after the engine's write.
    static u8 UnitByte(const std::string& text)
    {
        std::string line = text.substr(text.rfind("@^@"));
        line.pop_back(); // the newline
        VnSlogDecoder decoder;
        VnSlogRecord* record = decoder.FeedLine(line.c_str());
        return record && record->Type() == VN_SLOG_MD ? record->GetU8() : 0;
    }

    NvFile file;
};

TEST_F(VnPeNvRoadTest, WhatOneInstanceLearntComesBackAtTheNextChipStart)
{
    const std::vector<VnChipSim::NavRecord> all =
        VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
    ASSERT_FALSE(all.empty());
    const VnAsstEph eph = VnPeTest::RinexToAsst(all.front());
    const u32 prn = eph.svIndex + 1;

    // Chip start without a file: checked once, nothing to apply, written anew.
    VnRequest* first = makePeriodic(1000, 1);
    ASSERT_TRUE(engine->StartRequest(first));
    pe()->AsicStarted(kLms, kCounter, 0, 0x5A, 1, 0.0, 0.0, 0);
    EXPECT_TRUE(sm()->IsIn(&VnReqSm::Processing));
    EXPECT_EQ(file.readCalls, 1);
    EXPECT_EQ(file.writes, 1);
    EXPECT_TRUE(host.logged(" Bad NVMEM integrity detected\n"));

    // The host gives time and an ephemeris; epochs apply them.
    VnAsstTime at = {};
    at.week = kWeek;
    at.msOfWeek = static_cast<u32>(all.front().toe) * 1000u;
    ASSERT_TRUE(engine->SetAsstTime(at));
    ASSERT_TRUE(engine->SetAsstEph(eph));
    for (u32 lms = kLms + 1000; lms <= kLms + 3000; lms += 1000)
    {
        epoch(lms);
    }
    ASSERT_TRUE(time().IsTimeValid());
    ASSERT_TRUE(asst().m_eph.IsPresent(prn));

    // Nothing left to do: standby writes the file, reading the verified one back first.
    const int reads = file.readCalls;
    ASSERT_TRUE(engine->StopRequest(first));
    epoch(kLms + 4000);
    ASSERT_TRUE(sm()->IsIn(&VnReqSm::Standby));
    EXPECT_EQ(file.writes, 2);
    EXPECT_EQ(file.readCalls, reads + 2);
    EXPECT_NE(file.text.find("@^@ef"), std::string::npos);
    const u8 unit = UnitByte(file.text);

    // The chip stops and the instance goes; the next request loads a fresh one.
    pe()->AsicStopped();
    engine->TimerExpired();
    ASSERT_EQ(pe(), nullptr);
    ASSERT_TRUE(engine->StartRequest(makePeriodic(1000, 3)));
    ASSERT_NE(pe(), nullptr);
    EXPECT_FALSE(asst().m_eph.IsPresent(prn));
    host.clearLog();

    // Its chip start reports the byte the last write left: the file is taken whole.
    pe()->AsicStarted(kLms, kCounter + 3000 + kSleepMs, 0, unit, 1, 0.0, 0.0, 0);
    EXPECT_FALSE(host.logged("Bad NVMEM"));
    EXPECT_FALSE(host.logged(" OSC cleared "));
    EXPECT_TRUE(host.logged("Read NVRAM Ephemeris(" + std::to_string(prn) + ")"));
    EXPECT_TRUE(time().IsTimeValid());
    EXPECT_TRUE(asst().m_eph.IsPresent(prn));
    EXPECT_TRUE(sm()->IsIn(&VnReqSm::Processing));

    destroy();
    EXPECT_EQ(host.liveBlocks(), 0u);
}
TEST_F(VnPeNvRoadTest, AFactoryTestKeepsTheOscillatorOfLaterReads)
{
    VnRequest* r = VnRequest::CreateFactoryTest(35, 2, 0, 60, 5, &ReqLog::status,
                                                &FakeHost::memAlloc, &FakeHost::memFree);
    ASSERT_TRUE(engine->StartRequest(ReqLog::tag(r, 9)));
    ASSERT_NE(pe(), nullptr);
    EXPECT_EQ(pe()->Members().nv->Status(), 0x200u);
    EXPECT_TRUE(host.logged("VnNvMem::SetDataToIgnore(0x200[0x200])\n"));
    // No file: the unit check fails, but the oscillator stays.
    pe()->AsicStarted(kLms, kCounter, 0, 0x5A, 1, 0.0, 0.0, 0);
    EXPECT_TRUE(host.logged(" Bad NVMEM integrity detected\n"));
    EXPECT_FALSE(host.logged(" OSC cleared "));
}
} // namespace
