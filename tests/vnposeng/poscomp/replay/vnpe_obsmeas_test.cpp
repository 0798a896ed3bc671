// Measurement sets built from the station's observations: what each entry carries, and what
// the measurement table and the filter's preparation make of it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "support/navdata/vnpe_obsmeas.h"
#include "support/replay/vnpe_replay.h"
#include "support/replay/vnpe_skyobs.h"
#include "vnconst.h"
#include "vnposeng/instance/vnpe_msmtmgr.h"
#include "vnposeng/vnpe_inc/vnpe_convutil.h"

namespace VnPeTest
{
namespace
{

const double kC = VN_PE_SPEED_OF_LIGHT;
const double kLightMsM = VN_PE_SPEED_OF_LIGHT / 1000.0;

class ObsMeasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(ReadRinexObs(TestDataPath("rinex/07590920.05o"), &file, &error)) << error;
    }

    const RinexObsSat& Sat(size_t epoch, int prn) const
    {
        for (const RinexObsSat& s : file.epochs[epoch].sats)
        {
            if (s.prn == prn)
            {
                return s;
            }
        }
        ADD_FAILURE() << "no PRN " << prn << " at epoch " << epoch;
        return file.epochs[epoch].sats.front();
    }

    static const VnMeasSv* Entry(const VnMeas& set, int prn)
    {
        for (const VnMeasSv& sv : set.sv)
        {
            if (sv.svId == prn)
            {
                return &sv;
            }
        }
        return nullptr;
    }

    RinexObsFile file;
    ObsSetConfig config;
};

// The hour runs across the u32 wrap of the chip's millisecond count.
TEST_F(ObsMeasTest, ChipMsAcrossTheWrap)
{
    const RinexObsEpoch& first = file.epochs.front();
    ObsSetBuilder sets(config, ObsSetBuilder::LmsOffsetAcrossWrap(first.tagSow, 3570.0));
    EXPECT_EQ(sets.Lms(first), 0u - 1785000u);
    EXPECT_EQ(sets.Lms(file.epochs.back()) - sets.Lms(first), 3570005u);
    EXPECT_LT(sets.Lms(file.epochs.back()), sets.Lms(first));
}

// The first three epochs of PRN 3, checked by hand: the arc began a minute before the file.
TEST_F(ObsMeasTest, EntriesOfAnArc)
{
    ObsSetBuilder sets(config, 0);
    const double cs[3] = {24767686.375, 24795930.671, 24824193.270};
    const double l1s[3] = {55923622.160, 56072048.441, 56220567.922};
    const double rateSigma[3] = {-1.0, config.rateSigmaTwoMps, config.rateSigmaMps};
    for (size_t k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        const VnMeas& set = sets.Build(file.epochs[k]);
        EXPECT_EQ(set.time, 518400000u + 30000u * k);
        EXPECT_EQ(set.sv[8].svId, VnMeasSv::kEndId);
        const VnMeasSv* sv = Entry(set, 3);
        ASSERT_NE(sv, nullptr);
        EXPECT_EQ(sv->flags, u32(VN_MEAS_CL | VN_MEAS_BL | VN_MEAS_FL | VN_MEAS_EP | VN_MEAS_SS));
        EXPECT_EQ(sv->epochCount, 60000u + 30000u * k);
        EXPECT_EQ(sv->strength, -128.0f);
        EXPECT_DOUBLE_EQ(sv->rxTime, 518400.0 + 30.0 * k - cs[k] / kC);
        EXPECT_DOUBLE_EQ(sv->rxTimeUnc, 3.0 / kC);
        EXPECT_DOUBLE_EQ(sv->carrierPhase, l1s[k] * kC / 1575.42e6);
        if (k == 0)
        {
            EXPECT_EQ(sv->doppler, 0.0);
            EXPECT_DOUBLE_EQ(sv->dopplerUnc, 1e-6);
            continue;
        }
        EXPECT_DOUBLE_EQ(sv->dopplerUnc, rateSigma[k] / kC);
        // 148426.281 then 148519.481 cycles a step: the rate rises by 0.59 m/s a step.
        const double chord = (l1s[k] - l1s[k - 1]) * VN_L1_WAVELENGTH / 30.0;
        const double expected =
            k == 1 ? chord : chord + (chord - (l1s[1] - l1s[0]) * VN_L1_WAVELENGTH / 30.0) / 2.0;
        EXPECT_NEAR(ObsSetBuilder::RangeRate(sv->doppler), expected, 1e-9);
        EXPECT_NEAR(ObsSetBuilder::RangeRate(sv->doppler), (cs[k] - cs[k - 1]) / 30.0, 1.0);
    }
}

// A lost lock and a missing L1 mark the carrier as not available and start the arc again: the
// next clean epoch is the arc's second, with the two-epoch rate.
TEST_F(ObsMeasTest, SlipsStartTheArcAgain)
{
    struct Case
    {
        size_t epoch; // of the slip
        int prn;
        bool hasL1;
        bool staysUp; // PRN 3 sets soon after its slip
    };
    const Case cases[] = {{30, 3, true, false}, {40, 1, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.prn);
        ObsSetBuilder sets(config, 0);
        for (size_t k = 0; k < c.epoch; ++k)
        {
            sets.Build(file.epochs[k]);
        }
        const VnMeasSv slip = *Entry(sets.Build(file.epochs[c.epoch]), c.prn);
        EXPECT_TRUE(slip.flags & VN_MEAS_CSP);
        EXPECT_EQ(slip.epochCount, 0u);
        EXPECT_EQ(slip.doppler, 0.0);
        EXPECT_DOUBLE_EQ(slip.dopplerUnc, config.noRateUnc);
        EXPECT_EQ(slip.carrierPhase,
                  c.hasL1 ? Sat(c.epoch, c.prn).l1.value * VN_L1_WAVELENGTH : 0.0);
        if (!c.staysUp)
        {
            continue;
        }
        // The file repeats the loss-of-lock bit for a while.
        size_t k = c.epoch + 1;
        double slipSow = file.epochs[c.epoch].tagSow;
        VnMeasSv next = *Entry(sets.Build(file.epochs[k]), c.prn);
        while (next.flags & VN_MEAS_CSP)
        {
            EXPECT_EQ(next.epochCount, 0u);
            slipSow = file.epochs[k].tagSow;
            next = *Entry(sets.Build(file.epochs[++k]), c.prn);
        }
        EXPECT_EQ(next.epochCount,
                  static_cast<u32>(std::lround((file.epochs[k].tagSow - slipSow) * 1000.0)));
        EXPECT_DOUBLE_EQ(next.dopplerUnc, config.rateSigmaTwoMps / kC);
    }
}

// Over the hour, every three-epoch rate agrees with the pseudoranges' own second-order
// difference to within the code noise.
TEST_F(ObsMeasTest, PhaseRatesAgreeWithCodeDifferences)
{
    ObsSetBuilder sets(config, 0);
    std::map<int, std::vector<std::pair<double, double>>> code; // tag, C1 of the arc
    double sum2 = 0.0;
    int n = 0;
    for (size_t k = 0; k < file.epochs.size(); ++k)
    {
        const VnMeas& set = sets.Build(file.epochs[k]);
        for (const RinexObsSat& s : file.epochs[k].sats)
        {
            const VnMeasSv* sv = Entry(set, s.prn);
            ASSERT_NE(sv, nullptr);
            auto& arc = code[s.prn];
            if (sv->flags & VN_MEAS_CSP ||
                (!arc.empty() && arc.back().first != file.epochs[k - 1].tagSow))
            {
                arc.clear();
            }
            arc.emplace_back(file.epochs[k].tagSow, s.c1.value);
            if (sv->dopplerUnc != config.rateSigmaMps / kC)
            {
                continue;
            }
            ASSERT_GE(arc.size(), 3u);
            const auto& a = arc[arc.size() - 3];
            const auto& b = arc[arc.size() - 2];
            const auto& c = arc[arc.size() - 1];
            // Steps of 30 s, give or take the receiver's millisecond.
            const double codeRate =
                (3.0 * c.second - 4.0 * b.second + a.second) / (c.first - a.first);
            const double d = ObsSetBuilder::RangeRate(sv->doppler) - codeRate;
            EXPECT_LT(std::fabs(d), 0.3) << "PRN " << s.prn << " epoch " << k;
            sum2 += d * d;
            ++n;
        }
    }
    EXPECT_GT(n, 800);
    EXPECT_LT(std::sqrt(sum2 / n), 0.1);
}

// The table and the filter's preparation form each pseudorange's part within a light
// millisecond from the received time: C1's own fraction of a light millisecond.
TEST_F(ObsMeasTest, TableFormsTheCodeFraction)
{
    Replay replay(ReplayRun{TestDataPath("rinex/07590920.05o"),
                            TestDataPath("rinex/07590920.05n"),
                            {-3976219.5082, 3382372.5671, 3652512.9849},
                            true});
    std::string error;
    ASSERT_TRUE(replay.Load(&error)) << error;
    ASSERT_TRUE(replay.Step());
    VnPeMsmtMgr& table = replay.Table();
    // PRN 3: 24767686.375 m is 82 light ms and 184704.819 m.
    EXPECT_NEAR(table.GetEntry(3).subMsPr * kLightMsM, 184704.819, 0.05);
    for (const RinexObsSat& s : file.epochs.front().sats)
    {
        SCOPED_TRACE(s.prn);
        const double fraction = s.c1.value - std::floor(s.c1.value / kLightMsM) * kLightMsM;
        EXPECT_NEAR(table.GetEntry(static_cast<u32>(s.prn)).subMsPr * kLightMsM, fraction, 0.05);
    }
}

// Tags off the whole millisecond (a receiver clock 0.37 ms off, drifting 1.2 ppm): the set's
// code follows its carrier from epoch to epoch, as the sky's exact ranges do. With the received
// time taken from the tag itself, while the set's time is the tag's nearest millisecond, the code
// lost the clock's drift (about 11 km every 30 s here).
TEST_F(ObsMeasTest, CodeKeepsTheClockOfTagsOffTheMillisecond)
{
    const double kStepS = 30.0;
    const double kBiasS = 0.37e-3;
    const double kDriftPpm = 1.2;
    // The sky's code and carrier part by twice the ionosphere's change over an epoch.
    const double kToleranceM = 1.0;
    const double ecef[3] = {-3976219.5082, 3382372.5671, 3652512.9849};
    RinexObsFile sky;
    std::string error;
    ASSERT_TRUE(SkyObservationsOver(TestDataPath("rinex/07590920.05o"),
                                    TestDataPath("rinex/07590920.05n"), ecef, kStepS, &sky, &error))
        << error;
    ApplyReceiverClock(&sky, kBiasS, kDriftPpm);
    ObsSetBuilder sets(config, 0);
    std::map<int, double> lastCodeMinusCarrier;
    u32 compared = 0;
    for (const RinexObsEpoch& epoch : sky.epochs)
    {
        const VnMeas& set = sets.Build(epoch);
        for (const VnMeasSv& sv : set.sv)
        {
            if (sv.svId == VnMeasSv::kEndId)
            {
                break;
            }
            const double code = (set.time / 1000.0 - sv.rxTime) * kC;
            const double codeMinusCarrier = std::remainder(code - sv.carrierPhase, kLightMsM);
            const auto last = lastCodeMinusCarrier.find(sv.svId);
            if (last != lastCodeMinusCarrier.end())
            {
                EXPECT_NEAR(std::remainder(codeMinusCarrier - last->second, kLightMsM), 0.0,
                            kToleranceM)
                    << "PRN " << sv.svId << " at " << epoch.tagSow;
                ++compared;
            }
            lastCodeMinusCarrier[sv.svId] = codeMinusCarrier;
        }
    }
    EXPECT_GT(compared, 500u);
}

} // namespace
} // namespace VnPeTest
