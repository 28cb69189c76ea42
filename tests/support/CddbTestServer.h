// A scripted CDDB-over-HTTP server on 127.0.0.1 for tests. Each connection reads one
// request and gets the answer that the handler gives for it: sent whole or in small
// pieces, then closed, or held open without a word until the client leaves, or followed
// by the same text again and again for as long as the client reads.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct CDDB_TEST_ANSWER {
    std::string text;         // the bytes sent, HTTP header included
    std::size_t chunk = 0;    // 0: one send; else pieces of this many bytes
    int pauseMs = 0;          // between pieces
    bool holdOpen = false;    // after sending, wait for the client to close
    std::string endless;      // after text, sent again and again until the client leaves
};

// A TCP port on 127.0.0.1 that nothing listens on: a connection to it is refused.
int ClosedPort();
// "HTTP/1.0 200 OK" and a blank line, then the CDDB answer.
std::string HttpAnswer(const std::string& cddb);
// A complete xmcd record of the given tracks (CRLF line ends, ended by the "." line).
std::string XmcdAnswer(const std::string& discId, const std::string& dtitle, const std::vector<std::string>& titles,
                       int year, const std::string& genre);

class CCddbTestServer {
public:
    using Handler = std::function<CDDB_TEST_ANSWER(const std::string& request)>;

    explicit CCddbTestServer(Handler handler);
    // Every connection gets the same answer.
    explicit CCddbTestServer(const CDDB_TEST_ANSWER& answer);
    ~CCddbTestServer();  // stops and joins
    CCddbTestServer(const CCddbTestServer&) = delete;
    CCddbTestServer& operator=(const CCddbTestServer&) = delete;

    int Port() const { return m_port; }
    std::vector<std::string> Requests() const;  // in arrival order
    // Answers the client left before they were all sent.
    int Abandoned() const { return m_abandoned.load(); }

private:
    void Serve();
    void HandleConnection(int fd);
    bool Stopping() const { return m_stop.load(); }

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_abandoned{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
