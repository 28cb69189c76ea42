// A name server for tests that takes every query and never answers, and the shell
// words that run a program whose name lookups go to it alone: in a mount namespace of
// the program's own, /etc/resolv.conf, /etc/hosts and /etc/nsswitch.conf are replaced
// by files that know no name and ask only this server. The resolver's own time-outs
// are set long (minutes), so only the program's own bound ends such a lookup.
#pragma once
#include "tests/support/TestSupport.h"

#include <atomic>
#include <string>
#include <thread>

class CSilentNameServer {
public:
    CSilentNameServer();  // Ready() tells whether it could be set up here
    ~CSilentNameServer();
    CSilentNameServer(const CSilentNameServer&) = delete;
    CSilentNameServer& operator=(const CSilentNameServer&) = delete;

    // False where port 53 cannot be bound or mount namespaces are not allowed; Why() says
    // which, for a skipped test.
    bool Ready() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }
    // The queries that arrived so far.
    int Queries() const { return m_queries.load(); }
    // Shell words to put before a command (already quoted): it then runs in the
    // namespace, as the same process.
    std::string Prefix() const;

private:
    void Serve();

    CTempDir m_dir;
    std::string m_why;
    int m_fd = -1;
    std::atomic<int> m_queries{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
