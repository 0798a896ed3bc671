#pragma once

// The project's logging kit: named logs, each with a level, ordered text modifiers and ordered
// destinations, and a start-up cache that holds lines until the set-up is finished.
//
//   Kit& kit = Kit::instance();
//   Log& log = kit.log("navtask");              // created on first use
//   kit.setLevel("*", levelOff);                // every log, also those made later
//   kit.addModifier("navtask", 100, lineEnd());
//   kit.addDestination("navtask", 100, capture.destination());
//   kit.endStartupCache();                      // held lines go out through their logs now
//   if (log.isEnabled(1200)) log.write(1200, L"text\n");
//
// Modifiers run in ascending order number, then the destinations in the same order; one added
// with the order number of one already present runs before it.

#include <boost/function.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Vantrel
{
namespace Logging
{

using Level = std::uint32_t;
constexpr Level levelOff = 0xFFFFFFFFu;

using Order = std::int32_t;
using Modifier = boost::function<void(std::wstring& text)>;
using Destination = boost::function<void(const std::wstring& text)>;

// What a log does with a line; also what "*" gives to logs made later.
struct LogSetup
{
    Level level = 0;
    std::vector<std::pair<Order, Modifier>> modifiers;
    std::vector<std::pair<Order, Destination>> destinations;
};

using SetupChange = boost::function<void(LogSetup& setup)>;

class Kit;

class Log
{
public:
    Log(Kit& kit, std::string name, LogSetup setup);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    const std::string& name() const { return name_; }

    // The cheap test callers make before they build any text.
    bool isEnabled(Level level) const { return level >= level_.load(std::memory_order_relaxed); }

    // Runs the modifiers and destinations (or holds the line while the start-up cache is on).
    void write(Level level, std::wstring text);

private:
    friend class Kit;

    void emit(std::wstring text);
    void configure(const SetupChange& change);

    Kit& kit;
    const std::string name_;
    std::atomic<Level> level_;
    std::mutex mutex;
    LogSetup setup;
};

class Kit
{
public:
    Kit();
    Kit(const Kit&) = delete;
    Kit& operator=(const Kit&) = delete;

    // The process-wide kit.
    static Kit& instance();

    // The log of that name, created on first use; it lives as long as the kit.
    Log& log(const std::string& name);

    // By log name, or for every log with "*" (then also for logs made later).
    void setLevel(const std::string& name, Level level);
    void addModifier(const std::string& name, Order order, Modifier modifier);
    void addDestination(const std::string& name, Order order, Destination destination);

    // Writes the held lines through their logs, as their levels now allow, and stops holding.
    void endStartupCache();

    // Back to the start-up state: every log open, unconfigured and holding. For tests; the
    // logs stay where they are, so handles taken earlier remain valid.
    void reset();

    // Lines held beyond this while set-up has not ended are dropped.
    static constexpr std::size_t cacheCapacity = 1024;

private:
    friend class Log;

    struct HeldLine
    {
        Log* log;
        Level level;
        std::wstring text;
    };

    bool hold(Log& log, Level level, std::wstring& text);
    void configure(const std::string& name, const SetupChange& change);

    std::mutex mutex;
    std::atomic<bool> caching{true};
    std::vector<HeldLine> held;
    std::map<std::string, std::unique_ptr<Log>> logs;
    LogSetup defaults;
};

} // namespace Logging
} // namespace Vantrel
