/*
 * Starts other programs and measures what this process may still use: processors, descriptors,
 * address space and threads. Apart from the shared atomic tally of refused threads, the functions
 * keep no state and can be called in any order. The limits are read anew on each call, so an
 * answer is a snapshot that another thread can make stale at once.
 */
#include "platform/core/Process.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

bool StartProcess(const std::string& program, const std::vector<std::string>& args, pid_t* child)
{
    // The pointers borrow the strings of program and args, which outlive the spawn call; the
    // closing null marks the end of the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The new program starts in a session of its own, so it outlives the one that
    // started it and takes none of its terminal signals; a host's blocked or ignored
    // signals are not passed on.
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the two signal sets stored above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    // The result is the error number itself, not -1 with errno.
    int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    if (child)
        *child = pid;
    return true;
}

int UsableProcessors()
{
    long n = 0;
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        n = CPU_COUNT(&cpus);
    // The affinity call fails when the kernel's mask is larger than cpu_set_t; the count of online
    // processors serves then.
    if (n <= 0)
        n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int FreeDescriptors()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return INT_MAX;
    const long most = static_cast<long>(limit.rlim_cur);
    // A new descriptor takes the lowest free number below the limit: those at or above
    // it (inherited ones) take no room.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return 0;  // not even the look had a descriptor
    const int own = dirfd(dir);
    long used = 0;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // "." and ".." fail the number test, and the listing's own descriptor is closed before
        // returning. With a limit of 1024 and 0, 1, 2 and 2000 open, used is 3 and the result
        // 1021.
        if (end != entry->d_name && *end == '\0' && fd != own && fd < most)
            ++used;
    }
    closedir(dir);
    return static_cast<int>(std::max(0L, most - used));
}

namespace {
std::atomic<unsigned long> g_threadsRefused{0};
}

// Relaxed order is enough: the tally guards no other data.
void NoteThreadRefused() { g_threadsRefused.fetch_add(1, std::memory_order_relaxed); }

unsigned long ThreadsRefused() { return g_threadsRefused.load(std::memory_order_relaxed); }

std::int64_t FreeAddressSpace()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT64_MAX)
        return INT64_MAX;
    // The first field of statm: the pages mapped now.
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "re")) {
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    const std::int64_t used = static_cast<std::int64_t>(pages) * sysconf(_SC_PAGESIZE);
    // Usage can exceed a limit that was lowered later, hence the floor of 0.
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(limit.rlim_cur) - used);
}

int DescriptorRefusal()
{
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    // Any other failure, such as a missing /dev/null, says nothing about descriptors and counts as
    // 0.
    return errno == EMFILE || errno == ENFILE ? errno : 0;
}

bool ThreadsAvailable(int count)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::thread> threads;
    bool ok = true;
    try {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&] {
                // Each thread waits here until release, so that all count threads exist at the
                // same time.
                std::unique_lock lock(mutex);
                cv.wait(lock, [&] { return release; });
            });
    } catch (const std::system_error&) {
        // The threads already started must still be released and joined below; destroying a
        // joinable std::thread ends the program.
        ok = false;
    }
    {
        // Setting the flag under the mutex keeps a thread that has just tested it from missing the
        // notification.
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    for (std::thread& t : threads)
        t.join();
    return ok;
}
