#pragma once

// Small signal templates: a signal holds slots sorted by ascending priority (equal priorities in
// connection order) and calls them through its combiner. No lock: connect, disconnect and
// emission of one signal happen on one thread or under the owner's lock.

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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
        {
            signal->disconnect(slot);
        }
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

// Slots may connect and disconnect (themselves or others) while the signal is emitted: during an
// emission the list keeps its shape, a disconnected entry is only marked, and a new one waits
// aside; both are settled when the outermost emission ends. So the walk stays valid, allocates
// nothing, calls every slot still connected once, and a slot being called outlives its own
// disconnect.
template <typename SlotPtr> class SignalImplBase : public SignalBase
{
public:
    struct Entry
    {
        SlotPtr slot;
        std::int32_t priority;
        bool connected;
    };
    typedef std::vector<Entry> SlotList;

    SignalImplBase() = default;
    SignalImplBase(const SignalImplBase&) = delete;
    SignalImplBase& operator=(const SignalImplBase&) = delete;

    SignalConnection connect(const SlotPtr& slot, std::int32_t priority)
    {
        if (m_emitDepth > 0)
        {
            m_arrivals.push_back(Entry{slot, priority, true});
        }
        else
        {
            insertSorted(Entry{slot, priority, true});
        }
        return SignalConnection{this, slot.get()};
    }

    void disconnect(const void* slotIdentity) override
    {
        if (m_emitDepth == 0)
        {
            eraseFirst(m_slots, slotIdentity);
            return;
        }
        for (Entry& entry : m_slots)
        {
            if (entry.connected && identityOf(entry) == slotIdentity)
            {
                entry.connected = false;
                m_hasDeparted = true;
                return;
            }
        }
        eraseFirst(m_arrivals, slotIdentity);
    }

    std::size_t slotCount() const
    {
        std::size_t count = m_arrivals.size();
        for (const Entry& entry : m_slots)
        {
            count += entry.connected ? 1 : 0;
        }
        return count;
    }

protected:
    // Walks the connected entries only; the list does not change shape meanwhile.
    class Iterator
    {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef Entry value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const Entry* pointer;
        typedef const Entry& reference;

        Iterator(const Entry* at, const Entry* end) : m_at(at), m_end(end) { skipDeparted(); }
        const Entry& operator*() const { return *m_at; }
        const Entry* operator->() const { return m_at; }
        Iterator& operator++()
        {
            ++m_at;
            skipDeparted();
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

    private:
        void skipDeparted()
        {
            while (m_at != m_end && !m_at->connected)
            {
                ++m_at;
            }
        }

        const Entry* m_at;
        const Entry* m_end;
    };

    // Held for one emission; the outermost one settles the list however it is left.
    class Emission
    {
    public:
        explicit Emission(SignalImplBase& signal) : m_signal(signal) { ++m_signal.m_emitDepth; }
        ~Emission()
        {
            if (--m_signal.m_emitDepth == 0)
            {
                m_signal.settle();
            }
        }
        Emission(const Emission&) = delete;
        Emission& operator=(const Emission&) = delete;

        Iterator begin() const { return Iterator(first(), last()); }
        Iterator end() const { return Iterator(last(), last()); }

    private:
        const Entry* first() const { return m_signal.m_slots.data(); }
        const Entry* last() const { return m_signal.m_slots.data() + m_signal.m_slots.size(); }

        SignalImplBase& m_signal;
    };

    // A slot called by the walk is kept alive for its call, even when it disconnects itself.
    template <typename Call> static auto callHeld(const Entry& entry, Call call)
    {
        const SlotPtr held = entry.slot;
        return call(*held);
    }

private:
    static const void* identityOf(const Entry& entry)
    {
        return static_cast<const void*>(entry.slot.get());
    }

    // Placed after every entry of the same or a smaller priority: a stable order.
    void insertSorted(const Entry& entry)
    {
        const auto place =
            std::upper_bound(m_slots.begin(), m_slots.end(), entry.priority,
                             [](std::int32_t p, const Entry& e) { return p < e.priority; });
        m_slots.insert(place, entry);
    }

    static void eraseFirst(SlotList& list, const void* slotIdentity)
    {
        const auto found =
            std::find_if(list.begin(), list.end(),
                         [slotIdentity](const Entry& e) { return identityOf(e) == slotIdentity; });
        if (found != list.end())
        {
            list.erase(found);
        }
    }

    // Never throws: arrivals that cannot be placed now wait for the next settle.
    void settle() noexcept
    {
        if (m_hasDeparted)
        {
            m_slots.erase(std::remove_if(m_slots.begin(), m_slots.end(),
                                         [](const Entry& e) { return !e.connected; }),
                          m_slots.end());
            m_hasDeparted = false;
        }
        std::size_t placed = 0;
        try
        {
            for (; placed < m_arrivals.size(); ++placed)
            {
                insertSorted(m_arrivals[placed]);
            }
        }
        catch (...)
        {
        }
        m_arrivals.erase(m_arrivals.begin(), m_arrivals.begin() + placed);
    }

    SlotList m_slots;
    SlotList m_arrivals;
    int m_emitDepth = 0;
    bool m_hasDeparted = false;
};

// Calls every slot in list order; the result is nothing.
template <typename R> struct DefaultCombiner
{
    typedef void result_type;

    template <typename Iterator, typename Call>
    void operator()(Iterator first, Iterator last, Call call) const
    {
        for (; first != last; ++first)
        {
            call(*first);
        }
    }
};

template <typename R, typename Combiner>
class signal0 : public SignalImplBase<boost::shared_ptr<Slot0Type<R>>>
{
public:
    typedef Slot0Type<R> SlotType;
    typedef SignalImplBase<boost::shared_ptr<SlotType>> Base;
    typedef typename Base::Entry Entry;

    typename Combiner::result_type operator()()
    {
        const typename Base::Emission emission(*this);
        return Combiner()(
            emission.begin(), emission.end(),
            [](const Entry& entry)
            { return Base::callHeld(entry, [](SlotType& slot) { return slot.call(); }); });
    }
};

template <typename R, typename A, typename Combiner = DefaultCombiner<R>>
class signal1 : public SignalImplBase<boost::shared_ptr<Slot1Type<R, A>>>
{
public:
    typedef Slot1Type<R, A> SlotType;
    typedef SignalImplBase<boost::shared_ptr<SlotType>> Base;
    typedef typename Base::Entry Entry;

    typename Combiner::result_type operator()(A argument)
    {
        const typename Base::Emission emission(*this);
        return Combiner()(emission.begin(), emission.end(),
                          [&argument](const Entry& entry) {
                              return Base::callHeld(entry, [&argument](SlotType& slot)
                                                    { return slot.call(argument); });
                          });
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
        {
            if (!call(*first))
            {
                return false;
            }
        }
        return true;
    }
};

} // namespace Detail
} // namespace Core

} // namespace Vantrel
