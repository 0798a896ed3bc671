#pragma once

// Replay of real RINEX observations through the navigation filter, as the position engine runs
// it: each epoch's measurement set goes into the measurement table (SetMeas) and through
// VnPeKf::ComputeFix, over the real time, ephemeris, ionosphere, oscillator and reference-position
// stores, under one periodic request. The assistance is what a host gives: each broadcast
// ephemeris once it has been transmitted, GPS time of the first epoch within about a second,
// the navigation file's ionosphere and, for a warm start, a reference position kilometres off.
//
//     Replay replay(ReplayRun{obs, nav, {x, y, z}, true});
//     if (!replay.Load(&error)) ...;
//     while (replay.Step()) {}
//     ReplayStats own = Summarize(replay.Epochs(), replay.TruthLla(), ReplaySolution::kOwn);

#include <memory>
#include <string>
#include <vector>

#include "../navdata/vnpe_obsmeas.h"
#include "../navdata/vnpe_rinexnav.h"
#include "../navdata/vnpe_rinexobs.h"

class VnPeKf;
class VnPeMsmtMgr;
class VnPeFixStatus;
class VnPeTimeManager;

namespace VnPeTest
{

struct ReplayRun
{
    std::string obsPath;
    std::string navPath;
    double truthEcef[3]; // m
    bool warm;           // a reference position refOffsetM north of the truth; else none
    double refOffsetM = 3000.0;
    u16 accuracyM = 50;      // of the periodic request
    u32 timeUncUs = 1000000; // of the GPS time given with the first epoch
    ObsSetConfig sets = ObsSetConfig();
    // A blunder: blunderM added to one satellite's code (C1) over some epochs; none when 0.
    int blunderPrn = 0;
    size_t blunderFirst = 0; // epoch index
    size_t blunderEpochs = 0;
    double blunderM = 0.0;
    // Observations held in memory (a simulated sky) in place of obsPath's file.
    const RinexObsFile* observations = nullptr;
    // Off keeps the filter's timed covariance re-initialisation (more than 20 s after the last
    // fix) from firing, to show what it hides; a test's switch, not the engine's.
    bool covarianceReset = true;
};

// What one epoch gave.
struct ReplayEpoch
{
    double tagSow;
    u32 lms;
    u32 svs;      // in the set
    bool updated; // the filter updated this epoch: ownLla is its solution
    double ownLla[3];
    bool reported; // the fix status holds a valid position
    double fixLla[3];
    bool speedValid;
    double speedMps;
    double cpuS;        // of ComputeFix (thread CPU time)
    u32 ionoSlots;      // ionospheric delays the filter holds for this epoch
    double ionoMaxAgeS; // the oldest of them
    double ionoMeanAgeS;
};

enum class ReplaySolution
{
    kOwn,      // the filter's solution after its update
    kReported, // the fix status's position
};

// Accuracy of a run's solutions against the truth, from the first one on.
struct ReplayStats
{
    u32 epochs;
    u32 solutions;
    int firstIndex; // epoch of the first solution; -1 when none
    double firstS;  // its time after the first epoch
    double horizRms, vertRms, horiz95, vert95, horizMax, vertMax; // m
    double meanNeu[3];   // m: the errors' mean north, east and up
    double vertTrendMph; // m per hour: the least-squares slope of the up error over time
};

class Replay
{
public:
    explicit Replay(const ReplayRun& run);
    ~Replay();

    // Reads both files and gives the assistance of the start; false with a reason.
    bool Load(std::string* error);
    // The next epoch; false when none is left.
    bool Step();

    const std::vector<ReplayEpoch>& Epochs() const { return m_epochs; }
    const RinexObsFile& Observations() const { return m_obs; }
    const double* TruthLla() const { return m_truthLla; }
    VnPeKf& Filter();
    VnPeMsmtMgr& Table();
    VnPeFixStatus& FixStatus();
    VnPeTimeManager& Time();

private:
    struct Engine;

    void FeedEphemerides(const RinexObsEpoch& epoch);
    void GiveStartAssistance(u32 lms0);
    void Record(const RinexObsEpoch& epoch, u32 lms, u32 svs, double cpuS);

    ReplayRun m_run;
    RinexObsFile m_obs;
    std::vector<VnChipSim::NavRecord> m_navs; // by transmit time
    VnChipSim::NavHeader m_navHeader;
    double m_truthLla[3];
    std::unique_ptr<ObsSetBuilder> m_sets;
    std::unique_ptr<Engine> m_engine;
    size_t m_nextEpoch = 0;
    size_t m_nextNav = 0;
    std::vector<ReplayEpoch> m_epochs;
};

ReplayStats Summarize(const std::vector<ReplayEpoch>& epochs, const double truthLla[3],
                      ReplaySolution which);

// North, east and up components of a position's error (m).
void NeuError(const double lla[3], const double truthLla[3], double neu[3]);

// North-east distance and height difference of a position from the truth, m.
void HorizVertError(const double lla[3], const double truthLla[3], double* horiz, double* vert);

// WGS-84 ECEF (m) to geodetic (deg, deg, m), in full double precision.
void EcefToLlaExact(const double ecef[3], double lla[3]);

} // namespace VnPeTest
