// A blocking TCP client socket over IPv4 or IPv6: connect with a bounded wait, send,
// receive, and wait for data. A failure keeps its errno value in GetError().
#pragma once
#include <atomic>
#include <cstddef>
#include <string>

class CTcpSocket {
public:
    enum class ConnectResult { Connected, Unresolved, Failed };

    CTcpSocket() = default;
    ~CTcpSocket();  // closes
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // host is a name or a numeric address. The name is looked up, then each address it
    // gave is tried in turn until one answers: all of it within timeoutMs, the attempts
    // to connect within connectMs of that. A cancel flag that becomes true ends either
    // wait soon after (ECANCELED). Unresolved: GetError() is ETIMEDOUT when the lookup
    // ran out of time, ECANCELED when it was cancelled, else EINVAL with the resolver's
    // EAI_ code in GetResolveError() (EAI_SYSTEM: the errno value in GetResolveErrno(),
    // 0 when unknown).
    ConnectResult Connect(const std::string& host, int port, int timeoutMs, int connectMs,
                          const std::atomic<bool>* cancel = nullptr);
    // Sends all bytes (a peer that has gone away gives false, never a signal).
    bool Send(const void* data, std::size_t bytes);
    // One receive: the byte count, 0 when the peer closed, -1 on error.
    long Receive(void* buffer, std::size_t bytes);
    // false when the wait itself failed; else readable tells whether data (or the
    // peer's close) arrived within ms milliseconds.
    bool WaitReadable(bool& readable, int ms);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int GetError() const { return m_error; }
    int GetResolveError() const { return m_resolveError; }
    int GetResolveErrno() const { return m_resolveErrno; }

private:
    int m_fd = -1;
    int m_error = 0;
    int m_resolveError = 0;
    int m_resolveErrno = 0;
};
