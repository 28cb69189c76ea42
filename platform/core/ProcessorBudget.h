// One count of the processors for the whole process. A conversion holds one while its
// thread decodes and encodes; helper threads work only in those left free, so however
// many jobs run, together they keep to UsableProcessors().
#pragma once
#include <functional>

// Counts one more processor in use, free or not: the work it stands for runs anyway.
void HoldProcessor();
// Counts one more in use only when one is free; never waits.
bool TakeFreeProcessor();
// Gives back one taken either way, and wakes the helpers waiting for one.
void ReturnProcessor();
// Processors not counted in use now.
int FreeProcessors();
// Processors counted in use now (above UsableProcessors() when held ones are).
int ProcessorsInUse();

// Lets helper threads that found no processor free wait until one is given back: while
// it lives, `wake` is called on each thread that gives one back. It only wakes (takes the
// waiters' mutex and notifies them); it never holds, takes or gives back a processor.
class CProcessorWaiter {
public:
    explicit CProcessorWaiter(std::function<void()> wake);
    ~CProcessorWaiter();  // after it, `wake` is not running and is never called again
    CProcessorWaiter(const CProcessorWaiter&) = delete;
    CProcessorWaiter& operator=(const CProcessorWaiter&) = delete;

private:
    std::function<void()> m_wake;
    friend void ReturnProcessor();
};
