// The chip simulator on standard input and output, on real time: the peer of a pseudo-terminal
// COM port (tools/pty/comport.py --peer). Ends when its input ends.
//
//     vnchipsim [--chip-id=0x200D87F1] [--rom-checksum=0xD041CC64] [--oscillator-ppb=0]
//               [--silent-query] [--silent-heartbeats] [--rtc-off] [--seed=1]
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/chipsim/chipsim_chip.h"

namespace
{

using VnChipSim::kNsPerMs;

const int kIdleWaitMs = 1000; // longest wait for input when nothing is scheduled
const int kNoPeerWaitMs = 20; // pause while the terminal has nobody on its other side
const std::size_t kReadBytes = 4096;

struct Settings
{
    VnChipSim::ChipConfig config;
    VnChipSim::Knobs knobs;
    u32 seed = 1;
};

// Each option: its name, and what it sets from its value (flags take none).
struct Option
{
    const char* name;
    bool takesValue;
    void (*apply)(Settings&, unsigned long long);
};

const Option kOptions[] = {
    {"--chip-id", true, [](Settings& s, unsigned long long v) { s.config.chipId = u32(v); }},
    {"--rom-checksum", true,
     [](Settings& s, unsigned long long v) { s.config.romChecksum = u32(v); }},
    {"--oscillator-ppb", true,
     [](Settings& s, unsigned long long v) { s.config.clock.oscillatorPpb = i32(v); }},
    {"--seed", true, [](Settings& s, unsigned long long v) { s.seed = u32(v); }},
    {"--silent-query", false, [](Settings& s, unsigned long long) { s.knobs.silentQuery = true; }},
    {"--silent-heartbeats", false,
     [](Settings& s, unsigned long long) { s.knobs.silentHeartbeats = true; }},
    {"--rtc-off", false, [](Settings& s, unsigned long long) { s.knobs.rtcOff = true; }},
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
        char* end = nullptr;
        const char* value = found->takesValue ? arg.c_str() + eq + 1 : "0";
        const unsigned long long v = std::strtoull(value, &end, 0);
        if (*value == '\0' || *end != '\0')
        {
            std::fprintf(stderr, "vnchipsim: bad value in %s\n", arg.c_str());
            return false;
        }
        found->apply(settings, v);
    }
    return true;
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
    VnChipSim::Chip chip(settings.config, settings.seed);
    chip.knobs() = settings.knobs;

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
    }
}
