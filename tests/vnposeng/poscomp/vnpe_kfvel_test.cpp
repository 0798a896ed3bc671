// Velocity from range rates: the constraint rows, the keep-k selection and the solve, on exact
// range rates of the test data's station.
#include <cmath>

#include "vnpe_kf_fixture.h"
#include "vnposeng/poscomp/vnpe_kflsq.h"

namespace VnPeTest
{
namespace
{

class KfVelTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        Init(0.0, 0.0);
    }

    // Range rates of the n highest satellites of a receiver moving down at downMps.
    std::vector<SkfMeas> RangeRates(size_t n, double downMps = 0.0)
    {
        std::vector<ExactSv> svs = Exact(0.0, 0.0);
        EXPECT_GE(svs.size(), n);
        std::vector<SkfMeas> list;
        for (size_t i = 0; i < n && i < svs.size(); ++i)
        {
            SkfMeas m = Rr(svs[i], kLms0 + 40);
            m.value += std::sin(svs[i].elevationDeg * VN_PE_DEG2RAD) * downMps;
            list.push_back(m);
        }
        return list;
    }

    static VnPeDopVel Start(double drift)
    {
        VnPeDopVel v = {};
        v.drift = drift;
        return v;
    }
};

TEST_F(KfVelTest, SolvesAReceiverAtRestWithItsDrift)
{
    std::vector<SkfMeas> list = RangeRates(8);
    VnPeDopVel v = Start(0.0);
    u32 used = 0;
    ASSERT_TRUE(kf->m_dnav.rr2Vel(list.data(), 8, false, 0, &v, &used));
    EXPECT_EQ(used, 8u);
    EXPECT_NEAR(v.vel[0], 0.0, 0.01);
    EXPECT_NEAR(v.vel[1], 0.0, 0.01);
    EXPECT_NEAR(v.vel[2], 0.0, 0.02);
    EXPECT_NEAR(v.drift, kTruthDrift, 0.01);
    EXPECT_EQ(v.time, kLms0 + 40);
    EXPECT_GT(v.velVar[0], 0.0);
    EXPECT_LT(v.velVar[0], 0.1);
    ASSERT_EQ(v.preResid.len, 8);
    ASSERT_EQ(v.postResid.len, 8);
    for (u16 i = 0; i < 8; ++i)
    {
        EXPECT_NEAR(v.preResid.v[i], kTruthDrift, 1.0); // started from drift 0
        EXPECT_LT(std::fabs(v.postResid.v[i]), 1.0);    // 0.01 m/s
    }
}

// The drift-change row is added while there is room; it holds a wrong starting drift back.
// The vertical row comes first when asked for or below 5 range rates.
TEST_F(KfVelTest, DriftRowOnlyWhileThereIsRoom)
{
    struct Case
    {
        size_t n;
        bool vertical;
        bool driftRow;
    };
    const Case cases[] = {
        {8, false, false}, {8, true, false}, {7, false, true},
        {7, true, false},  {5, false, true}, {4, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.n << " range rates, vertical " << c.vertical);
        std::vector<SkfMeas> list = RangeRates(c.n);
        VnPeDopVel v = Start(kTruthDrift + 100.0);
        u32 used = 0;
        ASSERT_TRUE(
            kf->m_dnav.rr2Vel(list.data(), static_cast<u32>(c.n), c.vertical, 0, &v, &used));
        if (c.driftRow)
        {
            EXPECT_GT(std::fabs(v.drift - kTruthDrift), 0.1);
        }
        else
        {
            EXPECT_NEAR(v.drift, kTruthDrift, 0.01);
        }
    }
}

// A receiver climbing at 3 m/s: the vertical row holds the solve toward 0, except when the
// rows are full (8 range rates), where it is left out.
TEST_F(KfVelTest, VerticalRowHoldsTheVerticalVelocity)
{
    struct Case
    {
        size_t n;
        bool vertical;
        bool held;
    };
    const Case cases[] = {
        {8, false, false}, {8, true, false}, {7, true, true},
        {5, false, false}, {5, true, true},  {4, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.n << " range rates, vertical " << c.vertical);
        std::vector<SkfMeas> list = RangeRates(c.n, -3.0);
        VnPeDopVel v = Start(kTruthDrift);
        v.vel[2] = -3.0;
        u32 used = 0;
        ASSERT_TRUE(
            kf->m_dnav.rr2Vel(list.data(), static_cast<u32>(c.n), c.vertical, 0, &v, &used));
        if (c.held)
        {
            EXPECT_GT(v.vel[2], -2.5);
        }
        else
        {
            EXPECT_NEAR(v.vel[2], -3.0, 0.1);
        }
    }
}

TEST_F(KfVelTest, KeepsTheRowsOfSmallestResidual)
{
    std::vector<SkfMeas> list = RangeRates(8);
    list[2].value += 5.0;
    list[5].value -= 0.5;
    VnPeDopVel v = Start(kTruthDrift);
    u32 used = 0;
    ASSERT_TRUE(kf->m_dnav.rr2Vel(list.data(), 8, false, 6, &v, &used));
    EXPECT_EQ(used, 6u);
    EXPECT_NEAR(v.vel[0], 0.0, 0.02);
    EXPECT_NEAR(v.vel[1], 0.0, 0.02);
    EXPECT_NEAR(v.drift, kTruthDrift, 0.02);
    ASSERT_EQ(v.preResid.len, 6);
    for (u16 i = 1; i < 6; ++i)
    {
        EXPECT_LE(std::fabs(v.preResid.v[i - 1]), std::fabs(v.preResid.v[i]) + 0.001);
    }
    EXPECT_LT(std::fabs(v.preResid.v[5]), 0.1);
    // The a-posteriori residuals cover the whole list, in its order (0.01 m/s).
    ASSERT_EQ(v.postResid.len, 8);
    EXPECT_NEAR(v.postResid.v[2], 500.0, 5.0);
    EXPECT_NEAR(v.postResid.v[5], -50.0, 5.0);
}

TEST_F(KfVelTest, FailsWithFewerThanTwoOrAnUnmodelledSatellite)
{
    logger.enableAll();
    std::vector<SkfMeas> list = RangeRates(4);
    VnPeDopVel v = Start(kTruthDrift);
    u32 used = 0;
    EXPECT_FALSE(kf->m_dnav.rr2Vel(list.data(), 1, false, 0, &v, &used));
    EXPECT_TRUE(LastLogIs("<SKFNAV> Failure @ rr2Vel. <2 rr meas.\n"));
    list[1].svId = 40; // an SBAS satellite without an SBAS store
    EXPECT_FALSE(kf->m_dnav.rr2Vel(list.data(), 4, false, 0, &v, &used));
    EXPECT_TRUE(LastLogIs("<SKFNAV> ComputeZRHFailure @ rr2vel.\n"));
}

// The rows of the solvers, column by column.
TEST_F(KfVelTest, ConstraintRows)
{
    SkfRows rows;
    rows.H.SetSizeZero(1, 7);
    rows.Z.Zero(1);
    rows.Zhat.Zero(1);
    rows.R.Zero(1);
    rows.R.v[0] = 4.0;
    ASSERT_TRUE(SkfAddConstraint(&rows, SKF_ROW_VERT_VEL));
    ASSERT_TRUE(SkfAddConstraint(&rows, SKF_ROW_DRIFT_CHANGE, 0.5));
    ASSERT_TRUE(SkfAddConstraint(&rows, SKF_ROW_BIAS_CHANGE));
    ASSERT_TRUE(SkfAddConstraint(&rows, SKF_ROW_STATIC_VEL));
    SkfAddOscDriftRow(&rows, 100.0, 3.0, 4.0);
    ASSERT_EQ(rows.Count(), 7);
    ASSERT_EQ(rows.H.Rows(), 7);
    const u16 column[] = {3, 7, 4, 5, 6, 7};
    const f64 variance[] = {0.0225, 0.5, 12942074573810.176,
                            1.0,    1.0, 4.0 * 0.299792458 * 0.299792458};
    for (u16 r = 0; r < 6; ++r)
    {
        SCOPED_TRACE(r);
        for (u16 j = 1; j <= 7; ++j)
        {
            EXPECT_EQ(rows.H.Get(r + 2, j), j == column[r] ? 1.0 : 0.0);
        }
        EXPECT_DOUBLE_EQ(rows.R.v[r + 1], variance[r]);
    }
    EXPECT_DOUBLE_EQ(rows.Z.v[6], 29.9792458);
    EXPECT_EQ(rows.Zhat.v[6], 3.0);
    // One row left: the vertical row fits, then is left out; the static pair never fits.
    EXPECT_VN_ASSERT(SkfAddConstraint(&rows, SKF_ROW_STATIC_VEL));
    EXPECT_TRUE(SkfAddConstraint(&rows, SKF_ROW_VERT_VEL));
    EXPECT_FALSE(SkfAddConstraint(&rows, SKF_ROW_VERT_VEL));
    EXPECT_EQ(rows.Count(), 8);
    EXPECT_VN_ASSERT(SkfAddConstraint(&rows, SKF_ROW_BIAS_CHANGE));

    VnSet gone;
    gone.Add(0);
    gone.Add(3);
    gone.Add(4);
    SkfRemoveRows(&rows, gone);
    ASSERT_EQ(rows.Count(), 5);
    EXPECT_EQ(rows.H.Rows(), 5);
    EXPECT_EQ(rows.H.Get(1, 3), 1.0); // the vertical row moved up
    EXPECT_EQ(rows.H.Get(3, 6), 1.0); // the second static-velocity row
    EXPECT_EQ(rows.H.Get(5, 3), 1.0); // the last vertical row
    EXPECT_DOUBLE_EQ(rows.R.v[1], 0.5);
}

TEST_F(KfVelTest, WeightedLeastSquaresSolve)
{
    // x = 2, y = -1 seen directly and through their sum, the sum weighed 4 times as much.
    SkfRows rows;
    rows.H.SetSizeZero(3, 2);
    const f64 h[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    const f64 z[3] = {2.0, -1.0, 1.0};
    const f64 r[3] = {1.0, 1.0, 0.25};
    rows.Z.Zero(3);
    rows.Zhat.Zero(3);
    rows.R.Zero(3);
    for (u16 i = 0; i < 3; ++i)
    {
        *rows.H.At(i + 1, 1) = h[i][0];
        *rows.H.At(i + 1, 2) = h[i][1];
        rows.Z.v[i] = z[i] + 0.5; // Z-hat carries the 0.5 back out
        rows.Zhat.v[i] = 0.5;
        rows.R.v[i] = r[i];
    }
    f64 dx[2];
    f64 inv[2];
    ASSERT_TRUE(SkfSolveWls(rows, dx, inv));
    EXPECT_NEAR(dx[0], 2.0, 1e-12);
    EXPECT_NEAR(dx[1], -1.0, 1e-12);
    // N = [[5, 4], [4, 5]]: N^-1 diagonal 5/9.
    EXPECT_NEAR(inv[0], 5.0 / 9.0, 1e-12);
    EXPECT_NEAR(inv[1], 5.0 / 9.0, 1e-12);
    // Nothing sees y: N is singular.
    *rows.H.At(2, 2) = 0.0;
    *rows.H.At(3, 2) = 0.0;
    EXPECT_FALSE(SkfSolveWls(rows, dx, nullptr));
    EXPECT_EQ(dx[0], 0.0);
}

} // namespace
} // namespace VnPeTest
