// Collect-ephemeris handler: 10 s without decoding, 60 s at most, or a fix and six ephemerides
// that stay valid beyond the horizon.
#include "RqHdlrFixture.h"

#include <set>

#include "support/navdata/vnpe_rinexnav.h"

using namespace VnTest;

namespace
{
class CollectEphHandlerTest : public RqHdlrTest
{
protected:
    VnRequest* collect()
    {
        return VnRequest::CreateCollectEph(0, &FakeHost::memAlloc, &FakeHost::memFree);
    }
    // Satellites measured this epoch; decoded when strong enough.
    void measure(const std::vector<u16>& sats, f32 dbm)
    {
        meas.Clear();
        meas.time = chip + kEpochMs;
        for (std::size_t i = 0; i < sats.size(); ++i)
        {
            VnMeasSv& sv = meas.sv[i];
            sv.Reset(sats[i]);
            sv.flags = VN_MEAS_CL | VN_MEAS_SS;
            sv.strength = dbm;
        }
        msmt.SetMeas(meas, 32);
    }
    // The epoch (1-based) in which the request ended; 0 when it did not within `count`.
    u32 endEpoch(u32 count, bool fix, f32 dbm)
    {
        for (u32 i = 1; i <= count; ++i)
        {
            measure({3, 5}, dbm);
            epoch(fixAt(fix), &msmt);
            if (!take("E release").empty())
            {
                return i;
            }
        }
        return 0;
    }
    // Ephemerides of the data file's first satellites, current from now to beyond the horizon,
    // with range aiding for each.
    void loadEphemerides(u32 count)
    {
        const std::vector<VnChipSim::NavRecord> all =
            VnPeTest::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"));
        std::set<int> done;
        VnAsstAcq acq = {};
        acq.msOfWeek = kSow * 1000u;
        for (const VnChipSim::NavRecord& r : all)
        {
            if (done.size() == count || done.count(r.prn))
            {
                continue;
            }
            VnAsstEph e = VnPeTest::RinexToAsst(r);
            e.toe = (kSow + 3600) / 16;
            e.toc = e.toe;
            ASSERT_TRUE(asst.m_eph.SetAsstEph(e, 1));
            done.insert(r.prn);
            VnAsstAcqEntry& a = acq.entries[acq.count++];
            a.svIndex = static_cast<i16>(r.prn - 1);
            a.searchWindow = 1;
        }
        ASSERT_EQ(done.size(), count);
        ASSERT_TRUE(gen.SetAsstAcq(acq));
    }

    VnMeas meas;
    VnPeMsmtMgr msmt{&asst.m_eph};
};

TEST_F(CollectEphHandlerTest, EndsAfter10SecondsWithoutDecodingAnd60SecondsAtMost)
{
    start(collect(), 'E');
    EXPECT_EQ(endEpoch(20, false, -145.0f), 10u); // too weak to decode
    start(collect(), 'E');
    EXPECT_EQ(endEpoch(70, false, -135.0f), 60u);
}

TEST_F(CollectEphHandlerTest, EndsAfterAFixOnceSixEphemeridesStayValidBeyondTheHorizon)
{
    const struct
    {
        u32 ephemerides;
        bool fix;
        u32 end;
    } cases[] = {{6, true, 1}, {5, true, 60}, {6, false, 60}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.ephemerides);
        time.Reset();
        asst.m_eph.Reset();
        gen.Reset(1);
        setTime();
        loadEphemerides(c.ephemerides);
        start(collect(), 'E');
        EXPECT_EQ(endEpoch(70, c.fix, -135.0f), c.end);
    }
}

TEST_F(CollectEphHandlerTest, StoppedRequestEnds)
{
    VnRequest* r = start(collect(), 'E');
    bag.Terminate(r);
    bag.Update();
    EXPECT_EQ(take(), Journal({"E release"}));
}

} // namespace
