/*
 * Derives the millisecond count from the steady clock, which setting the system time does not
 * disturb.
 */
#include "platform/core/Tick.h"

#include <chrono>

DWORD GetTickCount()
{
    using namespace std::chrono;
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
