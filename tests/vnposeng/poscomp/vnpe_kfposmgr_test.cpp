// The position manager over whole epochs: measurement sets of a receiver at the test station
// go through ComputeFix as the request machine hands them.
#include <gtest/gtest.h>

#include "vnpe_kfprep_fixture.h"
#include "vnposeng/req_mgr/vnpe_reqbag.h"

namespace VnPeTest
{
namespace
{

class KfPosMgrTest : public PrepTest
{
protected:
    void SetUp() override
    {
        links.refPos = &refPos;
        PrepTest::SetUp();
        logger.enableAll();
    }

    // One epoch of count satellites at kSow0 + dtS through the request machine's entry.
    bool Fix(double dtS, size_t count = 8, Tweak tweak = nullptr)
    {
        Set(dtS, count, tweak);
        return kf->ComputeFix(bag, table);
    }

    // A position north of the truth by northM, as assistance would give it.
    VnAsstPos Near(double northM, double unc) const
    {
        f64 lla[3];
        const f64 ned[3] = {northM, 0.0, 0.0};
        OffsetLla(lla, truth.lla, ned);
        return VnAsstPos{lla[0], lla[1], lla[2], unc, 50.0};
    }

    void WarmStart(u32 age)
    {
        kf->SetInitPos(Near(2000.0, 500.0), age);
        const bool recent = age < 3600;
        EXPECT_EQ(kf->config.initPos.mode, recent ? u32(SKF_EST) : u32(SKF_NAVRAM));
        bool fixed = false;
        for (int t = 0; t < 5; ++t)
        {
            fixed = Fix(t) || fixed;
        }
        EXPECT_TRUE(fixed);
        EXPECT_TRUE(Logged(recent ? "<SKFNAV> SKF_EST!!!" : "<SKFNAV> SKF_NAVRAM!!!"));
        EXPECT_GT(kf->m_stSKF.fixCount, 0u);
        EXPECT_EQ(kf->m_stSKF.updateTimeValid, 1);
        EXPECT_LT(OutErr(), 20.0);
        EXPECT_NEAR(kf->m_stOut.lla[2], truth.lla[2], 30.0);
    }

    double OutErr() const { return HorizDist(kf->m_stOut.lla, truth.lla); }

    VnPeReqBag bag;
};

// A warm start from a position 2 km off: fixes within a few epochs at the truth.
TEST_F(KfPosMgrTest, WarmStartFromARecentPosition)
{
    WarmStart(60);
}

TEST_F(KfPosMgrTest, WarmStartFromAStoredPosition)
{
    WarmStart(7200);
}

} // namespace
} // namespace VnPeTest
