#include "platform/core/ProcessorBudget.h"

#include "platform/core/Process.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> g_inUse{0};

int Processors()
{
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

void ReturnProcessor() { g_inUse.fetch_sub(1); }

int FreeProcessors() { return std::max(0, Processors() - g_inUse.load()); }

int ProcessorsInUse() { return g_inUse.load(); }
