#include "app/frame/Priority.h"

#include <cerrno>
#include <dirent.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kHighNice = -5;

std::vector<pid_t> ProcessThreads()
{
    std::vector<pid_t> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                tids.push_back(static_cast<pid_t>(std::stol(e->d_name)));
        }
        closedir(dir);
    }
    if (tids.empty())
        tids.push_back(static_cast<pid_t>(syscall(SYS_gettid)));
    return tids;
}

bool SetPolicy(pid_t tid, int policy)
{
    sched_param param{};
    return sched_setscheduler(tid, policy, &param) == 0;
}

// Whether a thread of this process may leave the idle class again: tried on a
// short-lived thread of its own, so no real thread is left stuck there. Not cached:
// limits and privileges can change while the program runs.
bool IdleClassReversible()
{
    bool ok = false;
    try {
        std::thread probe([&ok] {
            pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
            ok = SetPolicy(tid, SCHED_IDLE) && SetPolicy(tid, SCHED_OTHER);
        });
        probe.join();
    } catch (const std::system_error&) {
        return false;  // no thread to try it on: not known to be reversible
    }
    return ok;
}

// The nice value the process started with; "normal" returns to it.
int BaseNice()
{
    static const int base = [] {
        errno = 0;
        int n = getpriority(PRIO_PROCESS, 0);
        return errno ? 0 : n;
    }();
    return base;
}

}  // namespace

bool SetPriorityClass(int priorityClass)
{
    if (priorityClass < PRIORITY_LOW || priorityClass > PRIORITY_HIGH)
        return false;
    int base = BaseNice();
    int lowPolicy = priorityClass == PRIORITY_LOW ? (IdleClassReversible() ? SCHED_IDLE : SCHED_BATCH) : 0;
    bool any = false;
    for (pid_t tid : ProcessThreads()) {
        switch (priorityClass) {
        case PRIORITY_LOW:
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base);  // undo a raise first
            any |= SetPolicy(tid, lowPolicy);
            break;
        case PRIORITY_NORMAL:
            any |= SetPolicy(tid, SCHED_OTHER);
            any |= setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base) == 0;
            break;
        case PRIORITY_HIGH:
            // Best effort: most users may not raise priority, and that is fine.
            any |= SetPolicy(tid, SCHED_OTHER);
            setpriority(PRIO_PROCESS, static_cast<id_t>(tid), base + kHighNice);
            break;
        }
    }
    return any;
}
