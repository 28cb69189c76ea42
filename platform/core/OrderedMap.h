// Items 0 to count-1 computed on helper threads, a bounded number ahead of the one who
// takes them, and handed out strictly in order. Helpers work only in processors left
// free (ProcessorBudget.h) and ask for one again before each item and whenever one is
// given back; an item no helper has begun when its turn comes is computed by the taker
// itself, so the work never waits for a thread. A helper that runs out of memory
// (std::bad_alloc from its Fill) leaves its item to the taker and helps no more; on the
// taker's thread it reaches the caller of Take.
#pragma once
#include "platform/core/ProcessorBudget.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

template <class T>
class COrderedMap {
public:
    // Puts item i into `out`, which may still hold an earlier item (its storage is reused).
    using Fill = std::function<void(std::int64_t i, T& out)>;

    // makeFill is called on each thread that computes, the taker's too, before its first
    // item: a thread's Fill may keep state of its own (an open decoder). At most `helpers`
    // threads; at most `window` items (at least 1) begun and not yet given back.
    COrderedMap(std::int64_t count, std::function<Fill()> makeFill, int helpers, int window)
        : m_count(std::max<std::int64_t>(count, 0)), m_makeFill(std::move(makeFill)), m_helpers(std::max(helpers, 0)),
          m_ring(static_cast<std::size_t>(std::max(window, 1)))
    {
        for (int n = std::min(m_helpers, FreeProcessors()); n > 0 && StartHelper(); --n) {
        }
    }

    // No item begins any more; those in progress end first.
    ~COrderedMap()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_room.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    COrderedMap(const COrderedMap&) = delete;
    COrderedMap& operator=(const COrderedMap&) = delete;

    // The next item, while Taken() is below count, waiting for it when a helper is at it.
    // Valid until the next Take, which gives it back.
    T& Take()
    {
        if (FreeProcessors() > 0)  // one came free since
            StartHelper();
        std::unique_lock lock(m_mutex);
        if (m_out) {
            At(m_taken - 1).state = State::Free;
            m_out = false;
        }
        const std::int64_t i = m_taken;
        Slot& slot = At(i);
        const bool mine = m_next == i;
        if (mine) {
            ++m_next;
            slot.state = State::Busy;
        }
        lock.unlock();
        // Room for one more ahead; helpers without a processor ask again.
        m_room.notify_all();
        if (mine) {
            if (!m_takerFill)
                m_takerFill = m_makeFill();
            m_takerFill(i, slot.value);
            lock.lock();
            slot.state = State::Done;
        } else {
            lock.lock();
            m_done.wait(lock, [&] { return slot.state == State::Done || slot.state == State::Left; });
            if (slot.state == State::Left) {
                slot.state = State::Busy;
                lock.unlock();
                if (!m_takerFill)
                    m_takerFill = m_makeFill();
                m_takerFill(i, slot.value);
                lock.lock();
                slot.state = State::Done;
            }
        }
        ++m_taken;
        m_out = true;
        return slot.value;
    }

    std::int64_t Taken() const
    {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }
    // Helper threads started so far (the taker's own thread not counted).
    int Threads() const { return static_cast<int>(m_threads.size()); }

private:
    enum class State { Free, Busy, Done, Left };  // Left: begun by a helper, for the taker to do
    struct Slot {
        State state = State::Free;
        T value{};
    };

    Slot& At(std::int64_t i) { return m_ring[static_cast<std::size_t>(i % static_cast<std::int64_t>(m_ring.size()))]; }
    // Items may begin up to the window past the first one not given back.
    bool Room() const { return m_next < m_taken - (m_out ? 1 : 0) + static_cast<std::int64_t>(m_ring.size()); }

    // Only the taker's thread starts helpers; each asks for a processor itself.
    bool StartHelper()
    {
        if (m_startFailed || static_cast<int>(m_threads.size()) >= m_helpers)
            return false;
        {
            std::lock_guard lock(m_mutex);
            if (m_next >= m_count)
                return false;
        }
        try {
            m_threads.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            m_startFailed = true;  // the taker computes what no helper does
            return false;
        } catch (const std::bad_alloc&) {
            m_startFailed = true;
            return false;
        }
        return true;
    }

    void Help()
    {
        Fill fill;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_room.wait(lock, [this] { return m_stop || m_next >= m_count || Room(); });
            if (m_stop || m_next >= m_count)
                break;
            // Asked before each item: a conversion that started meanwhile comes first.
            if (!TakeFreeProcessor()) {
                m_room.wait(lock);  // until a processor is given back, or the taker moves on
                continue;
            }
            const std::int64_t i = m_next++;
            Slot& slot = At(i);
            slot.state = State::Busy;
            lock.unlock();
            bool filled = true;
            try {
                if (!fill)
                    fill = m_makeFill();
                fill(i, slot.value);
            } catch (const std::bad_alloc&) {
                filled = false;
            }
            ReturnProcessor();
            lock.lock();
            slot.state = filled ? State::Done : State::Left;
            if (i == m_taken)
                m_done.notify_one();
            if (!filled)
                break;
        }
    }

    const std::int64_t m_count;
    const std::function<Fill()> m_makeFill;
    const int m_helpers;
    std::vector<Slot> m_ring;  // item i in m_ring[i % size] while it is ahead or out

    mutable std::mutex m_mutex;
    std::condition_variable m_room;  // helpers wait for room ahead or a processor
    std::condition_variable m_done;  // the taker waits for its item
    std::int64_t m_next = 0;         // the next item to begin
    std::int64_t m_taken = 0;        // items handed out
    bool m_out = false;              // item m_taken - 1 is still with the taker
    bool m_stop = false;
    // Wakes the helpers waiting for a processor when any thread gives one back; declared
    // after the mutex and the condition it uses, so it goes before them.
    CProcessorWaiter m_waiter{[this] {
        std::lock_guard lock(m_mutex);
        m_room.notify_all();
    }};

    // The taker's thread only.
    Fill m_takerFill;
    bool m_startFailed = false;
    std::vector<std::thread> m_threads;
};
