#include "platform/net/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kCancelPollMs = 100;  // how soon a cancel ends a wait
// How often a name lookup is looked at: most answer within a few milliseconds.
constexpr auto kLookupPoll = std::chrono::milliseconds(2);
constexpr int kResolveStopped = 1;        // no EAI_ code: those are below 0

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Waits for one non-blocking connect; 0 or the errno that ended it.
int FinishConnect(int fd, Clock::time_point deadline, const std::atomic<bool>* cancel)
{
    for (;;) {
        if (Cancelled(cancel))
            return ECANCELED;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, kCancelPollMs)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return errno;
        if (r == 0)
            continue;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            return errno;
        return err;
    }
}

// A name lookup handed to the C library's resolver threads. The block must stay as it
// is until the library lets go of it, which may be long after we stopped waiting.
struct CPendingLookup {
    std::string name;
    std::string service;
    addrinfo hints{};
    gaicb cb{};
};

// True once the library holds the lookup no more: finished and dequeued, or cancelled
// before it ran. Never true while it runs.
bool Released(CPendingLookup* lookup)
{
    const int r = gai_cancel(&lookup->cb);
    return r == EAI_ALLDONE || r == EAI_CANCELED;
}

void Free(CPendingLookup* lookup)
{
    if (lookup->cb.ar_result)
        freeaddrinfo(lookup->cb.ar_result);
    delete lookup;
}

// Lookups given up while the resolver still worked on them. The list is never
// destroyed: a lookup still running at exit keeps its block.
std::mutex& AbandonedMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<CPendingLookup*>& Abandoned()
{
    static auto* list = new std::vector<CPendingLookup*>;
    return *list;
}

void Abandon(CPendingLookup* lookup)
{
    if (Released(lookup)) {
        Free(lookup);
        return;
    }
    std::lock_guard<std::mutex> lock(AbandonedMutex());
    Abandoned().push_back(lookup);
}

void FreeReleased()
{
    std::lock_guard<std::mutex> lock(AbandonedMutex());
    std::erase_if(Abandoned(), [](CPendingLookup* lookup) {
        if (!Released(lookup))
            return false;
        Free(lookup);
        return true;
    });
}

// getaddrinfo within a deadline and a cancel: 0 with *list set, an EAI_ code (with
// EAI_SYSTEM the errno value in sysError, 0 when unknown), or kResolveStopped with
// stopped = ETIMEDOUT or ECANCELED. The resolver's own time-outs can be far
// longer than ours, and it cannot be interrupted, so a name goes to the library's
// lookup threads and is left to them when we stop waiting.
int Resolve(const std::string& host, const std::string& service, const addrinfo& hints, Clock::time_point deadline,
            const std::atomic<bool>* cancel, addrinfo** list, int& stopped, int& sysError)
{
    *list = nullptr;
    sysError = 0;
    // A numeric address needs no lookup, nor a thread.
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &numeric, list);
    if (rc == EAI_SYSTEM)
        sysError = errno;
    if (rc != EAI_NONAME)
        return rc;
    *list = nullptr;

    FreeReleased();
    auto* lookup = new CPendingLookup{host, service, hints, {}};
    lookup->cb.ar_name = lookup->name.c_str();
    lookup->cb.ar_service = lookup->service.c_str();
    lookup->cb.ar_request = &lookup->hints;
    gaicb* requests[] = {&lookup->cb};
    if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        // No lookup thread could be started: the request was not taken.
        sysError = errno;
        Abandon(lookup);
        return EAI_SYSTEM;
    }
    // Looked at, not waited for with gai_suspend: a timed-out gai_suspend can leave its
    // wait entry, on this stack, linked into the request when the answer comes at that
    // moment, and the lookup thread then writes into whatever the stack holds by then.
    while (gai_error(&lookup->cb) == EAI_INPROGRESS) {
        const auto now = Clock::now();
        if (Cancelled(cancel) || now >= deadline) {
            stopped = Cancelled(cancel) ? ECANCELED : ETIMEDOUT;
            Abandon(lookup);
            return kResolveStopped;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(deadline - now, kLookupPoll));
    }
    // It has finished; the library lets go of the block right after.
    while (!Released(lookup))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    rc = gai_error(&lookup->cb);
    *list = lookup->cb.ar_result;
    lookup->cb.ar_result = nullptr;
    delete lookup;
    return rc;
}

}  // namespace

CTcpSocket::~CTcpSocket() { Close(); }

CTcpSocket::ConnectResult CTcpSocket::Connect(const std::string& host, int port, int timeoutMs, int connectMs,
                                              const std::atomic<bool>* cancel)
{
    Close();
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_resolveError = 0;
    m_resolveErrno = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (host.empty() || port <= 0 || port > 65535) {
        m_error = EINVAL;
        m_resolveError = EAI_NONAME;
        return ConnectResult::Unresolved;
    }
    int stopped = 0;
    const int rc = Resolve(host, std::to_string(port), hints, end, cancel, &list, stopped, m_resolveErrno);
    if (rc != 0 || !list) {
        if (list)
            freeaddrinfo(list);
        m_error = rc == kResolveStopped ? stopped : EINVAL;
        m_resolveError = rc == kResolveStopped ? 0 : rc != 0 ? rc : EAI_NONAME;
        return ConnectResult::Unresolved;
    }
    const auto deadline = std::min(end, Clock::now() + std::chrono::milliseconds(connectMs));
    m_error = ECONNREFUSED;
    for (addrinfo* a = list; a; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            m_error = errno;
            continue;
        }
        int err = connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        if (err == EINPROGRESS)
            err = FinishConnect(fd, deadline, cancel);
        if (err == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            m_fd = fd;
            freeaddrinfo(list);
            return ConnectResult::Connected;
        }
        m_error = err;
        close(fd);
        if (Clock::now() >= deadline || err == ECANCELED)
            break;
    }
    freeaddrinfo(list);
    return ConnectResult::Failed;
}

bool CTcpSocket::Send(const void* data, std::size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        ssize_t n = send(m_fd, p, bytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = n < 0 ? errno : EPIPE;
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

long CTcpSocket::Receive(void* buffer, std::size_t bytes)
{
    ssize_t n;
    do
        n = recv(m_fd, buffer, bytes, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        m_error = errno;
    return static_cast<long>(n);
}

bool CTcpSocket::WaitReadable(bool& readable, int ms)
{
    readable = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{m_fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            m_error = errno;
            return false;
        }
        readable = r > 0;
        return true;
    }
}

void CTcpSocket::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}
