// Things the chip does at a later chip time: heartbeats, PPS edges, capture answers, and what the
// channel models plan. Events due at the same chip time run in the order they were scheduled.
// Each event has an owner (0 the chip itself, 1 + n chip channel n) so that one owner's events can
// be dropped together when it is reset.
#pragma once

#include <functional>
#include <map>
#include <utility>

#include "vntypes.h"

namespace VnChipSim
{

class Scheduler
{
public:
    using Action = std::function<void()>;
    using Handle = u64; // 0 is never a scheduled event
    enum : u8
    {
        kChipOwner = 0,
    };

    Handle at(u64 chipNs, u8 owner, Action action);
    // Cancelling an event that ran or was cancelled does nothing.
    void cancel(Handle& handle);
    void cancelOwner(u8 owner);

    bool empty() const { return events_.empty(); }
    // The earliest due time; only meaningful when not empty.
    u64 nextDue() const { return events_.begin()->first.first; }
    // Runs every event due at or before chipNs, earliest first, including the ones they schedule.
    void runDue(u64 chipNs);

private:
    struct Event
    {
        u8 owner;
        Action action;
    };
    using Key = std::pair<u64, Handle>; // due time, then order of scheduling

    std::map<Key, Event> events_;
    std::map<Handle, u64> dueOf_;
    Handle last_ = 0;
};

} // namespace VnChipSim
