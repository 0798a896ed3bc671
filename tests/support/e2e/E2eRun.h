#pragma once

// The whole engine in one process against the chip simulator's sky: the position engine through
// its host interface (with the real measurement engine inside), the chip behind an in-process
// port, and a virtual clock that runs from event to event. A periodic request asks for a fix
// every second; every fix and every GGA sentence it gives is kept with its error against the
// truth.
//
//     VnE2e::Scenario s;                    // the test data's station, a cold start, seed 1
//     s.start = VnE2e::StartKind::kWarm;
//     VnE2e::RunResult run = VnE2e::RunScenario(s);
//     if (run.firstFixS >= 0) ... run.fixes[i].horizErrM ...
//
// Warm and hot starts hand the engine what a host would: GPS time within 2 s, a position within
// 3 km, the almanac with the ionosphere and UTC page, and for hot the ephemerides in force. The
// host keeps the engine's NV file in memory (nothing is stored at the start), which a restart
// (Scenario::restartS) hands to the next engine.

#include <string>
#include <vector>

#include "support/e2e/E2eLine.h"
#include "vntypes.h"

namespace VnE2e
{

enum class StartKind
{
    kCold, // nothing stored, no assistance
    kWarm, // time, position, almanac
    kHot,  // warm and the ephemerides in force
};

const char* StartName(StartKind kind);
// "cold", "warm" or "hot"; false for anything else.
bool ParseStart(const std::string& text, StartKind* kind);

struct Scenario
{
    Scenario();
    std::string navPath; // RINEX 2 or 3 navigation file
    double truthEcef[3]; // m: the static receiver
    StartKind start = StartKind::kCold;
    u32 seed = 1; // receiver oscillator, clock offset, noise, assistance errors
    // The board's front end (RF type): 1 samples at 72 MHz from a 10 MHz reference, 2 at
    // 73227764.54 Hz from 16367667 Hz; the chip identifies as that type's.
    u32 rfType = 1;
    double startSow; // GPS second of week (file's week) the chip powers on
    u32 runS = 150;  // simulated seconds after the request starts
    // The host's reference-frequency aid: the oscillator's true offset told with this
    // uncertainty (ppb); 0: none, the engine starts from its plan's 2000 ppb.
    u16 freqAidUncPpb = 0;
    std::string logPath; // the engine's log, every facility, goes there when set
    // The chip's millisecond count at power-on (a u32 that wraps every 49.7 days); negative:
    // drawn from the seed.
    i64 chipStartMs = -1;
    bool pps = false; // the host turns the PPS output on
    // The receiver's way (tools/chipsim/sky/chipsim_trajectory.h: "static", "circle", "urban" or
    // a file), starting at truthEcef, and what stands in the signals' way
    // (chipsim_signal_scene.h: "open", "tunnel", "canyon", "fade", with their times).
    std::string trajectory = "static";
    std::string signals = "open";
    // The host feeds the engine the sensors' records of the trajectory each second (the
    // accelerometer's axes, the yaw-rate gyro and the barometer).
    bool sensors = false;
    // A hot restart: this many seconds after the request started the host stops it, lets the
    // engine write its NV file, destroys the engine and starts a new one on that file (no
    // assistance), with the chip running on; negative: none. Before it nothing is stored.
    i64 restartS = -1;
    // The restart comes as when the chip line fails: the host destroys the engine at once,
    // its request still running, instead of stopping it and waiting for the NV file.
    bool restartAbrupt = false;
    // The host allows the engine's power save from the request's start, so under a strong sky
    // it tracks a few satellites discretely until its refresh brings full power back.
    bool powerSave = false;
    // The chip line's faults on the chip's bytes to the host (E2eLine.h), and its latency each
    // way.
    std::vector<LineFault> lineFaults;
    u32 lineLatencyMs = 0;
};

// One epoch's report as the host received it.
struct Fix
{
    double tS;                  // simulated seconds since the request started
    double trueSow;             // true GPS second of week when the report came
    bool valid;                 // a computed position (not a substitute)
    double lla[3];              // deg, deg, m (ellipsoidal)
    double horizErrM, vertErrM; // against the truth; 0 when not valid
    double estAccuracyM;        // the engine's own estimate of its error
    double speedMps;
    bool speedValid;
    bool speedGood;   // the engine marks the speed as following the filter (not held or blended)
    u32 measured;     // GPS satellites measured this epoch
    u32 measuredMask; // bit PRN - 1 for each
    u32 used;         // satellites in the fix, as the fix status counts them
    u32 gpsWeek;
    u32 gpsMs;
    u16 utcYear, utcMonth, utcDay;
    u32 measTimeMs;    // the chip millisecond of the epoch's measurements
    u32 ppsCaptures;   // PPS captures the chip has sent so far
    double utcS;       // the report's UTC time of day, s
    double engineCpuS; // engine CPU time since the previous report
    // The truth at the fix's own time (the report's GPS time once known) and the fix against it.
    double trueSpeedMps;
    double trueCourseDeg;
    bool courseValid;
    double courseDeg;
    double speedErrMps;  // 0 when speed is not valid
    double courseErrDeg; // signed, -180..180; 0 when course is not valid
    bool blocked;        // the scene held every satellite back at the report
    bool powerSave;      // the fix status says the engine tracks its power-save set
    // The horizontal error along the true motion (ahead: positive) and across it (right:
    // positive); 0 when standing or not valid.
    double alongErrM, acrossErrM;
};

// A GGA sentence's fields, as a reader takes them.
struct Gga
{
    double tS;
    bool checksumOk;
    u32 quality; // 0 no fix
    double utcS; // seconds of day
    double latDeg, lonDeg;
    double altM; // above the geoid, plus the geoid separation: ellipsoidal
    u32 satellites;
    std::string text;
};

// An RMC sentence's time, date, speed and course.
struct Rmc
{
    double tS;
    bool checksumOk;
    bool valid;           // status A
    double utcS;          // seconds of day
    u32 day, month, year; // year as sent, two digits
    double speedKnots;
    bool courseGiven;
    double courseDeg;
    std::string text;
};

struct RunResult
{
    std::string error;       // set when the run could not be made, or the engine failed
    std::vector<Fix> fixes;  // every report, in order
    std::vector<Gga> ggas;   // every GGA sentence, in order: one per report
    std::vector<Rmc> rmcs;   // every RMC sentence, in order
    u8 fadedPrn = 0;         // the satellite the fade scene chose
    double firstFixS = -1.0; // time of the first valid fix; -1 when none
    i32 oscillatorPpb = 0;   // the receiver's oscillator at power-on, as drawn from the seed
    double oscillatorPpbPerMin = 0.0; // how it wanders over the first minute
    double timeErrorS = 0.0;          // of the time a warm or hot start was given
    double simulatedS = 0.0;
    double engineCpuS = 0.0; // inside the engine's entry points
    double totalCpuS = 0.0;  // engine and simulator
    u32 engineStops = 0;     // engine-stopped callbacks
    size_t leakedBlocks = 0; // blocks the engine still held after Destroy
    // The tracking filters' outputs, as the engine's log gives them: the low-signal tracker's
    // valid estimates, the satellites they came from (bit PRN - 1), their mean range sigma
    // against the strong reports', and the low-signal tracks it ended.
    u32 lowSignalEstimates = 0;
    u32 lowSignalMask = 0;
    double lowSignalRangeSigmaM = 0.0;
    double strongRangeSigmaM = 0.0;
    u32 lowSignalEnds = 0;
    // The discrete tracking machines' measurements (one satellite a channel, and two), as the
    // engine's log gives them.
    u32 discreteMeasurements = 0;
    u32 dualDiscreteMeasurements = 0;
    // The fade scene's start and end (its satellite back at full strength) on the time line of
    // tS; -1 without a fade.
    double fadeStartS = -1.0;
    double fadeEndS = -1.0;
    u32 nvWrites = 0; // NV files the engine wrote
    // The restart's new request, on the same time line as tS; -1 when none was made.
    double restartS = -1.0;
    double firstFixAfterRestartS = -1.0;   // time of its first valid fix; -1 when none
    std::vector<LineFaultSpan> lineFaults; // where each of the scenario's faults fell
};

// Runs a scenario to its end (or to the engine's failure: see error).
RunResult RunScenario(const Scenario& scenario);

// Error of a geodetic position against an ECEF truth: horizontal and vertical metres.
void ErrorAgainst(const double lla[3], const double truthEcef[3], double* horizM, double* vertM);

// The fields of a GGA sentence; false when it is not one.
bool ParseGga(const std::string& text, Gga* out);
// The same for an RMC sentence.
bool ParseRmc(const std::string& text, Rmc* out);

} // namespace VnE2e
