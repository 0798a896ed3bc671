#pragma once

// Small signal templates: a signal holds slots sorted by ascending priority (equal priorities in
// connection order) and calls them through its combiner. No lock: connect, disconnect and
// emission of one signal happen on one thread or under the owner's lock.

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Vantrel
{

class SignalBase
{
public:
    virtual ~SignalBase() = default;
    virtual void disconnect(const void* slotIdentity) = 0;
};

// What connect returns. It owns nothing: dropping it does not disconnect.
struct SignalConnection
{
    SignalBase* signal;
    const void* slot;

    void disconnect() const
    {
        if (signal != nullptr)
            signal->disconnect(slot);
    }
};

template <typename R> class Slot0Type
{
public:
    virtual R call() = 0;

protected:
    ~Slot0Type() = default;
};

template <typename R, typename A> class Slot1Type
{
public:
    virtual R call(A argument) = 0;

protected:
    ~Slot1Type() = default;
};

template <typename SlotPtr> class SignalImplBase : public SignalBase
{
public:
    struct Entry
    {
        SlotPtr slot;
        std::int32_t priority;
    };
    typedef std::vector<Entry> SlotList;

    SignalConnection connect(const SlotPtr& slot, std::int32_t priority)
    {
        // Placed after every entry of the same or a smaller priority: a stable order.
        const auto place =
            std::upper_bound(slots.begin(), slots.end(), priority,
                             [](std::int32_t p, const Entry& entry) { return p < entry.priority; });
        slots.insert(place, Entry{slot, priority});
        return SignalConnection{this, slot.get()};
    }

    void disconnect(const void* slotIdentity) override
    {
        const auto found =
            std::find_if(slots.begin(), slots.end(),
                         [slotIdentity](const Entry& e)
                         { return static_cast<const void*>(e.slot.get()) == slotIdentity; });
        if (found != slots.end())
            slots.erase(found);
    }

    std::size_t slotCount() const { return slots.size(); }

protected:
    SlotList slots;
};

// Calls every slot in list order; the result is nothing.
template <typename R> struct DefaultCombiner
{
    typedef void result_type;

    template <typename Iterator, typename Call>
    void operator()(Iterator first, Iterator last, Call call) const
    {
        for (; first != last; ++first)
            call(*first);
    }
};

template <typename R, typename Combiner>
class signal0 : public SignalImplBase<boost::shared_ptr<Slot0Type<R>>>
{
public:
    typedef Slot0Type<R> SlotType;
    typedef typename SignalImplBase<boost::shared_ptr<SlotType>>::Entry Entry;

    typename Combiner::result_type operator()()
    {
        return Combiner()(this->slots.begin(), this->slots.end(),
                          [](const Entry& entry) { return entry.slot->call(); });
    }
};

template <typename R, typename A, typename Combiner = DefaultCombiner<R>>
class signal1 : public SignalImplBase<boost::shared_ptr<Slot1Type<R, A>>>
{
public:
    typedef Slot1Type<R, A> SlotType;
    typedef typename SignalImplBase<boost::shared_ptr<SlotType>>::Entry Entry;

    typename Combiner::result_type operator()(A argument)
    {
        return Combiner()(this->slots.begin(), this->slots.end(),
                          [&argument](const Entry& entry) { return entry.slot->call(argument); });
    }
};

namespace signals
{

// A slot that calls a member function of its target. A shared-pointer holder keeps the target
// alive as long as the slot; a plain pointer does not (disconnect before the target dies).
template <typename Signal, typename Holder, typename MemFun> class MemFunSlotAdapter;

template <typename R, typename Combiner, typename Holder, typename MemFun>
class MemFunSlotAdapter<signal0<R, Combiner>, Holder, MemFun> final : public Slot0Type<R>
{
public:
    MemFunSlotAdapter(const Holder& target, MemFun function) : target(target), function(function) {}
    R call() override { return ((*target).*function)(); }

private:
    Holder target;
    MemFun function;
};

template <typename R, typename A, typename Combiner, typename Holder, typename MemFun>
class MemFunSlotAdapter<signal1<R, A, Combiner>, Holder, MemFun> final : public Slot1Type<R, A>
{
public:
    MemFunSlotAdapter(const Holder& target, MemFun function) : target(target), function(function) {}
    R call(A argument) override { return ((*target).*function)(argument); }

private:
    Holder target;
    MemFun function;
};

// Makes the adapter held as the signal's slot type, ready for connect.
template <typename Signal, typename Holder, typename MemFun>
boost::shared_ptr<typename Signal::SlotType> makeMemFunSlot(const Holder& target, MemFun function)
{
    return boost::shared_ptr<typename Signal::SlotType>(
        new MemFunSlotAdapter<Signal, Holder, MemFun>(target, function));
}

} // namespace signals

namespace Core
{
namespace Detail
{

// Asks the slots in order whether to go on; the first false ends the walk. No slot: true.
struct EvaluateFurtherProcessing
{
    typedef bool result_type;

    template <typename Iterator, typename Call>
    bool operator()(Iterator first, Iterator last, Call call) const
    {
        for (; first != last; ++first)
            if (!call(*first))
                return false;
        return true;
    }
};

} // namespace Detail
} // namespace Core

} // namespace Vantrel
