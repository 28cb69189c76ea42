// The process priority classes of the priority commands, applied to every thread of
// the process: 0 low, 1 normal, 2 high.
#pragma once

enum PriorityClass { PRIORITY_LOW = 0, PRIORITY_NORMAL = 1, PRIORITY_HIGH = 2 };

// Low uses the idle scheduling class when this user may leave it again, otherwise the
// batch class (an unprivileged thread cannot leave the idle class under the usual
// nice limit). High raises the threads' priority when allowed and is silently skipped
// when not. Other values change nothing. False when nothing could be applied.
bool SetPriorityClass(int priorityClass);
