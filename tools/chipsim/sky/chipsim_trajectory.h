// Where the receiver is and how it moves: samples of position and velocity in time, joined by
// cubic Hermite pieces so that position, velocity and acceleration run on smoothly (the carrier
// the channels see follows the line-of-sight motion without steps).
//
//     std::string error;
//     auto t = VnChipSim::Trajectory::Named("circle", VnChipSim::kStationEcef, 1, &error);
//     VnChipSim::ReceiverState s = t->at(42.0);   // seconds since the chip's power-on
//
// Built-in: "static" (the start point), "circle" (15 m/s round a circle of 1 km diameter),
// "urban" (a drive with stops, turns and 0 to 30 m/s, its legs drawn from the seed). Any other
// name is a file of lines "t x y z [vx vy vz]" (ECEF, m and m/s) after a first line "ecef", or
// "t lat lon h [ve vn vu]" (degrees, m; east, north, up m/s) after a first line "lla"; '#' starts
// a comment. Missing velocities come from the neighbouring samples.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vntypes.h"

namespace VnChipSim
{

struct ReceiverState
{
    double pos[3]; // m, ECEF
    double vel[3]; // m/s, ECEF
    double acc[3]; // m/s^2, ECEF
};

class Trajectory
{
public:
    struct Sample
    {
        double t;
        double pos[3];
        double vel[3];
    };

    // At least one sample, in increasing time; before the first and after the last the receiver
    // stands at the end's place.
    explicit Trajectory(std::vector<Sample> samples);

    static std::unique_ptr<Trajectory> Static(const double ecef[3]);
    static std::unique_ptr<Trajectory> Circle(const double startEcef[3]);
    static std::unique_ptr<Trajectory> Urban(const double startEcef[3], u32 seed);
    // Null, with the reason in error, when the file cannot be read.
    static std::unique_ptr<Trajectory> FromFile(const std::string& path, std::string* error);
    // A built-in name or a file.
    static std::unique_ptr<Trajectory> Named(const std::string& name, const double startEcef[3],
                                             u32 seed, std::string* error);

    ReceiverState at(double t) const;
    bool moves() const { return samples_.size() > 1; }

private:
    std::vector<Sample> samples_;
};

// East, north, up unit vectors at a place (rows), and ECEF from geodetic.
void EnuAxes(double latRad, double lonRad, double axes[3][3]);
void EcefFromGeodetic(double latRad, double lonRad, double heightM, double ecef[3]);
// Speed over ground (m/s) and course (degrees from north, clockwise) of a state.
void GroundTrack(const ReceiverState& s, double* speedMps, double* courseDeg);

} // namespace VnChipSim
