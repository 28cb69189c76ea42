/*
 * Runs a one-thread HTTP server on the loopback address that plays back scripted CDDB answers. The
 * constructor listens before it starts the thread, so the port can be used as soon as the object
 * exists. The thread takes connections one after another: it reads a full request, records it,
 * asks the handler and sends the answer. Waits are cut into short steps that check the stop flag,
 * so the destructor can join the thread while a client is still connected.
 */
#include "tests/support/CddbTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int kPollMs = 20;

// Waits for fd to become readable, giving up when the server stops.
template <typename Stop>
bool WaitReadable(int fd, Stop stopping)
{
    while (!stopping()) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, kPollMs);
        // A hang-up or error counts as readable too, and the caller's next call on fd reports it.
        // A time-out gives 0 and goes round again.
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
    return false;
}

// The client closed its end (or reset the connection).
bool ClientGone(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char c;
    // Peeking leaves the data in place for a later recv; 0 means an orderly close, a negative
    // result an error such as a reset.
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// The request line and headers, and a body of Content-Length bytes.
bool RequestComplete(const std::string& request)
{
    std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    std::size_t length = request.find("Content-Length: ");
    // A match past the blank line belongs to the body and sets no length.
    if (length == std::string::npos || length > end)
        return true;
    // 16 is the length of "Content-Length: ". With the blank line found at 100 and a length of 20,
    // the request is complete at 124 bytes.
    std::size_t want = std::strtoul(request.c_str() + length + 16, nullptr, 10);
    return request.size() >= end + 4 + want;
}

}  // namespace

int ClosedPort()
{
    // A port the system just gave out and took back is not given again soon.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    // Port 0 lets the system choose a free port, which getsockname then reads back. The result
    // stays 0 when a step fails.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

std::string HttpAnswer(const std::string& cddb)
{
    // No length is sent, so the body ends where the connection closes.
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + cddb;
}

std::string XmcdAnswer(const std::string& discId, const std::string& dtitle, const std::vector<std::string>& titles,
                       int year, const std::string& genre)
{
    std::string t = "210 misc " + discId + " CD database entry follows (until terminating `.')\r\n";
    t += "# xmcd\r\n#\r\n# Track frame offsets:\r\n";
    // The offsets are made up from the track index: 150, 1150, 2150 and so on.
    for (std::size_t i = 0; i < titles.size(); ++i)
        t += "#\t" + std::to_string(150 + 1000 * i) + "\r\n";
    t += "#\r\n# Disc length: 300 seconds\r\n#\r\n# Revision: 1\r\n# Submitted via: tester 1.0\r\n#\r\n";
    t += "DISCID=" + discId + "\r\nDTITLE=" + dtitle + "\r\n";
    // Year 0 leaves the DYEAR field empty.
    t += "DYEAR=" + (year ? std::to_string(year) : "") + "\r\nDGENRE=" + genre + "\r\n";
    for (std::size_t i = 0; i < titles.size(); ++i)
        t += "TTITLE" + std::to_string(i) + "=" + titles[i] + "\r\n";
    t += "EXTD=\r\n";
    for (std::size_t i = 0; i < titles.size(); ++i)
        t += "EXTT" + std::to_string(i) + "=\r\n";
    return t + "PLAYORDER=\r\n.\r\n";
}

CCddbTestServer::CCddbTestServer(const CDDB_TEST_ANSWER& answer)
    : CCddbTestServer([answer](const std::string&) { return answer; })
{
}

CCddbTestServer::CCddbTestServer(Handler handler) : m_handler(std::move(handler))
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 8) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the test server cannot listen");
    m_port = ntohs(addr.sin_port);
    // Started last, because Serve uses the listening socket at once.
    m_thread = std::thread(&CCddbTestServer::Serve, this);
}

CCddbTestServer::~CCddbTestServer()
{
    // The flag must be set before the join, or Serve would not end; the socket is closed after it,
    // because the thread polls it until then.
    m_stop = true;
    m_thread.join();
    close(m_listen);
}

std::vector<std::string> CCddbTestServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void CCddbTestServer::Serve()
{
    while (WaitReadable(m_listen, [this] { return Stopping(); })) {
        int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        HandleConnection(fd);
        close(fd);
    }
}

void CCddbTestServer::HandleConnection(int fd)
{
    auto stopping = [this] { return Stopping(); };
    std::string request;
    char buf[4096];
    while (!RequestComplete(request)) {
        if (!WaitReadable(fd, stopping))
            return;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    {
        // Recorded before the answer goes out, so a client that has its answer finds its request
        // listed. The lock ends before the handler runs, which may therefore call Requests()
        // itself.
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }
    CDDB_TEST_ANSWER answer = m_handler(request);
    // false once the client has gone: the rest of the answer was not taken.
    auto sendAll = [&](const std::string& text, std::size_t chunk) {
        // 0 means the whole text in one piece; 10 bytes with a chunk of 4 go out as 4, 4 and 2.
        chunk = chunk ? chunk : text.size();
        for (std::size_t pos = 0; pos < text.size() && !Stopping(); pos += chunk) {
            // A pause sleeps in steps, so a client that leaves is seen at once.
            for (int waited = 0; pos && waited < answer.pauseMs && !Stopping(); waited += kPollMs) {
                if (ClientGone(fd))
                    return false;
                // The last step is cut to what is left: a pause of 50 ms sleeps 20, 20 and 10.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPollMs, answer.pauseMs - waited)));
            }
            std::size_t n = std::min(chunk, text.size() - pos);
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // could end the test process.
            if (ClientGone(fd) || send(fd, text.data() + pos, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                return false;
        }
        // Also reached when the server stops midway, so a stop is not counted as an abandoned
        // answer.
        return true;
    };
    if (!sendAll(answer.text, answer.chunk)) {
        ++m_abandoned;
        return;
    }
    if (!answer.endless.empty()) {
        // Each repeat is a single piece, so pauseMs does not slow it down.
        while (!Stopping())
            if (!sendAll(answer.endless, 0)) {
                ++m_abandoned;
                return;
            }
        return;
    }
    if (answer.holdOpen) {
        // Until the client gives up and closes.
        while (WaitReadable(fd, stopping) && recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
}
