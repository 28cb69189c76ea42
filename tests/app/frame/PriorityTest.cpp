#include "app/frame/Priority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
int PolicyOf(pid_t tid) { return sched_getscheduler(tid); }
}  // namespace

// Low must be undone by normal, on every thread, also those that already ran.
TEST(Priority, LowIsReversibleOnEveryThread)
{
    std::atomic<pid_t> workerTid{0};
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        workerTid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!workerTid)
        std::this_thread::yield();
    pid_t self = static_cast<pid_t>(syscall(SYS_gettid));

    EXPECT_TRUE(SetPriorityClass(PRIORITY_LOW));
    for (pid_t tid : {self, workerTid.load()}) {
        int policy = PolicyOf(tid);
        EXPECT_TRUE(policy == SCHED_IDLE || policy == SCHED_BATCH) << policy;
    }
    EXPECT_TRUE(SetPriorityClass(PRIORITY_NORMAL));
    for (pid_t tid : {self, workerTid.load()})
        EXPECT_EQ(PolicyOf(tid), SCHED_OTHER);

    SetPriorityClass(PRIORITY_HIGH);  // may be refused; must not fail loudly
    SetPriorityClass(PRIORITY_NORMAL);
    errno = 0;
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(workerTid.load())),
              getpriority(PRIO_PROCESS, static_cast<id_t>(self)));
    EXPECT_FALSE(SetPriorityClass(7));
    stop = true;
    worker.join();
}

// An ordinary user may not leave the idle class under the usual nice limit; low must
// still be undone. The check runs in a child that gives up root when it has it.
TEST(Priority, LowIsReversibleForAnUnprivilegedUser)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        rlimit none{0, 0};
        setrlimit(RLIMIT_NICE, &none);
        bool ok = SetPriorityClass(PRIORITY_LOW) && sched_getscheduler(0) != SCHED_OTHER;
        ok = ok && SetPriorityClass(PRIORITY_NORMAL) && sched_getscheduler(0) == SCHED_OTHER;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
