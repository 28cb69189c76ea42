/*
 * Carries a stop signal from the handler through a pipe to a socket notifier in the Qt event loop,
 * where ordinary code may run. g_signal keeps the first signal that arrives and later ones are
 * ignored; g_taker, when set, decides how the program ends.
 */
#include "app/framework/StopSignals.h"

#include "app/framework/Framework.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal{0};
std::function<void()> g_taker;

extern "C" void OnSignal(int signo)
{
    // Only what is safe in a handler: one write, errno kept for the code it interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    if (g_pipe[1] >= 0) {
        const ssize_t n = write(g_pipe[1], &byte, 1);
        (void)n;
    }
    errno = saved;
}

}  // namespace

bool InstallStopSignals()
{
    if (g_pipe[0] >= 0)
        return true;
    // Neither end blocks: a full pipe cannot hang the handler, and the notifier's read loop ends
    // once the pipe is drained.
    if (!QCoreApplication::instance() || pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        unsigned char bytes[16];
        ssize_t n;
        while ((n = read(g_pipe[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                HandleStopSignal(bytes[i]);
    });
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signo, &sa, nullptr);
    return true;
}

int StopSignal() { return g_signal.load(); }

// SIGTERM is 15, so it gives 143.
int StopExitCode() { return g_signal ? 128 + g_signal : 0; }

void HandleStopSignal(int signo)
{
    // The exchange succeeds only while g_signal is still 0, so a second signal cannot call the
    // taker again.
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, signo))
        return;  // already stopping
    if (g_taker)
        g_taker();
    else
        PostQuitMessage(StopExitCode());
}

void SetStopTaker(std::function<void()> taker) { g_taker = std::move(taker); }

void ResetStopSignal()
{
    g_signal = 0;
    g_taker = nullptr;
}
