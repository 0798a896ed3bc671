#include "support/e2e/E2eRun.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

#include "support/engine/FakeHost.h"
#include "support/engine/MeasEngHarness.h"
#include "support/engine/NvFile.h"
#include "support/navdata/vnpe_exactmeas.h"
#include "support/e2e/SkyAiding.h"
#include "tools/chipsim/chipsim_chip.h"
#include "tools/chipsim/chipsim_port.h"
#include "tools/chipsim/sky/chipsim_sensors.h"
#include "tools/chipsim/sky/chipsim_sky.h"
#include "tools/chipsim/sky/chipsim_trajectory.h"
#include "vnposeng/api/VnEngine.h"
#include "vnposeng/api/VnRequest.h"
#include "vnposeng/api/VnSettings.h"
#include "vnposeng/poscomp/vnpe_dr.h"

namespace VnE2e
{

namespace
{

const u32 kHostStartMs = 5000;      // the host clock when the run begins
const u32 kNoWakeupMs = 100000000u; // the engine's "no wake-up"
const u32 kFixPeriodMs = 1000;      // the periodic request's period
const u32 kRequestAccuracyM = 50;   // of the periodic request
const double kWarmTimeErrS = 1.5;   // largest error of the time a warm start is given
const double kWarmPosErrM = 2500.0; // distance of the position a warm start is given
const double kWarmPosUncM = 3000.0; // the horizontal uncertainty told with it
const double kWarmAltUncM = 500.0;
const u32 kSecondsPerWeek = 604800;
const double kKnotMps = 1852.0 / 3600.0;
const u32 kWrongStop = 2;          // engine-stopped reason of a failed engine assertion
const u32 kPpsWidthNs = 100;       // the PPS pulse width of a job by default
const double kTruthWindowS = 10.0; // a fix's own time lies this close to its report at most
const u32 kFixSpeedFollows = 1u;   // fix status flag: the speed follows the filter
const u32 kPowerSaveMode = 2;      // fix status power mode: the power-save set is tracked
const u32 kSensorPeriodMs = 1000;  // the host hands the sensors' samples on each second
// The tracking filters' debug lines and the discrete trackers' measurement lines (facility and
// priority), which the run counts.
const VnLogLevel kFilterLines = LOG_DEV03 + LOG_DEBUG;
const VnLogLevel kDiscreteLines = LOG_DEV04 + LOG_DEBUG;
const u32 kNvWaitMs = 5000; // a stopped engine writes its NV file within this
const u32 kNvWaitStepMs = 100;

// The front ends the runner's boards carry, with the engine's frequency plan whose oscillator is
// the board's reference clock (MeasEngHarness::RefClockFor): type 1 samples at 72 MHz from
// 10 MHz, type 2 at 73227764.54 Hz from 16367667 Hz.
struct FrontEnd
{
    u32 rfType;
    u32 freqPlan;
};
const FrontEnd kFrontEnds[] = {{1, 0}, {2, 6}};

const FrontEnd* FrontEndOf(u32 rfType)
{
    for (const FrontEnd& f : kFrontEnds)
    {
        if (f.rfType == rfType)
        {
            return &f;
        }
    }
    return nullptr;
}

double ThreadCpuS()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// The host's side: clock, wake-up, chip line, request reports.
struct Host
{
    VnTest::FakeHost memory; // the engine's blocks, counted
    u32 nowMs = kHostStartMs;
    u32 requestMs = kHostStartMs;
    bool wakeArmed = false;
    u32 wakeAtMs = 0;
    std::vector<u8> toChip;
    u32 stops = 0;
    double engineCpuS = 0.0;
    double cpuAtLastFix = 0.0;
    const Scenario* scenario = nullptr;
    const VnChipSim::Trajectory* trajectory = nullptr;
    const VnChipSim::Sky* sky = nullptr;
    VnChipSim::GpsSeconds powerOn = 0; // the trajectory's and the scene's time 0
    double startSow = 0.0;             // the true GPS second of week at kHostStartMs
    RunResult* run = nullptr;
    std::FILE* log = nullptr;
    const VnChipSim::Chip* chip = nullptr;
    VnChipSim::SensorModel* sensors = nullptr; // fed each second when set
    u32 nextSensorMs = 0;
    // The tracking filters' log lines, counted.
    u32 strongReports = 0;
    double lowSigmaSum = 0.0, strongSigmaSum = 0.0;
    VnTest::NvFile nv;      // the NV file as the host stores it
    bool requested = false; // the first request started: the run's time 0
    // The current engine: the reports it had given when it started, and whether the host gave
    // it the reference-frequency aid.
    size_t fixesAtStart = 0;
    bool freqAidGiven = false;
    Line* line = nullptr;
    Line::Deliver engineEnd, chipEnd; // the line's two ends
};

Host* g_host = nullptr; // the callbacks' host: one run at a time

// Runs an engine entry point with its CPU time counted.
template <typename F> void InEngine(F call)
{
    const double t0 = ThreadCpuS();
    call();
    g_host->engineCpuS += ThreadCpuS() - t0;
}

u16 Configure(VnEngine*, VnSettings* settings)
{
    const FrontEnd* front = FrontEndOf(g_host->scenario->rfType);
    settings->SetRfType(front->rfType);
    settings->SetFreqPlan(front->freqPlan);
    // Without a log file only the tracking filters' debug lines, which the run counts.
    const bool logged = g_host->log != nullptr;
    settings->SetLogFacMask(logged ? 0xFFFFFFFFu
                                   : 1u << (kFilterLines >> 3) | 1u << (kDiscreteLines >> 3));
    settings->SetLogPriMask(logged ? 0xFFu : 1u << (kFilterLines & 7) | 1u << (kDiscreteLines & 7));
    settings->SetNvWritePeriod(0);
    return 0;
}

void Stopped(VnEngine*, u32 reason)
{
    ++g_host->stops;
    if (reason == kWrongStop)
    {
        throw std::runtime_error("engine assertion");
    }
}

// The tracking filters' output lines: a low-signal estimate ("LssTrkOut(sv,time)<Rng=r,sigma>
// ...<EstValid=T>", "VLssTrkOut" in its very-low mode), its end ("<FailMode=n>" not 0 on the
// auxiliary line) and a strong report ("HssTrkOutBlk(sv,time) <Rng=r,sigma>"). A strong report
// without a code measurement logs the engine's unknown uncertainty (1e5 s of range) as its
// sigma: it measures no range and is not counted.
const double kNoRangeSigmaM = 1e9;

void CountFilterLine(const char* text)
{
    Host& h = *g_host;
    RunResult& run = *h.run;
    int sv = 0;
    double time = 0, range = 0, sigma = 0;
    unsigned failMode = 0;
    const char* at = nullptr;
    if ((at = std::strstr(text, "LssTrkOut(")) != nullptr &&
        std::sscanf(at, "LssTrkOut(%d,%lf)<Rng=%lf,%lf>", &sv, &time, &range, &sigma) == 4 &&
        std::strstr(at, "<EstValid=T>") != nullptr)
    {
        ++run.lowSignalEstimates;
        run.lowSignalMask |= sv >= 1 && sv <= 32 ? 1u << (sv - 1) : 0u;
        h.lowSigmaSum += sigma;
    }
    else if ((at = std::strstr(text, "LssTrkAux(")) != nullptr &&
             (at = std::strstr(at, "<FailMode=")) != nullptr &&
             std::sscanf(at, "<FailMode=%u>", &failMode) == 1 && failMode != 0)
    {
        ++run.lowSignalEnds;
    }
    else if (std::strstr(text, "<VnDspPmmTrk::ProcessTrack>") != nullptr &&
             std::strstr(text, "Doppler=") != nullptr)
    {
        ++run.discreteMeasurements;
    }
    else if (std::strstr(text, "<VnDspDualPmmTrk::ProcessTrack>") != nullptr)
    {
        ++run.dualDiscreteMeasurements;
    }
    else if ((at = std::strstr(text, "HssTrkOutBlk(")) != nullptr &&
             std::sscanf(at, "HssTrkOutBlk(%d,%lf) <Rng=%lf,%lf>", &sv, &time, &range, &sigma) ==
                 4 &&
             sigma < kNoRangeSigmaM)
    {
        ++h.strongReports;
        h.strongSigmaSum += sigma;
    }
}

void Log(VnEngine*, const char* text)
{
    CountFilterLine(text);
    if (g_host->log)
    {
        std::fputs(text, g_host->log);
    }
}

// The engine's sensor types of each device: the accelerometer's forward axis, its right axis
// (which the engine takes negated, as its left), up, the yaw-rate gyro and the barometer.
u32 SensorType(VnChipSim::Sensor s)
{
    switch (s)
    {
    case VnChipSim::Sensor::kAccelForward:
        return VNPE_DR_ACCEL_0;
    case VnChipSim::Sensor::kAccelRight:
        return VNPE_DR_ACCEL_1;
    case VnChipSim::Sensor::kAccelUp:
        return VNPE_DR_ACCEL_2;
    case VnChipSim::Sensor::kYawRate:
        return VNPE_DR_GYRO;
    case VnChipSim::Sensor::kPressure:
        break;
    }
    return VNPE_DR_BARO;
}

// The last second's samples, each stamped with the host's millisecond (its low 16 bits).
void FeedSensors(VnEngine* engine)
{
    Host& h = *g_host;
    const double to = static_cast<i32>(h.nowMs - kHostStartMs) / 1000.0;
    const std::vector<VnChipSim::SensorRecord> records =
        h.sensors->between(to - kSensorPeriodMs / 1000.0, to);
    std::vector<VnSensorData> data(records.size());
    for (size_t k = 0; k < records.size(); ++k)
    {
        data[k].type = SensorType(records[k].sensor);
        data[k].count = static_cast<i16>(
            std::min<size_t>(records[k].samples.size(), VnSensorData::kMaxSamples));
        for (i16 i = 0; i < data[k].count; ++i)
        {
            const VnChipSim::SensorSample& x = records[k].samples[static_cast<size_t>(i)];
            const u32 ms = kHostStartMs + static_cast<u32>(std::lround(x.t * 1000.0));
            data[k].samples[i].timeMs = static_cast<i16>(static_cast<u16>(ms));
            data[k].samples[i].value = static_cast<f32>(x.value);
        }
    }
    InEngine([&] { engine->SetSensorData(static_cast<i16>(data.size()), data.data()); });
}

u32 TimeMs(VnEngine*)
{
    return g_host->nowMs;
}

void ChipWrite(VnEngine*, const u8* bytes, u16 count)
{
    g_host->toChip.insert(g_host->toChip.end(), bytes, bytes + count);
}

void XeoRead(VnEngine*, VnXEOFileReader*) {}

void Wakeup(VnEngine*, u32 ms, u32, u8)
{
    g_host->wakeArmed = ms < kNoWakeupMs;
    g_host->wakeAtMs = g_host->nowMs + ms;
}

double SinceRequestS()
{
    return static_cast<i32>(g_host->nowMs - g_host->requestMs) / 1000.0;
}

// The receiver at a report's own time: the fix's GPS time once the engine knows it (a moving
// receiver has gone on by the time the report comes), else the report's arrival.
VnChipSim::ReceiverState TruthAt(const Fix& fix)
{
    const double sinceOn = fix.trueSow - g_host->startSow;
    double t = sinceOn;
    if (fix.gpsMs != 0)
    {
        // Within half a week of the arrival: the fix's time of week as seconds since power-on.
        t = std::remainder(fix.gpsMs / 1000.0 - g_host->startSow, kSecondsPerWeek);
        if (std::fabs(t - sinceOn) > kTruthWindowS)
        {
            t = sinceOn;
        }
    }
    return g_host->trajectory->at(t);
}

// The fix's horizontal error split along and across the true course.
void AlongAndAcross(Fix& fix, const VnChipSim::ReceiverState& truth)
{
    double ecef[3];
    VnPeTest::LlaToEcefExact(fix.lla, ecef);
    const VnChipSim::Geodetic g = VnChipSim::GeodeticFromEcef(truth.pos);
    double axes[3][3];
    VnChipSim::EnuAxes(g.latRad, g.lonRad, axes);
    double e = 0, n = 0;
    for (int k = 0; k < 3; ++k)
    {
        e += axes[0][k] * (ecef[k] - truth.pos[k]);
        n += axes[1][k] * (ecef[k] - truth.pos[k]);
    }
    const double c = fix.trueCourseDeg * M_PI / 180.0;
    fix.alongErrM = e * std::sin(c) + n * std::cos(c);
    fix.acrossErrM = e * std::cos(c) - n * std::sin(c);
}

// Every satellite the sky has held back by the scene at a true time of week.
bool Blocked(double trueSow)
{
    const VnChipSim::GpsSeconds at = g_host->powerOn + (trueSow - g_host->startSow);
    VnChipSim::SatSignal sig;
    for (u8 prn = 1; prn <= 32; ++prn)
    {
        if (g_host->sky->signalAt(prn, at, sig))
        {
            return false;
        }
    }
    return true;
}

void OnFix(VnRequest*, const VN_FIX_STATUS* f)
{
    Fix fix = {};
    fix.tS = SinceRequestS();
    fix.trueSow = g_host->startSow + static_cast<i32>(g_host->nowMs - kHostStartMs) / 1000.0;
    fix.valid = f->posValid != 0 && f->fixSource == 0;
    fix.lla[0] = f->latitude;
    fix.lla[1] = f->longitude;
    fix.lla[2] = f->altitude;
    fix.estAccuracyM = f->estAccuracy;
    fix.gpsMs = f->gpsTime.ms;
    const VnChipSim::ReceiverState truth = TruthAt(fix);
    if (fix.valid)
    {
        ErrorAgainst(fix.lla, truth.pos, &fix.horizErrM, &fix.vertErrM);
    }
    VnChipSim::GroundTrack(truth, &fix.trueSpeedMps, &fix.trueCourseDeg);
    if (fix.valid && fix.trueSpeedMps > 0)
    {
        AlongAndAcross(fix, truth);
    }
    fix.speedValid = f->speedValid != 0;
    fix.speedGood = (f->fixFlags & kFixSpeedFollows) != 0;
    fix.speedMps = f->speedKnots * kKnotMps;
    fix.speedErrMps = fix.speedValid ? fix.speedMps - fix.trueSpeedMps : 0.0;
    fix.courseValid = f->courseValid != 0;
    fix.courseDeg = f->courseDeg;
    fix.courseErrDeg =
        fix.courseValid ? std::remainder(fix.courseDeg - fix.trueCourseDeg, 360.0) : 0.0;
    fix.blocked = Blocked(fix.trueSow);
    fix.powerSave = f->powerMode == kPowerSaveMode;
    fix.measured = static_cast<u32>(__builtin_popcount(f->gpsMeasMask));
    fix.measuredMask = f->gpsMeasMask;
    fix.used = f->svUsedCount > 0 ? static_cast<u32>(f->svUsedCount) : 0u;
    fix.gpsWeek = f->gpsTime.week;
    fix.gpsMs = f->gpsTime.ms;
    fix.utcYear = f->utcYear;
    fix.utcMonth = f->utcMonth;
    fix.utcDay = f->utcDay;
    fix.measTimeMs = f->measTimeMs;
    fix.ppsCaptures = g_host->chip ? g_host->chip->stats().ppsCaptures : 0;
    fix.utcS =
        f->utcHour * 3600.0 + f->utcMinute * 60.0 + f->utcSecond + f->utcMillisecond / 1000.0;
    // The report comes out of the engine: what it spent so far belongs to this epoch.
    fix.engineCpuS = g_host->engineCpuS - g_host->cpuAtLastFix;
    g_host->cpuAtLastFix = g_host->engineCpuS;
    RunResult& run = *g_host->run;
    if (fix.valid && run.firstFixS < 0)
    {
        run.firstFixS = fix.tS;
        g_host->line->firstFix(g_host->nowMs);
    }
    if (fix.valid && run.restartS >= 0 && run.firstFixAfterRestartS < 0)
    {
        run.firstFixAfterRestartS = fix.tS - run.restartS;
    }
    run.fixes.push_back(fix);
}

void OnNmea(VnRequest*, const char* text, i16 length)
{
    // One call may carry several sentences.
    const std::string all(text, length > 0 ? static_cast<size_t>(length) : 0u);
    for (size_t at = 0; at < all.size();)
    {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        const std::string sentence = all.substr(at, end - at);
        Gga g;
        Rmc r;
        if (ParseGga(sentence, &g))
        {
            g.tS = SinceRequestS();
            g_host->run->ggas.push_back(g);
        }
        else if (ParseRmc(sentence, &r))
        {
            r.tS = SinceRequestS();
            g_host->run->rmcs.push_back(r);
        }
        at = end;
    }
}

void OnStatus(VnRequest*, u32) {}

// The GPS time (week, seconds) of a host millisecond: the chip powered on at the run's start.
struct ScenarioClock
{
    double startSow;
    u32 week;
    double sowAt(u32 hostMs) const
    {
        return startSow + static_cast<i32>(hostMs - kHostStartMs) / 1000.0;
    }
};

void EcefToLla(const double ecef[3], double lla[3])
{
    const VnChipSim::Geodetic g = VnChipSim::GeodeticFromEcef(ecef);
    lla[0] = g.latRad * 180.0 / M_PI;
    lla[1] = g.lonRad * 180.0 / M_PI;
    lla[2] = g.heightM;
}

// What a host hands a warm or hot start: time and position with errors drawn from the seed.
void GiveAssistance(VnEngine* engine, const Scenario& s, const VnChipSim::Sky& sky,
                    const ScenarioClock& clock)
{
    std::mt19937 rng(s.seed * 7919u + 17u);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double trueSow = clock.sowAt(g_host->nowMs);
    const double sow = trueSow + kWarmTimeErrS * unit(rng);
    VnAsstTime t = {};
    t.week = static_cast<u16>(clock.week);
    t.msOfWeek = static_cast<u32>(std::floor(sow * 1000.0));
    engine->SetAsstTime(t);
    g_host->run->timeErrorS = t.msOfWeek / 1000.0 - trueSow;

    // Off the truth along the ground through ECEF, so that near a pole or the date line the
    // position given is still one on the globe.
    double truth[3];
    EcefToLla(s.truthEcef, truth);
    const double bearing = M_PI * unit(rng);
    double enu[3][3];
    VnChipSim::EnuAxes(truth[0] * M_PI / 180.0, truth[1] * M_PI / 180.0, enu);
    double given[3];
    for (int k = 0; k < 3; ++k)
    {
        given[k] = s.truthEcef[k] +
                   kWarmPosErrM * (std::sin(bearing) * enu[0][k] + std::cos(bearing) * enu[1][k]);
    }
    double givenLla[3];
    EcefToLla(given, givenLla);
    VnAsstPos pos = {};
    pos.latitudeDeg = givenLla[0];
    pos.longitudeDeg = givenLla[1];
    pos.altitudeM = truth[2];
    pos.horizontalUncM = kWarmPosUncM;
    pos.verticalUncM = kWarmAltUncM;
    engine->SetAsstPos(pos);

    const VnChipSim::NavMessage& msg = sky.message();
    for (u8 prn = 1; prn <= 32; ++prn)
    {
        VnChipSim::RawAlmanac alm;
        if (msg.almanac(prn, &alm))
        {
            engine->SetAsstAlm(AsstAlmOf(alm));
        }
    }
    engine->SetAsstIono(AsstIonoOf(msg.ionoUtc()));
    engine->SetAsstUtc(AsstUtcOf(msg.ionoUtc()));
    if (s.start != StartKind::kHot)
    {
        return;
    }
    const VnChipSim::GpsSeconds now =
        static_cast<VnChipSim::GpsSeconds>(clock.week) * kSecondsPerWeek +
        clock.sowAt(g_host->nowMs);
    for (u8 prn = 1; prn <= 32; ++prn)
    {
        VnChipSim::RawEphemeris eph;
        if (msg.ephemeris(prn, now, &eph))
        {
            engine->SetAsstEph(AsstEphOf(eph, prn));
        }
    }
}

VnChipSim::ChipConfig ChipFor(const Scenario& s, const VnChipSim::Sky& sky,
                              const ScenarioClock& clock)
{
    VnChipSim::ChipConfig c = VnTest::MeasEngHarness::ChipFor(s.rfType);
    c.clock = VnChipSim::withDraw(c.clock, VnChipSim::drawReceiver(s.seed));
    c.sky = &sky;
    if (s.chipStartMs >= 0)
    {
        c.clock.startMs = static_cast<u32>(s.chipStartMs);
    }
    c.receiver.gpsAtPowerOn =
        static_cast<VnChipSim::GpsSeconds>(clock.week) * kSecondsPerWeek + clock.startSow;
    return c;
}

// Engine and chip from event to event up to the end of the run.
void Loop(VnEngine* engine, VnChipSim::InProcessPort& port, u32 endMs, const VnChipSim::Chip& chip)
{
    Host& h = *g_host;
    for (;;)
    {
        // The engine's stored state is read when the chip comes up: the aid goes in after that.
        if (!h.freqAidGiven && h.run->fixes.size() > h.fixesAtStart)
        {
            h.freqAidGiven = true;
            VnRefFreqStatus f = {};
            // The oscillator as it runs now: it wanders from its offset at power-on.
            const long double now = static_cast<long double>(chip.nowTrueNs()) / 1e9L;
            f.offsetPpb = static_cast<i32>(std::lround(chip.clock().offsetAt(now) * 1e9L));
            f.uncertaintyPpb = h.scenario->freqAidUncPpb;
            f.status = VnRefFreqStatus::kStatusLoad;
            InEngine([&] { engine->RefFreqStatus(f); });
        }
        h.line->deliverDue(h.nowMs, h.engineEnd, h.chipEnd);
        if (!h.toChip.empty())
        {
            std::vector<u8> bytes;
            bytes.swap(h.toChip);
            h.line->fromHost(std::move(bytes), h.nowMs, h.chipEnd);
            continue; // its answers may come at once
        }
        if (static_cast<i32>(endMs - h.nowMs) <= 0)
        {
            return;
        }
        if (h.sensors && static_cast<i32>(h.nowMs - h.nextSensorMs) >= 0)
        {
            FeedSensors(engine);
            h.nextSensorMs += kSensorPeriodMs;
        }
        u32 next = endMs;
        if (h.sensors && static_cast<i32>(h.nextSensorMs - next) < 0)
        {
            next = h.nextSensorMs;
        }
        if (h.wakeArmed && static_cast<i32>(h.wakeAtMs - next) < 0)
        {
            next = static_cast<i32>(h.wakeAtMs - h.nowMs) > 0 ? h.wakeAtMs : h.nowMs;
        }
        u32 chipMs = 0;
        if (port.nextEventMs(&chipMs) && static_cast<i32>(chipMs - next) < 0)
        {
            next = static_cast<i32>(chipMs - h.nowMs) > 0 ? chipMs : h.nowMs + 1;
        }
        u32 lineMs = 0;
        if (h.line->nextDueMs(&lineMs) && static_cast<i32>(lineMs - next) < 0)
        {
            next = lineMs;
        }
        if (next == h.nowMs && !(h.wakeArmed && h.wakeAtMs == h.nowMs))
        {
            next = h.nowMs + 1;
        }
        h.nowMs = next;
        port.runToMs(next);
        if (h.wakeArmed && static_cast<i32>(h.nowMs - h.wakeAtMs) >= 0)
        {
            h.wakeArmed = false;
            InEngine([&] { engine->TimerExpired(); });
        }
    }
}

// A new engine with its periodic request; sky: the assistance a warm or hot start gets from it
// (null: none). The first request's start is the runs' time 0.
VnEngine* StartEngine(const VnChipSim::Sky* sky, const ScenarioClock& clock)
{
    Host& h = *g_host;
    const Scenario& s = *h.scenario;
    VnEngine* engine = VnEngine::Create(&Configure, &Stopped, &TimeMs, &ChipWrite,
                                        &VnTest::NvFile::Read, &VnTest::NvFile::Write, &XeoRead,
                                        &VnTest::FakeHost::memAlloc, &VnTest::FakeHost::memFree);
    if (!engine)
    {
        throw std::runtime_error("no engine");
    }
    engine->SetWakeupCallBack(&Wakeup);
    engine->SetLogCallBack(&Log);
    InEngine(
        [&]
        {
            if (sky)
            {
                GiveAssistance(engine, s, *sky, clock);
            }
            if (s.pps)
            {
                engine->SetPpsSettings(1, 0, kPpsWidthNs);
            }
            if (s.powerSave)
            {
                engine->EnablePowerSave(1);
            }
            VnRequest* r = VnRequest::CreatePeriodic(
                kFixPeriodMs, &OnStatus, &VnTest::FakeHost::memAlloc, &VnTest::FakeHost::memFree);
            r->SetFixCallBack(&OnFix);
            r->SetNmeaCallBack(&OnNmea);
            r->SetAccuracy(kRequestAccuracyM);
            if (!h.requested)
            {
                h.requested = true;
                h.requestMs = h.nowMs;
                h.line->requestStarted(h.nowMs);
            }
            engine->StartRequest(r);
        });
    h.fixesAtStart = h.run->fixes.size();
    h.freqAidGiven = s.freqAidUncPpb == 0;
    return engine;
}

// The host stops every request, waits for the NV file the engine writes as it goes to standby,
// and destroys the engine; the chip runs on.
void StopForRestart(VnEngine* engine, VnChipSim::InProcessPort& port, const VnChipSim::Chip& chip)
{
    Host& h = *g_host;
    const int writes = h.nv.writes;
    InEngine([&] { engine->StopAllRequests(); });
    const u32 untilMs = h.nowMs + kNvWaitMs;
    while (h.nv.writes == writes && static_cast<i32>(untilMs - h.nowMs) > 0)
    {
        Loop(engine, port, h.nowMs + kNvWaitStepMs, chip);
    }
    if (h.nv.writes == writes)
    {
        throw std::runtime_error("no NV file written after the requests stopped");
    }
    InEngine([&] { engine->Destroy(&VnTest::FakeHost::memFree); });
    h.wakeArmed = false;
}

// The host's chip line failed: the engine goes with its request running; the chip runs on.
void DestroyAbruptly(VnEngine* engine)
{
    InEngine([&] { engine->Destroy(&VnTest::FakeHost::memFree); });
    g_host->wakeArmed = false;
}

} // namespace

Scenario::Scenario()
    : navPath(VnPeTest::TestDataPath("rinex/07590920.05n")), truthEcef{VnChipSim::kStationEcef[0],
                                                                       VnChipSim::kStationEcef[1],
                                                                       VnChipSim::kStationEcef[2]},
      // 00:05 GPS time of the file's Saturday, inside the observation hour.
      startSow(6 * 86400.0 + 300.0)
{
}

const char* StartName(StartKind kind)
{
    return kind == StartKind::kCold ? "cold" : kind == StartKind::kWarm ? "warm" : "hot";
}

bool ParseStart(const std::string& text, StartKind* kind)
{
    for (StartKind k : {StartKind::kCold, StartKind::kWarm, StartKind::kHot})
    {
        if (text == StartName(k))
        {
            *kind = k;
            return true;
        }
    }
    return false;
}

void ErrorAgainst(const double lla[3], const double truthEcef[3], double* horizM, double* vertM)
{
    double ecef[3];
    VnPeTest::LlaToEcefExact(lla, ecef);
    double truth[3];
    EcefToLla(truthEcef, truth);
    const double lat = truth[0] * M_PI / 180.0, lon = truth[1] * M_PI / 180.0;
    const double d[3] = {ecef[0] - truthEcef[0], ecef[1] - truthEcef[1], ecef[2] - truthEcef[2]};
    const double east = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    const double north = -std::sin(lat) * std::cos(lon) * d[0] -
                         std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    const double up = std::cos(lat) * std::cos(lon) * d[0] + std::cos(lat) * std::sin(lon) * d[1] +
                      std::sin(lat) * d[2];
    *horizM = std::hypot(east, north);
    *vertM = up;
}

namespace
{

// A sentence of the tag split at its commas up to the checksum; false when it is not one.
bool SplitSentence(const std::string& text, const char* tag, std::vector<std::string>* fields,
                   bool* checksumOk)
{
    if (text.compare(0, 6, tag) != 0)
    {
        return false;
    }
    const size_t star = text.find('*');
    unsigned sum = 0;
    for (size_t i = 1; i < star && star != std::string::npos; ++i)
    {
        sum ^= static_cast<unsigned char>(text[i]);
    }
    *checksumOk = star != std::string::npos && star + 3 <= text.size() &&
                  std::strtoul(text.substr(star + 1, 2).c_str(), nullptr, 16) == sum;
    fields->clear();
    for (size_t at = 0;;)
    {
        const size_t comma = text.find_first_of(",*", at);
        fields->push_back(
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos || text[comma] == '*')
        {
            return true;
        }
        at = comma + 1;
    }
}

double Num(const std::string& s)
{
    return std::strtod(s.c_str(), nullptr);
}

// hhmmss.ss as seconds of day; 0 when empty.
double SecondsOfDay(const std::string& f)
{
    return f.size() >= 6 ? Num(f.substr(0, 2)) * 3600 + Num(f.substr(2, 2)) * 60 + Num(f.substr(4))
                         : 0.0;
}

} // namespace

bool ParseGga(const std::string& text, Gga* out)
{
    Gga g = {};
    std::vector<std::string> f;
    if (!SplitSentence(text, "$GPGGA", &f, &g.checksumOk) || f.size() < 12)
    {
        return false;
    }
    g.text = text;
    g.utcS = SecondsOfDay(f[1]);
    const double lat = Num(f[2]), lon = Num(f[4]);
    g.latDeg = (std::floor(lat / 100) + std::fmod(lat, 100.0) / 60.0) * (f[3] == "S" ? -1 : 1);
    g.lonDeg = (std::floor(lon / 100) + std::fmod(lon, 100.0) / 60.0) * (f[5] == "W" ? -1 : 1);
    g.quality = static_cast<u32>(std::strtoul(f[6].c_str(), nullptr, 10));
    g.satellites = static_cast<u32>(std::strtoul(f[7].c_str(), nullptr, 10));
    g.altM = Num(f[9]) + Num(f[11]);
    *out = g;
    return true;
}

bool ParseRmc(const std::string& text, Rmc* out)
{
    Rmc r = {};
    std::vector<std::string> f;
    if (!SplitSentence(text, "$GPRMC", &f, &r.checksumOk) || f.size() < 10)
    {
        return false;
    }
    r.text = text;
    r.utcS = SecondsOfDay(f[1]);
    r.valid = f[2] == "A";
    if (f[9].size() == 6)
    {
        r.day = static_cast<u32>(Num(f[9].substr(0, 2)));
        r.month = static_cast<u32>(Num(f[9].substr(2, 2)));
        r.year = static_cast<u32>(Num(f[9].substr(4, 2)));
    }
    r.speedKnots = Num(f[7]);
    r.courseGiven = !f[8].empty();
    r.courseDeg = Num(f[8]);
    *out = r;
    return true;
}

RunResult RunScenario(const Scenario& s)
{
    RunResult run;
    std::string error;
    std::unique_ptr<VnChipSim::Sky> sky =
        VnChipSim::Sky::FromRinexNav(s.navPath, s.truthEcef, &error);
    std::unique_ptr<VnChipSim::Trajectory> trajectory =
        VnChipSim::Trajectory::Named(s.trajectory, s.truthEcef, s.seed, &error);
    std::unique_ptr<VnChipSim::SignalScene> scene =
        error.empty() ? VnChipSim::SignalScene::Named(s.signals, &error) : nullptr;
    if (sky && trajectory && scene && !FrontEndOf(s.rfType))
    {
        error = "no board with front end type " + std::to_string(s.rfType);
    }
    if (!sky || !trajectory || !scene || !error.empty())
    {
        run.error = error;
        return run;
    }
    // The sky runs the file's first week that many weeks later.
    const ScenarioClock clock{s.startSow, static_cast<u32>(sky->fileWeek()) +
                                              static_cast<u32>(VnChipSim::kScenarioWeekShift)};
    const double cpu0 = ThreadCpuS();
    Host host;
    host.scenario = &s;
    host.trajectory = trajectory.get();
    host.sky = sky.get();
    host.powerOn = static_cast<VnChipSim::GpsSeconds>(clock.week) * kSecondsPerWeek + s.startSow;
    sky->setMotion(trajectory.get(), host.powerOn);
    if (scene->kind() == VnChipSim::SignalScene::Kind::kFade && scene->fadePrn() == 0)
    {
        scene->chooseFadePrn(VnChipSim::HighestSatellite(*sky, host.powerOn + scene->startS()));
    }
    sky->setScene(scene.get(), host.powerOn);
    run.fadedPrn = scene->fadePrn();
    host.startSow = s.startSow;
    host.run = &run;
    g_host = &host;
    if (!s.logPath.empty())
    {
        host.log = std::fopen(s.logPath.c_str(), "w");
    }
    std::unique_ptr<VnChipSim::SensorModel> sensors;
    if (s.sensors)
    {
        sensors.reset(new VnChipSim::SensorModel(*trajectory, s.seed));
        host.sensors = sensors.get();
        host.nextSensorMs = kHostStartMs + kSensorPeriodMs;
    }

    VnChipSim::Chip chip(ChipFor(s, *sky, clock), s.seed);
    host.chip = &chip;
    host.nv.present = false; // nothing stored yet
    VnEngine* engine = nullptr;
    Line line(s.lineFaults, s.lineLatencyMs, s.seed);
    host.line = &line;
    host.engineEnd = [&engine](const u8* b, size_t n)
    { InEngine([&] { engine->RxAsicData(b, static_cast<u16>(n)); }); };
    VnChipSim::InProcessPort port(
        chip,
        [&host](const u8* b, i16 n)
        { host.line->fromChip(b, static_cast<size_t>(n), host.nowMs, host.engineEnd); },
        host.nowMs);
    host.chipEnd = [&port](const u8* b, size_t n) { port.write(b, n); };
    try
    {
        engine = StartEngine(s.start != StartKind::kCold ? &*sky : nullptr, clock);
        const u32 endMs = host.nowMs + s.runS * 1000u;
        if (s.restartS >= 0 && s.restartS < s.runS)
        {
            Loop(engine, port, host.nowMs + static_cast<u32>(s.restartS) * 1000u, chip);
            if (s.restartAbrupt)
            {
                DestroyAbruptly(engine);
            }
            else
            {
                StopForRestart(engine, port, chip);
            }
            run.restartS = SinceRequestS();
            engine = StartEngine(nullptr, clock);
        }
        Loop(engine, port, endMs, chip);
        run.simulatedS = SinceRequestS();
        InEngine([&] { engine->Destroy(&VnTest::FakeHost::memFree); });
    }
    catch (const std::exception& e)
    {
        run.error = e.what();
        run.simulatedS = SinceRequestS();
    }
    if (scene->kind() == VnChipSim::SignalScene::Kind::kFade)
    {
        // The scene's times count from the chip's power-on, the host's start.
        run.fadeStartS = scene->startS() - static_cast<i32>(host.requestMs - kHostStartMs) / 1000.0;
        run.fadeEndS = run.fadeStartS + scene->lengthS();
    }
    run.oscillatorPpb = chip.config().clock.oscillatorPpb;
    run.oscillatorPpbPerMin =
        static_cast<double>((chip.clock().offsetAt(60) - chip.clock().offsetAt(0)) * 1e9L);
    run.engineCpuS = host.engineCpuS;
    run.totalCpuS = ThreadCpuS() - cpu0;
    run.engineStops = host.stops;
    run.nvWrites = static_cast<u32>(host.nv.writes);
    run.leakedBlocks = run.error.empty() ? host.memory.liveBlocks() : 0;
    run.lowSignalRangeSigmaM =
        run.lowSignalEstimates ? host.lowSigmaSum / run.lowSignalEstimates : 0.0;
    run.strongRangeSigmaM = host.strongReports ? host.strongSigmaSum / host.strongReports : 0.0;
    run.lineFaults = line.spans();
    if (host.log)
    {
        std::fclose(host.log);
    }
    g_host = nullptr;
    return run;
}

} // namespace VnE2e
