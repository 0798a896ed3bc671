// The sky of a receiver, static or moving: the satellites of a RINEX navigation file as their
// signals arrive at a known place, with the broadcast ionosphere, a troposphere and the navigation
// message. Its orbit and clock arithmetic is its own (not the engine's).
//
//     std::string error;
//     auto sky = VnChipSim::Sky::FromRinexNav(path, VnChipSim::kStationEcef, &error);
//     VnChipSim::SatSignal s;
//     if (sky && sky->signalAt(12, t, s)) { ... s.transmitTime, s.dopplerHz ... }
//
// A signal's transmitTime is the satellite's code time (the true transmit time plus the
// satellite's clock offset with TGD), so c x travelS is the pseudorange of a perfect receiver
// clock: geometric range + ionosphere + troposphere - c x satellite clock. The carrier and the
// Doppler follow the range and the satellite clock, not the atmosphere. The message's almanacs,
// ephemerides and page 18 are also what assisted starts hand the engine (message()).
//
// Scenario times run kScenarioWeekShift weeks after the file's: the engine reads a 10-bit week
// as one of the 1024 weeks from week 2350, so the file's week 1316 becomes 3364. Orbits depend
// only on the time of week and the ephemeris times, so the shift changes nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/chipsim/chipsim_signal.h"
#include "tools/chipsim/nav/chipsim_rinex_nav.h"
#include "tools/chipsim/sky/chipsim_sky_atmosphere.h"
#include "tools/chipsim/sky/chipsim_sky_geometry.h"
#include "tools/chipsim/sky/chipsim_sky_navmsg.h"
#include "tools/chipsim/sky/chipsim_sky_records.h"
#include "tools/chipsim/sky/chipsim_signal_scene.h"
#include "tools/chipsim/sky/chipsim_trajectory.h"

namespace VnChipSim
{

// ECEF (m) of GEONET station 0759, the receiver of the test data (tests/data/README.md).
constexpr double kStationEcef[3] = {-3976219.5082, 3382372.5671, 3652512.9849};
// Weeks the scenario runs after the navigation file (two 10-bit week rollovers).
constexpr int kScenarioWeekShift = 2048;
// Satellites below this elevation are not received.
constexpr double kElevationMaskDeg = 5.0;

// The way from a satellite to the receiver at a receive time.
struct SkyPath
{
    const SkyRecord* record; // the ephemeris flown
    double satPos[3];        // m, ECEF of the receive instant (Earth turned during the flight)
    double rangeM;           // geometric
    double rangeRateMps;     // of the geometric range, per second of receive time
    double ionoM, tropoM;    // group delays
    SatState sat;            // clock at the transmit time
    double elevationRad, azimuthRad;
};

class Sky final : public SignalSource
{
public:
    // The file's header must hold the ionosphere and UTC parameters.
    Sky(const NavFile& file, const double receiverEcef[3], int weekShift = kScenarioWeekShift);

    // Null, with the reason in error, when the file cannot be read, lacks the ionosphere or UTC
    // parameters or holds no ephemeris.
    static std::unique_ptr<Sky> FromRinexNav(const std::string& path, const double receiverEcef[3],
                                             std::string* error,
                                             int weekShift = kScenarioWeekShift);

    bool signalAt(u8 prn, GpsSeconds receiveTime, SatSignal& out) const override;
    u8 navBitAt(u8 prn, GpsSeconds transmitTime) const override;

    // The path whatever the elevation; false for a satellite without an ephemeris then.
    bool pathAt(u8 prn, GpsSeconds receiveTime, SkyPath& out) const;

    // A moving receiver: the trajectory's time 0 is the GPS time given (null: the receiver stays
    // where the sky was made). Its range, range rate and direction follow the receiver's motion,
    // so the carrier and the code do.
    void setMotion(const Trajectory* trajectory, GpsSeconds timeZero);
    // What stands between the satellites and the antenna (null: an open sky); its times count
    // from the GPS time given.
    void setScene(const SignalScene* scene, GpsSeconds timeZero)
    {
        scene_ = scene;
        sceneZero_ = timeZero;
    }
    ReceiverState receiverAt(GpsSeconds receiveTime) const;

    Sky(const Sky&) = delete; // the message refers to the records
    Sky& operator=(const Sky&) = delete;

    const SkyRecords& records() const { return records_; }
    // The GPS week of the file's first record: a scenario runs it weekShift weeks later.
    int fileWeek() const { return fileWeek_; }
    const NavMessage& message() const { return message_; }

private:
    SkyPath pathOf(const SkyRecord& record, GpsSeconds receiveTime) const;
    SkyPath pathFrom(const SkyRecord& record, GpsSeconds receiveTime,
                     const ReceiverState& rx) const;
    void followRecords(u8 prn);
    double geometricCycles(const SkyPath& path) const;

    SkyRecords records_;
    NavMessage message_;
    int fileWeek_;
    KlobucharCoefficients iono_;
    double receiver_[3];
    Geodetic place_;
    double tropoZenithM_;
    // Per PRN and record: cycles added so that the carrier runs on through a change of record.
    std::vector<double> carrierOffset_[kSkyMaxPrn + 1];
    const Trajectory* motion_ = nullptr;
    GpsSeconds motionZero_ = 0;
    const SignalScene* scene_ = nullptr;
    GpsSeconds sceneZero_ = 0;
};

// The satellite highest in the sky at a time (0 when none is up): the fade scene's default.
u8 HighestSatellite(const Sky& sky, GpsSeconds at);

// Received strength (dBm) at an elevation: -128 at the zenith to -142 at the mask.
double StrengthDbm(double elevationRad);

} // namespace VnChipSim
