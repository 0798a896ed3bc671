/*
 * Routes each log line by level through its log's ordered modifiers and destinations, or holds it
 * in the kit while the start-up cache is on. The kit owns each Log by name, plus a default set-up
 * that is copied into each new log. A change by name reaches one log; "*" reaches every existing
 * log and the defaults. Locks are taken kit first, then log.
 */
#include "standins/logkit/Kit.h"

#include <algorithm>
#include <utility>

namespace Vantrel
{
namespace Logging
{

namespace
{
const char everyLog[] = "*";

// An entry goes before the first one whose order number is not smaller than its own.
template <typename T>
void insertOrdered(std::vector<std::pair<Order, T>>& list, Order order, const T& item)
{
    auto at = std::find_if(list.begin(), list.end(),
                           [order](const std::pair<Order, T>& e) { return e.first >= order; });
    list.emplace(at, order, item);
}
} // namespace

Log::Log(Kit& kit, std::string name, LogSetup setup)
    : kit(kit), name_(std::move(name)), level_(setup.level), setup(std::move(setup))
{
}

void Log::write(Level level, std::wstring text)
{
    // Tested before holding, so lines below the level are not held; endStartupCache tests again
    // with the level in force then.
    if (!isEnabled(level))
    {
        return;
    }
    if (kit.hold(*this, level, text))
    {
        return;
    }
    emit(std::move(text));
}

void Log::emit(std::wstring text)
{
    // Shares the mutex with configure, so a line never meets a half-changed set-up.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& modifier : setup.modifiers)
    {
        modifier.second(text);
    }
    for (auto& destination : setup.destinations)
    {
        destination.second(text);
    }
}

void Log::configure(const SetupChange& change)
{
    std::lock_guard<std::mutex> lock(mutex);
    change(setup);
    // Copied into the atomic that isEnabled reads without the lock.
    level_ = setup.level;
}

Kit::Kit() = default;

Kit& Kit::instance()
{
    static Kit kit;
    return kit;
}

Log& Kit::log(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto found = logs.find(name);
    if (found == logs.end())
    {
        // Each log starts from a copy of the defaults; unique_ptr keeps its address fixed as the
        // map grows.
        found = logs.emplace(name, std::make_unique<Log>(*this, name, defaults)).first;
    }
    return *found->second;
}

void Kit::configure(const std::string& name, const SetupChange& change)
{
    if (name != everyLog)
    {
        log(name).configure(change);
        return;
    }
    // Under the kit's mutex, so no log is created between the change to existing logs and the
    // change to the defaults.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& entry : logs)
    {
        entry.second->configure(change);
    }
    change(defaults);
}

void Kit::setLevel(const std::string& name, Level level)
{
    configure(name, [level](LogSetup& setup) { setup.level = level; });
}

void Kit::addModifier(const std::string& name, Order order, Modifier modifier)
{
    configure(name, [&](LogSetup& setup) { insertOrdered(setup.modifiers, order, modifier); });
}

void Kit::addDestination(const std::string& name, Order order, Destination destination)
{
    configure(name,
              [&](LogSetup& setup) { insertOrdered(setup.destinations, order, destination); });
}

bool Kit::hold(Log& log, Level level, std::wstring& text)
{
    // Unlocked fast path once caching ends; checked again under the lock in case endStartupCache
    // finished meanwhile.
    if (!caching)
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!caching)
    {
        return false;
    }
    // Past cacheCapacity the line is dropped but still reported as held, so it is not written
    // either.
    if (held.size() < cacheCapacity)
    {
        held.push_back({&log, level, std::move(text)});
    }
    return true;
}

void Kit::endStartupCache()
{
    // Writers that arrive meanwhile wait on the lock, so they follow the held lines.
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& line : held)
    {
        if (line.log->isEnabled(line.level))
        {
            line.log->emit(std::move(line.text));
        }
    }
    held.clear();
    caching = false;
}

void Kit::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    defaults = LogSetup();
    for (auto& entry : logs)
    {
        entry.second->configure([](LogSetup& setup) { setup = LogSetup(); });
    }
    held.clear();
    // From here on, writes are held again until the next endStartupCache.
    caching = true;
}

} // namespace Logging
} // namespace Vantrel
