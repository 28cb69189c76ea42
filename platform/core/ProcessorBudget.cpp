/*
 * Keeps one atomic count of processors in use and a locked list of waiters to wake when it drops.
 * Holding may push the count past the number of processors, while taking stops at it.
 */
#include "platform/core/ProcessorBudget.h"

#include "platform/core/Process.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

std::atomic<int> g_inUse{0};

// The waiters, never destroyed: a writer may give back its processor at exit.
struct Waiters {
    std::mutex mutex;
    std::vector<CProcessorWaiter*> list;
    std::atomic<int> count{0};
};

Waiters& TheWaiters()
{
    static auto* waiters = new Waiters;
    return *waiters;
}

int Processors()
{
    // Read once, so a later change of affinity is not seen.
    static const int count = UsableProcessors();
    return count;
}

}  // namespace

void HoldProcessor() { g_inUse.fetch_add(1); }

bool TakeFreeProcessor()
{
    const int count = Processors();
    int used = g_inUse.load();
    while (used < count)
        if (g_inUse.compare_exchange_weak(used, used + 1))
            return true;
    return false;
}

void ReturnProcessor()
{
    // The count drops first, so that a woken helper can find the processor free.
    g_inUse.fetch_sub(1);
    Waiters& w = TheWaiters();
    if (w.count.load() == 0)
        return;
    // Under the list's lock, so that a waiter being removed is not woken meanwhile.
    std::lock_guard lock(w.mutex);
    for (CProcessorWaiter* waiter : w.list)
        waiter->m_wake();
}

CProcessorWaiter::CProcessorWaiter(std::function<void()> wake) : m_wake(std::move(wake))
{
    Waiters& w = TheWaiters();
    std::lock_guard lock(w.mutex);
    w.list.push_back(this);
    ++w.count;
}

CProcessorWaiter::~CProcessorWaiter()
{
    Waiters& w = TheWaiters();
    std::lock_guard lock(w.mutex);
    std::erase(w.list, this);
    --w.count;
}

int FreeProcessors() { return std::max(0, Processors() - g_inUse.load()); }

int ProcessorsInUse() { return g_inUse.load(); }
