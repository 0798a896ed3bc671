// The track and speed filter's steps and the horizontal blending: angles, covariance rotation and
// fusion, a velocity's track and its acceptance, the heading update, the along-track step and the
// smoothed output position.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "vnpe_kf_fixture.h"

namespace VnPeTest
{
namespace
{

// Shorthand for VN_PE_PI, used to build the wrapped angles in the case tables below.
const double kPi = VN_PE_PI;

// Fixture for the track filter tests. It turns all logging on so the tests can check messages
// through host.logged. It also gives a helper that sets the solution's heading together with its
// cached trigonometry.
class KfTrackTest : public KfTest
{
protected:
    void SetUp() override
    {
        KfTest::SetUp();
        logger.enableAll();
    }
    // Sets heading, cosine, sine and headingOfTrig together. RotateHorizCov and DrAlongTrackMeas
    // then see trig that matches the heading. HeadingUpdate refreshes the trig only once the
    // heading has moved about a degree from headingOfTrig, so a stale pair here would persist.
    void Heading(double h)
    {
        VnPeNavSoln& rt = kf->m_stSKF.rt;
        rt.heading = h;
        rt.headingCos = std::cos(h);
        rt.headingSin = std::sin(h);
        rt.headingOfTrig = h;
    }
};

// Each expected d is a - b shifted by a whole turn into half a circle. For example, 0.1 - 6.2 =
// -6.1, and adding 2 pi gives 0.1832. At exactly half a turn, 0 - pi stays -pi.
TEST_F(KfTrackTest, AngleDiffWrapsIntoHalfACircle)
{
    const struct
    {
        double a, b, d;
    } cases[] = {
        {0.1, 6.2, 0.1 - 6.2 + 2.0 * kPi},
        {6.2, 0.1, 6.2 - 0.1 - 2.0 * kPi},
        {1.0, 0.5, 0.5},
        {0.5, 1.0, -0.5},
        {0.0, kPi, -kPi},
        {2.0 * kPi, 0.0, 0.0}, // the circle's end is in range
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_NEAR(VnPeTrackFilter::AngleDiff(c.a, c.b), c.d, 1e-12);
    }
    EXPECT_NEAR(VnPeTrackFilter::AngleDiff(0.1, 6.2), 0.1832, 1e-4);
    // Every call so far had both inputs in [0, 2 pi], including 2 pi itself, so no range message
    // may have been logged yet.
    EXPECT_FALSE(host.logged("AngleDiff"));
    // An input outside [0, 2 pi] is still wrapped to the short difference. It only adds the range
    // message checked below.
    EXPECT_NEAR(VnPeTrackFilter::AngleDiff(-0.1, 0.1), -0.2, 1e-12);
    EXPECT_NEAR(VnPeTrackFilter::AngleDiff(0.1, 2.0 * kPi + 0.3), -0.2, 1e-12);
    EXPECT_TRUE(host.logged("<SKFNAV> AngleDiff: input out of range [0, 2*PI].\n"));
}

// Covariances are stored as north variance, east variance and their covariance, as the along-track
// formula below shows. Direction +1 turns them into along/cross track at the current heading, and
// -1 turns them back. The round trip must return the input at every heading.
TEST_F(KfTrackTest, CovarianceRotatesIntoAlongAndCrossTrackAndBack)
{
    const f64 ne[3] = {9.0, 4.0, 1.5};
    for (double h : {0.0, 0.7, 2.5, 4.0})
    {
        SCOPED_TRACE(h);
        Heading(h);
        f64 ac[3];
        f64 back[3];
        kf->RotateHorizCov(+1, ne, ac);
        kf->RotateHorizCov(-1, ac, back);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_NEAR(back[k], ne[k], 1e-12);
        }
        // Along track is the variance of north cos + east sin.
        const double c = std::cos(h);
        const double s = std::sin(h);
        EXPECT_NEAR(ac[0], c * c * 9.0 + s * s * 4.0 + 2.0 * c * s * 1.5, 1e-12);
        // A rotation keeps the sum of the two variances: 9 + 4 = 13 whatever the heading.
        EXPECT_NEAR(ac[0] + ac[1], 13.0, 1e-12) << "the trace stays";
    }
    // With cos 0 and sin 1, the variances swap. The cross term becomes 1.5 * (c*c - s*s) = -1.5,
    // because the cross-track axis points west.
    Heading(0.5 * kPi); // east: along is the east variance
    f64 ac[3];
    kf->RotateHorizCov(+1, ne, ac);
    EXPECT_NEAR(ac[0], 4.0, 1e-12);
    EXPECT_NEAR(ac[1], 9.0, 1e-12);
    EXPECT_NEAR(ac[2], -1.5, 1e-12);
}

// MergeHoriz must equal the information-form fusion of two horizontal estimates. The covariance is
// the inverse of the summed inverses, and the position is that covariance times the summed
// inverse-weighted positions.
TEST_F(KfTrackTest, MergeHorizFusesAsTheInformationFormDoes)
{
    const VnPeHoriz a = {{1.0, -2.0}, {4.0, 9.0, 1.0}, 0};
    const VnPeHoriz b = {{3.0, 1.0}, {2.0, 5.0, -0.5}, 0};
    f64 cov[3];
    f64 pos[2];
    VnPeKf::MergeHoriz(a, b, cov, pos);
    // (P1^-1 + P2^-1)^-1 and P (P1^-1 x1 + P2^-1 x2).
    auto inv = [](const f64* p, double* out)
    {
        // Inverse of a symmetric 2x2 matrix stored as (xx, yy, xy): swap the diagonal, negate the
        // off-diagonal, and divide by the determinant.
        const double det = p[0] * p[1] - p[2] * p[2];
        out[0] = p[1] / det;
        out[1] = p[0] / det;
        out[2] = -p[2] / det;
    };
    double ia[3], ib[3], s[3], p[3];
    inv(a.cov, ia);
    inv(b.cov, ib);
    for (int k = 0; k < 3; ++k)
    {
        s[k] = ia[k] + ib[k];
    }
    inv(s, p);
    // y0 and y1 are the two components of P1^-1 x1 + P2^-1 x2. Multiplying them by p gives the
    // fused position.
    const double y0 = ia[0] * a.pos[0] + ia[2] * a.pos[1] + ib[0] * b.pos[0] + ib[2] * b.pos[1];
    const double y1 = ia[2] * a.pos[0] + ia[1] * a.pos[1] + ib[2] * b.pos[0] + ib[1] * b.pos[1];
    EXPECT_NEAR(pos[0], p[0] * y0 + p[2] * y1, 1e-12);
    EXPECT_NEAR(pos[1], p[2] * y0 + p[1] * y1, 1e-12);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(cov[k], p[k], 1e-12);
    }
    // Two exact estimates that disagree keep the first instead of dividing by zero.
    const VnPeHoriz e1 = {{1.0, 1.0}, {0.0, 0.0, 0.0}, 0};
    const VnPeHoriz e2 = {{5.0, 5.0}, {0.0, 0.0, 0.0}, 0};
    // Both covariances are zero, so the inverse form would divide by zero. The result keeps e1's
    // position and zero covariance, and e2 is ignored.
    VnPeKf::MergeHoriz(e1, e2, cov, pos);
    EXPECT_EQ(pos[0], 1.0);
    EXPECT_EQ(cov[0], 0.0);
}

// Speed is the north/east magnitude: hypot(3, 4) = 5. Its variance is the sum 0.1 + 0.2. The
// heading is atan2(east, north). The heading variance propagates each variance through the
// gradient: (16*0.1 + 9*0.2) / 5^4.
TEST_F(KfTrackTest, TrackAndSpeedOfAVelocity)
{
    VnPeDopVel v = {};
    v.vel[0] = 3.0;
    v.vel[1] = 4.0;
    v.vel[2] = 0.5;
    v.velVar[0] = 0.1;
    v.velVar[1] = 0.2;
    VnPeNavSoln t;
    VnPeTrackFilter::ComputeTrackSpeed(&t, v);
    EXPECT_DOUBLE_EQ(t.speed, 5.0);
    EXPECT_DOUBLE_EQ(t.speedVar, 0.3);
    EXPECT_DOUBLE_EQ(t.vertRate, 0.5);
    EXPECT_DOUBLE_EQ(t.heading, std::atan2(4.0, 3.0));
    EXPECT_DOUBLE_EQ(t.headingVar, (16.0 * 0.1 + 9.0 * 0.2) / 625.0);
    EXPECT_EQ(t.headingValid, 1);
    EXPECT_EQ(t.speedValid, 1);

    // An east component of -4 gives atan2 about -0.927. It is reported as 2 pi - 0.927, about
    // 5.356, so the heading stays non-negative.
    v.vel[1] = -4.0; // north-west of north: the heading stays in [0, 2 pi)
    VnPeTrackFilter::ComputeTrackSpeed(&t, v);
    EXPECT_DOUBLE_EQ(t.heading, 2.0 * kPi - std::atan2(4.0, 3.0));

    // With no horizontal motion, the speed is still valid at 0. The heading cannot be taken, so it
    // is flagged invalid with variance 1e6.
    v.vel[0] = v.vel[1] = 0.0;
    VnPeTrackFilter::ComputeTrackSpeed(&t, v);
    EXPECT_EQ(t.speedValid, 1);
    EXPECT_EQ(t.headingValid, 0);
    EXPECT_EQ(t.headingVar, 1e6);

    // Summed variance 400 means a speed sigma of 20 m/s. That is too large, so the speed is
    // rejected and the sigma is logged.
    v.velVar[0] = 200.0;
    v.velVar[1] = 200.0;
    VnPeTrackFilter::ComputeTrackSpeed(&t, v);
    EXPECT_EQ(t.speedValid, 0);
    EXPECT_TRUE(host.logged("<SKFNAV> Spd sigma (20.0m/s) too high\n"));
}

// Fixture for tSFilterAccept. Reset restores a baseline velocity and history before each check.
class KfAcceptTest : public KfTrackTest
{
protected:
    void SetUp() override
    {
        KfTrackTest::SetUp();
        Reset();
    }
    // Northward at 3 m/s, 1 s after the last accepted velocity, after five fixes.
    void Reset()
    {
        v = VnPeDopVel{};
        v.vel[0] = 3.0;
        v.velVar[0] = 1.0;
        v.velVar[1] = 1.0;
        v.time = kLms0;
        kf->m_track.lastVelTime = kLms0 - 1000;
        kf->m_stSKF.fixCount = 5;
    }
    // Runs the acceptance test on a copy of v, so v stays at its baseline. out keeps any rescaled
    // variances, and residSum keeps what the call wrote into sum (it starts at -1). rr is passed
    // as the range-rate count; the default 5 is the cNbRr reported in the residual-sum message.
    bool Accept(u32 rr = 5)
    {
        f64 sum = -1.0;
        VnPeDopVel copy = v;
        const bool ok =
            kf->m_track.tSFilterAccept(kf->TrackInputs(), kf->m_stSKF.rt, &copy, rr, &sum);
        out = copy;
        residSum = sum;
        return ok;
    }
    VnPeDopVel v;
    VnPeDopVel out;
    f64 residSum = 0.0;
};

// Each row puts one quantity just inside and just outside its limit. The limits are: summed
// velocity variance 9, summed post-fit residual 250, a-priori residual magnitude 7 (skipped before
// the first fix), and vertical speed no larger than horizontal speed (slow motion escapes this).
TEST_F(KfAcceptTest, EachTestOfTheVelocity)
{
    struct Case
    {
        const char* what;
        std::function<void(VnPeDopVel&, VnPeKf&)> set;
        bool ok;
        const char* log;
    };
    // Fills a residual vector with the given values, setting its length first.
    auto post = [](VnPeDopVel& x, std::initializer_list<double> r)
    {
        x.postResid.SetLen(static_cast<u16>(r.size()));
        u16 i = 0;
        for (double e : r)
        {
            x.postResid.v[i++] = e;
        }
    };
    const Case cases[] = {
        {"variance sum 9", [](VnPeDopVel& x, VnPeKf&) { x.velVar[0] = 8.0; }, true, nullptr},
        {"variance sum 9.01", [](VnPeDopVel& x, VnPeKf&) { x.velVar[0] = 8.01; }, false,
         "<SKFNAV> tSFilter fail, est accy 3m/s.\n"},
        {"residuals 250 (each truncated)",
         [&](VnPeDopVel& x, VnPeKf&) {
             // Absolute values truncated to whole units: 100 + 100 + 50 = 250, exactly the limit.
             // With 251, the log prints the sum over 100 as 2.5 m/s.
             post(x, {-100.9, 100.9, 50.9});
         },
         true, nullptr},
        {"residuals 251",
         [&](VnPeDopVel& x, VnPeKf&) {
             post(x, {-101.0, 100.0, 50.0});
         },
         false, "<SKFNAV> tSFilter fail, cNbRr 5, zPostSum 2.5m/s\n"},
        {"a-priori 7", [](VnPeDopVel& x, VnPeKf&) { x.preResid.SetLen(1), x.preResid.v[0] = -7.0; },
         true, nullptr},
        {"a-priori 7.01",
         [](VnPeDopVel& x, VnPeKf&) { x.preResid.SetLen(1), x.preResid.v[0] = 7.01; }, false,
         "<SKFNAV> tSFilter fail. resid:7.010000e+00m/s\n"},
        {"a-priori 7.01 before the first fix",
         [](VnPeDopVel& x, VnPeKf& kf)
         {
             x.preResid.SetLen(1), x.preResid.v[0] = 7.01;
             kf.m_stSKF.fixCount = 0;
         },
         true, nullptr},
        {"vertical as large as horizontal", [](VnPeDopVel& x, VnPeKf&) { x.vel[2] = 3.0; }, true,
         nullptr},
        {"vertical 10% larger", [](VnPeDopVel& x, VnPeKf&) { x.vel[2] = -3.3; }, false,
         "<SKFNAV> tSFilter fail. glide slop"},
        {"steep but slow",
         [](VnPeDopVel& x, VnPeKf&)
         {
             x.vel[0] = 1.0;
             x.vel[2] = 2.0;
         },
         true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every row starts from the same baseline. Clearing the log keeps an earlier row's message
        // from satisfying a later check.
        Reset();
        host.clearLog();
        c.set(v, *kf);
        EXPECT_EQ(Accept(), c.ok);
        if (c.log)
        {
            EXPECT_TRUE(host.logged(c.log)) << host.logText();
        }
        // An accepted velocity records its time as lastVelTime, and a rejection leaves the
        // previous time. This is why the turn test below resets it after each acceptance.
        EXPECT_EQ(kf->m_track.lastVelTime, c.ok ? kLms0 : kLms0 - 1000);
    }
}

// When the post-fit residuals show a larger error than the velocity variances claim, the accepted
// variances are raised to match. Variances already larger than the residual error are kept.
TEST_F(KfAcceptTest, ResidualsLargerThanTheVarianceSayScaleIt)
{
    v.velVar[0] = 0.1;
    v.velVar[1] = 0.3;
    v.postResid.SetLen(2);
    v.postResid.v[0] = 200.0;
    v.postResid.v[1] = 100.0; // 3 m/s over 7 - 3 = 4: e = 0.5625
    ASSERT_TRUE(Accept(7));
    // residSum reports the raw sum, 200 + 100, before any scaling.
    EXPECT_DOUBLE_EQ(residSum, 300.0);
    // Each variance is multiplied by e / (0.1 + 0.3), so the pair sums to e = 0.5625 and keeps its
    // 1:3 ratio.
    EXPECT_DOUBLE_EQ(out.velVar[0], 0.1 * 0.5625 / 0.4);
    EXPECT_DOUBLE_EQ(out.velVar[1], 0.3 * 0.5625 / 0.4);
    // With rr 6, the divisor is 3 and e = (3/3)^2 = 1. Each variance becomes 2.5 times larger.
    ASSERT_TRUE(Accept(6)); // over 3: e = 1
    EXPECT_DOUBLE_EQ(out.velVar[0], 0.1 * 2.5);
    v.velVar[0] = v.velVar[1] = 0.0;
    ASSERT_TRUE(Accept(7));
    // Zero variances cannot be scaled by ratio, so each takes e / 2.
    EXPECT_DOUBLE_EQ(out.velVar[0], 0.28125) << "an exact velocity takes half each";
    EXPECT_DOUBLE_EQ(out.velVar[1], 0.28125);
    v.velVar[0] = v.velVar[1] = 1.0;
    ASSERT_TRUE(Accept(7));
    EXPECT_EQ(out.velVar[0], 1.0) << "variances already larger stay";
}

// The last solution heads north at 3 m/s. A new velocity's turn away from that heading, and its
// speed change, are limited per second since lastVelTime.
TEST_F(KfAcceptTest, TurnAndSpeedChangeSinceTheLastAcceptedVelocity)
{
    VnPeNavSoln& rt = kf->m_stSKF.rt;
    rt.headingValid = 1;
    rt.heading = 0.0;
    rt.speed = 3.0;
    rt.speedValid = 1;
    v.vel[0] = 3.0 * std::cos(0.7);
    v.vel[1] = 3.0 * std::sin(0.7);
    EXPECT_TRUE(Accept()) << "0.7 rad in 1 s";
    // The accepted call moved lastVelTime to kLms0. It is set 1 s back again so the next check
    // also spans 1 s.
    kf->m_track.lastVelTime = kLms0 - 1000;
    v.vel[0] = 3.0 * std::cos(0.8);
    v.vel[1] = 3.0 * std::sin(0.8);
    EXPECT_FALSE(Accept());
    // 0.8 rad is about 45.8 degrees, logged rounded to 46.
    EXPECT_TRUE(host.logged("<SKFNAV> tSFilter fail. del Trk 46 deg\n"));
    kf->m_track.lastVelTime = kLms0 - 2000;
    EXPECT_TRUE(Accept()) << "0.8 rad in 2 s";
    // Fewer fixes or a slow solution: no turn test.
    kf->m_track.lastVelTime = kLms0 - 1000;
    // A half turn, pi rad in 1 s, is accepted only because fixCount is 3.
    v.vel[0] = -3.0;
    v.vel[1] = 0.0;
    kf->m_stSKF.fixCount = 3;
    EXPECT_TRUE(Accept());

    v.vel[0] = 7.9;
    kf->m_track.lastVelTime = kLms0 - 1000;
    // 7.9 - 3.0 = 4.9 m/s passes. 8.1 gives 5.1 and is rejected, logged as 5 m/s.
    EXPECT_TRUE(Accept()) << "4.9 m/s faster in 1 s";
    kf->m_track.lastVelTime = kLms0 - 1000;
    v.vel[0] = 8.1;
    EXPECT_FALSE(Accept());
    EXPECT_TRUE(host.logged("<SKFNAV> tSFilter fail. del Spd 5 m/s\n"));
}

// HeadingUpdate weights the wrapped difference by var / (var + measVar), here 0.5. It halves the
// heading variance, and returns the correction it applied.
TEST_F(KfTrackTest, HeadingUpdateGainDampingAndTrig)
{
    VnPeNavSoln s;
    s.heading = 0.1;
    s.headingVar = 0.01;
    s.headingOfTrig = 1.0;
    // AngleDiff(6.2, 0.1) is -0.1832, so the correction is -0.0916. The heading moves far from
    // headingOfTrig 1.0, so the cosine and sine are refreshed.
    f64 c = VnPeTrackFilter::HeadingUpdate(6.2, 0.01, 0, 0, false, &s); // 6.2 is 0.183 behind 0.1
    EXPECT_NEAR(c, 0.5 * (6.2 - 0.1 - 2.0 * kPi), 1e-12);
    EXPECT_NEAR(s.heading, 0.1 + c, 1e-12);
    EXPECT_DOUBLE_EQ(s.headingVar, 0.005);
    EXPECT_DOUBLE_EQ(s.headingCos, std::cos(s.heading));
    EXPECT_DOUBLE_EQ(s.headingSin, std::sin(s.heading));

    // Crossing north wraps into [0, 2 pi).
    s.heading = 0.01;
    // With a measurement variance of 1e-9, the gain is about 1. The correction AngleDiff(6.0,
    // 0.01) = -0.293 takes the heading to -0.283, which is reported as 6.0.
    s.headingVar = 1.0;
    VnPeTrackFilter::HeadingUpdate(6.0, 1e-9, 0, 0, false, &s);
    EXPECT_NEAR(s.heading, 6.0, 1e-6);

    // Damping after 3 fixes: walking always, the city up to 0.218 rad, with a known heading.
    const struct
    {
        u32 fixes, model;
        double var, measured;
        bool damped;
    } cases[] = {
        {4, 0, 0.04, 1.0, true},   {3, 0, 0.04, 1.0, false}, {4, 0, 0.05, 1.0, false},
        {4, 1, 0.04, 0.8, true},   {4, 1, 0.04, 1.5, false}, {4, 2, 0.04, 0.8, false},
        {4, 0, 0.04, 0.52, false}, // a correction below 1 degree
    };
    // Equal variances give gain 0.5. Measured 0.8 gives an undamped correction of 0.15 and is
    // damped in model 1, while 1.5 gives 0.5 and is not. Model 2 is never damped. A heading
    // variance of 0.05, 3 fixes, or 0.52 (correction 0.01 rad, under a degree) also leaves the
    // correction undamped.
    for (const auto& k : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << k.fixes << " " << k.model << " " << k.var << " " << k.measured);
        s.heading = 0.5;
        s.headingVar = k.var;
        const double undamped = k.var / (k.var + k.var) * (k.measured - 0.5);
        c = VnPeTrackFilter::HeadingUpdate(k.measured, k.var, k.fixes, k.model, false, &s);
        EXPECT_NEAR(c, k.damped ? 0.33 * undamped : undamped, 1e-12);
    }

    // The trig follows only moves beyond 0.01745 rad.
    s.heading = 1.0;
    s.headingVar = 1.0;
    s.headingOfTrig = 1.0;
    s.headingCos = 0.5;
    VnPeTrackFilter::HeadingUpdate(1.01, 1e-9, 0, 0, false, &s);
    EXPECT_EQ(s.headingCos, 0.5);
    VnPeTrackFilter::HeadingUpdate(1.03, 1e-9, 0, 0, false, &s);
    EXPECT_DOUBLE_EQ(s.headingCos, std::cos(s.heading));
}

// trackGood needs an accepted velocity and a valid heading. It fails with a change of 0.0873 rad
// (about 5 degrees) and fails in the rr 3 row. speedGood needs the accepted velocity and a valid
// speed, and does not depend on the heading.
TEST_F(KfTrackTest, TrackFlags)
{
    const struct
    {
        bool velOk;
        u8 headingValid, speedValid;
        double change;
        u32 rr;
        u8 track, speed;
    } cases[] = {
        {true, 1, 1, 0.08, 4, 1, 1}, {true, 1, 1, 0.0873, 4, 0, 1}, {true, 1, 1, -0.08, 3, 0, 1},
        {true, 0, 1, 0.0, 6, 0, 1},  {false, 1, 1, 0.0, 6, 0, 0},   {true, 1, 0, 0.0, 6, 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.velOk << int(c.headingValid) << int(c.speedValid)
                                        << " " << c.change << " " << c.rr);
        kf->m_stSKF.rt.headingValid = c.headingValid;
        kf->m_stSKF.rt.speedValid = c.speedValid;
        VnPeTrackFilter::UpdateTrackFlags(c.velOk, c.change, c.rr, &kf->m_stSKF.rt);
        EXPECT_EQ(kf->m_stSKF.rt.trackGood, c.track);
        EXPECT_EQ(kf->m_stSKF.rt.speedGood, c.speed);
    }
}

// Builds the along-track displacement measurement over dt 2 s. It is unknown without a valid
// speed. Otherwise the step is speed * dt, and the variances add heading, speed and position
// terms.
TEST_F(KfTrackTest, AlongTrackDisplacement)
{
    Heading(0.0);
    VnPeNavSoln s;
    s.horizCov[0] = 9.0;
    s.horizCov[1] = 4.0;
    s.horizCov[2] = 1.0;
    VnPeHoriz m;
    kf->DrAlongTrackMeas(s, 2.0, &m);
    EXPECT_EQ(m.pos[0], 0.0);
    EXPECT_EQ(m.cov[0], 1e6) << "no speed: unknown";
    EXPECT_EQ(m.cov[1], 1e6);

    s.speedValid = 1;
    s.speed = 10.0;
    s.speedVar = 0.04;
    s.headingVar = 1e-4;
    kf->DrAlongTrackMeas(s, 2.0, &m);
    // k is sin^2 of the heading sigma, sqrt(1e-4) = 0.01.
    const double k = std::pow(std::sin(0.01), 2);
    EXPECT_DOUBLE_EQ(m.pos[0], 20.0);
    EXPECT_EQ(m.pos[1], 0.0);
    // Along variance: (speed*dt)^2 * k^2 = 400 k^2, plus dt^2 * speedVar = 0.16, plus the north
    // variance 9 (along track at heading 0), plus 0.04 step noise. Cross track uses 400 k and the
    // east variance 4 instead.
    EXPECT_NEAR(m.cov[0], 400.0 * k * k + 4.0 * 0.04 + 9.0 + 0.04, 1e-12);
    EXPECT_NEAR(m.cov[1], 4.0 * 0.04 * k + 400.0 * k + 4.0 + 0.04, 1e-12);
    EXPECT_NEAR(m.cov[2], 1.0, 1e-12);
}

// Fixture for SmoothOutputPosition, which reads and rewrites m_stSaved. SetUp runs it once with a
// reset request, so the smoother starts at 35, 139, 100. Next moves the raw output and smooths
// again.
class KfOutSmoothTest : public KfTrackTest
{
protected:
    void SetUp() override
    {
        KfTrackTest::SetUp();
        kf->m_ulFlags |= VnPeKf::kFlagHasSolution | VnPeKf::kFlagTrackReset;
        kf->m_stSKF.fixCount = 10;
        out().lla[0] = 35.0;
        out().lla[1] = 139.0;
        out().lla[2] = 100.0;
        out().estPosErr = 20.0;
        out().posTime = kLms0;
        kf->SmoothOutputPosition();
    }
    VnPeNavSoln& out() { return kf->m_stSaved; }
    // The next output, 1 s later, moved by the steps.
    void Next(double dLat, double dAlt, double err = 20.0, u32 stepMs = 1000)
    {
        out().lla[0] += dLat;
        out().lla[2] += dAlt;
        out().estPosErr = err;
        out().posTime += stepMs;
        kf->SmoothOutputPosition();
    }
};

// Altitude moves a tenth of the way to the raw value each second. Raw 110 against 100 gives 101,
// and latitude is taken at once.
TEST_F(KfOutSmoothTest, AltitudeMovesByATenthOfTheChangePerEpoch)
{
    // SetUp's call consumed the reset request and seeded the smoothed altitude.
    EXPECT_EQ(kf->m_ulFlags & VnPeKf::kFlagTrackReset, 0u) << "the reset request is taken";
    EXPECT_EQ(kf->m_stFix.smLla[2], 100.0);
    Next(0.001, 10.0);
    EXPECT_DOUBLE_EQ(out().lla[2], 101.0);
    EXPECT_DOUBLE_EQ(out().lla[0], 35.001) << "latitude and longitude follow at once";
    Next(0.0, 10.0); // raw 111 against the smoothed 101
    EXPECT_DOUBLE_EQ(out().lla[2], 102.0);

    // Walking with multipath halves the weight.
    kf->m_stSKF.dynModel = 0;
    kf->m_stSKF.multipath = 1;
    const double lat0 = out().lla[0];
    const double alt0 = out().lla[2];
    Next(0.002, 20.0);
    EXPECT_DOUBLE_EQ(out().lla[0], lat0 + 0.001);
    EXPECT_DOUBLE_EQ(out().lla[2], alt0 + 1.0);
}

// Each row makes the smoother restart. The output keeps the raw altitude jump of 10 and reseeds
// smLla from it.
TEST_F(KfOutSmoothTest, ResetsAfterAGapFewFixesOrARequest)
{
    const struct
    {
        const char* what;
        u32 stepMs, fixes, flags;
    } cases[] = {
        {"gap over 30 s", 30001, 10, 0},
        {"three fixes", 1000, 3, 0},
        {"reset request", 1000, 10, VnPeKf::kFlagTrackReset},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        kf->m_stSKF.fixCount = c.fixes;
        kf->m_ulFlags |= c.flags;
        const double alt = out().lla[2];
        Next(0.0, 10.0, 20.0, c.stepMs);
        EXPECT_DOUBLE_EQ(out().lla[2], alt + 10.0);
        EXPECT_EQ(kf->m_stFix.smLla[2], out().lla[2]);
    }
    kf->m_stSKF.fixCount = 10;
    const double alt = out().lla[2];
    // At exactly 30000 ms the smoothing continues, and a jump of 10 becomes 1.
    Next(0.0, 10.0, 20.0, 30000); // 30 s is not a gap
    EXPECT_DOUBLE_EQ(out().lla[2], alt + 1.0);
}

// A smaller position error is blended at weight 0.3: 0.3*10 + 0.7*20 = 17, which is kept in smErr.
// A larger one replaces the error at once.
TEST_F(KfOutSmoothTest, ABetterErrorIsBlendedInDuringTheFirstFixes)
{
    Next(0.0, 0.0, 10.0);
    EXPECT_DOUBLE_EQ(out().estPosErr, 0.3 * 10.0 + 0.7 * 20.0);
    EXPECT_DOUBLE_EQ(kf->m_stFix.smErr, 17.0);
    Next(0.0, 0.0, 30.0);
    EXPECT_DOUBLE_EQ(out().estPosErr, 30.0) << "a worse error is taken at once";
    kf->m_stSKF.fixCount = 30;
    // With fixCount 30 the better error 10 is taken at once. Blending would have given 24 from the
    // previous 30.
    Next(0.0, 0.0, 10.0);
    EXPECT_DOUBLE_EQ(out().estPosErr, 10.0);
    // Without a filter solution nothing changes.
    kf->m_ulFlags &= ~static_cast<u32>(VnPeKf::kFlagHasSolution);
    kf->m_stSKF.fixCount = 10;
    const double alt = out().lla[2];
    Next(0.0, 10.0);
    EXPECT_DOUBLE_EQ(out().lla[2], alt + 10.0);
}

} // namespace
} // namespace VnPeTest

namespace VnPeTest
{
namespace
{

// Active dead reckoning tightens the velocity tests and the heading damping, and holds a
// standing position.
TEST_F(KfAcceptTest, DeadReckoningTightensTheTests)
{
    // The same input is tried without and with active dead reckoning. Dead reckoning lowers the
    // variance sum limit from 9 to 4, rejects a vertical speed of 60 percent of horizontal, and
    // rejects a 0.8 rad turn over 2 s.
    struct Case
    {
        const char* what;
        std::function<void(VnPeDopVel&, VnPeKf&)> set;
        bool okWithout, okWith;
    };
    const Case cases[] = {
        {"variance sum 4.01", [](VnPeDopVel& x, VnPeKf&) { x.velVar[0] = 3.01; }, true, false},
        {"variance sum 4", [](VnPeDopVel& x, VnPeKf&) { x.velVar[0] = 3.0; }, true, true},
        {"vertical 60% of 5 m/s",
         [](VnPeDopVel& x, VnPeKf&)
         {
             x.vel[0] = 5.0;
             x.vel[2] = 3.0;
         },
         true, false},
        {"turn of 0.8 rad in 2 s",
         [](VnPeDopVel& x, VnPeKf& kf)
         {
             VnPeNavSoln& rt = kf.m_stSKF.rt;
             rt.headingValid = 1;
             rt.heading = 0.0;
             rt.speed = 3.0;
             x.vel[0] = 3.0 * std::cos(0.8);
             x.vel[1] = 3.0 * std::sin(0.8);
             kf.m_track.lastVelTime = x.time - 2000;
         },
         true, false},
    };
    for (const Case& c : cases)
    {
        // Reset restores the baseline before each mode, so only m_stDr.active differs between the
        // two runs.
        for (u8 dr : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << c.what << (dr ? " with" : " without"));
            Reset();
            kf->m_stDr.active = dr;
            c.set(v, *kf);
            EXPECT_EQ(Accept(), dr ? c.okWith : c.okWithout);
        }
    }
}

// The dead reckoning flag is passed to the static HeadingUpdate, not read from m_stDr. Gain 0.5 on
// a 0.2 rad difference gives 0.1. Without dead reckoning this is damped to 0.33 * 0.1 = 0.033;
// with it, it exceeds the tighter limit and stays whole.
TEST_F(KfTrackTest, DeadReckoningDampsTheCityHeadingOnlyWithinItsTighterLimit)
{
    VnPeNavSoln s;
    for (u8 dr : {0, 1})
    {
        SCOPED_TRACE(int(dr));
        s.heading = 0.5;
        s.headingVar = 0.0016; // known to within both limits
        // A correction of 0.1 rad: within 0.218, beyond 0.0436.
        const f64 c = VnPeTrackFilter::HeadingUpdate(0.7, 0.0016, 4, 1, dr, &s);
        EXPECT_NEAR(c, dr ? 0.1 : 0.033, 1e-12);
    }
}

// Active, quiet and at 0.5 m/s, the measurement holds the position. Its variances (0.09, 0.04,
// 0.01) no longer come from horizCov's 9, 4 and 1.
TEST_F(KfTrackTest, DeadReckoningAtStandstillHoldsThePosition)
{
    Heading(0.0);
    VnPeNavSoln s;
    s.horizCov[0] = 9.0;
    s.horizCov[1] = 4.0;
    s.horizCov[2] = 1.0;
    s.speedValid = 1;
    s.speed = 0.5;
    s.speedVar = 0.04;
    kf->m_stDr.active = 1;
    kf->m_stDr.horizAccel = 0.01;
    kf->m_stDr.stationary = 1;
    VnPeHoriz m;
    kf->DrAlongTrackMeas(s, 2.0, &m);
    EXPECT_EQ(m.pos[0], 0.0);
    EXPECT_DOUBLE_EQ(m.cov[0], 0.09 + 1e-11);
    EXPECT_DOUBLE_EQ(m.cov[1], 0.04 + 1e-11);
    EXPECT_DOUBLE_EQ(m.cov[2], 0.01);
    // Moving on enough range rates, it moves.
    s.speed = 1.5;
    // At 1.5 m/s the receiver is not at rest, so the step is 1.5 * 2 = 3 m along track.
    s.rrUsed = 3;
    kf->DrAlongTrackMeas(s, 2.0, &m);
    EXPECT_DOUBLE_EQ(m.pos[0], 3.0);
    // With dead reckoning and fewer than 4 clean pseudoranges the heading term is a tenth and
    // the step noise 0.01.
    s.headingVar = 1e-4;
    // Cross variance: dt^2 * speedVar * k + (1.5*2)^2 * k + the east variance 4 + step noise 0.01.
    // Here k carries the factor of a tenth.
    const double k = std::pow(std::sin(0.01), 2) * 0.1;
    kf->DrAlongTrackMeas(s, 2.0, &m);
    EXPECT_NEAR(m.cov[1], 4.0 * 0.04 * k + 9.0 * k + 4.0 + 0.01, 1e-12);
}

// No acceleration is all a steady drive shows the sensors: without evidence of rest (a speed at
// most 1 m/s and a quiet sensor window) the position moves along the track on few range rates.
TEST_F(KfTrackTest, DeadReckoningWithoutAccelerationHoldsOnlyAReceiverAtRest)
{
    // Only a quiet sensor window together with a speed of at most 1 m/s holds the position. A held
    // result drops the along variance below the position's own 9; a moving one advances 2 * speed.
    Heading(0.0);
    kf->m_stDr.active = 1;
    kf->m_stDr.horizAccel = 0.01;
    struct Case
    {
        double speed;
        u8 stationary;
        bool held;
    };
    const Case cases[] = {
        {22.0, 1, false},                  // cruising: the window is as quiet as at rest
        {22.0, 0, false}, {0.5, 0, false}, // slow, but the sensors still saw motion
        {0.5, 1, true},   {1.0, 1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.speed);
        SCOPED_TRACE(static_cast<int>(c.stationary));
        VnPeNavSoln s;
        s.horizCov[0] = 9.0;
        s.horizCov[1] = 4.0;
        s.speedValid = 1;
        s.speed = c.speed;
        s.speedVar = 0.04;
        s.rrUsed = 2;
        kf->m_stDr.stationary = c.stationary;
        VnPeHoriz m;
        kf->DrAlongTrackMeas(s, 2.0, &m);
        EXPECT_DOUBLE_EQ(m.pos[0], c.held ? 0.0 : 2.0 * c.speed);
        EXPECT_EQ(m.cov[0] < 9.0, c.held);
    }
}

} // namespace
} // namespace VnPeTest
