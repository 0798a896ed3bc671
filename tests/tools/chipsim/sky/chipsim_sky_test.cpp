// The sky against the real observations of its station: pseudoranges with a fitted receiver
// clock against C1, the carrier against the Doppler, the week shift and bad files.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vnconst.h"
#include "support/navdata/vnpe_rinexnav.h"
#include "support/navdata/vnpe_rinexobs.h"
#include "tools/chipsim/sky/chipsim_sky.h"

namespace
{
using VnChipSim::GpsSeconds;
using VnChipSim::SatSignal;
using VnChipSim::Sky;

const double kFileWeek = 1316;
const double kWeekS = VNPE_S_PER_WEEK;
const double kScenarioWeekStart = (kFileWeek + VnChipSim::kScenarioWeekShift) * kWeekS;
const double kObservationStartSow = 518400.0; // 2005-04-02 00:00 GPS, Saturday

// One epoch of the observation file: its time of week, L1 (cycles) and C1 (m) per PRN.
struct ObsEpoch
{
    double sow;
    std::map<int, double> l1;
    std::map<int, double> c1;
};

// The observation file's L1 (unbroken since the last epoch) and C1.
std::vector<ObsEpoch> ReadObservations(const std::string& path)
{
    VnPeTest::RinexObsFile file;
    std::string error;
    EXPECT_TRUE(VnPeTest::ReadRinexObs(path, &file, &error)) << error;
    std::vector<ObsEpoch> out;
    for (const VnPeTest::RinexObsEpoch& e : file.epochs)
    {
        ObsEpoch epoch;
        epoch.sow = e.tagSow;
        for (const VnPeTest::RinexObsSat& sat : e.sats)
        {
            if (sat.l1.present && !(sat.l1.lli & VnPeTest::kRinexLliSlip))
            {
                epoch.l1[sat.prn] = sat.l1.value;
            }
            if (sat.c1.present)
            {
                epoch.c1[sat.prn] = sat.c1.value;
            }
        }
        out.push_back(epoch);
    }
    return out;
}

// The sky at an epoch of the observation file, received at the true time: the receiver clock
// bias fitted to C1 (one pass to find it, one to receive at the corrected time).
struct FittedEpoch
{
    double biasM;
    std::map<int, SatSignal> signals;
};

class SkyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        sky = Sky::FromRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"),
                                VnChipSim::kStationEcef, &error);
        ASSERT_TRUE(sky) << error;
    }

    FittedEpoch Fit(const ObsEpoch& epoch) const
    {
        FittedEpoch fit = {};
        for (int pass = 0; pass < 2; ++pass)
        {
            const GpsSeconds tr = kScenarioWeekStart + epoch.sow - fit.biasM / VN_PE_SPEED_OF_LIGHT;
            fit.signals.clear();
            double sum = 0.0;
            for (const auto& [prn, c1] : epoch.c1)
            {
                SatSignal s = {};
                EXPECT_TRUE(sky->signalAt(static_cast<u8>(prn), tr, s)) << "PRN " << prn;
                fit.signals[prn] = s;
                sum += c1 - s.travelS * VN_PE_SPEED_OF_LIGHT;
            }
            fit.biasM = sum / static_cast<double>(epoch.c1.size());
        }
        return fit;
    }

    std::unique_ptr<Sky> sky;
};

TEST_F(SkyTest, PseudorangesWithAFittedClockMatchTheObservedC1)
{
    std::vector<ObsEpoch> epochs = ReadObservations(VnPeTest::TestDataPath("rinex/07590920.05o"));
    ASSERT_GE(epochs.size(), 100u);
    double sumSquares = 0.0;
    int residuals = 0;
    for (const ObsEpoch& epoch : epochs)
    {
        const FittedEpoch fit = Fit(epoch);
        for (const auto& [prn, c1] : epoch.c1)
        {
            const double r = c1 - fit.signals.at(prn).travelS * VN_PE_SPEED_OF_LIGHT - fit.biasM;
            sumSquares += r * r;
            ++residuals;
        }
    }
    const double rms = std::sqrt(sumSquares / residuals);
    RecordProperty("c1_rms_m", std::to_string(rms));
    std::printf("C1 residual RMS %.2f m over %d pseudoranges\n", rms, residuals);
    EXPECT_LT(rms, 3.0);
}

TEST_F(SkyTest, CarrierFollowsTheObservedL1Phase)
{
    // Over each 30 s the observed L1 phase grows with the range and the sky's carrier falls
    // with it: their sum is the receiver clock's change (common to all satellites) plus small
    // orbit and atmosphere changes. A wrong sign or a missing clock drift shows in metres.
    std::vector<ObsEpoch> epochs = ReadObservations(VnPeTest::TestDataPath("rinex/07590920.05o"));
    double sumSquares = 0.0;
    int residuals = 0;
    FittedEpoch last = Fit(epochs.front());
    for (size_t k = 1; k < epochs.size(); ++k)
    {
        const FittedEpoch fit = Fit(epochs[k]);
        std::map<int, double> sums;
        double common = 0.0;
        for (const auto& [prn, l1] : epochs[k].l1)
        {
            if (epochs[k - 1].l1.count(prn) && fit.signals.count(prn) && last.signals.count(prn))
            {
                sums[prn] = (l1 - epochs[k - 1].l1.at(prn)) + (fit.signals.at(prn).carrierCycles -
                                                               last.signals.at(prn).carrierCycles);
                common += sums[prn];
            }
        }
        common /= static_cast<double>(sums.size());
        for (const auto& [prn, sum] : sums)
        {
            sumSquares += (sum - common) * (sum - common);
            ++residuals;
        }
        last = fit;
    }
    const double rms = std::sqrt(sumSquares / residuals);
    std::printf("L1 change residual RMS %.3f cycles over %d intervals\n", rms, residuals);
    EXPECT_GT(residuals, 800);
    EXPECT_LT(rms, 1.0);
}

TEST_F(SkyTest, CarrierRunsWithTheDopplerAcrossTheHourAndRecordChanges)
{
    // Every second of the observation hour, for every satellite in view: the carrier's change
    // over the second against the Doppler at its middle. Records change with frames within the
    // hour (PRN 1 at 00:19:30, ...): the steps cross them.
    int checked = 0;
    for (u8 prn = 1; prn <= VnChipSim::kSkyMaxPrn; ++prn)
    {
        for (double s = 0.5; s < 3600.0; s += 1.0)
        {
            const GpsSeconds t = kScenarioWeekStart + kObservationStartSow + s;
            SatSignal before = {}, mid = {}, after = {};
            if (!sky->signalAt(prn, t - 0.5, before) || !sky->signalAt(prn, t, mid) ||
                !sky->signalAt(prn, t + 0.5, after))
            {
                continue;
            }
            const double rate = after.carrierCycles - before.carrierCycles;
            ASSERT_NEAR(rate, mid.dopplerHz, 0.05) << "PRN " << int(prn) << " at " << s << " s";
            ++checked;
        }
    }
    EXPECT_GT(checked, 8 * 3000);
}

TEST_F(SkyTest, EachRecordIsSentFromTheFrameThatHeldItsTransmissionTime)
{
    // The file's transmission time was read off the message while it was on the air (18 s into
    // the frame for most records): that frame already carried it, so a warm start at the even
    // hour hears the new record in its first frame.
    int checked = 0;
    for (u8 prn = 1; prn <= VnChipSim::kSkyMaxPrn; ++prn)
    {
        for (const VnChipSim::SkyRecord& r : sky->records().of(prn))
        {
            const double sentSow = std::fmod(static_cast<double>(r.eph.sentFrom), kWeekS);
            EXPECT_EQ(std::fmod(sentSow, 30.0), 0.0) << "PRN " << int(prn);
            // Transmission times of the week before read negative in the file.
            const double into = std::remainder(r.file.transmitTime - sentSow, kWeekS);
            EXPECT_GE(into, 0.0) << "PRN " << int(prn);
            EXPECT_LT(into, 30.0) << "PRN " << int(prn);
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST_F(SkyTest, StrengthAndMaskFollowTheElevation)
{
    const double degree = VNPE_GPS_PI / 180.0;
    EXPECT_NEAR(VnChipSim::StrengthDbm(90.0 * degree), -128.0, 1e-9);
    EXPECT_NEAR(VnChipSim::StrengthDbm(5.0 * degree), -142.0, 1e-9);
    int seen = 0, hidden = 0;
    for (u8 prn = 1; prn <= VnChipSim::kSkyMaxPrn; ++prn)
    {
        const GpsSeconds t = kScenarioWeekStart + kObservationStartSow + 1800.0;
        VnChipSim::SkyPath path = {};
        if (!sky->pathAt(prn, t, path))
        {
            continue;
        }
        SatSignal s = {};
        const bool visible = sky->signalAt(prn, t, s);
        EXPECT_EQ(visible, path.elevationRad >= 5.0 * degree) << "PRN " << int(prn);
        if (visible)
        {
            EXPECT_NEAR(s.elevationDeg, path.elevationRad / degree, 1e-9);
            EXPECT_GE(s.strengthDbm, -142.0);
            EXPECT_LE(s.strengthDbm, -128.0);
            ++seen;
        }
        else
        {
            ++hidden;
        }
    }
    EXPECT_GE(seen, 8); // the file's hour has 8-9 satellites above 5 degrees
    EXPECT_GT(hidden, 0);
}

TEST_F(SkyTest, ScenarioRunsTheFileWeeksLaterWithTheSameSkyToTheCentimetre)
{
    VnChipSim::NavFile file;
    std::string error;
    ASSERT_TRUE(
        VnChipSim::ReadRinexNav(VnPeTest::TestDataPath("rinex/07590920.05n"), &file, &error))
        << error;
    Sky fileWeeks(file, VnChipSim::kStationEcef, 0);
    const double sow = kObservationStartSow + 1234.5;
    int compared = 0;
    for (u8 prn = 1; prn <= VnChipSim::kSkyMaxPrn; ++prn)
    {
        SatSignal shifted = {}, original = {};
        const bool a = sky->signalAt(prn, kScenarioWeekStart + sow, shifted);
        ASSERT_EQ(a, fileWeeks.signalAt(prn, kFileWeek * kWeekS + sow, original));
        if (a)
        {
            // Equal to the resolution of the times (0.12 ns in week 3364, 3.5 cm).
            EXPECT_NEAR(shifted.travelS, original.travelS, 1e-12);
            EXPECT_NEAR(shifted.dopplerHz, original.dopplerHz, 1e-6);
            EXPECT_NEAR(shifted.carrierCycles, original.carrierCycles, 1e-3);
            const GpsSeconds shift = 2048.0L * kWeekS;
            EXPECT_NEAR(static_cast<double>(shifted.transmitTime - original.transmitTime - shift),
                        0.0, 2e-10);
            EXPECT_NEAR(static_cast<double>(kScenarioWeekStart + sow - shifted.transmitTime),
                        shifted.travelS, 2e-10);
            ++compared;
        }
    }
    EXPECT_GE(compared, 8);
    // The file's records are known only in their own weeks.
    SatSignal s = {};
    EXPECT_FALSE(sky->signalAt(3, kFileWeek * kWeekS + sow, s));
}

TEST(SkyFile, UnreadableFilesSayWhy)
{
    std::string error;
    EXPECT_FALSE(Sky::FromRinexNav("/nonexistent/nav.05n", VnChipSim::kStationEcef, &error));
    EXPECT_NE(error.find("/nonexistent/nav.05n"), std::string::npos);
    // A header without records.
    const std::string path = testing::TempDir() + "sky_header_only.05n";
    {
        std::ifstream full(VnPeTest::TestDataPath("rinex/07590920.05n"));
        std::ofstream cut(path);
        std::string line;
        while (std::getline(full, line))
        {
            cut << line << "\n";
            if (line.find("END OF HEADER") != std::string::npos)
            {
                break;
            }
        }
    }
    error.clear();
    EXPECT_FALSE(Sky::FromRinexNav(path, VnChipSim::kStationEcef, &error));
    EXPECT_NE(error.find("no ephemeris"), std::string::npos);
}

} // namespace
