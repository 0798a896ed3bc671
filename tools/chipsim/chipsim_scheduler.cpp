/*
 * Pending events sit in a map ordered by due time, then by handle, so events due together run in
 * scheduling order; a second map from handle to due time lets cancel rebuild that key.
 */
#include "tools/chipsim/chipsim_scheduler.h"

#include <vector>

namespace VnChipSim
{

Scheduler::Handle Scheduler::at(u64 chipNs, u8 owner, Action action)
{
    // Pre-increment starts handles at 1, keeping 0 free to mean no event.
    const Handle h = ++last_;
    events_.emplace(Key{chipNs, h}, Event{owner, std::move(action)});
    dueOf_.emplace(h, chipNs);
    return h;
}

void Scheduler::cancel(Handle& handle)
{
    const auto found = dueOf_.find(handle);
    if (found != dueOf_.end())
    {
        events_.erase(Key{found->second, handle});
        dueOf_.erase(found);
    }
    handle = 0;
}

void Scheduler::cancelOwner(u8 owner)
{
    // Handles are gathered first because cancelling inside the loop would erase from the map being
    // walked.
    std::vector<Handle> doomed;
    for (const auto& e : events_)
    {
        if (e.second.owner == owner)
        {
            doomed.push_back(e.first.second);
        }
    }
    for (Handle h : doomed)
    {
        cancel(h);
    }
}

void Scheduler::runDue(u64 chipNs)
{
    while (!events_.empty() && events_.begin()->first.first <= chipNs)
    {
        const auto first = events_.begin();
        // The event is moved out and erased before it runs, so its action may schedule or cancel
        // events.
        Action action = std::move(first->second.action);
        dueOf_.erase(first->first.second);
        events_.erase(first);
        action();
    }
}

} // namespace VnChipSim
