// The chip simulator on standard input and output, on real time: the peer of a pseudo-terminal
// COM port (tools/pty/comport.py --peer). Ends when its input ends.
//
//     vnchipsim [--chip-id=0x200D87F1] [--rom-checksum=0xD041CC64] [--oscillator-ppb=0]
//               [--sample-clock-hz=16367667] [--reference-clock-hz=16367667] [--silent-query]
//               [--silent-heartbeats] [--rtc-off] [--seed=1]
//               [--nav=tests/data/rinex/07590920.05n] [--truth=X,Y,Z] [--start-sow=518700]
//               [--trajectory=static|circle|urban|file] [--signals=open|tunnel|canyon|fade]
//               [--no-sky] [--clock-file=PATH]
//
// The channels see the satellites of the navigation file (--nav) from a static receiver at
// --truth (ECEF metres, default the test data's station), powered on at --start-sow of the file's
// first week (run kScenarioWeekShift weeks later); the seed draws the receiver's oscillator and
// millisecond count as well as the noise (--oscillator-ppb overrides the drawn oscillator's offset
// at power-on; it still wanders as drawn). --trajectory moves the receiver from --truth on
// (tools/chipsim/sky/chipsim_trajectory.h), --signals weakens or blocks signals
// (chipsim_signal_scene.h); both count their seconds from the power-on.
// --no-sky keeps every channel idle and the clock as configured. The sample and reference clocks
// are the board's: the engine's frequency plan for its front end must give the same sample clock,
// to its fraction (type 2 from a 16367667 Hz reference: 73227764.5424237 Hz).
// --clock-file is the chip's battery: its real-time clock, the time image the host last set and
// the sky's GPS time run on in PATH while the program is off, as on a chip that stays powered
// between runs of its host; a run then powers on where the host's wall clock says they have got
// to, instead of at --start-sow, unless that lies outside the navigation file's records: then the
// clock starts afresh.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/chipsim/chipsim_chip.h"
#include "tools/chipsim/sky/chipsim_sky.h"

namespace
{

using VnChipSim::kMaxSampleClockHz;
using VnChipSim::kNsPerMs;

const int kIdleWaitMs = 1000; // longest wait for input when nothing is scheduled
const int kNoPeerWaitMs = 20; // pause while the terminal has nobody on its other side
const std::size_t kReadBytes = 4096;
const double kSecondsPerWeek = 604800.0;
// 00:05 GPS time of the test file's Saturday: inside its observation hour.
const double kDefaultStartSow = 6 * 86400.0 + 300.0;

struct Settings
{
    VnChipSim::ChipConfig config;
    VnChipSim::Knobs knobs;
    u32 seed = 1;
    bool oscillatorGiven = false;
    bool sky = true;
    std::string navPath = VN_CHIPSIM_DEFAULT_NAV;
    double truthEcef[3] = {VnChipSim::kStationEcef[0], VnChipSim::kStationEcef[1],
                           VnChipSim::kStationEcef[2]};
    double startSow = kDefaultStartSow;
    std::string trajectory = "static";
    std::string signals = "open";
    std::string clockFile; // empty: the chip's clock starts afresh every run
};

// The sky and what it refers to.
struct World
{
    std::unique_ptr<VnChipSim::Trajectory> trajectory;
    std::unique_ptr<VnChipSim::SignalScene> scene;
    std::unique_ptr<VnChipSim::Sky> sky;
};

// A whole number (decimal, 0x hex) with nothing after it.
bool integer(const std::string& text, long long* out)
{
    char* end = nullptr;
    errno = 0;
    *out = std::strtoll(text.c_str(), &end, 0);
    return !text.empty() && *end == '\0' && errno == 0;
}

// A finite real number with nothing after it, up to a separator when one is given.
bool real(const char* text, char stop, double* out, const char** next)
{
    char* end = nullptr;
    errno = 0;
    *out = std::strtod(text, &end);
    *next = end;
    return end != text && *end == stop && errno == 0 && std::isfinite(*out);
}

bool truth(Settings& s, const std::string& v)
{
    const char* at = v.c_str();
    for (int i = 0; i < 3; ++i)
    {
        if (!real(at, i < 2 ? ',' : '\0', &s.truthEcef[i], &at))
        {
            return false;
        }
        ++at;
    }
    return true;
}

// Each option: its name, and what it sets from its value (flags take none); false: a bad value.
struct Option
{
    const char* name;
    bool takesValue;
    bool (*apply)(Settings&, const std::string&);
};

// The setters of whole-number options.
template <typename T, T max> bool setInteger(const std::string& v, T* field)
{
    long long n = 0;
    if (!integer(v, &n) || n < 0 || static_cast<unsigned long long>(n) > max)
    {
        return false;
    }
    *field = static_cast<T>(n);
    return true;
}

const Option kOptions[] = {
    {"--chip-id", true,
     [](Settings& s, const std::string& v)
     { return setInteger<u32, 0xFFFFFFFFu>(v, &s.config.chipId); }},
    {"--rom-checksum", true,
     [](Settings& s, const std::string& v)
     { return setInteger<u32, 0xFFFFFFFFu>(v, &s.config.romChecksum); }},
    {"--sample-clock-hz", true,
     [](Settings& s, const std::string& v)
     {
         // Any fraction: a front end whose synthesiser divides down samples off whole Hz.
         const char* end = nullptr;
         double& fs = s.config.clock.sampleClockHz;
         return real(v.c_str(), '\0', &fs, &end) && fs > 0 && fs < kMaxSampleClockHz;
     }},
    {"--reference-clock-hz", true,
     [](Settings& s, const std::string& v)
     { return setInteger<u32, 0xFFFFFFFFu>(v, &s.config.referenceClockHz); }},
    {"--oscillator-ppb", true,
     [](Settings& s, const std::string& v)
     {
         long long n = 0;
         const bool ok = integer(v, &n) && n >= -1000000 && n <= 1000000;
         s.config.clock.oscillatorPpb = static_cast<i32>(n);
         s.oscillatorGiven = true;
         return ok;
     }},
    {"--seed", true,
     [](Settings& s, const std::string& v) { return setInteger<u32, 0xFFFFFFFFu>(v, &s.seed); }},
    {"--nav", true,
     [](Settings& s, const std::string& v)
     {
         s.navPath = v;
         return !v.empty();
     }},
    {"--truth", true, truth},
    {"--start-sow", true,
     [](Settings& s, const std::string& v)
     {
         const char* end = nullptr;
         return real(v.c_str(), '\0', &s.startSow, &end) && s.startSow >= 0 &&
                s.startSow < kSecondsPerWeek;
     }},
    {"--trajectory", true,
     [](Settings& s, const std::string& v)
     {
         s.trajectory = v;
         return !v.empty();
     }},
    {"--signals", true,
     [](Settings& s, const std::string& v)
     {
         s.signals = v;
         return !v.empty();
     }},
    {"--clock-file", true,
     [](Settings& s, const std::string& v)
     {
         s.clockFile = v;
         return !v.empty();
     }},
    {"--no-sky", false,
     [](Settings& s, const std::string&)
     {
         s.sky = false;
         return true;
     }},
    {"--silent-query", false,
     [](Settings& s, const std::string&) { return s.knobs.silentQuery = true; }},
    {"--silent-heartbeats", false,
     [](Settings& s, const std::string&) { return s.knobs.silentHeartbeats = true; }},
    {"--rtc-off", false, [](Settings& s, const std::string&) { return s.knobs.rtcOff = true; }},
};

bool parse(int argc, char** argv, Settings& settings)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const Option* found = nullptr;
        for (const Option& o : kOptions)
        {
            if (name == o.name && o.takesValue == (eq != std::string::npos))
            {
                found = &o;
            }
        }
        if (!found)
        {
            std::fprintf(stderr, "vnchipsim: unknown option %s\n", arg.c_str());
            return false;
        }
        if (!found->apply(settings, found->takesValue ? arg.substr(eq + 1) : std::string()))
        {
            std::fprintf(stderr, "vnchipsim: bad value in %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// The sky of the settings, with the chip's clock and receiver set for it; false after an error.
bool makeSky(Settings& s, World& w)
{
    std::string error;
    w.sky = VnChipSim::Sky::FromRinexNav(s.navPath, s.truthEcef, &error);
    w.trajectory = VnChipSim::Trajectory::Named(s.trajectory, s.truthEcef, s.seed, &error);
    w.scene = error.empty() ? VnChipSim::SignalScene::Named(s.signals, &error) : nullptr;
    if (!w.sky || !w.trajectory || !w.scene)
    {
        std::fprintf(stderr, "vnchipsim: no sky: %s\n", error.c_str());
        return false;
    }
    // The scenario runs the file's first week that many weeks later, as the end-to-end runs do.
    const int week = w.sky->fileWeek() + VnChipSim::kScenarioWeekShift;
    const i32 ppb = s.config.clock.oscillatorPpb;
    s.config.clock = VnChipSim::withDraw(s.config.clock, VnChipSim::drawReceiver(s.seed));
    if (s.oscillatorGiven)
    {
        s.config.clock.oscillatorPpb = ppb;
    }
    s.config.sky = w.sky.get();
    s.config.receiver.gpsAtPowerOn =
        static_cast<VnChipSim::GpsSeconds>(week) * kSecondsPerWeek + s.startSow;
    return true;
}

// The receiver's motion and scene count from the power-on, which a kept clock may have moved.
void placeSky(const Settings& s, World& w)
{
    VnChipSim::Sky* sky = w.sky.get();
    const VnChipSim::GpsSeconds on = s.config.receiver.gpsAtPowerOn;
    sky->setMotion(w.trajectory.get(), on);
    if (w.scene->kind() == VnChipSim::SignalScene::Kind::kFade && w.scene->fadePrn() == 0)
    {
        w.scene->chooseFadePrn(VnChipSim::HighestSatellite(*sky, on + w.scene->startS()));
    }
    sky->setScene(w.scene.get(), on);
    const long long week = static_cast<long long>(on / kSecondsPerWeek);
    std::fprintf(stderr,
                 "vnchipsim: sky of %s, receiver at %.3f %.3f %.3f, power-on GPS week %lld second "
                 "%.3f, oscillator %d ppb wandering %.1f ppb over %.0f s, sample clock %.6f Hz\n",
                 s.navPath.c_str(), s.truthEcef[0], s.truthEcef[1], s.truthEcef[2], week,
                 static_cast<double>(on - week * kSecondsPerWeek), s.config.clock.oscillatorPpb,
                 s.config.clock.wander.amplitudePpb, s.config.clock.wander.periodS,
                 s.config.clock.sampleClockHz);
}

// One moment of the chip's battery-kept clock: the host's wall-clock time, the sky's GPS time,
// the RTC's reading and the time image.
struct KeptClock
{
    double wallS = 0.0;
    double gpsS = 0.0;
    unsigned long long rtcCounts = 0;
    std::array<u32, 4> image = {};
};

double wallSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool readKept(const std::string& path, KeptClock* k)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
    {
        return false;
    }
    const int n = std::fscanf(f, "%lf %lf %llu %x %x %x %x", &k->wallS, &k->gpsS, &k->rtcCounts,
                              &k->image[0], &k->image[1], &k->image[2], &k->image[3]);
    std::fclose(f);
    return n == 7 && std::isfinite(k->wallS) && std::isfinite(k->gpsS);
}

// Staged and renamed: a run ended mid-write leaves the last whole moment.
void writeKept(const std::string& path, const KeptClock& k)
{
    const std::string staged = path + ".new";
    std::FILE* f = std::fopen(staged.c_str(), "w");
    bool ok = f && std::fprintf(f, "%.6f %.6f %llu %08x %08x %08x %08x\n", k.wallS, k.gpsS,
                                k.rtcCounts, k.image[0], k.image[1], k.image[2], k.image[3]) > 0;
    ok = f && std::fclose(f) == 0 && ok && std::rename(staged.c_str(), path.c_str()) == 0;
    if (!ok)
    {
        std::fprintf(stderr, "vnchipsim: cannot keep the chip's clock in %s: %s\n", path.c_str(),
                     std::strerror(errno));
    }
}

// Whether a satellite of the file has a record to fly at t.
bool skyCovers(const VnChipSim::Sky& sky, VnChipSim::GpsSeconds t)
{
    for (u8 prn = 1; prn <= VnChipSim::kSkyMaxPrn; ++prn)
    {
        if (sky.records().inForce(prn, t))
        {
            return true;
        }
    }
    return false;
}

// Powers the chip on where the kept clock has run to since the last run; says which.
bool keepClock(Settings& s, const World& w, KeptClock* kept)
{
    const double now = wallSeconds();
    const char* why = "no clock kept yet";
    if (readKept(s.clockFile, kept))
    {
        const double off = now - kept->wallS;
        const VnChipSim::GpsSeconds gps = kept->gpsS + static_cast<VnChipSim::GpsSeconds>(off);
        why = off < 0 ? "the host's clock went back"
              : w.sky && !skyCovers(*w.sky, gps)
                  ? "the kept time lies outside the navigation file's records"
                  : nullptr;
        if (!why)
        {
            s.config.receiver.gpsAtPowerOn = gps;
            s.config.rtcStartCounts =
                kept->rtcCounts + static_cast<u64>(std::llround(off * VnChipSim::kRtcHz));
            std::fprintf(stderr, "vnchipsim: the chip's clock runs on from %s (off for %.1f s)\n",
                         s.clockFile.c_str(), off);
            return true;
        }
    }
    std::fprintf(stderr, "vnchipsim: the chip's clock starts afresh in %s (%s)\n",
                 s.clockFile.c_str(), why);
    *kept = KeptClock();
    return false;
}

// The clock's moment now, written when the time image differs from the one last kept.
void keepMoment(const Settings& s, const VnChipSim::Chip& chip, KeptClock* kept, bool always)
{
    if (s.clockFile.empty() || (!always && chip.timeImage() == kept->image))
    {
        return;
    }
    kept->wallS = wallSeconds();
    kept->gpsS = static_cast<double>(s.config.receiver.gpsAtPowerOn +
                                     static_cast<VnChipSim::GpsSeconds>(chip.nowTrueNs()) / 1e9L);
    kept->rtcCounts = chip.rtcCounts();
    kept->image = chip.timeImage();
    writeKept(s.clockFile, *kept);
}

void writeAll(const std::vector<u8>& bytes)
{
    for (std::size_t at = 0; at < bytes.size();)
    {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return; // nobody reads the terminal: the bytes are lost, as on a real line
        }
        at += static_cast<std::size_t>(n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    if (!parse(argc, argv, settings))
    {
        return 2;
    }
    World world;
    if (settings.sky && !makeSky(settings, world))
    {
        return 2;
    }
    KeptClock kept;
    const bool resumed = !settings.clockFile.empty() && keepClock(settings, world, &kept);
    if (settings.sky)
    {
        placeSky(settings, world);
    }
    VnChipSim::Chip chip(settings.config, settings.seed);
    chip.knobs() = settings.knobs;
    if (resumed)
    {
        chip.setTimeImage(kept.image);
    }
    keepMoment(settings, chip, &kept, true);

    const auto start = std::chrono::steady_clock::now();
    auto elapsedNs = [start]
    {
        return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
    };
    std::vector<u8> buffer(kReadBytes);
    for (;;)
    {
        chip.advanceTo(elapsedNs());
        writeAll(chip.takeOutput());
        int waitMs = kIdleWaitMs;
        if (chip.hasEvent())
        {
            const u64 ahead = chip.nextEventTrueNs() - chip.nowTrueNs();
            waitMs =
                static_cast<int>(std::min<u64>(kIdleWaitMs, (ahead + kNsPerMs - 1) / kNsPerMs));
        }
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, waitMs) <= 0)
        {
            continue;
        }
        if (!(in.revents & POLLIN))
        {
            // A terminal without anyone on its other side hangs up until the port is opened.
            std::this_thread::sleep_for(std::chrono::milliseconds(kNoPeerWaitMs));
            continue;
        }
        const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
        if (n == 0)
        {
            return 0;
        }
        if (n < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == EIO)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(kNoPeerWaitMs));
                continue;
            }
            std::perror("vnchipsim: read");
            return 1;
        }
        chip.advanceTo(elapsedNs());
        chip.receive(buffer.data(), static_cast<std::size_t>(n));
        writeAll(chip.takeOutput());
        keepMoment(settings, chip, &kept, false);
    }
}
