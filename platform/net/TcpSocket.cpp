#include "platform/net/TcpSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long long kCancelPollMs = 100;  // how soon a cancel ends a wait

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

}  // namespace

CTcpSocket::~CTcpSocket() { Close(); }

CTcpSocket::ConnectResult CTcpSocket::Connect(const std::string& host, int port, int timeoutMs,
                                              const std::atomic<bool>* cancel)
{
    Close();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    if (host.empty() || port <= 0 || port > 65535 ||
        getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0 || !list) {
        m_error = EINVAL;
        return ConnectResult::Unresolved;
    }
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
